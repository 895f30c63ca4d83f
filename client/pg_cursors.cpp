/*
 * pg_cursors.cpp - cursors of the PostgreSQL engine: DECLARE ... SCROLL
 * CURSOR over the statement's text; the client holds one block of rows
 * (the PGresult of one FETCH) and serves every move that lands inside it
 * without a round trip.  A move forward to the row right after the block
 * fetches the next block, twice as many rows as the last (from
 * BLOCK_ROWS up to BLOCK_ROWS_MAX, and only while the block stays within
 * BLOCK_BYTES), so that a scan forward costs few round trips; any other
 * move forward past the block fetches BLOCK_ROWS rows from the row
 * wanted, and a move back past it fetches the BLOCK_ROWS rows that end on
 * the row wanted.  While a scan goes forward, the block after the one
 * being read is asked for as soon as that one has come (a round trip sent
 * and not yet read, pg_run_send), so that the server makes it while the
 * client reads the rows it has: the scan waits for the server only as
 * long as the server is slower.  That block is taken when the scan gets
 * there; whatever else runs on the connection first collects it
 * (pg_settle), and a move elsewhere drops it.  The server cursor's own
 * position (srv) follows the blocks; the position a FETCH of the caller
 * moves from is kept by the cli_ layer.
 *
 * OPEN sends the DECLARE and the FETCH of the first block in one round
 * trip and waits for the DECLARE's answer only: the block is one asked
 * for ahead.  CLOSE sends nothing at once: its CLOSE travels with the
 * next round trip (pg_run.cpp).  A lookup (OPEN, FETCH, CLOSE) costs one
 * round trip.  The first open cursor of a query takes the statement's own
 * name, tarv_c<number>, whose DECLARE is a prepared statement tarv_d<number>
 * (made with that cursor's first OPEN, deallocated with the statement),
 * so an OPEN again parses nothing; a second cursor open on the same query
 * at the same time is declared from the text under a name of its own.
 *
 * A DECLARE is planned by the server at every OPEN, and a cursor costs
 * the server a FETCH and a CLOSE more; a prepared statement's plan is
 * kept.  So a query that has shown short results (SHORT_OPENS_FIRST
 * declared OPENs in a row whose whole result was in the first block) is
 * run by OPEN itself, as its prepared statement with the OPEN's values,
 * its rows read one at a time up to a block (BLOCK_ROWS) and held: every
 * move is then served by the client, as for a declared cursor whose
 * result fits in its first block.  The run's guard stays until the next
 * round trip (pg_run.cpp), so a run that finds more rows than a block,
 * or fails, is undone whole, however far it got, and the query is then
 * declared as above: the cursor answers exactly what a declared one does,
 * a failing row included (the FETCH that needs it fails, not OPEN), and
 * no row is made twice.  Such a query is declared again at its next
 * OPENs until it has shown short results twice as many times as before.
 * A run stopped by the user (a cancel request) or a lost connection is
 * OPEN's failure.
 *
 * DECLARE takes plain queries only.  Every other statement that returns
 * rows (EXPLAIN, SHOW, INSERT, UPDATE, DELETE or MERGE with RETURNING, a
 * WITH that changes data, CALL, SELECT ... FOR UPDATE, which a scroll
 * cursor refuses) is run once, at OPEN, as the prepared statement, and
 * its whole result is the cursor's one block: a data-modifying statement
 * runs exactly once however the cursor moves, and no move asks the server
 * for anything.  Which way a statement goes is known from its first words
 * (cli_lex.h); a query that DECLARE refuses all the same (SQLSTATE 0A000
 * or 42601: the server prepared the text, so the refusal is DECLARE's)
 * is run that way instead.
 */
#include <assert.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "cli_alloc.h"
#include "pg_internal.h"
#include "tarvclnt.h"

#define BLOCK_ROWS 256       /* a block after a jump or a move back */
#define BLOCK_ROWS_MAX 16384 /* a block at most, however long a scan */
#define BLOCK_BYTES (2 << 20) /* the values of a grown block, about, at most */
#define SRV_AFTER (-1) /* server cursor after the last row */
#define SRV_UNKNOWN (-2)
/* A row served from the block looks whether the connection is still
 * there at most this often (ns): a look costs a system call, a row far
 * less. */
#define CHECK_EVERY_NS 1000000
#define SHORT_WANTED_MAX 1024 /* short results a query must show again, at most */

struct cli_engine_cursor {
    cli_engine_conn *conn;
    char name[24];   /* tarv_k<number>, or tarv_c<number> (own) */
    uint32_t number;
    int own;         /* the name is its statement's own (tarv_c<number>) */
    cli_engine_stmt *owner; /* that statement while it lasts, else NULL */
    int held;        /* no server cursor: block holds the whole result */
    int ncols;
    int64_t total;   /* row count, -1 until known */
    int64_t srv;     /* server cursor: 0 before first, k on row k, SRV_ */
    PGresult *block; /* rows first .. first + PQntuples - 1, or NULL */
    int64_t first;
    int64_t grow;    /* rows of the next block of a scan forward */
    cli_value *view; /* ncols values of the row last fetched (cli_mem) */
    /* The next block of a scan, asked for ahead: rows ahead_first ..
     * ahead_first + ahead_rows - 1.  AHEAD_SENT: its round trip is on its
     * way (ahead_batch, ahead_cmd, ahead_sql); AHEAD_HERE: it has come,
     * in ahead_block, or its failure in ahead_error. */
    int ahead;
    int ahead_onward; /* 1: asked for by a scan forward; 0: by OPEN */
    int64_t ahead_first, ahead_rows;
    PGresult *ahead_block;
    cli_diag ahead_error;
    pg_batch ahead_batch;
    pg_cmd ahead_cmd;
    char ahead_sql[64];
};

enum { AHEAD_NONE, AHEAD_SENT, AHEAD_HERE };

/* Forgets a block that has come ahead. */
static void drop_ahead(cli_engine_cursor *k) {
    PQclear(k->ahead_block);
    k->ahead_block = NULL;
    cli_diag_clear(&k->ahead_error);
    k->ahead = AHEAD_NONE;
}

static void free_cursor(cli_engine_cursor *k) {
    if (k->ahead == AHEAD_SENT) pg_settle(k->conn);
    drop_ahead(k);
    PQclear(k->block);
    cli_mem_free(k->view);
    cli_mem_free(k);
}

/* DECLARE ... SCROLL CURSOR over the statement's text with its n input
 * values: 0 or the failure.  The FETCH of the first block travels in the
 * same round trip, inside the DECLARE's guard (after a Flush, so that the
 * DECLARE's answer comes first), and is collected as a block asked for
 * ahead (by the first FETCH, or by whatever runs first): OPEN answers for
 * the DECLARE alone, and a row the query cannot make fails the FETCH that
 * needs it, as though nothing had been fetched ahead; that failure undoes
 * the DECLARE with it, so the cursor's later moves find no cursor. */
static int32_t declare(cli_engine_cursor *k, cli_engine_stmt *s, int32_t n,
                       const char *const *values, cli_diag *d) {
    static const char head[] = "DECLARE %s SCROLL CURSOR FOR ";
    const char *text = s->marked.text;
    size_t size = strlen(text) + sizeof head + sizeof k->name;
    char *sql = (char *)cli_mem_alloc(size);
    if (!sql) return cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory opening a cursor");
    int at = snprintf(sql, size, head, k->name);
    memcpy(sql + at, text, strlen(text) + 1);
    /* Each parameter of the type the server gave it at prepare. */
    int nparams = n;
    Oid *types = NULL;
    if (nparams > 0) {
        types = (Oid *)cli_mem_alloc((size_t)nparams * sizeof(Oid));
        if (!types) {
            cli_mem_free(sql);
            return cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory opening a cursor");
        }
        for (int i = 0; i < nparams; i++) types[i] = PQparamtype(s->desc, i);
    }
    /* The extended protocol runs exactly one statement: the text cannot
     * bring another along.  Under the statement's own name the DECLARE is
     * a prepared statement of its own, made with its first use. */
    char declare_name[24];
    snprintf(declare_name, sizeof declare_name, "tarv_d%u", (unsigned)k->number);
    pg_cmd cmds[2];
    int ncmds = 0, prepared_at = -1;
    if (k->own && !s->declare_ready) {
        memset(&cmds[ncmds], 0, sizeof cmds[0]);
        cmds[ncmds].kind = pg_cmd::CMD_PREPARE;
        cmds[ncmds].stmt = declare_name;
        cmds[ncmds].sql = sql;
        cmds[ncmds].nparams = nparams;
        cmds[ncmds].types = types;
        prepared_at = ncmds++;
    }
    if (k->own) {
        cmds[ncmds] = pg_execute_cmd(declare_name, nparams, values);
    } else {
        cmds[ncmds] = pg_sql_cmd(sql);
        cmds[ncmds].types = types;
        cmds[ncmds].nparams = nparams;
        cmds[ncmds].values = values;
    }
    for (int i = 0; i <= ncmds; i++) {
        cmds[i].pos_text = text;
        cmds[i].pos_prefix = (size_t)at;
        cmds[i].pos_map = &s->marked;
    }
    ncmds++;
    k->ahead_first = 1;
    k->ahead_rows = BLOCK_ROWS;
    snprintf(k->ahead_sql, sizeof k->ahead_sql, "FETCH FORWARD %d FROM %s", BLOCK_ROWS, k->name);
    k->ahead_cmd = pg_sql_cmd(k->ahead_sql);
    int32_t rc = pg_run_then(k->conn, cmds, ncmds, &k->ahead_cmd, &k->ahead_batch, d);
    for (int i = 0; i < ncmds; i++) PQclear(cmds[i].result);
    /* A prepared statement stays whatever became of the transaction. */
    if (prepared_at >= 0 && (rc == 0 || cmds[prepared_at + 1].failed)) s->declare_ready = 1;
    if (rc == 0 && k->ahead_batch.total > 0) {
        k->ahead = AHEAD_SENT;
        k->ahead_onward = 0; /* the first block: a scan starts from it */
        k->conn->ahead = k;
    }
    cli_mem_free(types);
    cli_mem_free(sql);
    return rc;
}

/* The cursor holds result r (taken over) as its only block: every row of
 * its query, the client serving each move. */
static void hold_result(cli_engine_cursor *k, PGresult *r) {
    k->held = 1;
    k->block = r;
    k->first = 1;
    k->total = PQntuples(r);
    k->srv = SRV_UNKNOWN;
}

/* Runs the prepared statement with its n input values and keeps its
 * whole result as the cursor's block: 0 or the failure. */
static int32_t hold(cli_engine_cursor *k, cli_engine_stmt *s, int32_t n,
                    const char *const *values, cli_diag *d) {
    pg_cmd cmd = pg_execute_cmd(s->name, n, values);
    cmd.pos_text = s->marked.text;
    cmd.pos_map = &s->marked;
    int32_t rc = pg_run_cmds(k->conn, &cmd, 1, d);
    if (rc != 0) return rc;
    hold_result(k, cmd.result);
    return 0;
}

/* Runs the query itself with its n input values, inside a guard that
 * stays until the next round trip, and holds its rows when they fit in a
 * block: 0; -1 when the query is to be declared instead (it had more rows
 * than a block, or it failed: the run is undone, and the declared cursor
 * answers what the query gives, a failure included, where a declared
 * cursor answers it); or the failure of a lost connection or of a run
 * the user stopped.  Past a block the server is asked to stop at once,
 * and the statement is declared at its next OPENs until it has shown
 * short results again (twice as many each time). */
static int32_t run_at_open(cli_engine_cursor *k, cli_engine_stmt *s, int32_t n,
                           const char *const *values, cli_diag *d) {
    pg_cmd cmd = pg_execute_cmd(s->name, n, values);
    cmd.row_cap = BLOCK_ROWS;
    cmd.stop = k->conn->cancel;
    cmd.release_later = 1;
    int32_t rc = pg_run_cmds(k->conn, &cmd, 1, d);
    if (rc == 0) {
        hold_result(k, cmd.result);
        return 0;
    }
    if (cmd.overflowed) {
        s->run_at_open = 0;
        s->short_opens = 0;
        if (s->short_wanted < SHORT_WANTED_MAX) s->short_wanted *= 2;
    } else if (rc == CLI_E_PG_CONNECT || rc == CLI_E_PG_CANCELED) {
        return rc;
    }
    cli_diag_clear(d);
    return -1;
}

/* What the first block of a declared cursor of s tells: the whole result
 * was in it, or not. */
static void note_first_block(cli_engine_stmt *s, const PGresult *block) {
    if (PQntuples(block) >= BLOCK_ROWS) {
        s->short_opens = 0;
    } else if (++s->short_opens >= s->short_wanted) {
        s->run_at_open = 1;
    }
}

/* 1 when the failure in d came with that SQLSTATE (pg_fail's line). */
static int has_state(const cli_diag *d, const char *state) {
    char line[32];
    snprintf(line, sizeof line, "\nSQLSTATE: %s", state);
    return d->text && strstr(d->text, line) != NULL;
}

/* Gives k its statement's own name. */
static void own_name(cli_engine_cursor *k, cli_engine_stmt *s) {
    k->own = 1;
    k->owner = s;
    s->own = k;
    k->number = s->number;
    snprintf(k->name, sizeof k->name, "tarv_c%u", (unsigned)k->number);
}

/* Gives the statement's own name back. */
static void unown(cli_engine_cursor *k) {
    if (k->owner) k->owner->own = NULL;
    k->owner = NULL;
    k->own = 0;
}

void pg_cursor_unown(cli_engine_stmt *s) {
    if (s->own) s->own->owner = NULL;
    s->own = NULL;
}

/* Declares the cursor, or holds the statement's whole result: 0 or the
 * failure. */
static int32_t declare_or_hold(cli_engine_cursor *k, cli_engine_stmt *s, int32_t n,
                               const char *const *values, cli_diag *d) {
    cli_engine_conn *c = s->conn;
    int32_t rc = 1; /* not declared */
    if (s->kind == CLI_STATEMENT_QUERY) {
        if (!s->own) {
            own_name(k, s);
            rc = declare(k, s, n, values, d);
            /* The prepared DECLARE gone (a DEALLOCATE ALL of the user's) or
             * there after all, or the name taken still (its CLOSE could not
             * be sent): declared again, or under a name of its own. */
            if (rc != 0 && (has_state(d, "26000") || has_state(d, "42P05"))) {
                cli_diag_clear(d);
                s->declare_ready = !s->declare_ready;
                rc = declare(k, s, n, values, d);
            }
            if (rc != 0 && has_state(d, "42P03")) {
                cli_diag_clear(d);
                unown(k);
                rc = 2;
            }
        }
        if (!k->own) {
            k->number = ++c->next_cursor;
            snprintf(k->name, sizeof k->name, "tarv_k%u", (unsigned)k->number);
            rc = declare(k, s, n, values, d);
        }
        if (rc == CLI_E_PG_UNSUPPORTED || rc == CLI_E_PG_SYNTAX) {
            cli_diag_clear(d);
            rc = 1;
        }
    }
    if (rc != 0) unown(k); /* held, or failed: no server cursor keeps the name */
    if (rc == 1) rc = hold(k, s, n, values, d);
    return rc;
}

int32_t pg_cursor_open(cli_engine_stmt *s, int32_t n, const char *const *values,
                       cli_engine_cursor **out, cli_diag *d) {
    cli_engine_conn *c = s->conn;
    cli_engine_cursor *k = (cli_engine_cursor *)cli_mem_zalloc(sizeof *k);
    if (!k) return cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory opening a cursor");
    k->conn = c;
    k->ncols = pg_count(s, CLI_DESCRIBE_RESULT);
    k->total = -1;
    k->srv = 0;
    k->grow = BLOCK_ROWS;
    k->view = (cli_value *)cli_mem_zalloc((size_t)(k->ncols > 0 ? k->ncols : 1) *
                                          sizeof(cli_value));
    if (!k->view) {
        free_cursor(k);
        return cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory opening a cursor");
    }
    int32_t rc = -1; /* not run at OPEN */
    if (s->kind == CLI_STATEMENT_QUERY && s->run_at_open) rc = run_at_open(k, s, n, values, d);
    if (rc == -1) rc = declare_or_hold(k, s, n, values, d);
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
    pg_settle(c);
    PGTransactionStatusType ts = PQtransactionStatus(c->pg);
    /* The end of the transaction or of the connection closes it anyway;
     * a held result has nothing on the server.  Else the CLOSE travels
     * with the next round trip (a cursor the server has lost by then is
     * closed all the same). */
    if ((ts == PQTRANS_INTRANS || ts == PQTRANS_INERROR) && !c->closing && !k->held)
        pg_defer(c, k->own ? pg_deferred::DEFER_CLOSE_OWN : pg_deferred::DEFER_CLOSE, k->number);
    unown(k);
    free_cursor(k);
}

static int64_t now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

/* 0 when the server has closed the connection: something to read while
 * no command is running can only be its last words and the end of the
 * stream, which libpq is then made to read (one poll without waiting
 * otherwise; while a block comes ahead, what is read is its rows, kept
 * for when they are collected).  Once it has looked, it answers 1 without
 * looking for
 * CHECK_EVERY_NS: a loss is told at most that much later than it could
 * be known, and a scan through a block pays for one look a millisecond
 * rather than one a row. */
static int still_there(cli_engine_conn *c) {
    PGconn *pg = c->pg;
    if (PQstatus(pg) != CONNECTION_OK) return 0;
    int64_t now = now_ns();
    if (c->checked_at != 0 && now - c->checked_at < CHECK_EVERY_NS) return 1;
    c->checked_at = now;
    struct pollfd p = {PQsocket(pg), POLLIN, 0};
    for (int tries = 0; tries < 4 && poll(&p, 1, 0) > 0; tries++) {
        if (PQconsumeInput(pg) == 0 || PQstatus(pg) != CONNECTION_OK) return 0;
        p.revents = 0;
    }
    return 1;
}

/* Where the server cursor stands, and the row count when the block was
 * short, after a FETCH FORWARD of `rows` rows from row s that got `got`
 * rows (the server stood on a row, s - 1, before it). */
static void fetched(cli_engine_cursor *k, int64_t s, int64_t rows, int64_t got, int on_row) {
    if (got == rows) {
        k->srv = s - 1 + got;
    } else {
        k->srv = SRV_AFTER;
        if (on_row) k->total = s - 1 + got;
    }
}

/* Fetches the block of at most `rows` rows that starts at row s (>= 1):
 * 0 (the block may be short or empty at the end), or an error. */
static int32_t load_block(cli_engine_cursor *k, int64_t s, int64_t rows, cli_diag *d) {
    assert(s >= 1 && rows >= 1 && rows <= BLOCK_ROWS_MAX);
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
    snprintf(fetch, sizeof fetch, "FETCH FORWARD %lld FROM %s", (long long)rows, k->name);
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
    fetched(k, s, rows, PQntuples(b), on_row);
    k->block = b;
    k->first = s;
    return 0;
}

/* Asks for the block that follows the one just come (k->grow rows), in a
 * round trip that is read later.  A send that fails asks for nothing: the
 * move that needs those rows will fetch them and tell. */
static void send_ahead(cli_engine_cursor *k) {
    cli_engine_conn *c = k->conn;
    if (c->ahead || k->ahead != AHEAD_NONE || k->srv < 1) return;
    k->ahead_first = k->first + PQntuples(k->block);
    k->ahead_rows = k->grow;
    if (k->srv != k->ahead_first - 1) return;
    snprintf(k->ahead_sql, sizeof k->ahead_sql, "FETCH FORWARD %lld FROM %s",
             (long long)k->ahead_rows, k->name);
    k->ahead_cmd = pg_sql_cmd(k->ahead_sql);
    cli_diag d = {0, NULL};
    if (pg_run_send(c, &k->ahead_cmd, 1, &k->ahead_batch, &d) != 0) {
        cli_diag_clear(&d);
        k->srv = SRV_UNKNOWN;
        return;
    }
    k->ahead = AHEAD_SENT;
    k->ahead_onward = 1;
    c->ahead = k;
}

void pg_settle(cli_engine_conn *c) {
    cli_engine_cursor *k = c->ahead;
    if (!k) return;
    assert(k->ahead == AHEAD_SENT && k->conn == c);
    c->ahead = NULL;
    int32_t rc = pg_run_collect(c, &k->ahead_batch, &k->ahead_cmd, &k->ahead_error);
    k->ahead = AHEAD_HERE;
    if (rc != 0) {
        k->srv = SRV_UNKNOWN;
        return;
    }
    k->ahead_block = k->ahead_cmd.result;
    k->ahead_cmd.result = NULL;
    if (!k->ahead_onward && k->owner) note_first_block(k->owner, k->ahead_block);
    fetched(k, k->ahead_first, k->ahead_rows, PQntuples(k->ahead_block), 1);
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

/* The bytes of the values of block b, about: its rows times the length of
 * a few rows spread over it. */
static int64_t block_bytes(const PGresult *b, int ncols) {
    int n = PQntuples(b);
    if (n == 0) return 0;
    const int sample[3] = {0, n / 2, n - 1};
    int64_t bytes = 0;
    for (int j = 0; j < 3; j++)
        for (int i = 0; i < ncols; i++) bytes += PQgetlength(b, sample[j], i) + 1;
    return bytes * n / 3;
}

/* After a block of a scan forward has come: the next one grows while
 * this one was full and not too big, and is asked for at once when this
 * one went on from the one before. */
static void scan_on(cli_engine_cursor *k, int64_t rows, int onward) {
    if (PQntuples(k->block) < rows) return; /* the end */
    if (rows < BLOCK_ROWS_MAX && block_bytes(k->block, k->ncols) * 2 <= BLOCK_BYTES)
        k->grow = rows * 2 < BLOCK_ROWS_MAX ? rows * 2 : BLOCK_ROWS_MAX;
    assert(k->grow >= BLOCK_ROWS && k->grow <= BLOCK_ROWS_MAX);
    if (onward) send_ahead(k);
}

/* Row t from the block asked for ahead, when it holds t (or failed where
 * t would have been): 0 or the failure, with the block now k's; -1 when
 * t is not there (the block is dropped; a scan then starts anew). */
static int32_t take_ahead(cli_engine_cursor *k, int64_t t, cli_diag *d) {
    if (k->ahead == AHEAD_SENT) pg_settle(k->conn);
    if (k->ahead != AHEAD_HERE) return -1;
    if (!k->ahead_block) {
        if (t != k->ahead_first) {
            drop_ahead(k);
            return -1;
        }
        int32_t code = k->ahead_error.code;
        *d = k->ahead_error; /* the failure is the caller's now */
        k->ahead_error.code = 0;
        k->ahead_error.text = NULL;
        drop_ahead(k);
        return code;
    }
    int64_t n = PQntuples(k->ahead_block);
    if (t < k->ahead_first || t >= k->ahead_first + (n > 0 ? n : 1)) {
        drop_ahead(k);
        return -1;
    }
    PQclear(k->block);
    k->block = k->ahead_block;
    k->first = k->ahead_first;
    k->ahead_block = NULL;
    int64_t rows = k->ahead_rows;
    int onward = k->ahead_onward;
    drop_ahead(k);
    scan_on(k, rows, onward);
    return 0;
}

/* Brings row t (>= 1) into the block: 0, 100 past the end, or an error. */
static int32_t load_row(cli_engine_cursor *k, int64_t t, cli_diag *d) {
    if (k->total >= 0 && t > k->total) return 100;
    if (k->block && t >= k->first && t < k->first + PQntuples(k->block)) return 0;
    if (k->ahead != AHEAD_NONE) {
        int32_t rc = take_ahead(k, t, d);
        if (rc > 0 || rc < -1) return rc;
        if (rc == 0) return t < k->first + PQntuples(k->block) ? 0 : 100;
    }
    int64_t start = t, rows = BLOCK_ROWS;
    int back = k->block && t < k->first;
    if (back) {
        /* Moving back: the block that ends on t, so that further steps
         * back stay in it; a scan that goes on forward from there grows
         * from where it was. */
        start = t - BLOCK_ROWS + 1;
        if (start < 1) start = 1;
    }
    int onward = !back && k->block && t == k->first + PQntuples(k->block);
    if (onward)
        rows = k->grow; /* the scan goes on */
    else if (!back)
        k->grow = BLOCK_ROWS; /* the first block, or a jump: a scan starts */
    int32_t rc = load_block(k, start, rows, d);
    if (rc != 0) return rc;
    if (!back) scan_on(k, rows, onward);
    if (t < k->first + PQntuples(k->block)) return 0;
    return 100;
}

int32_t pg_cursor_row(cli_engine_cursor *k, int64_t row, const cli_value **values,
                      int32_t *ncols, cli_diag *d) {
    /* A row of the block needs no round trip, but a connection that is
     * gone is reported all the same: whatever the server sent (its last
     * words, the end of the stream) is read without waiting. */
    if (!still_there(k->conn)) return pg_lost(d);
    int32_t rc = load_row(k, row, d);
    if (rc != 0) return rc;
    assert(k->block && row >= k->first && row < k->first + PQntuples(k->block));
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
