/*
 * interrupt.cpp - cli_interrupt: stopping what a context runs, from a
 * signal handler.
 *
 * A request is one flag in the context.  cli_interrupt sets it and asks the
 * current connection's engine to stop the statement that runs right now;
 * the engine's statement then fails.  The flag stays set until an
 * operation of the context fails (cli_finish clears it), so a request that
 * arrives between two operations (a CLIP between two fetches) stops the
 * next one: cli_fetch_row, cli_run_statement, cli_run_text and
 * cli_open_cursor refuse to start while it is set.
 *
 * Signal safety: cli_interrupt only reads the SQLCA's marker, the
 * context's current connection and its engine handle, writes the flag (a
 * lock-free atomic, so that another thread may write it too) and calls
 * the engine's interrupt operation, which is async-signal-safe by
 * contract.  A connection stops being current before its handle is closed
 * (connections.cpp) and the SQLCA loses its marker before the context is
 * freed (context.cpp), so a handler that runs at any point of the
 * context's own thread finds either a whole connection or none.
 */
#include "cli_internal.h"

int32_t cli_interrupt(SQLCA *ca, int32_t on) {
    if (!ca) return CLI_E_BAD_ARGUMENT;
    cli_context *ctx = cli_context_of(ca);
    if (!ctx) return CLI_E_NOT_STARTED;
    if (!on) {
        cli_interrupt_set(ctx, 0);
        return 0;
    }
    cli_interrupt_set(ctx, 1);
    cli_connection *conn = ctx->current;
    if (conn && conn->handle && conn->engine->interrupt) conn->engine->interrupt(conn->handle);
    return 0;
}

