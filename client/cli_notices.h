/*
 * cli_notices.h - for the engines: the server's notices handed to the
 * process's receiver (cli_set_notice_receiver, tarvclnt.h).
 */
#ifndef CLI_NOTICES_H
#define CLI_NOTICES_H

#include "tarvclnt.h"

/* For the engines: hands one notice to the receiver, if there is one. */
void cli_notice_deliver(const char *text);

#endif
