/*
 * cli_notices.h - where the server's notices go: the PostgreSQL engine's
 * NOTICE, WARNING and INFO messages (RAISE NOTICE in a function too).
 *
 * By default nowhere: a library inside a host's process writes nothing to
 * its standard error.  A program that shows them (the shell) gives one
 * receiver for the whole process before it connects; the engine calls it
 * on the thread that runs the statement, with the message as libpq
 * formats it ("NOTICE:  text\n", with DETAIL and HINT lines when there
 * are any).
 */
#ifndef CLI_NOTICES_H
#define CLI_NOTICES_H

#include "tarvclnt.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void(CLI_CALL *cli_notice_fn)(void *context, const char *text);

/* Sets the receiver (NULL: notices are dropped again). */
CLI_EXPORT void CLI_CALL cli_set_notice_receiver(cli_notice_fn fn, void *context);

#ifdef __cplusplus
}
#endif

/* For the engines: hands one notice to the receiver, if there is one. */
void cli_notice_deliver(const char *text);

#endif
