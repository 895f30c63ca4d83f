/*
 * sqlite_statements.cpp - SQLite statements: prepared (one statement to a
 * text, noting whether it is a plain SELECT, for its text sizes), run to
 * their end with text values, and texts of several statements run one
 * after another.
 */
#include <assert.h>
#include <sqlite3.h>

#include "cli_alloc.h"
#include "cli_engine.h"
#include "sqlite_internal.h"
#include "tarvclnt.h"

/* The authorizer of every connection: allows everything, and while
 * sq_prepare notes a compile, counts its SELECT cores and marks a column
 * read through a view or a common table expression (via names it). */
int sq_note_compile(void *arg, int action, const char *, const char *, const char *,
                    const char *via) {
    cli_engine_conn *c = (cli_engine_conn *)arg;
    if (!c->noting) return SQLITE_OK;
    if (action == SQLITE_SELECT)
        c->selects++;
    else if (action == SQLITE_READ && via)
        c->indirect = 1;
    return SQLITE_OK;
}

int32_t sq_prepare(cli_engine_conn *c, const char *text, cli_engine_stmt **out,
                   cli_diag *d) {
    sqlite3_stmt *st = NULL;
    const char *tail = NULL;
    c->noting = 1;
    c->selects = 0;
    c->indirect = 0;
    int rc = sqlite3_prepare_v2(c->db, text, -1, &st, &tail);
    c->noting = 0;
    if (rc != SQLITE_OK) return sq_fail_db(d, c->db, rc);
    if (!st) return cli_diag_set(d, CLI_E_EMPTY_STATEMENT, "the statement text holds no statement");
    if (tail && *tail) {
        sqlite3_stmt *next = NULL;
        int rc2 = sqlite3_prepare_v2(c->db, tail, -1, &next, NULL);
        if (rc2 != SQLITE_OK || next) {
            sqlite3_finalize(next);
            sqlite3_finalize(st);
            return cli_diag_set(d, CLI_E_MULTIPLE_STATEMENTS,
                                "the statement text holds more than one statement");
        }
    }
    int plain = c->selects == 1 && !c->indirect;
    int room = plain ? sqlite3_column_count(st) : 0;
    cli_engine_stmt *s =
        (cli_engine_stmt *)cli_mem_zalloc(sizeof *s + (size_t)room * sizeof(int16_t));
    if (!s) {
        sqlite3_finalize(st);
        return cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory preparing a statement");
    }
    s->st = st;
    s->conn = c;
    s->plain_select = plain;
    s->text_sizes = (int16_t *)(s + 1);
    s->text_sizes_room = room;
    s->text_sizes_compile = -1;
    *out = s;
    return 0;
}

void sq_finalize(cli_engine_stmt *s) {
    sqlite3_finalize(s->st);
    cli_mem_free(s);
}

int32_t sq_count(cli_engine_stmt *s, int32_t what) {
    assert(what == CLI_DESCRIBE_RESULT || what == CLI_DESCRIBE_INPUT);
    return what == CLI_DESCRIBE_RESULT ? sqlite3_column_count(s->st)
                                       : sqlite3_bind_parameter_count(s->st);
}

/* Steps st to its end; *rows gets the rows the statement changed.  The
 * statement starts at byte base of the caller's text. */
static int32_t run_to_end(cli_engine_conn *c, sqlite3_stmt *st, int64_t *rows, size_t base,
                          cli_diag *d) {
    sqlite3 *db = c->db;
    sqlite3_int64 before = sqlite3_total_changes64(db);
    int rc;
    assert(!c->stepping);
    for (int attempt = 0;; attempt++) {
        c->stepping = 1;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        }
        c->stepping = 0;
        if (rc == SQLITE_DONE || attempt > 0) break;
        sqlite3_reset(st);
        if (!sq_restart_stale_read(c, rc)) break;
    }
    int32_t code = rc == SQLITE_DONE ? 0 : sq_fail_at(d, db, rc, base);
    if (code == 0 && rows)
        *rows += sqlite3_total_changes64(db) != before ? sqlite3_changes64(db) : 0;
    sqlite3_reset(st);
    return code;
}

int32_t sq_execute(cli_engine_stmt *s, int32_t n, const char *const *values,
                   int64_t *rows, cli_diag *d) {
    assert(n == sqlite3_bind_parameter_count(s->st) && (n == 0 || values));
    *rows = 0;
    /* The values are the caller's and stay put for this call, so SQLite
     * needs no copy of its own.  Afterwards the statement still points at
     * them, but nothing reads those bindings again: the statement is only
     * ever stepped here, right after every one of its parameters has been
     * bound anew, and a re-prepare or a finalize does not read a static
     * text.  (Clearing them would cost each run as much as a bind.) */
    for (int32_t i = 0; i < n; i++) {
        int rc = values[i] ? sqlite3_bind_text(s->st, i + 1, values[i], -1, SQLITE_STATIC)
                           : sqlite3_bind_null(s->st, i + 1);
        if (rc != SQLITE_OK) {
            sqlite3_clear_bindings(s->st);
            return sq_fail_db(d, sqlite3_db_handle(s->st), rc);
        }
    }
    return run_to_end(s->conn, s->st, rows, 0, d);
}

int32_t sq_execute_text(cli_engine_conn *c, const char *text, int64_t *rows,
                        cli_diag *d) {
    *rows = 0;
    const char *next = text;
    while (next && *next) {
        sqlite3_stmt *st = NULL;
        size_t base = (size_t)(next - text);
        int rc = sqlite3_prepare_v2(c->db, next, -1, &st, &next);
        if (rc != SQLITE_OK) return sq_fail_at(d, c->db, rc, base);
        if (!st) break; /* only blanks or comments left */
        int32_t code = run_to_end(c, st, rows, base, d);
        sqlite3_finalize(st);
        if (code != 0) return code;
    }
    return 0;
}
