/*
 * sqlite_open.cpp - SQLite connections: files opened with a busy timeout,
 * WAL for the files it creates, explicit transactions, a stale read
 * snapshot begun again, and interrupts.
 *
 * A database text is a path, never a URI: SQLite as Debian builds it
 * (SQLITE_USE_URI, also in the Windows DLL, which is compiled with
 * Debian's switches) reads a name that starts with "file:" as a URI whose
 * parameters change how the file is opened, so such a name is refused.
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

#include "cli_alloc.h"
#include "cli_engine.h"
#include "sqlite_internal.h"
#include "tarvclnt.h"

#define BUSY_TIMEOUT_MS 10000
#define PROGRESS_OPS 1000 /* virtual-machine steps between two interrupt checks */

/* Stops the statement that steps while the context's request is set. */
static int sq_progress(void *arg) {
    cli_engine_conn *c = (cli_engine_conn *)arg;
    return c->stepping && c->interrupt && *c->interrupt;
}

/* Called from a signal handler: the progress handler does the work; a
 * single long step is stopped too while no cursor keeps a statement
 * running (see the top of the file). */
void sq_interrupt(cli_engine_conn *c) {
    if (c->stepping && c->open_cursors == 0) sqlite3_interrupt(c->db);
}

/* Runs one statement without inputs or rows of interest. */
int32_t sq_exec_simple(sqlite3 *db, const char *sql, cli_diag *d) {
    char *err = NULL;
    int rc = sqlite3_exec(db, sql, NULL, NULL, &err);
    if (rc == SQLITE_OK) return 0;
    const char *msg = err ? err : sqlite3_errstr(rc);
    int32_t code = cli_diag_set(d, sq_engine_code(rc), "%s\nSQLSTATE: %s", msg,
                                sq_sqlstate(sq_extended_code(db, rc), msg));
    sqlite3_free(err);
    return code;
}

/* 1 for SQLite's names of a private in-memory database. */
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
        const char *msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        int32_t code = cli_diag_set(d, sq_engine_code(rc),
                                    "cannot open database '%s': %s\nSQLSTATE: %s", path, msg,
                                    sq_sqlstate(sq_extended_code(db, rc), msg));
        sqlite3_close(db);
        return code;
    }
    sqlite3_busy_timeout(db, BUSY_TIMEOUT_MS);
    int32_t code = sq_exec_simple(db, "PRAGMA schema_version", d);
    if (code != 0) {
        const char *msg = sqlite3_errmsg(db);
        cli_diag_set(d, code, "'%s' is not a usable database: %s\nSQLSTATE: %s", path, msg,
                     sq_sqlstate(sq_extended_code(db, CLI_E_ENGINE_BASE - code), msg));
    } else if (!existed) {
        code = sq_exec_simple(db, "PRAGMA journal_mode=WAL", d);
    }
    if (code == 0) code = sq_exec_simple(db, "PRAGMA synchronous=FULL", d);
    if (code != 0) {
        sqlite3_close(db);
        return code;
    }
    *out = db;
    return 0;
}

int32_t sq_open(const cli_open_args *args, cli_engine_conn **out, cli_diag *d) {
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
    sqlite3_set_authorizer(c->db, sq_note_compile, c);
    *out = c;
    return 0;
}

void sq_close(cli_engine_conn *c) {
    /* The cli_ layer closes cursors before their connection, and never
     * closes a connection from inside one of its statements. */
    assert(c->open_cursors == 0 && !c->stepping);
    if (!sqlite3_get_autocommit(c->db)) sqlite3_exec(c->db, "ROLLBACK", NULL, NULL, NULL);
    sqlite3_finalize(c->strict_lookup);
    sqlite3_close_v2(c->db);
    cli_mem_free(c);
}

int32_t sq_start_database(const char *database, cli_diag *d) {
    sqlite3 *db = NULL;
    int32_t rc = open_db(database, &db, d);
    if (rc == 0) sqlite3_close(db);
    return rc;
}

int32_t sq_begin(cli_engine_conn *c, cli_diag *d) {
    if (!sqlite3_get_autocommit(c->db)) return 0;
    return sq_exec_simple(c->db, "BEGIN", d);
}

int32_t sq_commit(cli_engine_conn *c, cli_diag *d) {
    if (sqlite3_get_autocommit(c->db)) return 0;
    return sq_exec_simple(c->db, "COMMIT", d);
}

int32_t sq_rollback(cli_engine_conn *c, cli_diag *d) {
    if (sqlite3_get_autocommit(c->db)) return 0;
    return sq_exec_simple(c->db, "ROLLBACK", d);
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
int sq_stale_snapshot(cli_engine_conn *c, int rc) {
    return rc == SQLITE_BUSY && sqlite3_extended_errcode(c->db) == SQLITE_BUSY_SNAPSHOT;
}

int sq_begin_on_newest(cli_engine_conn *c) {
    if (c->open_cursors > 0 || sqlite3_txn_state(c->db, NULL) != SQLITE_TXN_READ) return 0;
    if (sqlite3_exec(c->db, "ROLLBACK", NULL, NULL, NULL) != SQLITE_OK) return 0;
    return sqlite3_exec(c->db, "BEGIN", NULL, NULL, NULL) == SQLITE_OK;
}

int sq_restart_stale_read(cli_engine_conn *c, int rc) {
    return sq_stale_snapshot(c, rc) && sq_begin_on_newest(c);
}
