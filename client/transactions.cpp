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
    cli_connection *conn = ctx->current;
    if (!conn) {
        cli_fail(ctx, ca, CLI_E_NOT_CONNECTED);
        return;
    }
    cli_close_all_cursors(conn, 1);
    cli_diag d = {0, NULL};
    int32_t rc = commit ? conn->engine->commit(conn->handle, &d)
                        : conn->engine->rollback(conn->handle, &d);
    if (rc != 0)
        cli_finish(ctx, ca, &d);
    else
        cli_ok(ca);
}

void cli_commit_work(SQLCA *ca, cli_record *, int32_t) { end_transaction(ca, 1); }

void cli_rollback_work(SQLCA *ca, cli_record *, int32_t) { end_transaction(ca, 0); }
