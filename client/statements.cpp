/*
 * statements.cpp - prepared statements by 16-bit number: compile, free,
 * describe, run, run text at once, and the text size of a described entry.
 *
 * Numbers are unique per context, never 0, and the lowest free one is
 * given out, so a freed number is used again.  A statement belongs to the
 * connection that was current when it was compiled and always runs there.
 * Before a statement runs, its connection gets a transaction if it has
 * none: nothing is committed until cli_commit_work.  Running is refused
 * while an interrupt request is pending (interrupt.cpp).
 */
#include <assert.h>
#include <string.h>

#include "cli_alloc.h"
#include "cli_internal.h"

#define MAX_NUMBER 65535u
#define RUN_VALUES_ON_STACK 32

cli_statement *cli_statement_find(cli_context *ctx, const uint16_t *number) {
    if (!number || *number == 0 || *number >= ctx->numbers_cap) return NULL;
    return ctx->numbers[*number];
}

void cli_statement_free(cli_statement *s) {
    cli_connection *conn = s->conn;
    cli_context *ctx = conn->ctx;
    assert(s->number >= 1 && s->number < ctx->numbers_cap && ctx->numbers[s->number] == s);
    for (hli_link *l = conn->cursors.first; l; l = l->next) {
        cli_cursor *k = (cli_cursor *)l;
        if (k->stmt == s) k->stmt = NULL;
    }
    if (s->handle) conn->engine->finalize(s->handle);
    cli_mem_free(s->inputs);
    hli_list_unlink(&conn->statements, s);
    ctx->numbers[s->number] = NULL;
    if (s->number < ctx->lowest_free) ctx->lowest_free = s->number;
    cli_mem_free(s);
}

/* The lowest free statement number, the table grown to hold it; 0 when all
 * are taken (d says why). */
static uint32_t take_number(cli_context *ctx, cli_diag *d) {
    uint32_t n = ctx->lowest_free ? ctx->lowest_free : 1;
    while (n < ctx->numbers_cap && ctx->numbers[n]) n++;
    if (n > MAX_NUMBER) {
        cli_diag_set(d, CLI_E_TOO_MANY_STATEMENTS,
                     "all 65535 statement numbers are in use; free statements first");
        return 0;
    }
    if (n >= ctx->numbers_cap) {
        uint32_t cap = ctx->numbers_cap ? ctx->numbers_cap * 2 : 16;
        if (cap > MAX_NUMBER + 1) cap = MAX_NUMBER + 1;
        cli_statement **t =
            (cli_statement **)cli_mem_realloc(ctx->numbers, cap * sizeof(cli_statement *));
        if (!t) {
            cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory preparing a statement");
            return 0;
        }
        memset(t + ctx->numbers_cap, 0, (cap - ctx->numbers_cap) * sizeof(cli_statement *));
        ctx->numbers = t;
        ctx->numbers_cap = cap;
    }
    assert(n >= 1 && n < ctx->numbers_cap && !ctx->numbers[n]);
    return n;
}

/* Prepares text (exactly one statement) on the current connection and
 * stores its new number in *number (0 on failure). */
void cli_compile_statement(SQLCA *ca, cli_record *, int32_t, const char *, uint16_t *number,
                           const char *text, int32_t, int32_t, int32_t) {
    cli_context *ctx = cli_enter_args(ca, number && text);
    if (!ctx) return;
    *number = 0;
    cli_connection *conn = cli_current(ctx, ca);
    if (!conn) return;
    cli_diag d = {0, NULL};
    uint32_t n = take_number(ctx, &d);
    cli_statement *s = NULL;
    if (n) {
        s = (cli_statement *)cli_mem_zalloc(sizeof *s);
        if (!s) cli_diag_set(&d, CLI_E_NO_MEMORY, "out of memory preparing a statement");
    }
    if (s && conn->engine->prepare(conn->handle, text, &s->handle, &d) != 0) {
        cli_mem_free(s);
        s = NULL;
    }
    if (!s) {
        cli_finish(ctx, ca, &d);
        return;
    }
    s->conn = conn;
    s->number = (uint16_t)n;
    hli_list_append(&conn->statements, s);
    ctx->numbers[n] = s;
    ctx->lowest_free = n + 1;
    *number = (uint16_t)n;
    cli_ok(ca);
}

cli_statement *cli_statement_get(cli_context *ctx, SQLCA *ca, const uint16_t *number) {
    if (!number) {
        cli_fail(ctx, ca, CLI_E_BAD_ARGUMENT);
        return NULL;
    }
    cli_statement *s = cli_statement_find(ctx, number);
    if (!s)
        cli_report(ctx, ca, CLI_E_NO_STATEMENT, "no prepared statement has number %u",
                   (unsigned)*number);
    return s;
}

/* Frees the statement; an open cursor over it keeps working until closed. */
void cli_free_statement(SQLCA *ca, cli_record *, int32_t, const char *, uint16_t *number) {
    cli_context *ctx = cli_enter(ca);
    if (!ctx) return;
    cli_statement *s = cli_statement_get(ctx, ca, number);
    if (!s) return;
    cli_statement_free(s);
    cli_ok(ca);
}

/* Entry i of what as describe gives it: the engine's type and text size,
 * and the name's first 30 bytes with the rest of the field zero (names
 * are short, so a loop does it cheaper than measuring and copying). */
static void describe_entry(const cli_engine *e, cli_engine_stmt *handle, int32_t what,
                           int32_t i, int16_t *sqltype, int16_t *sqllen, SQLNAME *sqlname) {
    cli_column_info info;
    e->describe(handle, what, i, &info);
    *sqltype = info.sqltype;
    *sqllen = info.text_size;
    memset(sqlname->data, 0, sizeof sqlname->data);
    size_t n = 0;
    if (info.name)
        for (; n < sizeof sqlname->data && info.name[n]; n++) sqlname->data[n] = info.name[n];
    sqlname->length = (int16_t)n;
}

/* The statement's count input parameters, described once and kept for
 * the statement's life; NULL (nothing kept) when memory runs out, and
 * the caller then describes them one by one as before. */
static const cli_input_entry *kept_inputs(cli_statement *s, int32_t count) {
    if (s->inputs) return s->input_count == count ? s->inputs : NULL;
    cli_input_entry *in = (cli_input_entry *)cli_mem_alloc((size_t)count * sizeof *in);
    if (!in) return NULL;
    const cli_engine *e = s->conn->engine;
    for (int32_t i = 0; i < count; i++)
        describe_entry(e, s->handle, CLI_DESCRIBE_INPUT, i, &in[i].sqltype, &in[i].sqllen,
                       &in[i].sqlname);
    s->inputs = in;
    s->input_count = count;
    return in;
}

/* Sets da->sqld to the number of result columns (what 1) or parameters
 * (what 2) and fills sqltype, sqllen and sqlname of the first sqln
 * entries; sqldata and sqlind are left alone.  Parameters come from what
 * the statement keeps of them once any describe has asked for them. */
void cli_describe_statement(SQLCA *ca, cli_record *, int32_t, const char *, uint16_t *number,
                            SQLDA *da, int32_t what) {
    cli_context *ctx = cli_enter(ca);
    if (!ctx) return;
    cli_statement *s = cli_statement_get(ctx, ca, number);
    if (!s) return;
    if (what != CLI_DESCRIBE_RESULT && what != CLI_DESCRIBE_INPUT) {
        cli_fail(ctx, ca, CLI_E_BAD_DESCRIBE);
        return;
    }
    if (!da) {
        cli_fail(ctx, ca, CLI_E_BAD_ARGUMENT);
        return;
    }
    const cli_engine *e = s->conn->engine;
    int32_t count = e->count(s->handle, what);
    if (count > 32767) count = 32767;
    da->sqld = (int16_t)count;
    int32_t filled = da->sqln < count ? da->sqln : count;
    const cli_input_entry *kept =
        what == CLI_DESCRIBE_INPUT && filled > 0 ? kept_inputs(s, count) : NULL;
    for (int32_t i = 0; i < filled; i++) {
        SQLVAR *v = &da->sqlvar[i];
        if (kept) {
            v->sqltype = kept[i].sqltype;
            v->sqllen = kept[i].sqllen;
            v->sqlname = kept[i].sqlname;
        } else {
            describe_entry(e, s->handle, what, i, &v->sqltype, &v->sqllen, &v->sqlname);
        }
    }
    cli_ok(ca);
}

/* Puts rows changed into sqlerrd[2]. */
static void set_rows(SQLCA *ca, int64_t rows) {
    ca->sqlerrd[2] = rows > INT32_MAX ? INT32_MAX : (int32_t)rows;
}

/* Runs the prepared statement with the input values: entries of type 461
 * (or 460), sqldata a NUL-terminated text, NULL or a negative indicator
 * for SQL NULL; bound as text. */
void cli_run_statement(SQLCA *ca, cli_record *, int32_t, const char *, uint16_t *number,
                       SQLDA *input, int32_t) {
    cli_context *ctx = cli_enter(ca);
    if (!ctx || cli_interrupt_refuse(ctx, ca)) return;
    cli_statement *s = cli_statement_get(ctx, ca, number);
    if (!s) return;
    const cli_engine *e = s->conn->engine;
    int32_t n = e->count(s->handle, CLI_DESCRIBE_INPUT);
    /* The values' texts: on the stack for the few parameters that most
     * statements have, from the heap for more. */
    const char *few[RUN_VALUES_ON_STACK];
    const char **values = few;
    if (n > RUN_VALUES_ON_STACK) {
        values = (const char **)cli_mem_alloc((size_t)n * sizeof(const char *));
        if (!values) {
            cli_fail(ctx, ca, CLI_E_NO_MEMORY);
            return;
        }
    }
    cli_diag d = {0, NULL};
    int32_t rc = cli_input_read(input, n, values, &d);
    int64_t rows = 0;
    if (rc == 0) rc = e->begin(s->conn->handle, &d);
    if (rc == 0) rc = e->execute(s->handle, n, values, &rows, &d);
    if (values != few) cli_mem_free(values);
    if (rc != 0) {
        cli_finish(ctx, ca, &d);
        return;
    }
    cli_ok(ca);
    set_rows(ca, rows);
}

/* Runs text (one or more statements, no inputs) on the current connection. */
void cli_run_text(SQLCA *ca, cli_record *, const char *text, int32_t) {
    cli_context *ctx = cli_enter_args(ca, text != NULL);
    if (!ctx || cli_interrupt_refuse(ctx, ca)) return;
    cli_connection *conn = cli_current(ctx, ca);
    if (!conn) return;
    cli_diag d = {0, NULL};
    int64_t rows = 0;
    int32_t rc = conn->engine->begin(conn->handle, &d);
    if (rc == 0) rc = conn->engine->execute_text(conn->handle, text, &rows, &d);
    if (rc != 0) {
        cli_finish(ctx, ca, &d);
        return;
    }
    cli_ok(ca);
    set_rows(ca, rows);
}

/* Characters that any value of described entry `entry` can need: the
 * sqllen that describe set (20 integer, 25 real, 32767 text, blob, numeric
 * and undeclared on SQLite); the same for an entry already made text (460,
 * 461); 0 for anything else. */
int32_t cli_column_text_size(const SQLDA *da, int32_t entry) {
    if (!da || entry < 0 || entry >= da->sqln) return 0;
    const SQLVAR *v = &da->sqlvar[entry];
    switch (v->sqltype) {
    case CLI_SQLTYPE_TEXT:
    case CLI_SQLTYPE_INTEGER:
    case CLI_SQLTYPE_REAL:
    case CLI_SQLTYPE_NUMERIC:
    case CLI_SQLTYPE_BLOB:
    case CLI_SQLTYPE_UNDECLARED:
    case SQL_TYPE_STRING:
    case SQL_TYPE_STRING_IND:
        return v->sqllen > 0 ? v->sqllen : 0;
    default:
        return 0;
    }
}
