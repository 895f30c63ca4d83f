/*
 * hli_hostvar.h - the bridge to the host's variables.
 *
 * Host variables live in the host; every value enters through the GET
 * callback and leaves through the SET callback registered in the session.
 * The library keeps no copy between commands.
 */
#ifndef HLI_HOSTVAR_H
#define HLI_HOSTVAR_H

#include <stdint.h>

typedef struct hli_session hli_session;

/* HLI_NO_CALLBACK without a GET callback (out-arguments untouched), else
 * the callback's result unchanged. */
int32_t hli_hostvar_get(hli_session *session, const char *name, int16_t *indicator,
                        const char **value, int32_t *length);

/* HLI_NO_CALLBACK without a SET callback, else the callback's result;
 * the indicator reaches the host sign-extended. */
int32_t hli_hostvar_set(hli_session *session, const char *name, int16_t indicator,
                        const char *value, int32_t length);

/* Reads host variable `name`: every host value enters through here, by
 * one rule.  The value is the characters that the host's reported length
 * counts, at most `limit` of them; nothing past them is read.  A negative
 * callback result is returned; a positive one counts as success, like 0.
 * A reported length above the limit gives HLI_VALUE_TOO_LONG; a negative
 * one, or a NUL among the characters it counts, gives HLI_BAD_HOSTVALUE;
 * so does success without a value pointer, unless may_be_absent (then
 * HLI_OK with *value NULL: the value is absent).  indicator is the slot
 * the host may set (NULL: a scratch one).  On every answer but HLI_OK
 * *value is NULL; *length is 0 unless a value was read. */
int32_t hli_hostvar_read(hli_session *session, const char *name, int16_t *indicator,
                         int32_t limit, int may_be_absent, const char **value,
                         int32_t *length);

/* hli_hostvar_read with a scratch indicator and a value required: the
 * read of command arguments and integers. */
int32_t hli_hostvar_get_limited(hli_session *session, const char *name,
                                const char **value, int32_t *length, int32_t limit);

/* 1 while a host callback runs on the calling thread (called through
 * hli_hostvar_get or hli_hostvar_set).  The exports that run commands
 * refuse to run then: the command that called the host still needs the
 * session's scanner, its buffers and its records. */
int hli_hostvar_in_callback(void);

#endif
