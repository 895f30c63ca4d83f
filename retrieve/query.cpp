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
 * and learns of the cut at its last call, which notes the first such value
 * (its column and lengths) for tarvlasterror.
 */
#include "hli_query.h"

#include <assert.h>
#include <stdio.h>
#include <string.h>

#include "../api/hli_names.h"
#include "../base/copy.h"
#include "../command/hli_interp.h"
#include "../cursor/hli_registry.h"
#include "../cursor/hli_sqlda.h"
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
static void cut_back(char *buffer, int64_t size, int32_t row_start) {
    if (row_start < size) buffer[row_start] = '\0';
}

/* The delimiters of one call, measured once: c and r their lengths and K
 * the larger of the two, plus 1. */
typedef struct delimiters {
    const char *column, *row;
    int64_t c, r, K;
} delimiters;

static delimiters measure(const char *column_delimiter, const char *row_delimiter) {
    delimiters dl;
    dl.column = column_delimiter ? column_delimiter : "";
    dl.row = row_delimiter ? row_delimiter : "";
    dl.c = (int64_t)strlen(dl.column);
    dl.r = (int64_t)strlen(dl.row);
    dl.K = (dl.c > dl.r ? dl.c : dl.r) + 1;
    return dl;
}

/* Ends a complete row whose last column ends at O (k columns in all):
 * the column delimiter after the last column is taken back and the row
 * delimiter put in its place. */
static void end_row(char *buffer, int64_t O, int32_t k, const delimiters *dl,
                    int32_t *row_start) {
    if (k > 0) O -= dl->c;
    for (int64_t i = 0; i < dl->r; i++) buffer[O + i] = dl->row[i]; /* mostly CR LF */
    buffer[O + dl->r] = '\0';
    *row_start = (int32_t)(O + dl->r);
}

/* The first value that FETCH cut which a call wrote: its column (from 0;
 * -1 none), the characters FETCH kept and its indicator. */
typedef struct query_cut {
    int32_t column;
    int32_t kept;
    int16_t indicator;
} query_cut;

/* The names row at *row_start, each name read with field access, by the
 * room rules of put_values below. */
static int32_t put_names(hli_session *session, const char *cursor, char *buffer, int64_t S,
                         const delimiters *dl, int32_t *row_start) {
    int32_t P = *row_start;
    int64_t O = P;
    cut_back(buffer, S, P);
    for (int32_t k = 0;; k++) {
        if (S - O <= dl->r + 1) break; /* no room */
        assert(buffer[O] == '\0');
        int64_t offered = S - O - dl->K;
        int32_t give = offered < 0 ? 0 : (int32_t)offered;
        int16_t out;
        int32_t code = hli_get_column_name(session, cursor, k, &out, buffer + O, give);
        if (code == HLI_NO_SUCH_COLUMN) {
            end_row(buffer, O, k, dl, row_start);
            return HLI_OK;
        }
        if (code == HLI_TRUNCATED) break;
        if (code < 0) {
            cut_back(buffer, S, P);
            return code;
        }
        if (offered < 0) break;
        int64_t length = give > 0 ? (int64_t)strnlen(buffer + O, (size_t)give) : 0;
        assert(O + length + dl->c + 1 <= S);
        memcpy(buffer + O + length, dl->column, (size_t)dl->c);
        O += length + dl->c;
        buffer[O] = '\0';
    }
    cut_back(buffer, S, P);
    return HLI_BUFFER_FULL;
}

/* The values row of the cursor's current row at *row_start, in one pass
 * over its result descriptor.  Each value is read as field access reads
 * it (hli_get_field: a NULL value is the empty text, a text of L
 * characters fits in a length B only when L < B - 1), with the length
 * S - O - K offered at write position O; a column is read only while
 * S - O > r + 1.  The cursor is looked up when the first column is read,
 * as field access would, unless *found already holds its descriptor (set
 * here once looked up): the rows of one call of query to memory come from
 * the one cursor, whose record and descriptor nothing between them (only
 * this call's own FETCH commands run) can change.  HLI_OK moves
 * *row_start to the end of the new row, and so does HLI_TRUNCATED, which
 * says that a value in it is one that FETCH cut; HLI_BUFFER_FULL (the row
 * does not fit) and HLI_NO_CURSOR leave it and cut the buffer back to it.  A value that
 * does not fit is written as far as field access would write it before
 * the row is cut back.  The first value that FETCH cut goes to *first
 * unless it holds one already. */
static int32_t put_values(hli_session *session, const char *cursor, char *buffer, int64_t S,
                          const delimiters *dl, int32_t *row_start, const SQLDA **found,
                          query_cut *first) {
    int32_t P = *row_start;
    int64_t O = P;
    cut_back(buffer, S, P);
    const SQLDA *d = *found;
    /* sqld is the statement's count; never look past the entries held. */
    int32_t count = d ? (d->sqld < d->sqln ? d->sqld : d->sqln) : 0;
    int32_t row_cut = 0;
    for (int32_t k = 0;; k++) {
        if (S - O <= dl->r + 1) break; /* no room */
        assert(buffer[O] == '\0');
        if (!d) {
            hli_cursor *c = hli_find_cursor(session, cursor);
            if (!c || !c->result_sqlda) {
                cut_back(buffer, S, P);
                return HLI_NO_CURSOR;
            }
            d = *found = c->result_sqlda;
            count = d->sqld < d->sqln ? d->sqld : d->sqln;
        }
        if (k >= count) {
            end_row(buffer, O, k, dl, row_start);
            return row_cut ? HLI_TRUNCATED : HLI_OK;
        }
        int64_t offered = S - O - dl->K;
        const SQLVAR *v = &d->sqlvar[k];
        int16_t indicator = hli_sqlda_indicator(v);
        int32_t length = 0;
        if (indicator < 0) {
            /* The empty text, which already ends the buffer at O; without
             * room for its delimiter the row does not fit. */
            if (offered < 0) break;
        } else {
            const char *text = hli_sqlda_text(v, &length);
            if (length >= offered - 1) {
                /* Cut to the length offered, as field access cuts it. */
                if (offered > 0) {
                    memcpy(buffer + O, text, (size_t)offered - 1);
                    buffer[O + offered - 1] = '\0';
                }
                break;
            }
            hli_copy_bytes(buffer + O, text, (size_t)length);
            if (indicator > 0) {
                row_cut = 1;
                if (first->column < 0) *first = {k, length, indicator};
            }
        }
        assert(O + length + dl->c + 1 <= S);
        if (dl->c == 1)
            buffer[O + length] = dl->column[0];
        else
            memcpy(buffer + O + length, dl->column, (size_t)dl->c);
        O += length + dl->c;
        buffer[O] = '\0';
    }
    cut_back(buffer, S, P);
    return HLI_BUFFER_FULL;
}

/* Writes one row, of names (HLI_ROW_NAMES) or of values (HLI_ROW_VALUES),
 * at *row_start.  HLI_OK moves *row_start to the end of the new row, and
 * so does HLI_TRUNCATED, which says that a value in it is one that FETCH
 * cut; HLI_BUFFER_FULL (the row does not fit) and an error of field
 * access leave it and cut the buffer back to it.  With S the size, O the
 * write position, c and r the delimiters' lengths and K = max(c, r) + 1, a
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
    delimiters dl = measure(column_delimiter, row_delimiter);
    const SQLDA *found = NULL;
    query_cut first = {-1, 0, 0};
    return mode == HLI_ROW_NAMES
               ? put_names(session, cursor, buffer, size, &dl, row_start)
               : put_values(session, cursor, buffer, size, &dl, row_start, &found, &first);
}

/* Runs one of the commands built above.  They are always well formed,
 * so HLI_SYNTAX can only mean that the interpreter could not allocate
 * its buffers: that is reported as HLI_NO_MEMORY. */
static int32_t run(hli_session *session, const char *command) {
    int32_t code = hli_interpret(session, command);
    return code == HLI_SYNTAX ? HLI_NO_MEMORY : code;
}

/* Notes the HLI_TRUNCATED of query to memory or CLIP: the first value
 * that FETCH cut in the text, by its column (from 1) and name. */
static void note_cut(hli_session *session, const hli_cursor *c, const query_cut *cut) {
    char name[HLI_NAME_SIZE + 3] = "";
    const SQLDA *d = c ? c->result_sqlda : NULL;
    if (d && cut->column < d->sqln) {
        const SQLVAR *v = &d->sqlvar[cut->column];
        int32_t n = hli_sqlda_name_length(v);
        if (n > 0) snprintf(name, sizeof name, " (%.*s)", (int)n, v->sqlname.data);
    }
    char full[32];
    hli_cut_length_text(cut->indicator, cut->kept, full, sizeof full);
    hli_session_note(session, HLI_TRUNCATED,
                     "the text holds a value that FETCH had cut: column %d%s of its row, at %d "
                     "characters (it has %s)",
                     (int)cut->column + 1, name, (int)cut->kept, full);
}

/* The answer of a call with rows, given `result` and the first value
 * that FETCH cut which the call wrote (first->column -1: none): the call
 * that reaches the end answers HLI_TRUNCATED for its own cut values and
 * for those the cursor holds unreported from earlier calls, which are
 * then reported (and the first of them noted); any other answer keeps
 * this call's cuts in the cursor for that call. */
static int32_t settle_cuts(hli_session *session, const char *cursor, const query_cut *first,
                           int32_t result) {
    int32_t cut = first->column >= 0;
    if (!cut && result != HLI_OK) return result;
    hli_cursor *c = hli_find_cursor(session, cursor);
    if (result != HLI_OK) {
        if (c && !c->unreported_cut) {
            c->unreported_cut = 1;
            c->cut_column = first->column;
            c->cut_kept = first->kept;
            c->cut_indicator = first->indicator;
        }
        return result;
    }
    query_cut report = *first;
    if (c && c->unreported_cut) {
        c->unreported_cut = 0;
        report = {c->cut_column, c->cut_kept, c->cut_indicator};
        cut = 1;
    }
    if (!cut) return HLI_OK;
    note_cut(session, c, &report);
    return HLI_TRUNCATED;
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
    delimiters dl = measure(column_delimiter, row_delimiter);
    if (size > 0) buffer[0] = '\0';
    int32_t row_start = 0;
    if (with_names) {
        int32_t code = put_names(session, cursor, buffer, size, &dl, &row_start);
        if (code != HLI_OK) return code;
    }
    if (!with_rows) return HLI_OK;
    char next[COMMAND_SIZE];
    char back[COMMAND_SIZE];
    if (strlen(cursor) > HLI_NAME_MAX) return HLI_NO_CURSOR;
    build_command(next, fetch_next, cursor);
    build_command(back, fetch_back, cursor);
    query_cut first = {-1, 0, 0}; /* the first value FETCH cut that this call wrote */
    const SQLDA *found = NULL; /* the cursor's descriptor, once the first row is read */
    for (;;) {
        int32_t code = run(session, next);
        if (code == HLI_NOTFOUND) return settle_cuts(session, cursor, &first, HLI_OK);
        if (code < 0) return settle_cuts(session, cursor, &first, code);
        query_cut row = first;
        code = put_values(session, cursor, buffer, size, &dl, &row_start, &found, &row);
        if (code == HLI_TRUNCATED) {
            first = row;
            continue;
        }
        if (code == HLI_BUFFER_FULL) {
            int32_t back_code = run(session, back);
            return settle_cuts(session, cursor, &first,
                               back_code < 0 ? back_code : HLI_BUFFER_FULL);
        }
        if (code < 0) return settle_cuts(session, cursor, &first, code);
    }
}
