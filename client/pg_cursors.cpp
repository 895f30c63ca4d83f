/*
 * pg_cursors.cpp - cursors of the PostgreSQL engine: DECLARE ... SCROLL
 * CURSOR over the statement's text; the client holds one block of at most
 * BLOCK_ROWS rows (the PGresult of one FETCH) and serves every move that
 * lands inside it without a round trip.  A move forward past the block
 * fetches the next block; a move back past it fetches the block that ends
 * on the row wanted.  The server cursor's own position (srv) follows the
 * blocks; the position a FETCH of the caller moves from is kept by the
 * cli_ layer.
 */
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cli_alloc.h"
#include "pg_internal.h"
#include "tarvclnt.h"

#define BLOCK_ROWS 256
#define SRV_AFTER (-1) /* server cursor after the last row */
#define SRV_UNKNOWN (-2)

struct cli_engine_cursor {
    cli_engine_conn *conn;
    char name[24];
    int ncols;
    int64_t total;   /* row count, -1 until known */
    int64_t srv;     /* server cursor: 0 before first, k on row k, SRV_ */
    PGresult *block; /* rows first .. first + PQntuples - 1, or NULL */
    int64_t first;
    cli_value *view; /* ncols values of the row last fetched (cli_mem) */
};

static void free_cursor(cli_engine_cursor *k) {
    PQclear(k->block);
    cli_mem_free(k->view);
    cli_mem_free(k);
}

int32_t pg_cursor_open(cli_engine_stmt *s, cli_engine_cursor **out, cli_diag *d) {
    cli_engine_conn *c = s->conn;
    cli_engine_cursor *k = (cli_engine_cursor *)cli_mem_zalloc(sizeof *k);
    if (!k) return cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory opening a cursor");
    k->conn = c;
    k->ncols = pg_count(s, CLI_DESCRIBE_RESULT);
    k->total = -1;
    k->srv = 0;
    k->view = (cli_value *)cli_mem_zalloc((size_t)(k->ncols > 0 ? k->ncols : 1) *
                                          sizeof(cli_value));
    snprintf(k->name, sizeof k->name, "tarv_k%u", (unsigned)++c->next_cursor);
    static const char head[] = "DECLARE %s SCROLL CURSOR FOR ";
    const char *text = s->marked.text;
    size_t n = strlen(text) + sizeof head + sizeof k->name;
    char *sql = (char *)cli_mem_alloc(n);
    if (!k->view || !sql) {
        cli_mem_free(sql);
        free_cursor(k);
        return cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory opening a cursor");
    }
    int at = snprintf(sql, n, head, k->name);
    memcpy(sql + at, text, strlen(text) + 1);
    /* OPEN takes no input values: the statement's parameters are NULL,
     * each of the type the server gave it. */
    int nparams = pg_count(s, CLI_DESCRIBE_INPUT);
    Oid *types = NULL;
    if (nparams > 0) {
        types = (Oid *)cli_mem_alloc((size_t)nparams * sizeof(Oid));
        if (!types) {
            cli_mem_free(sql);
            free_cursor(k);
            return cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory opening a cursor");
        }
        for (int i = 0; i < nparams; i++) types[i] = PQparamtype(s->desc, i);
    }
    /* The extended protocol runs exactly one statement: the text cannot
     * bring another along. */
    pg_cmd cmd = pg_sql_cmd(sql);
    cmd.nparams = nparams;
    cmd.types = types;
    cmd.pos_text = text;
    cmd.pos_prefix = (size_t)at;
    cmd.pos_map = &s->marked;
    int32_t rc = pg_run_cmds(c, &cmd, 1, d);
    PQclear(cmd.result);
    cli_mem_free(types);
    cli_mem_free(sql);
    if (rc != 0) {
        free_cursor(k);
        return rc;
    }
    *out = k;
    return 0;
}

void pg_cursor_close(cli_engine_cursor *k) {
    if (!k) return;
    cli_engine_conn *c = k->conn;
    PGTransactionStatusType ts = PQtransactionStatus(c->pg);
    /* The end of the transaction or of the connection closes it anyway. */
    if ((ts == PQTRANS_INTRANS || ts == PQTRANS_INERROR) && !c->closing) {
        char sql[48];
        snprintf(sql, sizeof sql, "CLOSE %s", k->name);
        cli_diag d = {0, NULL};
        pg_run_sql(c, sql, &d); /* a cursor the server has lost is closed all the same */
        cli_diag_clear(&d);
    }
    free_cursor(k);
}

/* 0 when the server has closed the connection: something to read while
 * no command is running can only be its last words and the end of the
 * stream, which libpq is then made to read (one poll without waiting
 * otherwise). */
static int still_there(PGconn *pg) {
    if (PQstatus(pg) != CONNECTION_OK) return 0;
    struct pollfd p = {PQsocket(pg), POLLIN, 0};
    for (int tries = 0; tries < 4 && poll(&p, 1, 0) > 0; tries++) {
        if (PQconsumeInput(pg) == 0 || PQstatus(pg) != CONNECTION_OK) return 0;
        p.revents = 0;
    }
    return 1;
}

/* Fetches the block that starts at row s (>= 1): 0 (the block may be
 * short or empty at the end), or an error. */
static int32_t load_block(cli_engine_cursor *k, int64_t s, cli_diag *d) {
    PQclear(k->block);
    k->block = NULL;
    char move[64], fetch[64];
    pg_cmd cmds[2];
    int n = 0;
    int moved = 0;
    if (k->srv != s - 1) {
        snprintf(move, sizeof move, "MOVE ABSOLUTE %lld IN %s", (long long)(s - 1), k->name);
        cmds[n++] = pg_sql_cmd(move);
        moved = 1;
    }
    snprintf(fetch, sizeof fetch, "FETCH FORWARD %d FROM %s", BLOCK_ROWS, k->name);
    cmds[n++] = pg_sql_cmd(fetch);
    int32_t rc = pg_run_cmds(k->conn, cmds, n, d);
    if (rc != 0) {
        for (int i = 0; i < n; i++) PQclear(cmds[i].result);
        k->srv = SRV_UNKNOWN;
        return rc;
    }
    /* Before the fetch the server stood on row s - 1, or after the end
     * when MOVE found no row there. */
    int on_row = 1;
    if (moved) {
        const char *t = PQcmdTuples(cmds[0].result);
        on_row = s - 1 == 0 || (t && strcmp(t, "0") != 0);
        PQclear(cmds[0].result);
    }
    PGresult *b = cmds[n - 1].result;
    int64_t got = PQntuples(b);
    if (got == BLOCK_ROWS) {
        k->srv = s - 1 + got;
    } else {
        k->srv = SRV_AFTER;
        if (on_row) k->total = s - 1 + got;
    }
    k->block = b;
    k->first = s;
    return 0;
}

/* The row count: unless known, the server counts the rows from the start. */
int32_t pg_cursor_count(cli_engine_cursor *k, int64_t *rows, cli_diag *d) {
    if (k->total >= 0) {
        *rows = k->total;
        return 0;
    }
    char rewind[64], count[64];
    snprintf(rewind, sizeof rewind, "MOVE ABSOLUTE 0 IN %s", k->name);
    snprintf(count, sizeof count, "MOVE FORWARD ALL IN %s", k->name);
    pg_cmd cmds[2] = {pg_sql_cmd(rewind), pg_sql_cmd(count)};
    int32_t rc = pg_run_cmds(k->conn, cmds, 2, d);
    if (rc == 0) {
        const char *t = PQcmdTuples(cmds[1].result);
        k->total = t && t[0] ? strtoll(t, NULL, 10) : 0;
        k->srv = SRV_AFTER;
        *rows = k->total;
    } else {
        k->srv = SRV_UNKNOWN;
    }
    PQclear(cmds[0].result);
    PQclear(cmds[1].result);
    return rc;
}

/* Brings row t (>= 1) into the block: 0, 100 past the end, or an error. */
static int32_t load_row(cli_engine_cursor *k, int64_t t, cli_diag *d) {
    if (k->total >= 0 && t > k->total) return 100;
    if (k->block && t >= k->first && t < k->first + PQntuples(k->block)) return 0;
    int64_t start = t;
    if (k->block && t < k->first) {
        /* Moving back: the block that ends on t, so that further steps
         * back stay in it. */
        start = t - BLOCK_ROWS + 1;
        if (start < 1) start = 1;
    }
    int32_t rc = load_block(k, start, d);
    if (rc != 0) return rc;
    if (t < k->first + PQntuples(k->block)) return 0;
    return 100;
}

int32_t pg_cursor_row(cli_engine_cursor *k, int64_t row, const cli_value **values,
                      int32_t *ncols, cli_diag *d) {
    /* A row of the block needs no round trip, but a connection that is
     * gone is reported all the same: whatever the server sent (its last
     * words, the end of the stream) is read without waiting. */
    if (!still_there(k->conn->pg)) return pg_lost(d);
    int32_t rc = load_row(k, row, d);
    if (rc != 0) return rc;
    int at = (int)(row - k->first);
    for (int i = 0; i < k->ncols; i++) {
        cli_value *v = &k->view[i];
        v->is_null = PQgetisnull(k->block, at, i);
        v->text = v->is_null ? "" : PQgetvalue(k->block, at, i);
        v->length = v->is_null ? 0 : (size_t)PQgetlength(k->block, at, i);
    }
    *values = k->view;
    *ncols = k->ncols;
    return 0;
}
