/*
 * cursors.cpp - cursors by name, per connection: declare over a statement
 * number, open, fetch (absolute or relative) into a result SQLDA, close.
 *
 * An open cursor owns its engine cursor, which lives on its own: freeing
 * the statement it was declared over leaves it working until it is
 * closed.  COMMIT and ROLLBACK close every open cursor of their connection;
 * a later FETCH answers CLI_E_CURSOR_NOT_OPEN, a CLOSE answers 0 once.
 * OPEN and FETCH are refused while an interrupt request is pending
 * (interrupt.cpp); CLOSE never is.
 */
#include <stdio.h>
#include <string.h>

#include "../base/copy.h"
#include "cli_alloc.h"
#include "cli_internal.h"

/* Frees the input values of a cursor its engine cursor no longer reads. */
static void drop_inputs(cli_cursor *k) {
    cli_mem_free((void *)k->inputs);
    k->inputs = NULL;
}

void cli_close_all_cursors(cli_connection *conn, int by_transaction) {
    for (hli_link *l = conn->cursors.first; l; l = l->next) {
        cli_cursor *k = (cli_cursor *)l;
        if (!k->handle) continue;
        conn->engine->cursor_close(k->handle);
        k->handle = NULL;
        drop_inputs(k);
        if (by_transaction) k->closed_by_transaction = 1;
    }
}

void cli_cursor_free(cli_cursor *k) {
    cli_connection *conn = k->conn;
    if (k->handle) conn->engine->cursor_close(k->handle);
    drop_inputs(k);
    if (conn->last_cursor == k) conn->last_cursor = NULL;
    hli_list_unlink(&conn->cursors, k);
    cli_mem_free(k->name);
    cli_mem_free(k);
}

/* The cursor of that name, the one the last lookup found looked at first
 * (a connection has one cursor of a name, and a freed one is forgotten). */
static cli_cursor *find_cursor(cli_connection *conn, const char *name) {
    cli_cursor *last = conn->last_cursor;
    if (last && hli_name_equal(last->name, name)) return last;
    for (hli_link *l = conn->cursors.first; l; l = l->next) {
        cli_cursor *k = (cli_cursor *)l;
        if (hli_name_equal(k->name, name)) {
            conn->last_cursor = k;
            return k;
        }
    }
    return NULL;
}

/* The context, its current connection and the cursor of that name; NULL
 * with the reason reported.  *ctx_out is set whenever there is a context. */
static cli_cursor *enter_cursor(SQLCA *ca, const char *name, cli_context **ctx_out) {
    cli_context *ctx = cli_enter_args(ca, name != NULL);
    *ctx_out = ctx;
    if (!ctx || !cli_current(ctx, ca)) return NULL;
    cli_cursor *k = find_cursor(ctx->current, name);
    if (!k) cli_report(ctx, ca, CLI_E_NO_CURSOR, "no cursor named '%.30s'", name);
    return k;
}

/* Declares cursor `name` of the current connection over the statement of
 * *number (a query of that connection).  An existing cursor of that name is
 * declared anew unless it is open. */
void cli_declare_cursor(SQLCA *ca, cli_record *, const char *name, int32_t, const char *,
                        uint16_t *number, int32_t) {
    cli_context *ctx = cli_enter_args(ca, name && number);
    if (!ctx) return;
    cli_connection *conn = cli_current(ctx, ca);
    if (!conn) return;
    cli_statement *s = cli_statement_get(ctx, ca, number);
    if (!s) return;
    if (s->conn != conn) {
        cli_fail(ctx, ca, CLI_E_OTHER_CONNECTION);
        return;
    }
    if (conn->engine->count(s->handle, CLI_DESCRIBE_RESULT) == 0) {
        cli_report(ctx, ca, CLI_E_NOT_A_QUERY, "cursor '%.30s': statement %u returns no rows",
                   name, (unsigned)*number);
        return;
    }
    cli_cursor *k = find_cursor(conn, name);
    if (k && k->handle) {
        cli_report(ctx, ca, CLI_E_CURSOR_OPEN, "cursor '%.30s' is open; close it first", name);
        return;
    }
    if (!k) {
        k = (cli_cursor *)cli_mem_zalloc(sizeof *k);
        char *copy = cli_mem_strdup(name);
        if (!k || !copy) {
            cli_mem_free(k);
            cli_mem_free(copy);
            cli_fail(ctx, ca, CLI_E_NO_MEMORY);
            return;
        }
        k->name = copy;
        k->conn = conn;
        hli_list_append(&conn->cursors, k);
    }
    k->stmt = s;
    cli_ok(ca);
}

/* Opens the cursor, before its first row, with the statement's input
 * values from input (as cli_run_statement takes them; NULL for a
 * statement without parameters).  The cursor keeps a copy of the values:
 * every move, a re-run included, sees the rows of these values.  An open
 * cursor is not opened again (CLI_E_CURSOR_OPEN). */
void cli_open_cursor(SQLCA *ca, cli_record *, const char *name, SQLDA *input, int32_t,
                     int32_t, int32_t, int32_t, int32_t, int32_t) {
    cli_context *ctx;
    cli_cursor *k = enter_cursor(ca, name, &ctx);
    if (!k || cli_interrupt_refuse(ctx, ca)) return;
    if (k->handle) {
        cli_report(ctx, ca, CLI_E_CURSOR_OPEN, "cursor '%.30s' is already open", name);
        return;
    }
    if (!k->stmt) {
        cli_report(ctx, ca, CLI_E_CURSOR_STATEMENT_GONE,
                   "the statement of cursor '%.30s' was freed; declare the cursor again", name);
        return;
    }
    cli_diag d = {0, NULL};
    const cli_engine *e = k->conn->engine;
    int32_t n = e->count(k->stmt->handle, CLI_DESCRIBE_INPUT);
    const char **values = NULL;
    int32_t rc = cli_input_take(input, n, &values, &d);
    if (rc == 0) rc = e->begin(k->conn->handle, &d);
    if (rc == 0) rc = e->cursor_open(k->stmt->handle, n, values, &k->handle, &d);
    if (rc != 0) {
        k->handle = NULL;
        cli_mem_free(values);
        cli_finish(ctx, ca, &d);
        return;
    }
    k->inputs = values;
    k->closed_by_transaction = 0;
    k->pos = 0;
    cli_ok(ca);
}

/* Sets d to the warning for the first value a fetch cut: column i (from 0)
 * of da, `full` characters, of which `kept` reached the caller, and why
 * it was cut there: by its buffer (by_buffer), or by the engine, which
 * holds no value longer than its column is described with. */
static int32_t report_cut(const SQLDA *da, int32_t i, size_t full, size_t kept, int by_buffer,
                          cli_diag *d) {
    const SQLNAME *name = &da->sqlvar[i].sqlname;
    int name_length = name->length < 0 ? 0
                      : name->length > (int16_t)sizeof name->data ? (int)sizeof name->data
                                                                   : name->length;
    char named[sizeof name->data + 4] = "";
    if (name_length > 0) snprintf(named, sizeof named, " (%.*s)", name_length, name->data);
    const char *why = kept >= CLI_MAX_TEXT_SIZE ? ", the most a fetched value holds"
                      : by_buffer               ? ", the size of its buffer"
                                                : ", the size the database describes its column with";
    return cli_diag_set(d, CLI_WARN_TRUNCATED,
                        "FETCH cut the value of column %d%s at %zu characters%s (it has %zu)",
                        (int)i + 1, named, kept, why, full);
}

/* Copies a fetched row into the text entries (460, 461) of da that have a
 * buffer; other entries get only their indicator.  Returns CLI_WARN_TRUNCATED (with
 * its message in d) when a value was cut, else 0. */
static int32_t deliver_row(const cli_value *values, int32_t ncols, SQLDA *da, cli_diag *d) {
    int32_t n = da->sqln < ncols ? da->sqln : ncols;
    int32_t cut_column = -1;
    size_t cut_length = 0, cut_to = 0;
    int cut_by_buffer = 0;
    for (int32_t i = 0; i < n; i++) {
        SQLVAR *v = &da->sqlvar[i];
        const cli_value *val = &values[i];
        int16_t ind = val->is_null ? -1 : 0;
        char *out = v->sqldata;
        if (out && (v->sqltype == SQL_TYPE_STRING || v->sqltype == SQL_TYPE_STRING_IND)) {
            size_t len = 0;
            if (!val->is_null) {
                size_t cap = v->sqllen > 0 ? (size_t)v->sqllen : 0;
                len = val->length;
                /* A value the engine cut already is cut here too, whatever
                 * room the buffer has. */
                size_t full = val->full_length > len ? val->full_length : len;
                if (full > cap || full > len) {
                    ind = full > CLI_MAX_TEXT_SIZE ? (int16_t)CLI_MAX_TEXT_SIZE : (int16_t)full;
                    int by_buffer = len > cap;
                    if (by_buffer) len = cap;
                    if (cut_column < 0) {
                        cut_column = i;
                        cut_length = full;
                        cut_to = len;
                        cut_by_buffer = by_buffer;
                    }
                }
                hli_copy_bytes(out, val->text, len);
            }
            out[len] = '\0';
        }
        if (v->sqlind) *v->sqlind = ind;
    }
    if (cut_column < 0) return 0;
    return report_cut(da, cut_column, cut_length, cut_to, cut_by_buffer, d);
}

#define POS_AFTER (-1) /* after the last row */

/*
 * Moves an open cursor the way PostgreSQL's FETCH does, on every engine
 * alike: ABSOLUTE n > 0 is row n, n < 0 counts from the end, 0 is before
 * the first row; RELATIVE n moves from the current position (0 reads the
 * current row again).  0 with the row's values; 100 when the move leaves
 * the result, the cursor then standing before the first or after the last
 * row; an error leaves the position as it was.
 */
static int32_t move_cursor(cli_cursor *k, int32_t orientation, int32_t offset,
                           const cli_value **values, int32_t *ncols, cli_diag *d) {
    const cli_engine *e = k->conn->engine;
    int64_t target;
    if (orientation == CLI_FETCH_ABSOLUTE && offset >= 0) {
        target = offset;
    } else if (orientation == CLI_FETCH_RELATIVE && k->pos != POS_AFTER) {
        target = k->pos + offset;
    } else if (offset == 0) {
        return 100; /* RELATIVE 0 after the last row stays there */
    } else {
        /* ABSOLUTE n < 0, or RELATIVE n from after the last row: from the end. */
        int64_t rows = 0;
        int32_t rc = e->cursor_count(k->handle, &rows, d);
        if (rc != 0) return rc;
        target = rows + 1 + offset;
    }
    if (target < 1) {
        k->pos = 0;
        return 100;
    }
    int32_t rc = e->cursor_row(k->handle, target, values, ncols, d);
    if (rc == 0)
        k->pos = target;
    else if (rc == 100)
        k->pos = POS_AFTER;
    return rc;
}

/* Moves the cursor (orientation 1: to row offset; 2: offset rows on) and
 * puts the row into da (may be NULL).  100: no row there, da untouched. */
void cli_fetch_row(SQLCA *ca, cli_record *, const char *name, int32_t orientation,
                   int32_t offset, SQLDA *da, int32_t, int32_t) {
    cli_context *ctx;
    cli_cursor *k = enter_cursor(ca, name, &ctx);
    if (!k || cli_interrupt_refuse(ctx, ca)) return;
    if (!k->handle) {
        cli_report(ctx, ca, CLI_E_CURSOR_NOT_OPEN, "cursor '%.30s' is not open%s", name,
                   k->closed_by_transaction ? ": COMMIT or ROLLBACK closed it" : "");
        return;
    }
    if (orientation != CLI_FETCH_ABSOLUTE && orientation != CLI_FETCH_RELATIVE) {
        cli_fail(ctx, ca, CLI_E_BAD_ORIENTATION);
        return;
    }
    cli_diag d = {0, NULL};
    const cli_value *values = NULL;
    int32_t ncols = 0;
    int32_t rc = move_cursor(k, orientation, offset, &values, &ncols, &d);
    if (rc == 0 && da) rc = deliver_row(values, ncols, da, &d);
    d.code = rc;
    cli_finish(ctx, ca, &d);
}

/* Closes the cursor.  Closed by COMMIT/ROLLBACK: 0 (once); otherwise not
 * open: CLI_E_CURSOR_NOT_OPEN. */
void cli_close_cursor(SQLCA *ca, cli_record *, const char *name) {
    cli_context *ctx;
    cli_cursor *k = enter_cursor(ca, name, &ctx);
    if (!k) return;
    if (k->handle) {
        k->conn->engine->cursor_close(k->handle);
        k->handle = NULL;
        drop_inputs(k);
        cli_ok(ca);
        return;
    }
    if (k->closed_by_transaction) {
        k->closed_by_transaction = 0;
        cli_ok(ca);
        return;
    }
    cli_report(ctx, ca, CLI_E_CURSOR_NOT_OPEN, "cursor '%.30s' is not open", name);
}
