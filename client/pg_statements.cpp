/*
 * pg_statements.cpp - prepared statements of the PostgreSQL engine: one
 * server-side prepared statement per statement, prepared and described in
 * one round trip; execute with values as text; a text run at once, one
 * statement as one command of a round trip, more through the simple
 * protocol.
 *
 * What a statement is (cli_lex.h) is read before anything is sent: a
 * savepoint command of the user's keeps the guard (pg_run.cpp), a COPY to
 * or from the client is refused without being sent (the library has no
 * copy data to give or take, and libpq's pipeline does not allow COPY),
 * and a COMMIT whose connection is lost has an unknown outcome.
 *
 * The markers of a prepared statement are rewritten into $n
 * (cli_markers.h), the text read as the server reads it (as_read); where
 * the rewrite changed the text, the number of parameters the server found
 * must be the number the rewrite made, or the two read the text
 * differently (a marker put inside a literal, a body with $n of its own
 * such as PREPARE ... AS or a function's BEGIN ATOMIC) and the statement
 * is refused rather than run with its meaning changed.
 */
#include <assert.h>
#include <stdio.h>
#include <string.h>

#include "cli_alloc.h"
#include "cli_markers.h"
#include "pg_internal.h"
#include "tarvclnt.h"

/* 1 when text holds nothing but blanks and semicolons. */
static int is_blank(const char *text) {
    for (; *text; text++)
        if (!strchr(" \t\r\n\f\v;", *text)) return 0;
    return 1;
}

/* The rules the server reads the text by: PostgreSQL's, and backslash
 * escapes in every '...' when standard_conforming_strings is off. */
static unsigned lex_of(PGconn *pg) {
    const char *scs = PQparameterStatus(pg, "standard_conforming_strings");
    return CLI_LEX_POSTGRES | (scs && strcmp(scs, "off") == 0 ? CLI_LEX_BACKSLASH : 0);
}

uint32_t pg_lexical_rules(cli_engine_conn *c) { return lex_of(c->pg); }

static void free_stmt(cli_engine_stmt *s) {
    PQclear(s->desc);
    cli_markers_free(&s->marked);
    cli_mem_free(s);
}

int pg_refuse_copies = 1;

/* The text as the server's lexer reads it (cli_markers_rewrite_read): in
 * a client encoding whose characters of several bytes can hold ASCII
 * bytes (Shift JIS, Big5, GBK, UHC, GB18030, JOHAB: a backslash there
 * would escape a quote for the library but not for the server, which
 * reads the text converted), a copy with those bytes made 0xFF, in
 * *copy (cli_mem, for the caller to free); else text itself.  NULL when
 * memory runs out. */
static const char *as_read(PGconn *pg, const char *text, char **copy) {
    int encoding = PQclientEncoding(pg);
    size_t n = strlen(text);
    *copy = NULL;
    for (size_t at = 0; at < n;) {
        int len = PQmblen(text + at, encoding);
        if (len < 1) len = 1;
        for (size_t i = 1; i < (size_t)len && at + i < n; i++) {
            if ((unsigned char)text[at + i] >= 0x80) continue; /* a byte no lexer stops at */
            if (!*copy && !(*copy = cli_mem_strndup(text, n))) return NULL;
            (*copy)[at + i] = (char)0xFF;
        }
        at += (size_t)len;
    }
    return *copy ? *copy : text;
}

/* What the text's first statement is (a leading ';' is no statement). */
static cli_statement_kind first_kind(const char *text, unsigned lex) {
    size_t at = 0, length = strlen(text);
    cli_statement_kind kind = CLI_STATEMENT_EMPTY;
    while (kind == CLI_STATEMENT_EMPTY && at < length) kind = cli_lex_statement(text, at, lex, &at);
    return kind;
}

/* 1 when the rewrite put a $n where the text had ? or :name. */
static int rewritten(const char *text, const cli_marked *m) {
    for (int32_t i = 0; i < m->nmarkers; i++)
        if (text[m->markers[i].source_at] != '$') return 1;
    return 0;
}

/* The text's markers rewritten into $n (cli_markers.h), the text read
 * as `read`; a number out of range is reported with its place. */
static int32_t rewrite_markers(cli_engine_conn *c, const char *text, const char *read,
                               cli_marked *out, cli_diag *d) {
    int32_t rc =
        cli_markers_rewrite_read(text, read, CLI_MARKERS_DOLLAR, lex_of(c->pg), out);
    if (rc == CLI_E_BAD_MARKER)
        return cli_diag_set(d, rc, "parameter number out of range (1 to %d)\nPOSITION: %zu",
                            CLI_MARKERS_MAX, out->bad_at + 1);
    if (rc != 0) return cli_diag_set(d, rc, "out of memory preparing a statement");
    return 0;
}

int32_t pg_prepare(cli_engine_conn *c, const char *text, cli_engine_stmt **out, cli_diag *d) {
    if (is_blank(text))
        return cli_diag_set(d, CLI_E_EMPTY_STATEMENT, "the statement text holds no statement");
    cli_engine_stmt *s = (cli_engine_stmt *)cli_mem_zalloc(sizeof *s);
    if (!s) return cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory preparing a statement");
    char *copy;
    const char *read = as_read(c->pg, text, &copy);
    int32_t rc = read ? rewrite_markers(c, text, read, &s->marked, d)
                      : cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory preparing a statement");
    if (rc == 0) s->kind = first_kind(read, lex_of(c->pg));
    cli_mem_free(copy);
    if (rc != 0) {
        free_stmt(s);
        return rc;
    }
    s->conn = c;
    s->short_wanted = SHORT_OPENS_FIRST;
    s->number = ++c->next_stmt;
    snprintf(s->name, sizeof s->name, "tarv_s%u", (unsigned)s->number);
    pg_cmd cmds[2];
    memset(cmds, 0, sizeof cmds);
    cmds[0].kind = pg_cmd::CMD_PREPARE;
    cmds[0].stmt = s->name;
    cmds[0].sql = s->marked.text;
    cmds[0].pos_text = s->marked.text;
    cmds[0].pos_map = &s->marked;
    cmds[1].kind = pg_cmd::CMD_DESCRIBE;
    cmds[1].stmt = s->name;
    /* Preparing is no part of a transaction: it does not ask for BEGIN. */
    int want = c->want_begin;
    c->want_begin = 0;
    rc = pg_run_cmds(c, cmds, 2, d);
    c->want_begin = want;
    PQclear(cmds[0].result);
    if (rc != 0) {
        const char *msg = d->text;
        if (d->code == CLI_E_PG_SYNTAX && msg && strstr(msg, "multiple commands"))
            cli_diag_set(d, CLI_E_MULTIPLE_STATEMENTS,
                         "the statement text holds more than one statement");
        rc = d->code;
        free_stmt(s);
        return rc;
    }
    s->desc = cmds[1].result;
    int server_params = PQnparams(s->desc);
    if (server_params != s->marked.nparams && rewritten(text, &s->marked)) {
        rc = cli_diag_set(d, CLI_E_BAD_MARKER,
                          "the server finds %d parameters in the statement where its ? and "
                          ":name markers make %d: the server reads its parameters otherwise "
                          "(a body or statement that takes $n of its own, or a quoted part "
                          "read another way), and the statement is refused rather than run "
                          "with a $n that means something else",
                          server_params, (int)s->marked.nparams);
        pg_finalize(s);
        return rc;
    }
    *out = s;
    return 0;
}

void pg_finalize(cli_engine_stmt *s) {
    if (!s) return;
    cli_engine_conn *c = s->conn;
    /* A connection about to close takes its statements along; else the
     * DEALLOCATE travels with the next round trip. */
    pg_cursor_unown(s);
    if (PQstatus(c->pg) == CONNECTION_OK && c->closing != CLI_CLOSING_CONNECTION) {
        pg_defer(c, pg_deferred::DEFER_DEALLOCATE, s->number);
        if (s->declare_ready) pg_defer(c, pg_deferred::DEFER_DEALLOCATE_DECLARE, s->number);
    }
    free_stmt(s);
}

int32_t pg_count(cli_engine_stmt *s, int32_t what) {
    if (!s->desc) return 0;
    return what == CLI_DESCRIBE_RESULT ? PQnfields(s->desc) : PQnparams(s->desc);
}

void pg_describe(cli_engine_stmt *s, int32_t what, int32_t i, cli_column_info *out) {
    assert(i >= 0 && i < pg_count(s, what));
    Oid type;
    int mod = -1;
    if (what == CLI_DESCRIBE_RESULT) {
        out->name = PQfname(s->desc, i);
        type = PQftype(s->desc, i);
        mod = PQfmod(s->desc, i);
    } else {
        out->name = i < s->marked.nparams ? s->marked.names[i] : "";
        type = PQparamtype(s->desc, i);
    }
    out->sqltype = pg_sqltype(type);
    out->text_size = (int16_t)pg_text_size(s->conn->char_bytes, type, mod);
}

int32_t pg_execute(cli_engine_stmt *s, int32_t n, const char *const *values, int64_t *rows,
                   cli_diag *d) {
    *rows = 0;
    if (s->kind == CLI_STATEMENT_COPY_CLIENT && pg_refuse_copies)
        return pg_copy_refused(d, "the statement was not run, and the transaction goes on");
    pg_cmd cmd = pg_execute_cmd(s->name, n, values);
    cmd.rows_unwanted = 1;
    cmd.pos_text = s->marked.text;
    cmd.pos_map = &s->marked;
    cmd.user_savepoint = s->kind == CLI_STATEMENT_SAVEPOINT;
    int32_t rc = pg_run_cmds(s->conn, &cmd, 1, d);
    if (rc == 0) *rows = pg_changed_rows(cmd.result);
    PQclear(cmd.result);
    if (rc == CLI_E_PG_CONNECT && s->kind == CLI_STATEMENT_COMMIT) rc = pg_commit_unknown(d);
    return rc;
}

/* What the statements of a text are: *kept when one is a savepoint
 * command, *commits when one ends the transaction, *count how many there
 * are (';' alone is none); 0, or the byte offset + 1 of the first COPY to
 * or from the client. */
static size_t read_text(const char *text, unsigned lex, int *kept, int *commits, int *count) {
    size_t at = 0, length = strlen(text);
    *kept = *commits = *count = 0;
    while (at < length) {
        size_t start = at;
        cli_statement_kind kind = cli_lex_statement(text, at, lex, &at);
        if (kind != CLI_STATEMENT_EMPTY) ++*count;
        if (kind == CLI_STATEMENT_COPY_CLIENT) {
            hli_lex lx;
            hli_lex_begin(&lx, lex, start);
            hli_token t = hli_lex_next(&lx, text, length, 0);
            while (t.kind == HLI_TOKEN_BLANK || t.kind == HLI_TOKEN_COMMENT)
                t = hli_lex_next(&lx, text, length, 0);
            return t.at + 1; /* its first word */
        }
        if (kind == CLI_STATEMENT_SAVEPOINT) *kept = 1;
        if (kind == CLI_STATEMENT_COMMIT) *commits = 1;
    }
    return 0;
}

/* Runs a text of one statement as one command of a round trip (BEGIN, the
 * guard and its RELEASE travel with it): 0, the failure, or 1 when the
 * server finds more than one statement in it after all (nothing ran). */
static int32_t run_one(cli_engine_conn *c, const char *text, int kept, int64_t *rows,
                       cli_diag *d) {
    pg_cmd cmd = pg_sql_cmd(text);
    cmd.rows_unwanted = 1;
    cmd.user_savepoint = kept;
    cmd.pos_text = text;
    int32_t rc = pg_run_cmds(c, &cmd, 1, d);
    if (rc == 0) *rows = pg_changed_rows(cmd.result);
    PQclear(cmd.result);
    if (rc == CLI_E_PG_SYNTAX && d->text && strstr(d->text, "multiple commands")) {
        cli_diag_clear(d);
        return 1;
    }
    return rc;
}

/* Runs text, one or more statements.  One statement goes as one command
 * of a round trip (run_one).  More go through the simple protocol: BEGIN
 * and the guard first (one round trip), the text, then the guard's
 * RELEASE, or ROLLBACK TO when it failed; a text with a savepoint command
 * of the user's keeps its guard (pg_run.cpp).  A text that holds a COPY
 * to or from the client is refused whole before anything of it is sent:
 * the server would run the statements around it.  Its markers are not
 * rewritten: a text run at once takes no values.  *rows: the rows its
 * statements changed, added up. */
int32_t pg_execute_text(cli_engine_conn *c, const char *text, int64_t *rows, cli_diag *d) {
    PGconn *pg = c->pg;
    *rows = 0;
    int kept = 0, commits = 0, count = 0;
    char *copy;
    const char *read = as_read(pg, text, &copy);
    if (!read) return cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory running a text");
    size_t copy_at = read_text(read, lex_of(pg), &kept, &commits, &count);
    cli_mem_free(copy);
    if (copy_at && pg_refuse_copies)
        return cli_diag_set(d, CLI_E_PG_UNSUPPORTED,
                            "COPY to or from the client (STDIN, STDOUT) cannot run through this "
                            "library: nothing of the text was run, and the transaction goes "
                            "on\nPOSITION: %zu",
                            copy_at);
    if (count == 1) {
        int32_t rc = run_one(c, text, kept, rows, d);
        if (rc == CLI_E_PG_CONNECT && commits) rc = pg_commit_unknown(d);
        if (rc != 1) return rc;
    }
    pg_settle(c);
    pg_run_deferred(c); /* the simple protocol's round trips take nothing along */
    PGTransactionStatusType ts = PQtransactionStatus(pg);
    if (ts == PQTRANS_UNKNOWN) return pg_lost(d);
    char guard[32] = "";
    const char *release = pg_take_release(c);
    if ((c->want_begin && ts == PQTRANS_IDLE) || ts == PQTRANS_INTRANS) {
        char sql[128];
        pg_guard_name(c, kept, guard, sizeof guard);
        snprintf(sql, sizeof sql, "%s%sSAVEPOINT %s", ts == PQTRANS_IDLE ? "BEGIN; " : "", release,
                 guard);
        PGresult *r = PQexec(pg, sql);
        int ok = r && PQresultStatus(r) == PGRES_COMMAND_OK;
        int32_t rc = ok ? 0 : pg_fail(d, pg, r, NULL);
        PQclear(r);
        if (!ok) return rc;
        c->want_begin = 0;
    }
    if (!PQsendQuery(pg, text)) return pg_fail(d, pg, NULL, NULL);
    PQsetSingleRowMode(pg); /* rows nobody reads come one at a time */
    pg_cmd positioned = pg_sql_cmd(text);
    positioned.pos_text = text;
    int32_t rc = 0;
    PGresult *r;
    while ((r = PQgetResult(pg)) != NULL) {
        ExecStatusType st = PQresultStatus(r);
        if (st == PGRES_COPY_IN || st == PGRES_COPY_OUT) {
            /* Read otherwise than the server reads it, the text held a
             * copy after all: ended at once, and the text is undone. */
            pg_end_copy(pg, st);
            if (rc == 0) rc = pg_copy_refused(d, "the copy was ended, and the text is undone");
        } else if (!pg_result_ok(r)) {
            if (rc == 0) rc = pg_fail(d, pg, r, &positioned);
        } else if (rc == 0) {
            *rows += pg_changed_rows(r);
        }
        PQclear(r);
    }
    if (guard[0]) {
        ts = PQtransactionStatus(pg);
        if (rc != 0) {
            pg_undo_guard(pg, guard);
        } else if (ts == PQTRANS_INTRANS && !kept) {
            char sql[80];
            snprintf(sql, sizeof sql, "RELEASE SAVEPOINT %s", guard);
            r = PQexec(pg, sql);
            if (!r || PQresultStatus(r) != PGRES_COMMAND_OK) rc = pg_fail(d, pg, r, NULL);
            PQclear(r);
        }
        /* Else the text ended the transaction itself, or keeps its guard. */
    }
    if (rc == CLI_E_PG_CONNECT && commits) rc = pg_commit_unknown(d);
    return rc;
}
