/*
 * engine_sqlite.cpp - the SQLite engine: files opened with a busy timeout,
 * WAL for the files it creates, explicit transactions, values as text.
 *
 * A database text is a path, never a URI: SQLite as Debian builds it
 * (SQLITE_USE_URI, also in the Windows DLL, which is compiled with
 * Debian's switches) reads a name that starts with "file:" as a URI whose
 * parameters change how the file is opened, so such a name is refused.
 * A declared type bounds a column's text size only where SQLite enforces
 * it: a plain column of a STRICT table, read by a single SELECT.
 *
 * Cursors step forward and keep the most recent rows as text in a small
 * ring (WINDOW_ROWS), so memory follows the row width, not the result size:
 * a step back within the ring costs nothing, a jump back past it re-runs
 * the query and steps forward again, and the row count (for a position
 * from the end) steps to the end once and is then known.  A statement
 * that is not read-only (INSERT, UPDATE or DELETE ... RETURNING, some
 * PRAGMAs) must not run twice: it runs to its end at open, inside a
 * savepoint of its own, and its rows are held whole.  Which row a FETCH
 * asks for is worked out by the cli_ layer.
 *
 * Interrupts: a progress handler stops a statement that steps while the
 * context's interrupt request is set.  sqlite3_interrupt stops even a
 * single long step (a count over a large table) but stays in effect until
 * every running statement of the connection is reset, which an open
 * cursor's statement is not: it is used only while no cursor is open.
 */
#include <assert.h>
#include <sqlite3.h>
#include <string.h>
#include <sys/stat.h>

#include "../base/copy.h"
#include "cli_alloc.h"
#include "cli_engine.h"
#include "cli_reals.h"
#include "tarvclnt.h"

#define BUSY_TIMEOUT_MS 10000
#define WINDOW_ROWS 16
/* Room for the text of any 64-bit integer ("-9223372036854775808"). */
#define INTEGER_ROOM 24
#define PROGRESS_OPS 1000 /* virtual-machine steps between two interrupt checks */

struct cli_engine_conn {
    sqlite3 *db;
    volatile int open_cursors; /* cursors of this connection not yet closed */
    const volatile sig_atomic_t *interrupt; /* the context's request */
    volatile sig_atomic_t stepping; /* 1 while a statement of ours steps */
    /* What the authorizer saw while sq_prepare compiled a statement (only
     * while noting): its SELECT cores, and whether it read a column
     * through a view or a common table expression. */
    int noting;
    int selects;
    int indirect;
    sqlite3_stmt *strict_lookup; /* the declared type of a STRICT column; made on first use */
};

struct cli_engine_stmt {
    sqlite3_stmt *st;
    cli_engine_conn *conn;
    int plain_select; /* one SELECT core that reads its tables directly */
    /* Of a plain SELECT: room for its result columns' text sizes, in the
     * same block (as many as it had when prepared), worked out at the
     * first describe for the statement as SQLite had compiled it then
     * (text_sizes_compile: its re-prepare count; -1 before). */
    int16_t *text_sizes;
    int text_sizes_room;
    int text_sizes_compile;
};

/* One held row: the values' texts one after another, each NUL-terminated,
 * and the row as the cli_ layer reads it, one value each pointing into
 * the texts (the empty text for NULL), made when the row is held, so
 * that a fetch of a held row hands it over as it stands. */
typedef struct held_row {
    char *text;
    size_t cap;
    cli_value *values; /* ncols entries */
} held_row;

struct cli_engine_cursor {
    cli_engine_conn *conn;
    sqlite3_stmt *st; /* the cursor's own statement */
    int ncols;
    int64_t stepped; /* rows stepped in this run; the statement stands on this one */
    int at_end;      /* this run has reached its end */
    int64_t total;   /* row count, -1 until some run reached the end */
    int64_t held;    /* rows stepped-held+1 .. stepped are in ring */
    held_row ring[WINDOW_ROWS];
    /* Of a statement that is not read-only (whole): every row, held at
     * open (total of them, in room for all_room), and the ring unused. */
    int whole;
    held_row *all;
    int64_t all_room;
};

static int32_t engine_code(int rc) { return CLI_E_ENGINE_BASE - (rc & 0xff); }

/* Fills d with SQLite's message for rc on db.  When SQLite names the place
 * of the error in the statement's text, the message ends in a line
 * "POSITION: n", n the 1-based byte position in the caller's text, in
 * which the failing statement starts at byte `base`.  An interrupted write
 * has rolled the whole transaction back (SQLite's rule): the message says
 * so. */
static int32_t fail_at(cli_diag *d, sqlite3 *db, int rc, size_t base) {
    const char *msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (!msg) msg = sqlite3_errstr(rc);
    int at = db ? sqlite3_error_offset(db) : -1;
    const char *undone = "";
    if ((rc & 0xff) == SQLITE_INTERRUPT && db && sqlite3_get_autocommit(db))
        undone = "; SQLite rolled back the whole transaction";
    if (at >= 0)
        return cli_diag_set(d, engine_code(rc), "%s%s\nPOSITION: %zu", msg, undone,
                            base + (size_t)at + 1);
    return cli_diag_set(d, engine_code(rc), "%s%s", msg, undone);
}

static int32_t fail_db(cli_diag *d, sqlite3 *db, int rc) { return fail_at(d, db, rc, 0); }

/* Stops the statement that steps while the context's request is set. */
static int sq_progress(void *arg) {
    cli_engine_conn *c = (cli_engine_conn *)arg;
    return c->stepping && c->interrupt && *c->interrupt;
}

/* Called from a signal handler: the progress handler does the work; a
 * single long step is stopped too while no cursor keeps a statement
 * running (see the top of the file). */
static void sq_interrupt(cli_engine_conn *c) {
    if (c->stepping && c->open_cursors == 0) sqlite3_interrupt(c->db);
}

/* SQLite reads `names` and [names] besides the standard's quotes. */
static uint32_t sq_lexical_rules(cli_engine_conn *) {
    return CLI_LEX_BACKTICKS | CLI_LEX_BRACKETS;
}

/* Runs one statement without inputs or rows of interest. */
static int32_t exec_simple(sqlite3 *db, const char *sql, cli_diag *d) {
    char *err = NULL;
    int rc = sqlite3_exec(db, sql, NULL, NULL, &err);
    if (rc == SQLITE_OK) return 0;
    int32_t code = cli_diag_set(d, engine_code(rc), "%s", err ? err : sqlite3_errstr(rc));
    sqlite3_free(err);
    return code;
}

static int is_memory(const char *path) { return strcmp(path, ":memory:") == 0 || !path[0]; }

/* 1 when SQLite would read path as a URI: it starts with "file:" (SQLite
 * looks for lower case only; any letter case is refused, so that no text
 * reads one way here and another there). */
static int is_uri_name(const char *path) {
    static const char prefix[] = "file:";
    for (size_t i = 0; i < sizeof prefix - 1; i++) {
        char c = path[i];
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
        if (c != prefix[i]) return 0;
    }
    return 1;
}

/* The authorizer of every connection: allows everything, and while
 * sq_prepare notes a compile, counts its SELECT cores and marks a column
 * read through a view or a common table expression (via names it). */
static int note_compile(void *arg, int action, const char *, const char *, const char *,
                        const char *via) {
    cli_engine_conn *c = (cli_engine_conn *)arg;
    if (!c->noting) return SQLITE_OK;
    if (action == SQLITE_SELECT)
        c->selects++;
    else if (action == SQLITE_READ && via)
        c->indirect = 1;
    return SQLITE_OK;
}

/* Opens path (creating it when missing), sets the busy timeout, checks that
 * it is a database, and turns on WAL when this call created the file. */
static int32_t open_db(const char *path, sqlite3 **out, cli_diag *d) {
    if (is_uri_name(path))
        return cli_diag_set(d, CLI_E_URI_FILENAME,
                            "'%s' is written as a URI; a database text names a file (one "
                            "whose name starts with file: is written ./file:...)",
                            path);
    struct stat sb;
    int existed = is_memory(path) || stat(path, &sb) == 0;
    sqlite3 *db = NULL;
    /* A connection belongs to one context, which one thread uses at a time:
     * SQLite's multi-thread mode, without the connection mutex that it
     * would otherwise take in every call. */
    int rc = sqlite3_open_v2(path, &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             NULL);
    if (rc != SQLITE_OK) {
        int32_t code = cli_diag_set(d, engine_code(rc), "cannot open database '%s': %s", path,
                                    db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close(db);
        return code;
    }
    sqlite3_busy_timeout(db, BUSY_TIMEOUT_MS);
    int32_t code = exec_simple(db, "PRAGMA schema_version", d);
    if (code != 0) {
        cli_diag_set(d, code, "'%s' is not a usable database: %s", path, sqlite3_errmsg(db));
    } else if (!existed) {
        code = exec_simple(db, "PRAGMA journal_mode=WAL", d);
    }
    if (code == 0) code = exec_simple(db, "PRAGMA synchronous=FULL", d);
    if (code != 0) {
        sqlite3_close(db);
        return code;
    }
    *out = db;
    return 0;
}

static int32_t sq_open(const cli_open_args *args, cli_engine_conn **out, cli_diag *d) {
    /* SQLite has no users: UID and PWD are accepted and not checked. */
    cli_engine_conn *c = (cli_engine_conn *)cli_mem_zalloc(sizeof *c);
    if (!c) return cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory opening a database");
    int32_t rc = open_db(args->database, &c->db, d);
    if (rc != 0) {
        cli_mem_free(c);
        return rc;
    }
    c->interrupt = args->interrupt;
    sqlite3_progress_handler(c->db, PROGRESS_OPS, sq_progress, c);
    /* Installed once: installing an authorizer expires every prepared
     * statement of the connection. */
    sqlite3_set_authorizer(c->db, note_compile, c);
    *out = c;
    return 0;
}

static void sq_close(cli_engine_conn *c) {
    if (!sqlite3_get_autocommit(c->db)) sqlite3_exec(c->db, "ROLLBACK", NULL, NULL, NULL);
    sqlite3_finalize(c->strict_lookup);
    sqlite3_close_v2(c->db);
    cli_mem_free(c);
}

static int32_t sq_start_database(const char *database, cli_diag *d) {
    sqlite3 *db = NULL;
    int32_t rc = open_db(database, &db, d);
    if (rc == 0) sqlite3_close(db);
    return rc;
}

static int32_t sq_begin(cli_engine_conn *c, cli_diag *d) {
    if (!sqlite3_get_autocommit(c->db)) return 0;
    return exec_simple(c->db, "BEGIN", d);
}

static int32_t sq_commit(cli_engine_conn *c, cli_diag *d) {
    if (sqlite3_get_autocommit(c->db)) return 0;
    return exec_simple(c->db, "COMMIT", d);
}

static int32_t sq_rollback(cli_engine_conn *c, cli_diag *d) {
    if (sqlite3_get_autocommit(c->db)) return 0;
    return exec_simple(c->db, "ROLLBACK", d);
}

static int32_t sq_prepare(cli_engine_conn *c, const char *text, cli_engine_stmt **out,
                          cli_diag *d) {
    sqlite3_stmt *st = NULL;
    const char *tail = NULL;
    c->noting = 1;
    c->selects = 0;
    c->indirect = 0;
    int rc = sqlite3_prepare_v2(c->db, text, -1, &st, &tail);
    c->noting = 0;
    if (rc != SQLITE_OK) return fail_db(d, c->db, rc);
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

static void sq_finalize(cli_engine_stmt *s) {
    sqlite3_finalize(s->st);
    cli_mem_free(s);
}

static int32_t sq_count(cli_engine_stmt *s, int32_t what) {
    return what == CLI_DESCRIBE_RESULT ? sqlite3_column_count(s->st)
                                       : sqlite3_bind_parameter_count(s->st);
}

/* 1 when word occurs in the declared type (letter case ignored). */
static int type_has(const char *decl, const char *word) {
    size_t n = strlen(word);
    for (const char *p = decl; *p; p++) {
        size_t i = 0;
        while (i < n && p[i]) {
            char c = p[i];
            if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
            if (c != word[i]) break;
            i++;
        }
        if (i == n) return 1;
    }
    return 0;
}

/* The type code of a declared type, by SQLite's affinity rules. */
static int16_t type_code_of(const char *decl) {
    if (!decl || !decl[0]) return CLI_SQLTYPE_UNDECLARED;
    if (type_has(decl, "INT")) return CLI_SQLTYPE_INTEGER;
    if (type_has(decl, "CHAR") || type_has(decl, "CLOB") || type_has(decl, "TEXT"))
        return CLI_SQLTYPE_TEXT;
    if (type_has(decl, "BLOB")) return CLI_SQLTYPE_BLOB;
    if (type_has(decl, "REAL") || type_has(decl, "FLOA") || type_has(decl, "DOUB"))
        return CLI_SQLTYPE_REAL;
    return CLI_SQLTYPE_NUMERIC;
}

/* Characters of an integer ("-9223372036854775808") and of a real as
 * this engine writes it (cli_real_text: at most 24, as in
 * "-2.2250738585072014e-308"). */
#define INTEGER_TEXT_SIZE 20
#define REAL_TEXT_SIZE 25

/* The declared type of an ordinary column of a STRICT table, as the
 * schema says now, and only when SQLite enforces it (not for generated
 * columns, whose values it does not check). */
static const char strict_lookup_sql[] =
    "SELECT x.type FROM pragma_table_list(?2) AS t, pragma_table_xinfo(?2, ?1) AS x"
    " WHERE t.schema = ?1 AND t.type = 'table' AND t.strict AND x.name = ?3 AND x.hidden = 0";

/* The text size that result column i of a plain SELECT can need: 20 or
 * 25 for a column it reads straight from an INTEGER or REAL column of a
 * STRICT table, else CLI_MAX_TEXT_SIZE.  Anything that cannot be looked
 * up (an older SQLite, no column metadata, a failed lookup) gives
 * CLI_MAX_TEXT_SIZE, which never cuts a value. */
static int16_t strict_text_size(cli_engine_stmt *s, int32_t i) {
    const char *schema = sqlite3_column_database_name(s->st, i);
    const char *table = sqlite3_column_table_name(s->st, i);
    const char *column = sqlite3_column_origin_name(s->st, i);
    if (!schema || !table || !column) return CLI_MAX_TEXT_SIZE;
    cli_engine_conn *c = s->conn;
    if (!c->strict_lookup &&
        sqlite3_prepare_v2(c->db, strict_lookup_sql, -1, &c->strict_lookup, NULL) != SQLITE_OK) {
        sqlite3_finalize(c->strict_lookup);
        c->strict_lookup = NULL;
        return CLI_MAX_TEXT_SIZE;
    }
    sqlite3_stmt *q = c->strict_lookup;
    int16_t size = CLI_MAX_TEXT_SIZE;
    if (sqlite3_bind_text(q, 1, schema, -1, SQLITE_STATIC) == SQLITE_OK &&
        sqlite3_bind_text(q, 2, table, -1, SQLITE_STATIC) == SQLITE_OK &&
        sqlite3_bind_text(q, 3, column, -1, SQLITE_STATIC) == SQLITE_OK &&
        sqlite3_step(q) == SQLITE_ROW) {
        const char *type = (const char *)sqlite3_column_text(q, 0);
        if (type && (sqlite3_stricmp(type, "INTEGER") == 0 || sqlite3_stricmp(type, "INT") == 0))
            size = INTEGER_TEXT_SIZE;
        else if (type && sqlite3_stricmp(type, "REAL") == 0)
            size = REAL_TEXT_SIZE;
    }
    sqlite3_reset(q);
    sqlite3_clear_bindings(q);
    return size;
}

/* The text size of result column i of a plain SELECT. */
static int16_t plain_text_size(cli_engine_stmt *s, int32_t i) {
    int16_t type = type_code_of(sqlite3_column_decltype(s->st, i));
    if (type != CLI_SQLTYPE_INTEGER && type != CLI_SQLTYPE_REAL) return CLI_MAX_TEXT_SIZE;
    return strict_text_size(s, i);
}

/* A result column's type code comes from its declared type; its text
 * size is CLI_MAX_TEXT_SIZE, because SQLite's declared types bound
 * nothing (an INTEGER column may hold a long text), except where a STRICT
 * table enforces them.  The lookup runs once per statement, at its first
 * describe: like the column names and types, the sizes are those of the
 * schema as the statement found it.  Parameters are undeclared. */
/* Out of line (noinline), so that sq_describe's path for a parameter
 * does not save and restore the registers that this one needs. */
__attribute__((noinline)) static void describe_result(cli_engine_stmt *s, int32_t i,
                                                      cli_column_info *out) {
    const char *name = sqlite3_column_name(s->st, i);
    out->name = name ? name : "";
    out->sqltype = type_code_of(sqlite3_column_decltype(s->st, i));
    out->text_size = CLI_MAX_TEXT_SIZE;
    if (!s->plain_select) return;
    int n = sqlite3_column_count(s->st);
    if (n > s->text_sizes_room) {
        /* Compiled anew with more columns than there is room for. */
        out->text_size = plain_text_size(s, i);
        return;
    }
    int compile = sqlite3_stmt_status(s->st, SQLITE_STMTSTATUS_REPREPARE, 0);
    if (s->text_sizes_compile != compile) {
        for (int k = 0; k < n; k++) s->text_sizes[k] = plain_text_size(s, k);
        s->text_sizes_compile = compile;
    }
    assert(i >= 0 && i < n);
    out->text_size = s->text_sizes[i];
}

/* A parameter is described for every EXECUTE; a result column once an
 * OPEN. */
static void sq_describe(cli_engine_stmt *s, int32_t what, int32_t i, cli_column_info *out) {
    if (what == CLI_DESCRIBE_RESULT) {
        describe_result(s, i, out);
        return;
    }
    const char *name = sqlite3_bind_parameter_name(s->st, i + 1);
    if (!name || name[0] == '?')
        name = "";
    else
        name++; /* ':', '@' or '$' */
    out->name = name;
    out->sqltype = CLI_SQLTYPE_UNDECLARED;
    out->text_size = CLI_MAX_TEXT_SIZE;
}

/*
 * A transaction that has only read holds the snapshot of its first read; a
 * write after another connection committed cannot take the write lock and
 * SQLite answers SQLITE_BUSY_SNAPSHOT at once (no busy wait helps).  When
 * nothing has been written and no cursor depends on the snapshot, the
 * transaction is begun again on the newest data and the statement retried:
 * each statement then sees what was committed before it, as PostgreSQL's
 * default isolation gives.  1 when the transaction was begun again.
 */
static int stale_snapshot(cli_engine_conn *c, int rc) {
    return rc == SQLITE_BUSY && sqlite3_extended_errcode(c->db) == SQLITE_BUSY_SNAPSHOT;
}

static int begin_on_newest(cli_engine_conn *c) {
    if (c->open_cursors > 0 || sqlite3_txn_state(c->db, NULL) != SQLITE_TXN_READ) return 0;
    if (sqlite3_exec(c->db, "ROLLBACK", NULL, NULL, NULL) != SQLITE_OK) return 0;
    return sqlite3_exec(c->db, "BEGIN", NULL, NULL, NULL) == SQLITE_OK;
}

static int restart_stale_read(cli_engine_conn *c, int rc) {
    return stale_snapshot(c, rc) && begin_on_newest(c);
}

/* Steps st to its end; *rows gets the rows the statement changed.  The
 * statement starts at byte base of the caller's text. */
static int32_t run_to_end(cli_engine_conn *c, sqlite3_stmt *st, int64_t *rows, size_t base,
                          cli_diag *d) {
    sqlite3 *db = c->db;
    sqlite3_int64 before = sqlite3_total_changes64(db);
    int rc;
    for (int attempt = 0;; attempt++) {
        c->stepping = 1;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        }
        c->stepping = 0;
        if (rc == SQLITE_DONE || attempt > 0) break;
        sqlite3_reset(st);
        if (!restart_stale_read(c, rc)) break;
    }
    int32_t code = rc == SQLITE_DONE ? 0 : fail_at(d, db, rc, base);
    if (code == 0 && rows)
        *rows += sqlite3_total_changes64(db) != before ? sqlite3_changes64(db) : 0;
    sqlite3_reset(st);
    return code;
}

static int32_t sq_execute(cli_engine_stmt *s, int32_t n, const char *const *values,
                          int64_t *rows, cli_diag *d) {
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
            return fail_db(d, sqlite3_db_handle(s->st), rc);
        }
    }
    return run_to_end(s->conn, s->st, rows, 0, d);
}

static int32_t sq_execute_text(cli_engine_conn *c, const char *text, int64_t *rows,
                               cli_diag *d) {
    *rows = 0;
    const char *next = text;
    while (next && *next) {
        sqlite3_stmt *st = NULL;
        size_t base = (size_t)(next - text);
        int rc = sqlite3_prepare_v2(c->db, next, -1, &st, &next);
        if (rc != SQLITE_OK) return fail_at(d, c->db, rc, base);
        if (!st) break; /* only blanks or comments left */
        int32_t code = run_to_end(c, st, rows, base, d);
        sqlite3_finalize(st);
        if (code != 0) return code;
    }
    return 0;
}

/* ---- cursors ---- */

static void free_rows(held_row *rows, int64_t n) {
    for (int64_t i = 0; i < n; i++) {
        cli_mem_free(rows[i].text);
        cli_mem_free(rows[i].values);
    }
}

static void free_cursor(cli_engine_cursor *k) {
    sqlite3_finalize(k->st);
    free_rows(k->ring, WINDOW_ROWS);
    if (k->all) free_rows(k->all, k->all_room);
    cli_mem_free(k->all);
    cli_mem_free(k);
}

static int32_t hold_row(cli_engine_cursor *k, held_row *r, cli_diag *d);
static int32_t hold_all(cli_engine_cursor *k, cli_diag *d);

static int32_t sq_cursor_open(cli_engine_stmt *s, int32_t n, const char *const *values,
                              cli_engine_cursor **out, cli_diag *d) {
    sqlite3 *db = sqlite3_db_handle(s->st);
    cli_engine_cursor *k = (cli_engine_cursor *)cli_mem_zalloc(sizeof *k);
    if (!k) return cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory opening a cursor");
    int rc = sqlite3_prepare_v2(db, sqlite3_sql(s->st), -1, &k->st, NULL);
    if (rc != SQLITE_OK || !k->st) {
        int32_t code = rc != SQLITE_OK
                           ? fail_db(d, db, rc)
                           : cli_diag_set(d, CLI_E_EMPTY_STATEMENT, "the cursor has no statement");
        free_cursor(k);
        return code;
    }
    /* The values stay put until the cursor is closed, and a re-run
     * (sqlite3_reset) keeps its bindings. */
    for (int32_t i = 0; i < n; i++) {
        rc = values[i] ? sqlite3_bind_text(k->st, i + 1, values[i], -1, SQLITE_STATIC)
                       : sqlite3_bind_null(k->st, i + 1);
        if (rc != SQLITE_OK) {
            int32_t code = fail_db(d, db, rc);
            free_cursor(k);
            return code;
        }
    }
    k->ncols = sqlite3_column_count(k->st);
    k->total = -1;
    k->conn = s->conn;
    if (!sqlite3_stmt_readonly(k->st)) {
        int32_t code = hold_all(k, d);
        if (code != 0) {
            free_cursor(k);
            return code;
        }
    } else {
        size_t cols = k->ncols > 0 ? (size_t)k->ncols : 1;
        int ok = 1;
        for (int i = 0; ok && i < WINDOW_ROWS; i++) {
            k->ring[i].values = (cli_value *)cli_mem_zalloc(cols * sizeof(cli_value));
            ok = k->ring[i].values != NULL;
        }
        if (!ok) {
            free_cursor(k);
            return cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory opening a cursor");
        }
    }
    k->conn->open_cursors++;
    *out = k;
    return 0;
}

static void sq_cursor_close(cli_engine_cursor *k) {
    k->conn->open_cursors--;
    free_cursor(k);
}

static held_row *slot_of(cli_engine_cursor *k, int64_t row) {
    return &k->ring[(row - 1) % WINDOW_ROWS];
}

static const char two_digits[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

/* Writes v in decimal, a minus sign first when it is negative, as SQLite
 * writes it ("%lld"), so that it ends right before end; returns where it
 * starts. */
static char *write_integer(char *end, int64_t v) {
    uint64_t u = v < 0 ? 0 - (uint64_t)v : (uint64_t)v;
    char *p = end;
    while (u > UINT32_MAX) {
        const char *pair = two_digits + 2 * (u % 100);
        u /= 100;
        p -= 2;
        p[0] = pair[0];
        p[1] = pair[1];
    }
    /* The rest in 32 bits, where dividing by 100 is cheaper. */
    uint32_t w = (uint32_t)u;
    while (w >= 100) {
        const char *pair = two_digits + 2 * (w % 100);
        w /= 100;
        p -= 2;
        p[0] = pair[0];
        p[1] = pair[1];
    }
    u = w;
    if (u >= 10) {
        p -= 2;
        p[0] = two_digits[2 * u];
        p[1] = two_digits[2 * u + 1];
    } else {
        *--p = (char)('0' + u);
    }
    if (v < 0) *--p = '-';
    return p;
}

/* Makes room for `more` bytes after the first `used` of slot r's texts,
 * keeping them: 0, or CLI_E_NO_MEMORY in d. */
static int32_t room_for(held_row *r, size_t used, size_t more, cli_diag *d) {
    size_t need = used + more;
    if (need <= r->cap) return 0;
    size_t cap = r->cap ? r->cap : 64;
    while (cap < need) cap *= 2;
    char *t = (char *)cli_mem_realloc(r->text, cap);
    if (!t) return cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory holding a fetched row");
    r->text = t;
    r->cap = cap;
    return 0;
}

/* Copies the statement's current row into slot r as text, in one pass
 * over the columns.  Each column is read once, through the one value
 * object SQLite keeps for it (sqlite3_column_value): its class, then its
 * text or blob, then its length, in the order SQLite asks for.  The value
 * calls skip the statement's checks that every sqlite3_column_ call
 * repeats; they are safe here because a connection is used by one thread
 * at a time and opened without SQLite's mutex, where protected and
 * unprotected values are the same thing.  The pointers so read stay valid
 * until the statement is stepped again.  Numbers are written here, not by
 * SQLite: an integer in the decimal text that SQLite would have made of
 * it, and a real as the shortest text that reads back as the same double,
 * in SQLite's layout (cli_real_text), where SQLite's own text keeps only
 * 15 digits and so may name another double.  The texts go one after
 * another into the slot, which grows (keeping what it holds) when a row
 * is longer than any before; the values point into it once the row is
 * complete. */
static int32_t hold_row(cli_engine_cursor *k, held_row *r, cli_diag *d) {
    static const char hex[] = "0123456789abcdef";
    cli_value *values = r->values;
    size_t used = 0;
    for (int i = 0; i < k->ncols; i++) {
        sqlite3_value *value = sqlite3_column_value(k->st, i);
        /* The storage class is read before any conversion changes it. */
        int type = sqlite3_value_type(value);
        if (type == SQLITE_NULL) {
            values[i].length = 0;
            values[i].is_null = 1;
            continue;
        }
        size_t length;
        if (type == SQLITE_INTEGER) {
            char digits[INTEGER_ROOM];
            const char *text = write_integer(digits + INTEGER_ROOM, sqlite3_value_int64(value));
            length = (size_t)(digits + INTEGER_ROOM - text);
            if (room_for(r, used, length + 1, d) != 0) return d->code;
            hli_copy_bytes(r->text + used, text, length);
        } else if (type == SQLITE_FLOAT) {
            if (room_for(r, used, CLI_REAL_TEXT_MAX, d) != 0) return d->code;
            length = cli_real_text(sqlite3_value_double(value), CLI_REAL_SQLITE, r->text + used);
        } else if (type == SQLITE_BLOB) {
            const unsigned char *b = (const unsigned char *)sqlite3_value_blob(value);
            size_t bytes = (size_t)sqlite3_value_bytes(value);
            if (!b && bytes) {
                (void)sqlite3_column_type(k->st, i);
                return cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory reading a fetched value");
            }
            length = 2 * bytes;
            if (room_for(r, used, length + 1, d) != 0) return d->code;
            char *at = r->text + used;
            for (size_t j = 0; j < bytes; j++) {
                at[2 * j] = hex[b[j] >> 4];
                at[2 * j + 1] = hex[b[j] & 15];
            }
        } else {
            const char *text = (const char *)sqlite3_value_text(value);
            length = (size_t)sqlite3_value_bytes(value);
            /* No text: SQLite ran out of memory converting the value.  A
             * column call takes SQLite's note of that failure back, as it
             * does after every column call, so the statement is not left
             * marked. */
            if (!text) {
                (void)sqlite3_column_type(k->st, i);
                return cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory reading a fetched value");
            }
            if (room_for(r, used, length + 1, d) != 0) return d->code;
            hli_copy_bytes(r->text + used, text, length);
        }
        r->text[used + length] = '\0';
        values[i].length = length;
        values[i].is_null = 0;
        used += length + 1;
    }
    /* The slot has stopped moving: each text follows the one before. */
    const char *at = r->text;
    for (int i = 0; i < k->ncols; i++) {
        if (values[i].is_null) {
            values[i].text = "";
            continue;
        }
        values[i].text = at;
        at += values[i].length + 1;
    }
    return 0;
}

/* Starts the query over: before its first row. */
static void rerun(cli_engine_cursor *k) {
    sqlite3_reset(k->st);
    k->stepped = 0;
    k->at_end = 0;
    k->held = 0;
}

/* Steps one row, holding it when hold: 1 a row, 0 the end, < 0 an error
 * (the run is then started over, so the state stays true). */
static int32_t step_one(cli_engine_cursor *k, int hold, cli_diag *d) {
    k->conn->stepping = 1;
    int rc = sqlite3_step(k->st);
    k->conn->stepping = 0;
    if (rc == SQLITE_DONE) {
        k->at_end = 1;
        k->total = k->stepped;
        return 0;
    }
    if (rc != SQLITE_ROW) {
        int32_t code = fail_db(d, sqlite3_db_handle(k->st), rc);
        rerun(k);
        return code;
    }
    k->stepped++;
    if (!hold) {
        k->held = 0;
        return 1;
    }
    int32_t code = hold_row(k, slot_of(k, k->stepped), d);
    if (code != 0) {
        k->held = 0;
        return code;
    }
    if (k->held < WINDOW_ROWS) k->held++;
    return 1;
}

/* Brings row t (>= 1) into the ring: 0, 100 past the end, or an error. */
static int32_t load_row(cli_engine_cursor *k, int64_t t, cli_diag *d) {
    if (k->total >= 0 && t > k->total) return 100;
    if (t <= k->stepped && t > k->stepped - k->held) return 0;
    if (t <= k->stepped) rerun(k);
    while (k->stepped < t) {
        if (k->at_end) return 100;
        int hold = t - (k->stepped + 1) < WINDOW_ROWS;
        int32_t rc = step_one(k, hold, d);
        if (rc < 0) return rc;
        if (rc == 0) return 100;
    }
    return 0;
}

/* Makes room for row n (from 0) of a cursor held whole: 0, or
 * CLI_E_NO_MEMORY in d. */
static int32_t room_for_row(cli_engine_cursor *k, int64_t n, cli_diag *d) {
    if (n < k->all_room) return 0;
    int64_t room = k->all_room ? 2 * k->all_room : WINDOW_ROWS;
    held_row *all = (held_row *)cli_mem_realloc(k->all, (size_t)room * sizeof(held_row));
    if (!all) return cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory holding a fetched row");
    memset(all + k->all_room, 0, (size_t)(room - k->all_room) * sizeof(held_row));
    k->all = all;
    k->all_room = room;
    return 0;
}

/* Steps the statement through once, holding every row in k->all: 0 with
 * *n rows, or an error (d filled; *stale when it was a stale snapshot).
 * The statement is reset either way. */
static int32_t step_all(cli_engine_cursor *k, int64_t *n, int *stale, cli_diag *d) {
    size_t cols = k->ncols > 0 ? (size_t)k->ncols : 1;
    *n = 0;
    *stale = 0;
    for (;;) {
        k->conn->stepping = 1;
        int rc = sqlite3_step(k->st);
        k->conn->stepping = 0;
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) {
            *stale = stale_snapshot(k->conn, rc);
            sqlite3_reset(k->st);
            return fail_db(d, k->conn->db, rc);
        }
        int32_t code = room_for_row(k, *n, d);
        held_row *r = code == 0 ? &k->all[*n] : NULL;
        if (r && !r->values) {
            r->values = (cli_value *)cli_mem_zalloc(cols * sizeof(cli_value));
            if (!r->values)
                code = cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory holding a fetched row");
        }
        if (code == 0) code = hold_row(k, r, d);
        if (code != 0) {
            sqlite3_reset(k->st);
            return code;
        }
        ++*n;
    }
    sqlite3_reset(k->st);
    return 0;
}

#define OPEN_SAVEPOINT "tarv_cursor_open"

/*
 * Runs a statement that is not read-only to its end and holds every row,
 * so that no move of the cursor runs it again.  It runs inside a savepoint
 * of its own, so that an OPEN that fails has changed nothing, also when
 * the statement itself had done its work and holding its rows failed
 * (memory).  A stale read snapshot is begun again as for a statement
 * (restart_stale_read).
 */
static int32_t hold_all(cli_engine_cursor *k, cli_diag *d) {
    cli_engine_conn *c = k->conn;
    k->whole = 1;
    for (int attempt = 0;; attempt++) {
        int32_t code = exec_simple(c->db, "SAVEPOINT " OPEN_SAVEPOINT, d);
        if (code != 0) return code;
        int64_t n = 0;
        int stale = 0;
        code = step_all(k, &n, &stale, d);
        if (code == 0) code = exec_simple(c->db, "RELEASE " OPEN_SAVEPOINT, d);
        if (code == 0) {
            k->total = k->stepped = n;
            k->at_end = 1;
            return 0;
        }
        /* Fails, and need not be done, when SQLite has rolled the whole
         * transaction back itself (an interrupted write). */
        sqlite3_exec(c->db, "ROLLBACK TO " OPEN_SAVEPOINT "; RELEASE " OPEN_SAVEPOINT, NULL,
                     NULL, NULL);
        if (attempt > 0 || !stale || !begin_on_newest(c)) return code;
        cli_diag_clear(d);
    }
}

/* The row count: steps to the end (holding the last rows) unless a run
 * has reached it before. */
static int32_t sq_cursor_count(cli_engine_cursor *k, int64_t *rows, cli_diag *d) {
    while (k->total < 0) {
        int32_t rc = step_one(k, 1, d);
        if (rc < 0) return rc;
    }
    *rows = k->total;
    return 0;
}

static int32_t sq_cursor_row(cli_engine_cursor *k, int64_t row, const cli_value **values,
                             int32_t *ncols, cli_diag *d) {
    if (k->whole) {
        assert(k->total >= 0 && row >= 1);
        if (row > k->total) return 100;
        *values = k->all[row - 1].values;
        *ncols = k->ncols;
        return 0;
    }
    int32_t rc = load_row(k, row, d);
    if (rc != 0) return rc;
    *values = slot_of(k, row)->values;
    *ncols = k->ncols;
    return 0;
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
