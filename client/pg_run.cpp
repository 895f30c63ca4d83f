/*
 * pg_run.cpp - commands of the PostgreSQL engine in one round trip.
 *
 * begin() only notes that a transaction is wanted; BEGIN travels with the
 * next batch of commands.  Inside a transaction every batch is wrapped in
 * a savepoint, all in one round trip (libpq's pipeline mode), so that a
 * failing command undoes only its own batch and the transaction stays
 * usable, as on SQLite.
 */
#include <assert.h>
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
        return PQsendQueryParams(pg, c->sql, c->nparams, c->types, NULL, NULL, NULL, 0);
    case pg_cmd::CMD_PREPARE: return PQsendPrepare(pg, c->stmt, c->sql, 0, NULL);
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

/* The commands of one round trip: the caller's, and around them a BEGIN
 * that is wanted and the savepoint of a transaction. */
typedef struct batch {
    pg_cmd all[PG_MAX_PIPE];
    int total;
    int first_user, nuser; /* the caller's commands: all[first_user ..] */
    int send_begin, guard;
} batch;

static void build_batch(batch *b, cli_engine_conn *c, const pg_cmd *cmds, int n,
                        PGTransactionStatusType ts) {
    b->total = 0;
    b->send_begin = c->want_begin && ts == PQTRANS_IDLE;
    b->guard = b->send_begin || ts == PQTRANS_INTRANS || ts == PQTRANS_INERROR;
    if (b->send_begin) b->all[b->total++] = pg_sql_cmd("BEGIN");
    if (b->guard) b->all[b->total++] = pg_sql_cmd("SAVEPOINT " PG_SAVEPOINT);
    b->first_user = b->total;
    b->nuser = n;
    for (int i = 0; i < n; i++) b->all[b->total++] = cmds[i];
    if (b->guard) b->all[b->total++] = pg_sql_cmd("RELEASE SAVEPOINT " PG_SAVEPOINT);
}

/* Sends the batch and its sync; 0, or the failure (the pipeline reset). */
static int32_t send_batch(PGconn *pg, const batch *b, cli_diag *d) {
    if (PQenterPipelineMode(pg) != 1) return pg_fail(d, pg, NULL, NULL);
    int sent = 0;
    while (sent < b->total && send_cmd(pg, &b->all[sent])) sent++;
    if (sent == b->total && PQpipelineSync(pg) == 1) return 0;
    int32_t code = pg_fail(d, pg, NULL, NULL);
    if (sent < b->total) PQpipelineSync(pg);
    pipeline_reset(pg);
    return code;
}

/* The result of command i: one result a command, or in single-row mode
 * one a row and a last one; the first failure is kept, else the last.
 * NULL when the round trip ended early (a broken link); *synced is then 1. */
static PGresult *take_result(PGconn *pg, const pg_cmd *cmd, int *synced) {
    /* Rows nobody reads come one at a time, so none is held for long. */
    if (cmd->rows_unwanted) PQsetSingleRowMode(pg);
    PGresult *keep = PQgetResult(pg);
    if (keep && PQresultStatus(keep) == PGRES_PIPELINE_SYNC) {
        *synced = 1; /* fewer results than commands: only on a broken link */
        PQclear(keep);
        return NULL;
    }
    if (!keep) return NULL;
    PGresult *r;
    while ((r = PQgetResult(pg)) != NULL) {
        if (pg_result_ok(keep)) {
            PQclear(keep);
            keep = r;
        } else {
            PQclear(r);
        }
    }
    return keep;
}

/* Reads every result of the batch and the sync: the caller's results go
 * into cmds; returns the index into b->all of the first failure (its
 * report in d), b->total for a missing sync, or -1. */
static int collect_results(PGconn *pg, const batch *b, pg_cmd *cmds, cli_diag *d) {
    /* After a failure the rest answer PGRES_PIPELINE_ABORTED;
     * PGRES_PIPELINE_SYNC closes the round trip. */
    int failed = -1;
    int synced = 0;
    for (int i = 0; i < b->total && !synced; i++) {
        PGresult *keep = take_result(pg, &b->all[i], &synced);
        int aborted = keep && PQresultStatus(keep) == PGRES_PIPELINE_ABORTED;
        if (failed < 0 && !aborted && (!keep || !pg_result_ok(keep))) {
            failed = i;
            pg_fail(d, pg, keep, &b->all[i]);
        }
        if (keep && !aborted && i >= b->first_user && i < b->first_user + b->nuser)
            cmds[i - b->first_user].result = keep;
        else
            PQclear(keep);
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
    return failed;
}

int32_t pg_run_cmds(cli_engine_conn *c, pg_cmd *cmds, int n, cli_diag *d) {
    PGconn *pg = c->pg;
    assert(n >= 1 && n <= PG_MAX_PIPE - 3);
    for (int i = 0; i < n; i++) cmds[i].result = NULL;
    PGTransactionStatusType ts = PQtransactionStatus(pg);
    if (ts == PQTRANS_UNKNOWN) return pg_lost(d);
    batch b;
    build_batch(&b, c, cmds, n, ts);
    int32_t rc = send_batch(pg, &b, d);
    if (rc != 0) return rc;
    int failed = collect_results(pg, &b, cmds, d);

    if (b.send_begin && failed != 0) c->want_begin = 0;
    if (failed < 0) return 0;
    int savepoint_at = b.send_begin ? 1 : 0;
    if (b.guard && failed == b.total - 1 && PQtransactionStatus(pg) == PQTRANS_IDLE) {
        /* The statement ended the transaction itself (a COMMIT of its own):
         * no savepoint is left to release.  That is success. */
        cli_diag_clear(d);
        return 0;
    }
    if (b.guard && failed > savepoint_at && PQtransactionStatus(pg) == PQTRANS_INERROR)
        PQclear(PQexec(pg, "ROLLBACK TO SAVEPOINT " PG_SAVEPOINT "; RELEASE SAVEPOINT " PG_SAVEPOINT));
    for (int i = 0; i < n; i++) {
        PQclear(cmds[i].result);
        cmds[i].result = NULL;
    }
    return d->code;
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
