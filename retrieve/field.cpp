/*
 * field.cpp - one value or column name of a cursor's current row, copied
 * into a caller's buffer.
 *
 * Both operations read the open cursor's result descriptor in place: no
 * fetch, no call into the client library, no allocation.  The fit test
 * is strict: a text of L characters is whole only when L < length - 1;
 * otherwise the first length - 1 characters are copied and the full
 * length is reported with HLI_TRUNCATED.  Nothing is ever written at or
 * beyond buffer[length], so a length of 0 writes nothing at all.
 *
 * A value that FETCH cut to its descriptor buffer (the client library set
 * its indicator to the full length, at most 32767) is never answered
 * HLI_OK: its text is copied by the same test, and the answer is
 * HLI_TRUNCATED with the full length.  Every HLI_TRUNCATED is noted with
 * its reason (the host's buffer, or FETCH's cut) and the lengths, for
 * tarvlasterror.
 */
#include "hli_field.h"

#include <assert.h>
#include <stdio.h>
#include <string.h>

#include "../cursor/hli_registry.h"
#include "../cursor/hli_sqlda.h"

/* Copies a text of `length` characters by the fit test into buffer
 * (size bytes).  The copy stops at a NUL of the source and fills the rest
 * of the counted characters with NULs; one NUL follows them.  A text
 * known to hold no NUL among its `length` characters (nul_free) is
 * copied without looking for one. */
static int32_t copy_fitted(const char *text, int32_t length, int16_t *out, char *buffer,
                           int32_t size, int nul_free = 0) {
    int32_t result = HLI_OK;
    int32_t count = length;
    if (length < size - 1) {
        *out = 0;
    } else {
        result = HLI_TRUNCATED;
        count = size > 0 ? size - 1 : 0;
        *out = (int16_t)length;
    }
    if (size == 0) return result;
    assert(count < size);
    /* Up to a NUL of the source, the rest of the counted characters NULs. */
    const char *nul = nul_free ? NULL : (const char *)memchr(text, '\0', (size_t)count);
    size_t copied = nul ? (size_t)(nul - text) : (size_t)count;
    memcpy(buffer, text, copied);
    memset(buffer + copied, '\0', (size_t)count - copied);
    buffer[count] = '\0';
    return result;
}

int hli_cut_length_text(int16_t indicator, int32_t kept, char *out, size_t size) {
    if (indicator < SQL_MAX_TEXT_SIZE) return snprintf(out, size, "%d", (int)indicator);
    return snprintf(out, size, kept >= SQL_MAX_TEXT_SIZE ? "more than %d" : "%d or more",
                    SQL_MAX_TEXT_SIZE);
}

/* Notes why field access answers HLI_TRUNCATED for entry v, column
 * `column` as the host numbered it: what was read (`what`: "value" or
 * "name") of `length` characters, copied into a buffer of `size`; a
 * positive indicator is a value that FETCH had cut, of which `length`
 * characters were kept. */
static void note_cut(hli_session *session, const char *what, int32_t column, const SQLVAR *v,
                     int32_t length, int16_t indicator, int32_t size) {
    int32_t name_length = hli_sqlda_name_length(v);
    char name[HLI_NAME_SIZE + 3] = "";
    if (name_length > 0 && what[0] == 'v')
        snprintf(name, sizeof name, " (%.*s)", (int)name_length, v->sqlname.data);
    if (indicator <= 0) {
        hli_session_note(session, HLI_TRUNCATED,
                         "the %s of column %d%s, %d characters, was cut to the host's buffer "
                         "of %d characters; a buffer of %d holds it",
                         what, (int)column, name, (int)length, (int)size, (int)length + 2);
        return;
    }
    char full[32];
    hli_cut_length_text(indicator, length, full, sizeof full);
    char more[80] = "";
    if (length >= size - 1)
        snprintf(more, sizeof more, "; the host's buffer of %d characters holds %d of them",
                 (int)size, size > 0 ? (int)size - 1 : 0);
    hli_session_note(session, HLI_TRUNCATED,
                     "FETCH had cut the value of column %d%s at %d characters (it has %s)%s",
                     (int)column, name, (int)length, full, more);
}

/* The steps both operations share before the copy: the argument check
 * (HLI_BAD_ARGUMENT), the cursor with a result descriptor on the current
 * connection (HLI_NO_CURSOR) and the column (HLI_NO_SUCH_COLUMN).  HLI_OK
 * with *entry set, or that code with nothing written. */
static int32_t find_entry(hli_session *session, const char *cursor, int32_t column,
                          const int16_t *out, const char *buffer, int32_t length,
                          const SQLVAR **entry) {
    assert(session);
    if (!cursor || column < 0 || !out || !buffer || length < 0) return HLI_BAD_ARGUMENT;
    hli_cursor *c = hli_find_cursor(session, cursor);
    if (!c || !c->result_sqlda) return HLI_NO_CURSOR;
    const SQLDA *d = c->result_sqlda;
    /* sqld is the statement's count; never look past the entries held. */
    int32_t count = d->sqld < d->sqln ? d->sqld : d->sqln;
    if (column > count - 1) return HLI_NO_SUCH_COLUMN;
    *entry = &d->sqlvar[column];
    return HLI_OK;
}

/* The value of entry v into buffer by the fit test: a NULL value gives
 * the empty text, its negative indicator in *out and HLI_OK; a column
 * without a text buffer reads as the empty text.  A value that FETCH cut
 * (its indicator positive) gets its full length in *out, and
 * HLI_TRUNCATED even when its text fits. */
static int32_t copy_value(hli_session *session, int32_t column, const SQLVAR *v, int16_t *out,
                          char *buffer, int32_t length) {
    int16_t indicator = hli_sqlda_indicator(v);
    if (indicator < 0) {
        *out = indicator;
        if (length > 0) buffer[0] = '\0';
        return HLI_OK;
    }
    int32_t n;
    const char *text = hli_sqlda_text(v, &n);
    int32_t code = copy_fitted(text, n, out, buffer, length, 1);
    if (indicator > 0) {
        *out = indicator;
        code = HLI_TRUNCATED;
    }
    if (code == HLI_TRUNCATED) note_cut(session, "value", column, v, n, indicator, length);
    return code;
}

/* The value of column `column` (from 0) of the cursor's current row;
 * HLI_TRUNCATED for a value that FETCH cut, even when its text fits. */
int32_t hli_get_field(hli_session *session, const char *cursor, int32_t column,
                      int16_t *out, char *buffer, int32_t length) {
    const SQLVAR *v;
    int32_t code = find_entry(session, cursor, column, out, buffer, length, &v);
    if (code != HLI_OK) return code;
    return copy_value(session, column, v, out, buffer, length);
}

/* The name of column `column` (from 0) as the describe gave it. */
int32_t hli_get_column_name(hli_session *session, const char *cursor, int32_t column,
                            int16_t *out, char *buffer, int32_t length) {
    const SQLVAR *v;
    int32_t code = find_entry(session, cursor, column, out, buffer, length, &v);
    if (code != HLI_OK) return code;
    int32_t n = hli_sqlda_name_length(v);
    code = copy_fitted(v->sqlname.data, n, out, buffer, length);
    if (code == HLI_TRUNCATED) note_cut(session, "name", column, v, n, 0, length);
    return code;
}
