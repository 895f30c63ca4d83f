/*
 * pg_errors.cpp - the PostgreSQL engine's failures: the library's code for
 * a SQLSTATE (full codes first, then classes), the full message of a
 * failed result, and the texts of the engine's codes (its block of
 * base/codes.def).
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cli_alloc.h"
#include "cli_diag.h"
#include "cli_markers.h"
#include "pg_internal.h"
#include "tarvclnt.h"

/* One line of the SQLSTATE table: a full code, or a class ("23") that
 * matches every code starting with it. */
typedef struct state_map {
    const char *state;
    int32_t code;
} state_map;

/* Full codes first; the first match wins.  57P01 to 57P05 (the server
 * shuts down, crashed, cannot take connections now, the database was
 * dropped, the session idled too long) end the connection: they are the
 * connection-lost code, like class 08, so that a host sees one code for a
 * lost connection whichever call first meets the loss. */
static const state_map state_table[] = {
    {"28P01", CLI_E_PG_AUTH},          {"28000", CLI_E_PG_AUTH},
    {"3D000", CLI_E_PG_NO_DATABASE},   {"42601", CLI_E_PG_SYNTAX},
    {"42P01", CLI_E_PG_NO_TABLE},      {"42703", CLI_E_PG_NO_COLUMN},
    {"42883", CLI_E_PG_NO_FUNCTION},   {"42501", CLI_E_PG_PRIVILEGE},
    {"42P07", CLI_E_PG_DUPLICATE},     {"42710", CLI_E_PG_DUPLICATE},
    {"42P06", CLI_E_PG_DUPLICATE},     {"42P04", CLI_E_PG_DUPLICATE},
    {"23505", CLI_E_PG_UNIQUE},        {"23503", CLI_E_PG_FOREIGN_KEY},
    {"23502", CLI_E_PG_NOT_NULL},      {"23514", CLI_E_PG_CHECK},
    {"22012", CLI_E_PG_DIVISION},      {"22P02", CLI_E_PG_BAD_VALUE},
    {"22001", CLI_E_PG_TOO_LONG},      {"22003", CLI_E_PG_OUT_OF_RANGE},
    {"40001", CLI_E_PG_SERIALIZATION}, {"40P01", CLI_E_PG_DEADLOCK},
    {"57014", CLI_E_PG_CANCELED},      {"55P03", CLI_E_PG_LOCKED},
    {"0A000", CLI_E_PG_UNSUPPORTED},   {"34000", CLI_E_PG_NO_CURSOR},
    {"25P02", CLI_E_PG_TRANSACTION},   {"57P01", CLI_E_PG_CONNECT},
    {"57P02", CLI_E_PG_CONNECT},       {"57P03", CLI_E_PG_CONNECT},
    {"57P04", CLI_E_PG_CONNECT},       {"57P05", CLI_E_PG_CONNECT},
    {"08", CLI_E_PG_CONNECT},
    {"28", CLI_E_PG_AUTH},             {"42", CLI_E_PG_SYNTAX_OTHER},
    {"23", CLI_E_PG_INTEGRITY},        {"22", CLI_E_PG_DATA},
    {"40", CLI_E_PG_ROLLBACK},         {"25", CLI_E_PG_TRANSACTION},
    {"53", CLI_E_PG_RESOURCES},        {"54", CLI_E_PG_LIMIT},
    {"57", CLI_E_PG_OPERATOR},         {"55", CLI_E_PG_STATE},
};

/* The library's code for a SQLSTATE; NULL or "" (no state): CLI_E_PG_OTHER. */
static int32_t code_of_state(const char *state) {
    if (!state || strlen(state) != 5) return CLI_E_PG_OTHER;
    for (size_t i = 0; i < sizeof state_table / sizeof state_table[0]; i++) {
        const char *s = state_table[i].state;
        if (strncmp(state, s, strlen(s)) == 0) return state_table[i].code;
    }
    return CLI_E_PG_OTHER;
}

/* Cuts the trailing line ends of a libpq message into a new text. */
char *pg_trimmed(const char *msg) {
    size_t n = msg ? strlen(msg) : 0;
    while (n && (msg[n - 1] == '\n' || msg[n - 1] == '\r' || msg[n - 1] == ' ')) n--;
    return cli_mem_strndup(msg ? msg : "", n);
}

/* The 1-based byte offset, in the text as the caller wrote it, of the
 * server's statement position `pos` (characters of the command as sent);
 * 0 when it falls outside the caller's text. */
static size_t source_position(PGconn *pg, const pg_cmd *cmd, const char *pos) {
    long chars = strtol(pos, NULL, 10) - 1 - (long)cmd->pos_prefix;
    if (chars < 0) return 0;
    int encoding = PQclientEncoding(pg);
    const char *t = cmd->pos_text;
    size_t at = 0;
    for (; chars > 0 && t[at]; chars--) {
        int n = PQmblen(t + at, encoding);
        for (int i = 0; i < (n > 0 ? n : 1) && t[at]; i++) at++;
    }
    return (cmd->pos_map ? cli_markers_source_offset(cmd->pos_map, at) : at) + 1;
}

int32_t pg_fail(cli_diag *d, PGconn *pg, const PGresult *res, const pg_cmd *cmd) {
    const char *state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : NULL;
    const char *primary = res ? PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY) : NULL;
    int32_t code = code_of_state(state);
    /* Whatever the server said last, a connection that is gone is the
     * failure the caller must know about. */
    if (PQstatus(pg) == CONNECTION_BAD) code = CLI_E_PG_CONNECT;
    if (!primary) {
        char *msg = pg_trimmed(res && PQresultErrorMessage(res)[0] ? PQresultErrorMessage(res)
                                                                : PQerrorMessage(pg));
        cli_diag_set(d, code, "%s", msg && msg[0] ? msg : "the PostgreSQL server failed");
        cli_mem_free(msg);
        return code;
    }
    const char *detail = PQresultErrorField(res, PG_DIAG_MESSAGE_DETAIL);
    const char *hint = PQresultErrorField(res, PG_DIAG_MESSAGE_HINT);
    const char *pos = PQresultErrorField(res, PG_DIAG_STATEMENT_POSITION);
    char where[40] = "";
    size_t at = pos && cmd && cmd->pos_text ? source_position(pg, cmd, pos) : 0;
    if (at > 0) snprintf(where, sizeof where, "\nPOSITION: %zu", at);
    return cli_diag_set(d, code, "%s%s%s%s%s%s%s%s", primary, detail ? "\nDETAIL: " : "",
                        detail ? detail : "", hint ? "\nHINT: " : "", hint ? hint : "",
                        state ? "\nSQLSTATE: " : "", state ? state : "", where);
}

const char *pg_code_text(int32_t code) {
    return cli_listed_text(code, CLI_E_PG_OTHER, CLI_E_PG_CONNECT);
}
