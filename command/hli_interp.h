/*
 * hli_interp.h - the command interpreter.
 *
 * hli_interpret reads one command with the scanner and calls exactly one
 * handler (hli_do_...); its result is the handler's, or HLI_SYNTAX /
 * HLI_BAD_ARGUMENT / a host-variable code when the command could not be
 * read, or HLI_NO_MEMORY when a buffer for its items could not be had.
 * The handlers are declared by their own modules.
 */
#ifndef HLI_INTERP_H
#define HLI_INTERP_H

#include <stdint.h>

typedef struct hli_session hli_session;

int32_t hli_interpret(hli_session *session, const char *command);

#endif
