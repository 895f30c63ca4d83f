/*
 * hostvar.cpp - the bridge to the host's variables: the session's GET and
 * SET callbacks, and the one read through which every host value enters:
 * command arguments, integers, statement texts and EXECUTE's values.
 *
 * The value text stays the host's; nothing here copies or keeps it.  A
 * callback's own failure code is noted with the callback and the
 * variable, for tarvlasterror's text.
 * While a callback runs, a per-thread count says so, so that a host that
 * runs a command from inside its callback is refused instead of pulling
 * the running command's cursor or session away under it.
 */
#include "hli_hostvar.h"

#include <assert.h>
#include <stddef.h>
#include <string.h>

#include "../api/hli_session.h"

static thread_local int callbacks_running; /* host callbacks on this thread */

int hli_hostvar_in_callback(void) { return callbacks_running > 0; }

int32_t hli_hostvar_get(hli_session *session, const char *name, int16_t *indicator,
                        const char **value, int32_t *length) {
    assert(session && name);
    if (!session->get_fn) return HLI_NO_CALLBACK;
    callbacks_running++;
    int32_t result = session->get_fn(name, indicator, value, length);
    callbacks_running--;
    if (result < 0)
        hli_session_note(session, result, "the host's GET callback answered %ld for :%s",
                         (long)result, name);
    return result;
}

int32_t hli_hostvar_set(hli_session *session, const char *name, int16_t indicator,
                        const char *value, int32_t length) {
    assert(session && name && value);
    if (!session->set_fn) return HLI_NO_CALLBACK;
    callbacks_running++;
    int32_t result = session->set_fn(name, (int32_t)indicator, value, length);
    callbacks_running--;
    if (result != 0)
        hli_session_note(session, result, "the host's SET callback answered %ld for :%s",
                         (long)result, name);
    return result;
}

/* The one reader of host values.  The out-arguments start as "nothing
 * given" (NULL and -1), so that a host that reports success without
 * storing them is refused rather than read.  The reported length is
 * checked against the limit before the text is looked at, and then only
 * the characters it counts are read: a NUL among them means the two
 * disagree, and whatever follows them is never touched. */
int32_t hli_hostvar_read(hli_session *session, const char *name, int16_t *indicator,
                         int32_t limit, int may_be_absent, const char **value,
                         int32_t *length) {
    assert(session && name && value && length && limit >= 0);
    int16_t scratch = 0;
    const char *text = NULL;
    int32_t n = -1;
    int32_t result = hli_hostvar_get(session, name, indicator ? indicator : &scratch, &text, &n);
    *value = NULL;
    *length = 0;
    if (result < 0) return result;
    if (!text) return may_be_absent ? HLI_OK : HLI_BAD_HOSTVALUE;
    if (n > limit) return HLI_VALUE_TOO_LONG;
    if (n < 0 || memchr(text, '\0', (size_t)n)) return HLI_BAD_HOSTVALUE;
    *value = text;
    *length = n;
    return HLI_OK;
}

int32_t hli_hostvar_get_limited(hli_session *session, const char *name,
                                const char **value, int32_t *length, int32_t limit) {
    return hli_hostvar_read(session, name, NULL, limit, 0, value, length);
}
