/*
 * context.cpp - the per-SQLCA context: cli_startup, cli_cleanup and the
 * lookup that every other operation starts with.
 *
 * cli_startup stores the context's address in the SQLCA's sqlerrp and a
 * marker in sqlcaid (the command interface never writes either); the
 * lookup reads them and checks the context's back pointer to the SQLCA, so
 * finding the context costs no walk and no lock, and a copied SQLCA or a
 * zeroed one is recognised as having none.
 */
#include <assert.h>
#include <string.h>

#include "cli_alloc.h"
#include "cli_internal.h"

static_assert(sizeof(((SQLCA *)0)->sqlerrp) >= sizeof(void *),
              "sqlerrp holds the context's address");
static_assert(sizeof(CLI_SQLCAID) <= sizeof(((SQLCA *)0)->sqlcaid), "marker fits sqlcaid");

/* Creates the context of ca unless it has one already (kept as it is).
 * Out of memory: CLI_E_NO_MEMORY and no context. */
void cli_startup(SQLCA *ca) {
    if (!ca) return;
    if (cli_context_of(ca)) {
        cli_ok(ca);
        return;
    }
    ca->sqlcabc = (int32_t)sizeof(SQLCA);
    cli_context *ctx = (cli_context *)cli_mem_zalloc(sizeof *ctx);
    if (!ctx) {
        memset(ca->sqlcaid, 0, sizeof ca->sqlcaid);
        cli_fail(NULL, ca, CLI_E_NO_MEMORY);
        return;
    }
    ctx->magic = CLI_CONTEXT_MAGIC;
    ctx->ca = ca;
    ctx->lowest_free = 1;
    memset(ca->sqlerrp, 0, sizeof ca->sqlerrp);
    memcpy(ca->sqlerrp, &ctx, sizeof ctx);
    memcpy(ca->sqlcaid, CLI_SQLCAID, sizeof CLI_SQLCAID);
    cli_ok(ca);
}

/* Rolls back and closes every connection of the context, frees it and
 * removes the marker from the SQLCA.  Without a context: not started. */
void cli_cleanup(SQLCA *ca) {
    cli_context *ctx = cli_enter(ca);
    if (!ctx) return;
    while (ctx->connections.first)
        cli_connection_drop((cli_connection *)ctx->connections.first);
    assert(ctx->current == NULL);
    /* The marker goes before the context, so that a cli_interrupt from a
     * signal handler finds either the whole context or none. */
    memset(ca->sqlcaid, 0, sizeof ca->sqlcaid);
    memset(ca->sqlerrp, 0, sizeof ca->sqlerrp);
    cli_mem_free(ctx->numbers);
    cli_mem_free(ctx->last_text);
    ctx->magic = 0;
    ctx->ca = NULL;
    cli_mem_free(ctx);
    cli_ok(ca);
}
