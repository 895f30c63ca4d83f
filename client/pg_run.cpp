/*
 * pg_run.cpp - commands of the PostgreSQL engine in one round trip.
 *
 * begin() only notes that a transaction is wanted; BEGIN travels with the
 * next batch of commands.  Inside a transaction every batch is wrapped in
 * a savepoint, the guard, all in one round trip (libpq's pipeline mode):
 * SAVEPOINT tarv_stmt, the commands, RELEASE tarv_stmt.  A failing
 * command undoes only its own batch (ROLLBACK TO the guard) and the
 * transaction stays usable, as on SQLite.  The batch that begins a
 * transaction needs no guard: BEGIN, the commands; when one fails, the
 * transaction holds nothing else, so it is rolled back whole and begun
 * again with the next batch.  Deferred CLOSEs and DEALLOCATEs go first
 * after the guard (pg_defer).  A batch whose command asks it
 * (release_later: a query run at OPEN, pg_cursors.cpp) leaves its guard on
 * the server, so that a later look at what came can still undo it whole;
 * the guard's RELEASE then goes first in the next batch, before that
 * one's own SAVEPOINT (nothing has run between, so it is there).  Such
 * guards in a row stack up, each run's guard inside the last one's (a
 * run that fails rolls back to its own, the latest, and no further), up
 * to PG_MAX_LEFT, and
 * the first of them (PG_SAVEPOINT_RUNS) is released, and all with it, by
 * the next batch of anything else: a run at OPEN costs one command of a
 * savepoint instead of two.  A
 * command with a row cap has its rows read one at a time and gathered,
 * and fails its batch past the cap.  A batch can also be sent now
 * and collected later (a cursor's next block, pg_cursors.cpp); whatever
 * runs on the connection first collects it (pg_settle).
 *
 * The user's own savepoints.  Releasing a savepoint releases every one
 * made after it, so a RELEASE of the guard after the user's SAVEPOINT a
 * would take a with it.  Which statements are savepoint commands is known
 * before anything is sent: SAVEPOINT, RELEASE [SAVEPOINT] and ROLLBACK
 * [WORK | TRANSACTION] TO [SAVEPOINT], read from their first words by
 * PostgreSQL's lexical rules (cli_lex.h).  Their batch gets the guard but
 * no RELEASE after it, in the same one round trip: should the command
 * fail (a RELEASE or ROLLBACK TO of a savepoint that is not there), the
 * guard undoes it alone as for any statement; once it has succeeded,
 * after RELEASE a or ROLLBACK TO a the guard is gone with what came after
 * a, and after SAVEPOINT a it stays beneath a, where it changes nothing.
 * Such a guard gets a name of its own (tarv_kept and a number), so that
 * no later batch rolls back to one left beneath a user's savepoint: a
 * text that releases its own guard and then fails leaves the transaction
 * failed, as the server would, rather than undoing more than it ran.
 *
 * Copies.  Nothing of the library sends or takes copy data: a COPY to or
 * from the client is refused before it is sent (pg_statements.cpp), and
 * one that the server begins all the same is ended here, so that no loop
 * waits on it (pg_end_copy), and fails its batch with a text that says
 * what became of the statement.
 */
#include <assert.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pg_internal.h"
#include "tarvclnt.h"

pg_cmd pg_sql_cmd(const char *sql) {
    pg_cmd c;
    memset(&c, 0, sizeof c);
    c.kind = pg_cmd::CMD_SQL;
    c.sql = sql;
    return c;
}

pg_cmd pg_execute_cmd(const char *stmt, int nparams, const char *const *values) {
    pg_cmd c;
    memset(&c, 0, sizeof c);
    c.kind = pg_cmd::CMD_EXECUTE;
    c.stmt = stmt;
    c.nparams = nparams;
    c.values = values;
    return c;
}

int pg_result_ok(const PGresult *r) {
    ExecStatusType st = PQresultStatus(r);
    return st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK || st == PGRES_EMPTY_QUERY ||
           st == PGRES_SINGLE_TUPLE;
}

int32_t pg_lost(cli_diag *d) {
    return cli_diag_set(d, CLI_E_PG_CONNECT, "the connection to the PostgreSQL server is lost");
}

static int send_cmd(PGconn *pg, const pg_cmd *c) {
    switch (c->kind) {
    case pg_cmd::CMD_SQL:
        return PQsendQueryParams(pg, c->sql, c->nparams, c->types, c->values, NULL, NULL, 0);
    case pg_cmd::CMD_PREPARE: return PQsendPrepare(pg, c->stmt, c->sql, c->nparams, c->types);
    case pg_cmd::CMD_DESCRIBE: return PQsendDescribePrepared(pg, c->stmt);
    case pg_cmd::CMD_EXECUTE:
        return PQsendQueryPrepared(pg, c->stmt, c->nparams, c->values, NULL, NULL, 0);
    }
    return 0;
}

/* Drains whatever a broken round trip left and leaves pipeline mode (a
 * connection that broke may stay in it; nothing runs on it then). */
static void pipeline_reset(PGconn *pg) {
    for (int tries = 0; tries < 64 && PQpipelineStatus(pg) != PQ_PIPELINE_OFF; tries++) {
        if (PQexitPipelineMode(pg) == 1 || PQstatus(pg) == CONNECTION_BAD) return;
        PQclear(PQgetResult(pg));
    }
}

typedef pg_batch batch;

void pg_guard_name(cli_engine_conn *c, int kept, char *out, size_t n) {
    if (kept)
        snprintf(out, n, PG_SAVEPOINT_KEPT "%u", (unsigned)++c->next_kept);
    else
        snprintf(out, n, PG_SAVEPOINT);
}

void pg_undo_guard(PGconn *pg, const char *name) {
    PGTransactionStatusType ts = PQtransactionStatus(pg);
    if (ts != PQTRANS_INTRANS && ts != PQTRANS_INERROR) return;
    char sql[128];
    snprintf(sql, sizeof sql, "ROLLBACK TO SAVEPOINT %s; RELEASE SAVEPOINT %s", name, name);
    /* In a failed transaction a guard that is gone fails here and the
     * transaction stays failed; a transaction that has not failed has its
     * guard (the callers know), or this would fail it. */
    PQclear(PQexec(pg, sql));
}

const char *pg_take_release(cli_engine_conn *c) {
    int waits = c->release_waits && PQtransactionStatus(c->pg) == PQTRANS_INTRANS;
    c->release_waits = 0;
    return waits ? "RELEASE SAVEPOINT " PG_SAVEPOINT_RUNS "; " : "";
}

void pg_forget_closes(cli_engine_conn *c) {
    int kept = 0;
    for (int i = 0; i < c->ndeferred; i++)
        if (c->deferred[i].kind != pg_deferred::DEFER_CLOSE &&
            c->deferred[i].kind != pg_deferred::DEFER_CLOSE_OWN)
            c->deferred[kept++] = c->deferred[i];
    c->ndeferred = kept;
}

/* Takes the first `n` deferred commands off the list (they have run, or
 * the last of them failed: its cursor or statement is gone). */
static void drop_deferred(cli_engine_conn *c, int n) {
    assert(n >= 0 && n <= c->ndeferred);
    memmove(c->deferred, c->deferred + n, (size_t)(c->ndeferred - n) * sizeof c->deferred[0]);
    c->ndeferred -= n;
}

/* take: the deferred commands travel along (not in a failed transaction,
 * where they would only fail; not at all in a round trip read later). */
static void build_batch(batch *b, cli_engine_conn *c, const pg_cmd *cmds, int n,
                        PGTransactionStatusType ts, int take) {
    int kept = 0, later = 0;
    for (int i = 0; i < n; i++) kept |= cmds[i].user_savepoint;
    for (int i = 0; i < n; i++) later |= cmds[i].release_later;
    /* No transaction is open: the cursors of the last one are gone. */
    if (ts == PQTRANS_IDLE) pg_forget_closes(c);
    b->total = 0;
    b->tail = 0;
    b->send_begin = n > 0 && c->want_begin && ts == PQTRANS_IDLE;
    /* The first commands of a transaction need no guard: should one fail,
     * the transaction, which holds nothing else, is rolled back and begun
     * again with the next command (a user's savepoint command keeps it). */
    b->guard = (b->send_begin && kept) || ts == PQTRANS_INTRANS || ts == PQTRANS_INERROR;
    b->release = b->guard && !kept && !later;
    b->release_later = b->guard && !kept && later;
    /* The guards earlier round trips left, a stack on PG_SAVEPOINT_RUNS:
     * released whole (one RELEASE of its first) before anything else
     * runs, or, for a command that leaves its guard too, grown by it. */
    int stack = ts == PQTRANS_INTRANS ? c->release_waits : 0;
    int nest = b->release_later && stack > 0 && stack < PG_MAX_LEFT;
    b->release_before = stack > 0 && !nest;
    b->stack_after = nest ? stack + 1 : 1;
    c->release_waits = nest ? stack : 0; /* what stays should this round trip fail */
    b->guard_name[0] = '\0';
    if (b->guard && b->release_later && !nest) {
        snprintf(b->guard_name, sizeof b->guard_name, PG_SAVEPOINT_RUNS);
    } else if (b->guard) {
        pg_guard_name(c, kept, b->guard_name, sizeof b->guard_name);
    }
    if (b->guard) {
        snprintf(b->guard_sql, sizeof b->guard_sql, "SAVEPOINT %s", b->guard_name);
        snprintf(b->release_sql, sizeof b->release_sql, "RELEASE SAVEPOINT %s", b->guard_name);
    }
    b->undo_whole = b->send_begin && !b->guard;
    if (b->send_begin) b->all[b->total++] = pg_sql_cmd("BEGIN");
    /* Nothing has run since the stack was left, so it is there. */
    if (b->release_before) b->all[b->total++] = pg_sql_cmd("RELEASE SAVEPOINT " PG_SAVEPOINT_RUNS);
    b->guard_at = b->total;
    if (b->guard) b->all[b->total++] = pg_sql_cmd(b->guard_sql);
    b->first_deferred = b->total;
    b->ndeferred = take && ts != PQTRANS_INERROR ? c->ndeferred : 0;
    for (int i = 0; i < b->ndeferred; i++) {
        const pg_deferred *f = &c->deferred[i];
        static const char *const formats[] = {"CLOSE tarv_k%u", "CLOSE tarv_c%u",
                                               "DEALLOCATE tarv_s%u", "DEALLOCATE tarv_d%u"};
        snprintf(b->deferred_sql[i], sizeof b->deferred_sql[i], formats[f->kind],
                 (unsigned)f->number);
        b->all[b->total++] = pg_sql_cmd(b->deferred_sql[i]);
    }
    b->first_user = b->total;
    b->nuser = n;
    for (int i = 0; i < n; i++) b->all[b->total++] = cmds[i];
    if (b->release) b->all[b->total++] = pg_sql_cmd(b->release_sql);
}

/* Sends the batch and its sync; 0, or the failure (the pipeline reset). */
static int32_t send_batch(PGconn *pg, const batch *b, cli_diag *d) {
    if (PQenterPipelineMode(pg) != 1) return pg_fail(d, pg, NULL, NULL);
    int sent = 0, all = b->total + b->tail, flushed = 1;
    while (sent < b->total && send_cmd(pg, &b->all[sent])) sent++;
    /* The server keeps its answers until a Sync or a Flush: a Flush after
     * the batch's own commands sends their answers before the tail runs. */
    if (sent == b->total && b->tail > 0) flushed = PQsendFlushRequest(pg) == 1;
    while (flushed && sent < all && send_cmd(pg, &b->all[sent])) sent++;
    if (sent == all && PQpipelineSync(pg) == 1) return 0;
    int32_t code = pg_fail(d, pg, NULL, NULL);
    if (sent < all) PQpipelineSync(pg);
    pipeline_reset(pg);
    return code;
}

void pg_end_copy(PGconn *pg, ExecStatusType st) {
    if (st == PGRES_COPY_IN) {
        PQputCopyEnd(pg, "COPY FROM STDIN is refused: this client sends no copy data");
        return;
    }
    char *buf = NULL;
    while (PQgetCopyData(pg, &buf, 0) > 0) {
        PQfreemem(buf);
        buf = NULL;
    }
}

int32_t pg_copy_refused(cli_diag *d, const char *what) {
    return cli_diag_set(d, CLI_E_PG_UNSUPPORTED,
                        "COPY to or from the client (STDIN, STDOUT) cannot run through this "
                        "library: %s",
                        what);
}

int32_t pg_commit_unknown(cli_diag *d) {
    return cli_diag_set(d, CLI_E_PG_COMMIT_UNKNOWN,
                        "the connection was lost during COMMIT: whether the transaction was "
                        "committed is not known");
}

/* The result of command i: one result a command, or in single-row mode
 * one a row and a last one; the first failure is kept, else the last.
 * NULL when the round trip ended early (a broken link); *synced is then 1.
 * A copy the server began is ended (pg_end_copy) and *copied set. */
static PGresult *take_result(PGconn *pg, const pg_cmd *cmd, int *synced, int *copied) {
    /* Rows nobody reads come one at a time, so none is held for long. */
    if (cmd->rows_unwanted) PQsetSingleRowMode(pg);
    PGresult *keep = NULL, *r;
    for (int first = 1; (r = PQgetResult(pg)) != NULL; first = 0) {
        ExecStatusType st = PQresultStatus(r);
        if (first && st == PGRES_PIPELINE_SYNC) {
            *synced = 1; /* fewer results than commands: only on a broken link */
            PQclear(r);
            return NULL;
        }
        if (st == PGRES_COPY_IN || st == PGRES_COPY_OUT) {
            /* Asked again, libpq answers the same while the copy lasts. */
            pg_end_copy(pg, st);
            *copied = 1;
            PQclear(r);
        } else if (!keep) {
            keep = r;
        } else if (pg_result_ok(keep)) {
            PQclear(keep);
            keep = r;
        } else {
            PQclear(r);
        }
    }
    return keep;
}

/* Adds the one row of r to rows (its columns the same): 0 when memory
 * runs out. */
static int add_row(PGresult *rows, const PGresult *r) {
    int at = PQntuples(rows);
    for (int i = 0; i < PQnfields(r); i++) {
        int null = PQgetisnull(r, 0, i);
        if (!PQsetvalue(rows, at, i, null ? NULL : PQgetvalue(r, 0, i),
                        null ? -1 : PQgetlength(r, 0, i)))
            return 0;
    }
    return 1;
}

/* Rows past a command's row cap that are read and dropped before the
 * server is asked to stop the command. */
#define DRAIN_ROWS 16384

/* The result of a command with a row cap (pg_cmd): its rows in one result
 * (the first row's, grown), the end of its rows when there were none, or
 * its failure.  Past the cap (or when memory runs out gathering them)
 * *over is set and what still comes is dropped, DRAIN_ROWS rows of it
 * before the server is asked to stop;
 * what is returned then only tells whether the command failed.  NULL and
 * *synced as take_result. */
static PGresult *take_capped(PGconn *pg, const pg_cmd *cmd, int *synced, int *over) {
    PQsetSingleRowMode(pg);
    PGresult *rows = NULL, *end = NULL, *r;
    long dropped = 0;
    char why[256];
    for (int first = 1; (r = PQgetResult(pg)) != NULL; first = 0) {
        ExecStatusType st = PQresultStatus(r);
        if (first && st == PGRES_PIPELINE_SYNC) {
            *synced = 1;
            PQclear(r);
            return NULL;
        }
        if (st != PGRES_SINGLE_TUPLE) {
            if (end) PQclear(end);
            end = r;
            continue;
        }
        if (*over) {
            PQclear(r);
            /* A result a little longer ends soon enough by itself; a
             * cancel request costs a connection of its own. */
            if (++dropped == DRAIN_ROWS && cmd->stop) PQcancel(cmd->stop, why, (int)sizeof why);
        } else if (!rows) {
            rows = r;
        } else {
            int fits = PQntuples(rows) < cmd->row_cap && add_row(rows, r);
            PQclear(r);
            if (!fits) {
                *over = 1;
                PQclear(rows);
                rows = NULL;
            }
        }
    }
    if (rows && end && pg_result_ok(end)) {
        PQclear(end);
        return rows;
    }
    PQclear(rows);
    return end;
}

/* A copy that the server began for command `at` of the batch, ended:
 * what became of the statement, in d.  In the pipeline the commands after
 * it have run by then: when the guard's RELEASE succeeded, the copy's
 * statement stays done (*guard_gone), else the guard undoes it; a COPY
 * FROM STDIN among pipelined commands costs the connection (the server
 * meets them where it waits for copy data). */
static void copy_ended(PGconn *pg, int release_ok, cli_diag *d, int *guard_gone) {
    if (PQstatus(pg) == CONNECTION_BAD) {
        cli_diag_set(d, CLI_E_PG_CONNECT,
                     "the server began a COPY to or from the client, which this library does "
                     "not serve, and the connection is lost");
        return;
    }
    *guard_gone = release_ok;
    pg_copy_refused(d, release_ok ? "the server began one all the same; what it sent was "
                                    "dropped, and the statement stays done"
                                  : "the server began one all the same; it was ended, and the "
                                    "statement is undone");
}

/* Reads every result of the batch and the sync: the caller's results go
 * into cmds; returns the index into b->all of the first failure (its
 * report in d), b->total for a missing sync, or -1.  *guard_gone: the
 * guard was released all the same (after a copy ended).  A batch with a
 * tail that has not failed stops before the tail, in pipeline mode; one
 * that has failed reads the tail's results too (they did not run). */
static int collect_results(PGconn *pg, const batch *b, pg_cmd *cmds, cli_diag *d,
                           int *guard_gone) {
    /* After a failure the rest answer PGRES_PIPELINE_ABORTED;
     * PGRES_PIPELINE_SYNC closes the round trip. */
    int failed = -1, copied_at = -1, release_ok = 0;
    int synced = 0;
    *guard_gone = 0;
    for (int i = 0; i < b->total && !synced; i++) {
        int copied = 0, over = 0;
        PGresult *keep = b->all[i].row_cap > 0 ? take_capped(pg, &b->all[i], &synced, &over)
                                               : take_result(pg, &b->all[i], &synced, &copied);
        int aborted = keep && PQresultStatus(keep) == PGRES_PIPELINE_ABORTED;
        int user = i >= b->first_user && i < b->first_user + b->nuser;
        if (over) {
            /* Too many rows: the round trip is undone, whatever the
             * command's own end was (the cancel may have come too late). */
            if (user) cmds[i - b->first_user].overflowed = 1;
            if (failed < 0) {
                failed = i;
                cli_diag_set(d, CLI_E_PG_CANCELED, "the statement has more rows than %d",
                             b->all[i].row_cap);
            }
            PQclear(keep);
            continue;
        }
        if (failed < 0 && copied) {
            failed = copied_at = i;
        } else if (failed < 0 && !aborted && (!keep || !pg_result_ok(keep))) {
            failed = i;
            pg_fail(d, pg, keep, &b->all[i]);
            if (i >= b->first_user && i < b->first_user + b->nuser)
                cmds[i - b->first_user].failed = 1;
        }
        if (b->release && i == b->total - 1) release_ok = keep && pg_result_ok(keep);
        if (keep && !aborted && i >= b->first_user && i < b->first_user + b->nuser)
            cmds[i - b->first_user].result = keep;
        else
            PQclear(keep);
    }
    if (b->tail > 0 && failed < 0 && !synced) return -1; /* the tail is collected later */
    for (int i = 0; i < b->tail && !synced; i++) {
        int copied = 0;
        PQclear(take_result(pg, &b->all[b->total + i], &synced, &copied));
    }
    if (!synced) {
        PGresult *sync = PQgetResult(pg);
        if ((!sync || PQresultStatus(sync) != PGRES_PIPELINE_SYNC) && failed < 0) {
            failed = b->total;
            pg_fail(d, pg, sync, NULL);
        }
        PQclear(sync);
    }
    if (PQexitPipelineMode(pg) != 1) pipeline_reset(pg);
    if (copied_at >= 0) copy_ended(pg, release_ok, d, guard_gone);
    return failed;
}

/* The tail of batch b: `then` inside b's guard, and the guard's RELEASE
 * after it (moved there from b), or under b's undo_whole. */
static void build_tail(pg_batch *t, const pg_batch *b, pg_cmd *then) {
    memset(t, 0, sizeof *t);
    t->guard = b->guard;
    t->release = b->release;
    t->guard_at = -1;
    t->undo_whole = b->undo_whole;
    snprintf(t->guard_name, sizeof t->guard_name, "%s", b->guard_name);
    snprintf(t->release_sql, sizeof t->release_sql, "RELEASE SAVEPOINT %s", t->guard_name);
    then->result = NULL;
    then->failed = 0;
    t->nuser = 1;
    t->all[t->total++] = *then;
    if (t->release) t->all[t->total++] = pg_sql_cmd(t->release_sql);
}

/* Builds and sends a batch of cmds[0..n) (n may be 0 when take is 1);
 * take: the deferred commands go along; then: a tail sent with it, built
 * into *tail (tail->total stays 0 when it is not sent). */
static int32_t run_send(cli_engine_conn *c, pg_cmd *cmds, int n, pg_batch *b, int take,
                        pg_cmd *then, pg_batch *tail, cli_diag *d) {
    PGconn *pg = c->pg;
    assert(n >= 0 && n <= PG_MAX_PIPE - 3);
    for (int i = 0; i < n; i++) {
        cmds[i].result = NULL;
        cmds[i].failed = 0;
        cmds[i].overflowed = 0;
    }
    PGTransactionStatusType ts = PQtransactionStatus(pg);
    if (ts == PQTRANS_UNKNOWN) return pg_lost(d);
    build_batch(b, c, cmds, n, ts, take);
    if (n == 0 && b->ndeferred == 0 && !b->release_before) b->total = 0; /* nothing to send */
    if (b->total == 0) return 0;
    /* A tail runs inside the batch's guard, whose RELEASE moves after it,
     * or in the transaction the batch began; a failure of the tail undoes
     * the batch with it (the caller knows). */
    if (then && (b->release || b->undo_whole)) {
        if (b->release) b->total--;
        build_tail(tail, b, then);
        b->release = 0;
        for (int i = 0; i < tail->total; i++) b->all[b->total + i] = tail->all[i];
        b->tail = tail->total;
    }
    return send_batch(pg, b, d);
}

/* *deferred_failed: the failure was one of the deferred commands. */
static int32_t run_collect(cli_engine_conn *c, const pg_batch *bp, pg_cmd *cmds, cli_diag *d,
                           int *deferred_failed) {
    PGconn *pg = c->pg;
    const batch &b = *bp;
    int n = b.nuser;
    int guard_gone;
    *deferred_failed = 0;
    if (b.total == 0) return 0;
    int failed = collect_results(pg, &b, cmds, d, &guard_gone);

    /* The deferred commands before a failure have run, and one that failed
     * has nothing left to do; those after it wait for the next round trip. */
    if (b.ndeferred > 0) {
        if (failed < 0 || failed >= b.first_deferred + b.ndeferred)
            drop_deferred(c, b.ndeferred);
        else if (failed >= b.first_deferred) {
            drop_deferred(c, failed - b.first_deferred + 1);
            *deferred_failed = 1;
        }
    }
    if (b.send_begin && failed != 0) c->want_begin = 0;
    if (failed < 0) {
        if (b.release_later) c->release_waits = b.stack_after;
        return 0;
    }
    if (b.release && failed == b.total - 1 && PQtransactionStatus(pg) == PQTRANS_IDLE) {
        /* The statement ended the transaction itself (a COMMIT of its own):
         * no savepoint is left to release.  That is success. */
        cli_diag_clear(d);
        return 0;
    }
    /* A command that failed, or a copy that was ended (the transaction is
     * not failed then, but the copy must not count): undone, unless the
     * guard went in the same round trip. */
    if (b.guard && failed > b.guard_at && !guard_gone) pg_undo_guard(pg, b.guard_name);
    if (b.undo_whole && failed >= b.guard_at && failed < b.total) {
        /* BEGIN ran and a command after it failed: the transaction held
         * nothing before, so undoing it all undoes only that command; it
         * begins again with the next one. */
        PGTransactionStatusType ts = PQtransactionStatus(pg);
        if (ts == PQTRANS_INTRANS || ts == PQTRANS_INERROR) PQclear(PQexec(pg, "ROLLBACK"));
        c->want_begin = 1;
    }
    for (int i = 0; i < n; i++) {
        PQclear(cmds[i].result);
        cmds[i].result = NULL;
    }
    return d->code;
}

int32_t pg_run_send(cli_engine_conn *c, pg_cmd *cmds, int n, pg_batch *b, cli_diag *d) {
    assert(n >= 1);
    return run_send(c, cmds, n, b, 0, NULL, NULL, d);
}

int32_t pg_run_collect(cli_engine_conn *c, const pg_batch *b, pg_cmd *cmds, cli_diag *d) {
    int deferred_failed;
    int32_t rc = run_collect(c, b, cmds, d, &deferred_failed);
    assert(!deferred_failed); /* a round trip read later takes nothing deferred */
    return rc;
}

/* Runs cmds[0..n) with what is deferred; n may be 0. */
static int32_t run_with_deferred(cli_engine_conn *c, pg_cmd *cmds, int n, cli_diag *d) {
    pg_settle(c);
    for (;;) {
        batch b;
        int32_t rc = run_send(c, cmds, n, &b, 1, NULL, NULL, d);
        if (rc != 0) return rc;
        int deferred_failed;
        rc = run_collect(c, &b, cmds, d, &deferred_failed);
        if (!deferred_failed) return rc;
        /* A CLOSE or DEALLOCATE of something already gone: the round trip
         * was undone; again without it (each turn takes one off). */
        cli_diag_clear(d);
    }
}

int32_t pg_run_then(cli_engine_conn *c, pg_cmd *cmds, int n, pg_cmd *then, pg_batch *tail,
                    cli_diag *d) {
    assert(n >= 1);
    pg_settle(c);
    for (;;) {
        batch b;
        tail->total = 0;
        int32_t rc = run_send(c, cmds, n, &b, 1, then, tail, d);
        if (rc != 0) {
            tail->total = 0;
            return rc;
        }
        int deferred_failed;
        rc = run_collect(c, &b, cmds, d, &deferred_failed);
        if (rc != 0) tail->total = 0; /* it did not run */
        if (!deferred_failed) return rc;
        cli_diag_clear(d);
    }
}

int32_t pg_run_cmds(cli_engine_conn *c, pg_cmd *cmds, int n, cli_diag *d) {
    assert(n >= 1);
    return run_with_deferred(c, cmds, n, d);
}

void pg_run_deferred(cli_engine_conn *c) {
    if (c->ndeferred == 0) return;
    cli_diag d = {0, NULL};
    run_with_deferred(c, NULL, 0, &d);
    cli_diag_clear(&d);
}

void pg_defer(cli_engine_conn *c, int kind, uint32_t number) {
    if (c->ndeferred == PG_MAX_DEFERRED) pg_run_deferred(c);
    /* In a failed transaction nothing could be sent: the oldest goes (as
     * a command sent there would have done nothing). */
    if (c->ndeferred == PG_MAX_DEFERRED) drop_deferred(c, 1);
    pg_deferred *f = &c->deferred[c->ndeferred++];
    assert(kind >= pg_deferred::DEFER_CLOSE && kind <= pg_deferred::DEFER_DEALLOCATE_DECLARE);
    f->kind = (decltype(f->kind))kind;
    f->number = number;
}

int32_t pg_run_sql(cli_engine_conn *c, const char *sql, cli_diag *d) {
    pg_cmd cmd = pg_sql_cmd(sql);
    int32_t rc = pg_run_cmds(c, &cmd, 1, d);
    PQclear(cmd.result);
    return rc;
}

int64_t pg_changed_rows(const PGresult *r) {
    static const char *const changing[] = {"INSERT ", "UPDATE ", "DELETE ", "MERGE "};
    if (!r) return 0;
    /* With RETURNING the statement gives rows too; its tag still counts. */
    const char *tag = PQcmdStatus((PGresult *)r);
    for (size_t i = 0; tag && i < sizeof changing / sizeof changing[0]; i++) {
        if (strncmp(tag, changing[i], strlen(changing[i])) != 0) continue;
        const char *t = PQcmdTuples((PGresult *)r);
        return t && t[0] ? strtoll(t, NULL, 10) : 0;
    }
    return 0;
}
