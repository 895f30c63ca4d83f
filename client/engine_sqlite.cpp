/*
 * engine_sqlite.cpp - the SQLite engine's table of operations, SQLite's
 * messages as the library reports them, and the texts of its codes.  The
 * operations live in the sqlite_*.cpp files (sqlite_internal.h says which
 * holds what).
 */
#include <sqlite3.h>
#include <string.h>

#include "cli_engine.h"
#include "sqlite_internal.h"
#include "tarvclnt.h"

/* A failure's SQLSTATE by SQLite's words, for the codes that SQLITE_ERROR
 * covers; the standard's class, and the subclass a host knows where one
 * fits (42S02 and 42S22 are ODBC's missing table and column). */
static const struct {
    const char *words;
    const char *state;
} sq_error_states[] = {
    {"no such table", "42S02"},
    {"no such view", "42S02"},
    {"no such column", "42S22"},
    {"no such index", "42S12"},
    {"no such function", "42883"},
    {"no such savepoint", "3B001"},
    {"integer overflow", "22003"},
    {"constraint failed", "23000"},
    {"cannot start a transaction within a transaction", "25001"},
    {"no transaction is active", "25000"},
    {"too many ", "54000"},
};

const char *sq_sqlstate(int rc, const char *msg) {
    switch (rc) {
    case SQLITE_CONSTRAINT_UNIQUE:
    case SQLITE_CONSTRAINT_PRIMARYKEY: return "23505";
    case SQLITE_CONSTRAINT_FOREIGNKEY: return "23503";
    case SQLITE_CONSTRAINT_NOTNULL: return "23502";
    case SQLITE_CONSTRAINT_CHECK: return "23514";
    default: break;
    }
    switch (rc & 0xff) {
    case SQLITE_ERROR:
        for (size_t i = 0; msg && i < sizeof sq_error_states / sizeof sq_error_states[0]; i++)
            if (strstr(msg, sq_error_states[i].words)) return sq_error_states[i].state;
        return "42000";
    case SQLITE_INTERNAL: return "XX000";
    case SQLITE_PERM:
    case SQLITE_READONLY: return "42501";
    case SQLITE_ABORT: return "40000";
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_SCHEMA: return "40001";
    case SQLITE_NOMEM: return "53200";
    case SQLITE_INTERRUPT: return "57014";
    case SQLITE_IOERR: return "58030";
    case SQLITE_CORRUPT: return "XX001";
    case SQLITE_FULL: return "53100";
    case SQLITE_CANTOPEN:
    case SQLITE_NOTADB: return "08001";
    case SQLITE_TOOBIG: return "22001";
    case SQLITE_CONSTRAINT: return "23000";
    case SQLITE_MISMATCH: return "22000";
    case SQLITE_MISUSE: return "HY010";
    case SQLITE_AUTH: return "28000";
    case SQLITE_RANGE: return "07009";
    default: return "HY000";
    }
}

int sq_extended_code(sqlite3 *db, int rc) {
    int ext = db ? sqlite3_extended_errcode(db) : rc;
    return (ext & 0xff) == (rc & 0xff) ? ext : rc;
}

/* Fills d with SQLite's message for rc on db, then its line "SQLSTATE:
 * xxxxx".  When SQLite names the place of the error in the statement's
 * text, the message ends in a line "POSITION: n", n the 1-based byte
 * position in the caller's text, in which the failing statement starts at
 * byte `base`.  An interrupted write has rolled the whole transaction
 * back (SQLite's rule): the message says so. */
int32_t sq_fail_at(cli_diag *d, sqlite3 *db, int rc, size_t base) {
    const char *msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (!msg) msg = sqlite3_errstr(rc);
    int at = db ? sqlite3_error_offset(db) : -1;
    const char *state = sq_sqlstate(sq_extended_code(db, rc), msg);
    const char *undone = "";
    if ((rc & 0xff) == SQLITE_INTERRUPT && db && sqlite3_get_autocommit(db))
        undone = "; SQLite rolled back the whole transaction";
    if (at >= 0)
        return cli_diag_set(d, sq_engine_code(rc), "%s%s\nSQLSTATE: %s\nPOSITION: %zu", msg,
                            undone, state, base + (size_t)at + 1);
    return cli_diag_set(d, sq_engine_code(rc), "%s%s\nSQLSTATE: %s", msg, undone, state);
}

int32_t sq_fail_db(cli_diag *d, sqlite3 *db, int rc) { return sq_fail_at(d, db, rc, 0); }

/* SQLite reads `names` and [names] besides the standard's quotes. */
static uint32_t sq_lexical_rules(cli_engine_conn *) {
    return CLI_LEX_BACKTICKS | CLI_LEX_BRACKETS;
}

/* Texts for the engine block: CLI_E_ENGINE_BASE minus SQLite's code. */
static const char *sq_code_text(int32_t code) {
    if (code >= CLI_E_ENGINE_BASE || code < CLI_E_ENGINE_BASE - 255) return NULL;
    return sqlite3_errstr(CLI_E_ENGINE_BASE - code);
}

extern const cli_engine cli_sqlite_engine;
const cli_engine cli_sqlite_engine = {
    /* name */ "sqlite",
    /* open */ sq_open,
    /* close */ sq_close,
    /* closing */ NULL,
    /* start_database */ sq_start_database,
    /* begin */ sq_begin,
    /* commit */ sq_commit,
    /* rollback */ sq_rollback,
    /* prepare */ sq_prepare,
    /* finalize */ sq_finalize,
    /* count */ sq_count,
    /* describe */ sq_describe,
    /* execute */ sq_execute,
    /* execute_text */ sq_execute_text,
    /* cursor_open */ sq_cursor_open,
    /* cursor_row */ sq_cursor_row,
    /* cursor_count */ sq_cursor_count,
    /* cursor_close */ sq_cursor_close,
    /* code_text */ sq_code_text,
    /* interrupt */ sq_interrupt,
    /* lexical_rules */ sq_lexical_rules,
};
