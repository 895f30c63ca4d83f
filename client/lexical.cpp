/*
 * lexical.cpp - cli_lexical_rules: how the current connection's database
 * reads quotes and comments, for a host that splits or quotes SQL text
 * itself.  The engine answers (behind ODBC, for the database the driver
 * reaches); an engine without an answer reads the standard's rules alone.
 */
#include <assert.h>

#include "cli_internal.h"

int32_t cli_lexical_rules(SQLCA *ca) {
    if (!ca) return CLI_E_BAD_ARGUMENT;
    cli_context *ctx = cli_context_of(ca);
    if (!ctx) return CLI_E_NOT_STARTED;
    cli_connection *conn = ctx->current;
    if (!conn || !conn->handle) return CLI_E_NOT_CONNECTED;
    uint32_t rules = conn->engine->lexical_rules ? conn->engine->lexical_rules(conn->handle) : 0;
    assert(rules <= (uint32_t)INT32_MAX);
    return (int32_t)rules;
}
