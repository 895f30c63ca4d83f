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
 * HLI_TRUNCATED with the full length.
 */
#include "hli_field.h"

#include <assert.h>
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
 * without a text buffer reads as the empty text.  *copied: the characters
 * written before the NUL.  A value that FETCH cut (its indicator
 * positive) gets its full length in *out, and HLI_FIELD_CUT in place of
 * HLI_OK. */
static int32_t copy_value(const SQLVAR *v, int16_t *out, char *buffer, int32_t length,
                          int32_t *copied) {
    int16_t indicator = hli_sqlda_indicator(v);
    *copied = 0;
    if (indicator < 0) {
        *out = indicator;
        if (length > 0) buffer[0] = '\0';
        return HLI_OK;
    }
    int32_t n;
    const char *text = hli_sqlda_text(v, &n);
    int32_t code = copy_fitted(text, n, out, buffer, length, 1);
    /* The text holds no NUL among its n characters, so all that were
     * counted were copied. */
    *copied = code == HLI_OK ? n : (length > 0 ? length - 1 : 0);
    if (indicator > 0) {
        *out = indicator;
        if (code == HLI_OK) code = HLI_FIELD_CUT;
    }
    return code;
}

/* The value of column `column` (from 0) of the cursor's current row;
 * HLI_TRUNCATED for a value that FETCH cut, even when its text fits. */
int32_t hli_get_field(hli_session *session, const char *cursor, int32_t column,
                      int16_t *out, char *buffer, int32_t length) {
    const SQLVAR *v;
    int32_t code = find_entry(session, cursor, column, out, buffer, length, &v);
    if (code != HLI_OK) return code;
    int32_t copied;
    code = copy_value(v, out, buffer, length, &copied);
    return code == HLI_FIELD_CUT ? HLI_TRUNCATED : code;
}

/* hli_get_field for one column of a row that the caller reads column by
 * column, with no command run in between: the cursor record found for the
 * first column is kept in *found (NULL before it) and used for the
 * others.  The answers are hli_get_field's, except HLI_FIELD_CUT for a
 * value that FETCH cut and that was copied whole; *copied receives the
 * number of characters written before the NUL (0 when nothing was
 * written). */
int32_t hli_get_field_in_row(hli_session *session, const char *cursor, hli_cursor **found,
                             int32_t column, int16_t *out, char *buffer, int32_t length,
                             int32_t *copied) {
    assert(session && found && copied);
    *copied = 0;
    if (!cursor || column < 0 || !out || !buffer || length < 0) return HLI_BAD_ARGUMENT;
    hli_cursor *c = *found ? *found : hli_find_cursor(session, cursor);
    if (!c || !c->result_sqlda) return HLI_NO_CURSOR;
    *found = c;
    const SQLDA *d = c->result_sqlda;
    int32_t count = d->sqld < d->sqln ? d->sqld : d->sqln;
    if (column > count - 1) return HLI_NO_SUCH_COLUMN;
    return copy_value(&d->sqlvar[column], out, buffer, length, copied);
}

/* The name of column `column` (from 0) as the describe gave it. */
int32_t hli_get_column_name(hli_session *session, const char *cursor, int32_t column,
                            int16_t *out, char *buffer, int32_t length) {
    const SQLVAR *v;
    int32_t code = find_entry(session, cursor, column, out, buffer, length, &v);
    if (code != HLI_OK) return code;
    return copy_fitted(v->sqlname.data, hli_sqlda_name_length(v), out, buffer, length);
}
