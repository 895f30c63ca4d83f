/*
 * query.cpp - query to memory: the rows of an open cursor that follow its
 * current position, written as delimited text into a caller's buffer.
 *
 * A row is its column texts with the column delimiter C between them and
 * the row delimiter R after the last; a first row of column names may
 * come before the data rows.  Rows are fetched by running FETCH commands
 * through the interpreter and read with field access; only complete rows
 * stay in the buffer.  When a row does not fit, the cursor is stepped
 * back one row so that the next call starts with it, and the answer is
 * HLI_BUFFER_FULL.  Nothing is written at or past buffer[size].
 *
 * A value that FETCH cut to its descriptor buffer is written as FETCH
 * left it, and the read goes on as usual; the call that reaches the end
 * of the result answers HLI_TRUNCATED in place of HLI_OK when this call
 * or an earlier one since OPEN wrote such a value and no call has
 * answered HLI_TRUNCATED for it yet.  So a paging loop runs unchanged
 * and learns of the cut at its last call.
 */
#include "hli_query.h"

#include <assert.h>
#include <string.h>

#include "../api/hli_names.h"
#include "../command/hli_interp.h"
#include "../cursor/hli_registry.h"
#include "hli_field.h"

/* The two commands that move the cursor; the name follows each. */
static const char fetch_next[] = "FETCH RELATIVE  1 ";
static const char fetch_back[] = "FETCH RELATIVE -1 ";

/* Room for a command: its words, a name of HLI_NAME_MAX characters with
 * every one a doubled quote, the two quotes and the NUL. */
#define COMMAND_SIZE (sizeof fetch_next + 2 * HLI_NAME_MAX + 2)

static int is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

/* 1 when the name cannot be given as a plain word: it is empty, holds
 * white space, or starts with a quote or a colon. */
static int needs_quotes(const char *name) {
    if (name[0] == '\0' || name[0] == '\'' || name[0] == '"' || name[0] == ':') return 1;
    for (const char *p = name; *p; p++)
        if (is_space(*p)) return 1;
    return 0;
}

/* words + name into command (COMMAND_SIZE bytes); a name that is no plain
 * word is put in single quotes with each quote inside doubled, so that the
 * command reads back the whole name, whatever it holds. */
static void build_command(char *command, const char *words, const char *name) {
    size_t n = strlen(words);
    memcpy(command, words, n);
    size_t length = strlen(name);
    assert(length <= HLI_NAME_MAX);
    if (!needs_quotes(name)) {
        memcpy(command + n, name, length + 1);
        return;
    }
    command[n++] = '\'';
    for (const char *p = name; *p; p++) {
        if (*p == '\'') command[n++] = '\'';
        command[n++] = *p;
    }
    command[n++] = '\'';
    command[n] = '\0';
    assert(n < COMMAND_SIZE);
}

/* Ends a row that did not fit or failed: the buffer is cut back to the
 * row start (when that lies inside it). */
static void cut_back(char *buffer, int32_t size, int32_t row_start) {
    if (row_start < size) buffer[row_start] = '\0';
}

/* Writes one row, of names (HLI_ROW_NAMES) or of values (HLI_ROW_VALUES),
 * at *row_start.  HLI_OK moves *row_start to the end of the new row, and
 * so does HLI_TRUNCATED, which says that a value in it is one that FETCH
 * cut; HLI_BUFFER_FULL (the row does not fit) and an error of field
 * access leave it and cut the buffer back to it.  With S the size, O the write
 * position, c and r the delimiters' lengths and K = max(c, r) + 1, a
 * column is read only while S - O > r + 1, with the length S - O - K
 * offered.  When the column delimiter is so much longer than the row
 * delimiter that this length comes out negative, no column fits there
 * (not even a NULL value, whose delimiter would not fit), but a row that
 * is already complete still does.  The text stays NUL-terminated at O
 * throughout. */
int32_t hli_query_put_row(hli_session *session, const char *cursor, char *buffer,
                          int32_t size, int32_t mode, const char *column_delimiter,
                          const char *row_delimiter, int32_t *row_start) {
    assert(session && cursor && buffer && row_start && size >= 0);
    assert(mode == HLI_ROW_NAMES || mode == HLI_ROW_VALUES);
    const char *cd = column_delimiter ? column_delimiter : "";
    const char *rd = row_delimiter ? row_delimiter : "";
    int64_t c = (int64_t)strlen(cd);
    int64_t r = (int64_t)strlen(rd);
    int64_t K = (c > r ? c : r) + 1;
    int64_t S = size;
    int32_t P = *row_start;
    int64_t O = P;
    cut_back(buffer, size, P);
    struct hli_cursor *found = NULL; /* the cursor, once the first value is read */
    int32_t row_cut = 0;
    for (int32_t k = 0;; k++) {
        if (S - O <= r + 1) break; /* no room */
        assert(buffer[O] == '\0');
        int64_t offered = S - O - K;
        int32_t give = offered < 0 ? 0 : (int32_t)offered;
        int16_t out;
        int32_t copied = -1; /* not known: the name row measures its names */
        int32_t code =
            mode == HLI_ROW_NAMES
                ? hli_get_column_name(session, cursor, k, &out, buffer + O, give)
                : hli_get_field_in_row(session, cursor, &found, k, &out, buffer + O, give,
                                       &copied);
        if (code == HLI_NO_SUCH_COLUMN) {
            if (k > 0) O -= c; /* the delimiter after the last column */
            memcpy(buffer + O, rd, (size_t)r);
            buffer[O + r] = '\0';
            *row_start = (int32_t)(O + r);
            return row_cut ? HLI_TRUNCATED : HLI_OK;
        }
        if (code == HLI_TRUNCATED) break;
        if (code == HLI_FIELD_CUT) row_cut = 1;
        if (code < 0) {
            cut_back(buffer, size, P);
            return code;
        }
        if (offered < 0) break; /* a NULL value without room for the delimiter */
        /* With nothing offered (a NULL value) nothing was written: the
         * value is the empty text that already ends the buffer at O. */
        int64_t length = copied >= 0  ? copied
                         : give > 0 ? (int64_t)strnlen(buffer + O, (size_t)give)
                                    : 0;
        assert(O + length + c + 1 <= S);
        memcpy(buffer + O + length, cd, (size_t)c);
        O += length + c;
        buffer[O] = '\0';
    }
    cut_back(buffer, size, P);
    return HLI_BUFFER_FULL;
}

/* Runs one of the commands built above.  They are always well formed,
 * so HLI_SYNTAX can only mean that the interpreter could not allocate
 * its buffers: that is reported as HLI_NO_MEMORY. */
static int32_t run(hli_session *session, const char *command) {
    int32_t code = hli_interpret(session, command);
    return code == HLI_SYNTAX ? HLI_NO_MEMORY : code;
}

/* The answer of a call with rows, given `result` and whether the call
 * wrote a value that FETCH cut: the call that reaches the end answers
 * HLI_TRUNCATED for its own cut values and for those the cursor holds
 * unreported from earlier calls, which are then reported; any other
 * answer keeps this call's cuts in the cursor for that call. */
static int32_t settle_cuts(hli_session *session, const char *cursor, int32_t cut,
                           int32_t result) {
    if (!cut && result != HLI_OK) return result;
    hli_cursor *c = hli_find_cursor(session, cursor);
    if (result != HLI_OK) {
        if (c) c->unreported_cut = 1;
        return result;
    }
    if (c && c->unreported_cut) {
        c->unreported_cut = 0;
        cut = 1;
    }
    return cut ? HLI_TRUNCATED : HLI_OK;
}

/* Writes the names row (with_names) and then one row for each row that
 * follows the cursor's position (with_rows), from the start of buffer.
 * HLI_OK when everything asked for was written (the rows up to the end
 * of the result), HLI_TRUNCATED in its place when a value written by
 * this call or unreported from an earlier one was cut by FETCH;
 * HLI_BUFFER_FULL when a row did not fit (the cursor is then back on the
 * last row written); a negative code on failure, with the complete rows
 * written before it.  When the step back itself fails, its code is
 * answered instead of HLI_BUFFER_FULL: the cursor then stands on the row
 * that did not fit, and a caller that went on would miss it. */
int32_t hli_query_to_mem(hli_session *session, const char *cursor, char *buffer,
                         int32_t size, int32_t with_rows, int32_t with_names,
                         const char *column_delimiter, const char *row_delimiter) {
    assert(session);
    if (!buffer || !cursor || size < 0) return HLI_BAD_ARGUMENT;
    const char *cd = column_delimiter ? column_delimiter : "";
    const char *rd = row_delimiter ? row_delimiter : "";
    if (size > 0) buffer[0] = '\0';
    int32_t row_start = 0;
    if (with_names) {
        int32_t code = hli_query_put_row(session, cursor, buffer, size, HLI_ROW_NAMES, cd,
                                         rd, &row_start);
        if (code != HLI_OK) return code;
    }
    if (!with_rows) return HLI_OK;
    char next[COMMAND_SIZE];
    char back[COMMAND_SIZE];
    if (strlen(cursor) > HLI_NAME_MAX) return HLI_NO_CURSOR;
    build_command(next, fetch_next, cursor);
    build_command(back, fetch_back, cursor);
    int32_t cut = 0;
    for (;;) {
        int32_t code = run(session, next);
        if (code == HLI_NOTFOUND) return settle_cuts(session, cursor, cut, HLI_OK);
        if (code < 0) return settle_cuts(session, cursor, cut, code);
        code = hli_query_put_row(session, cursor, buffer, size, HLI_ROW_VALUES, cd, rd,
                                 &row_start);
        if (code == HLI_TRUNCATED) {
            cut = 1;
            continue;
        }
        if (code == HLI_BUFFER_FULL) {
            int32_t back_code = run(session, back);
            return settle_cuts(session, cursor, cut, back_code < 0 ? back_code : HLI_BUFFER_FULL);
        }
        if (code < 0) return settle_cuts(session, cursor, cut, code);
    }
}
