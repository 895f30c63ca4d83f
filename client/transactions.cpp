/*
 * transactions.cpp - COMMIT and ROLLBACK of the current connection.  Both
 * close every open cursor of that connection first (on every engine alike);
 * ending a transaction when none is open is success.
 */
#include "cli_internal.h"

/* Ends the current connection's transaction; commit 1, rollback 0. */
static void end_transaction(SQLCA *ca, int commit) {
    cli_context *ctx = cli_enter(ca);
    if (!ctx) return;
    cli_connection *conn = cli_current(ctx, ca);
    if (!conn) return;
    if (conn->engine->closing) conn->engine->closing(conn->handle, CLI_CLOSING_TRANSACTION);
    cli_close_all_cursors(conn, 1);
    cli_diag d = {0, NULL};
    if (commit)
        conn->engine->commit(conn->handle, &d);
    else
        conn->engine->rollback(conn->handle, &d);
    cli_finish(ctx, ca, &d);
}

void cli_commit_work(SQLCA *ca, cli_record *, int32_t) { end_transaction(ca, 1); }

void cli_rollback_work(SQLCA *ca, cli_record *, int32_t) { end_transaction(ca, 0); }
