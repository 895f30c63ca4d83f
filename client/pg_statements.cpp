/*
 * pg_statements.cpp - prepared statements of the PostgreSQL engine: one
 * server-side prepared statement per statement, prepared and described in
 * one round trip; execute with values as text; a text of statements run
 * at once through the simple protocol.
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

/* The text's markers rewritten into $n (cli_markers.h); a number out of
 * range is reported with its place. */
static int32_t rewrite_markers(cli_engine_conn *c, const char *text, cli_marked *out,
                               cli_diag *d) {
    int32_t rc = cli_markers_rewrite(text, CLI_MARKERS_DOLLAR, lex_of(c->pg), out);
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
    int32_t rc = rewrite_markers(c, text, &s->marked, d);
    if (rc != 0) {
        free_stmt(s);
        return rc;
    }
    s->conn = c;
    snprintf(s->name, sizeof s->name, "tarv_s%u", (unsigned)++c->next_stmt);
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
    *out = s;
    return 0;
}

void pg_finalize(cli_engine_stmt *s) {
    if (!s) return;
    cli_engine_conn *c = s->conn;
    /* A connection about to close takes its statements along. */
    if (PQstatus(c->pg) == CONNECTION_OK && c->closing != CLI_CLOSING_CONNECTION) {
        char sql[48];
        snprintf(sql, sizeof sql, "DEALLOCATE %s", s->name);
        cli_diag d = {0, NULL};
        int want = c->want_begin;
        c->want_begin = 0;
        pg_run_sql(c, sql, &d); /* nothing to do about a failure here */
        c->want_begin = want;
        cli_diag_clear(&d);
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
    pg_cmd cmd;
    memset(&cmd, 0, sizeof cmd);
    cmd.kind = pg_cmd::CMD_EXECUTE;
    cmd.stmt = s->name;
    cmd.nparams = n;
    cmd.values = values;
    cmd.rows_unwanted = 1;
    cmd.pos_text = s->marked.text;
    cmd.pos_map = &s->marked;
    int32_t rc = pg_run_cmds(s->conn, &cmd, 1, d);
    if (rc == 0) *rows = pg_changed_rows(cmd.result);
    PQclear(cmd.result);
    return rc;
}

/* Runs text, one or more statements, through the simple protocol: BEGIN
 * and SAVEPOINT first (one round trip), the text, then RELEASE, or ROLLBACK
 * TO when it failed.  Its markers are not rewritten: a text run at once
 * takes no values.  *rows: the rows its statements changed, added up. */
int32_t pg_execute_text(cli_engine_conn *c, const char *text, int64_t *rows, cli_diag *d) {
    PGconn *pg = c->pg;
    *rows = 0;
    pg_settle(c);
    PGTransactionStatusType ts = PQtransactionStatus(pg);
    if (ts == PQTRANS_UNKNOWN) return pg_lost(d);
    int guard = 0;
    if ((c->want_begin && ts == PQTRANS_IDLE) || ts == PQTRANS_INTRANS) {
        PGresult *r = PQexec(pg, ts == PQTRANS_IDLE ? "BEGIN; SAVEPOINT " PG_SAVEPOINT
                                                    : "SAVEPOINT " PG_SAVEPOINT);
        int ok = r && PQresultStatus(r) == PGRES_COMMAND_OK;
        int32_t rc = ok ? 0 : pg_fail(d, pg, r, NULL);
        PQclear(r);
        if (!ok) return rc;
        c->want_begin = 0;
        guard = 1;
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
            /* No data goes through here: end the copy so that the
             * connection stays usable. */
            if (st == PGRES_COPY_IN) {
                PQputCopyEnd(pg, "COPY FROM STDIN is not supported here");
            } else {
                char *buf = NULL;
                while (PQgetCopyData(pg, &buf, 0) > 0) PQfreemem(buf);
            }
            if (rc == 0)
                rc = cli_diag_set(d, CLI_E_PG_UNSUPPORTED,
                                  "COPY to or from the client is not supported here");
        } else if (!pg_result_ok(r)) {
            if (rc == 0) rc = pg_fail(d, pg, r, &positioned);
        } else if (rc == 0) {
            *rows += pg_changed_rows(r);
        }
        PQclear(r);
    }
    if (guard) {
        ts = PQtransactionStatus(pg);
        if (ts == PQTRANS_INERROR)
            r = PQexec(pg, "ROLLBACK TO SAVEPOINT " PG_SAVEPOINT
                           "; RELEASE SAVEPOINT " PG_SAVEPOINT);
        else if (ts == PQTRANS_INTRANS)
            r = PQexec(pg, "RELEASE SAVEPOINT " PG_SAVEPOINT);
        else
            r = NULL; /* the text ended the transaction itself */
        if (rc == 0 && r && PQresultStatus(r) != PGRES_COMMAND_OK) rc = pg_fail(d, pg, r, NULL);
        PQclear(r);
    }
    return rc;
}
