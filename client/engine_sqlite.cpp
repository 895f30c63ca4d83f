/*
 * engine_sqlite.cpp - the SQLite engine's table of operations, SQLite's
 * messages as the library reports them, and the texts of its codes.  The
 * operations live in the sqlite_*.cpp files (sqlite_internal.h says which
 * holds what).
 */
#include <sqlite3.h>

#include "cli_engine.h"
#include "sqlite_internal.h"
#include "tarvclnt.h"

/* Fills d with SQLite's message for rc on db.  When SQLite names the place
 * of the error in the statement's text, the message ends in a line
 * "POSITION: n", n the 1-based byte position in the caller's text, in
 * which the failing statement starts at byte `base`.  An interrupted write
 * has rolled the whole transaction back (SQLite's rule): the message says
 * so. */
int32_t sq_fail_at(cli_diag *d, sqlite3 *db, int rc, size_t base) {
    const char *msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (!msg) msg = sqlite3_errstr(rc);
    int at = db ? sqlite3_error_offset(db) : -1;
    const char *undone = "";
    if ((rc & 0xff) == SQLITE_INTERRUPT && db && sqlite3_get_autocommit(db))
        undone = "; SQLite rolled back the whole transaction";
    if (at >= 0)
        return cli_diag_set(d, sq_engine_code(rc), "%s%s\nPOSITION: %zu", msg, undone,
                            base + (size_t)at + 1);
    return cli_diag_set(d, sq_engine_code(rc), "%s%s", msg, undone);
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
