/*
 * hli_hostvar.h - the bridge to the host's variables.
 *
 * Host variables live in the host; every value enters through the GET
 * callback and leaves through the SET callback registered in the session.
 * The library keeps no copy between commands.
 */
#ifndef HLI_HOSTVAR_H
#define HLI_HOSTVAR_H

#include "../api/hli_session.h"

/* HLI_NO_CALLBACK without a GET callback (out-arguments untouched), else
 * the callback's result unchanged. */
int32_t hli_hostvar_get(hli_session *session, const char *name, int16_t *indicator,
                        const char **value, int32_t *length);

/* HLI_NO_CALLBACK without a SET callback, else the callback's result;
 * the indicator reaches the host sign-extended. */
int32_t hli_hostvar_set(hli_session *session, const char *name, int16_t indicator,
                        const char *value, int32_t length);

/* Reads a value of at most `limit` characters.  A negative callback result
 * is returned (*value NULL); a reported length above the limit gives
 * HLI_VALUE_TOO_LONG; success without a value pointer, a negative
 * reported length, or one longer than the text (a NUL before it), gives
 * HLI_BAD_HOSTVALUE.  At most `limit` characters of the text are read, and
 * a text longer than the reported length counts as that long.
 * Otherwise HLI_OK with *value at the host's text and *length its length
 * (never more than limit; positive callback results count as success). */
int32_t hli_hostvar_get_limited(hli_session *session, const char *name,
                                const char **value, int32_t *length, int32_t limit);

/* 1 while a host callback runs on the calling thread (called through
 * hli_hostvar_get or hli_hostvar_set).  The exports that run commands
 * refuse to run then: the command that called the host still needs the
 * session's scanner, its buffers and its records. */
int hli_hostvar_in_callback(void);

#endif
