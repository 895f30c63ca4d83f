/*
 * sqlite_cursors.cpp - SQLite cursors.  A cursor steps forward and keeps
 * the most recent rows as text in a small ring (WINDOW_ROWS), so memory
 * follows the row width, not the result size: a step back within the ring
 * costs nothing, a jump back past it re-runs the query and steps forward
 * again, and the row count (for a position from the end) steps to the end
 * once and is then known.  A statement that is not read-only (INSERT,
 * UPDATE or DELETE ... RETURNING, some PRAGMAs) must not run twice: it
 * runs to its end at open, inside a savepoint of its own, and its rows are
 * held whole.  Which row a FETCH asks for is worked out by the cli_ layer.
 */
#include <assert.h>
#include <sqlite3.h>
#include <string.h>

#include "cli_alloc.h"
#include "cli_engine.h"
#include "sqlite_internal.h"
#include "tarvclnt.h"

/* The window's bookkeeping holds: the ring keeps the last `held` rows
 * stepped (never more than it has slots), a run at its end knows the row
 * count, and no run steps past a count known.  A cursor held whole has
 * stepped all its rows, each in room of k->all, and keeps none in the
 * ring. */
static inline int window_ok(const cli_engine_cursor *k) {
    if (k->whole)
        return k->at_end && k->total == k->stepped && k->total <= k->all_room && k->held == 0;
    return k->held >= 0 && k->held <= WINDOW_ROWS && k->held <= k->stepped &&
           (!k->at_end || k->total == k->stepped) && (k->total < 0 || k->stepped <= k->total);
}

/* Frees the texts and values of the first n held rows. */
static void free_rows(held_row *rows, int64_t n) {
    for (int64_t i = 0; i < n; i++) {
        cli_mem_free(rows[i].text);
        cli_mem_free(rows[i].values);
    }
}

/* Frees a cursor and whatever of it is made (it may be half made). */
static void free_cursor(cli_engine_cursor *k) {
    sqlite3_finalize(k->st);
    free_rows(k->ring, WINDOW_ROWS);
    if (k->all) free_rows(k->all, k->all_room);
    cli_mem_free(k->all);
    cli_mem_free(k);
}

static int32_t hold_all(cli_engine_cursor *k, cli_diag *d);

/* A cursor runs a statement of its own, made from the text of s, so that
 * it outlives s and s stays free to run. */
int32_t sq_cursor_open(cli_engine_stmt *s, int32_t n, const char *const *values,
                       cli_engine_cursor **out, cli_diag *d) {
    assert(n == sqlite3_bind_parameter_count(s->st) && (n == 0 || values));
    sqlite3 *db = sqlite3_db_handle(s->st);
    cli_engine_cursor *k = (cli_engine_cursor *)cli_mem_zalloc(sizeof *k);
    if (!k) return cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory opening a cursor");
    int rc = sqlite3_prepare_v2(db, sqlite3_sql(s->st), -1, &k->st, NULL);
    if (rc != SQLITE_OK || !k->st) {
        int32_t code = rc != SQLITE_OK
                           ? sq_fail_db(d, db, rc)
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
            int32_t code = sq_fail_db(d, db, rc);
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
    assert(window_ok(k));
    k->conn->open_cursors++;
    *out = k;
    return 0;
}

void sq_cursor_close(cli_engine_cursor *k) {
    assert(k->conn->open_cursors > 0);
    k->conn->open_cursors--;
    free_cursor(k);
}

/* The ring's slot for row (>= 1) of the run. */
static held_row *slot_of(cli_engine_cursor *k, int64_t row) {
    assert(row >= 1);
    return &k->ring[(row - 1) % WINDOW_ROWS];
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
    assert(!k->whole && !k->at_end && !k->conn->stepping);
    k->conn->stepping = 1;
    int rc = sqlite3_step(k->st);
    k->conn->stepping = 0;
    if (rc == SQLITE_DONE) {
        k->at_end = 1;
        k->total = k->stepped;
        return 0;
    }
    if (rc != SQLITE_ROW) {
        int32_t code = sq_fail_db(d, sqlite3_db_handle(k->st), rc);
        rerun(k);
        return code;
    }
    k->stepped++;
    if (!hold) {
        k->held = 0;
        return 1;
    }
    int32_t code = sq_hold_row(k, slot_of(k, k->stepped), d);
    if (code != 0) {
        k->held = 0;
        return code;
    }
    if (k->held < WINDOW_ROWS) k->held++;
    assert(window_ok(k));
    return 1;
}

/* Brings row t (>= 1) into the ring: 0, 100 past the end, or an error. */
static int32_t load_row(cli_engine_cursor *k, int64_t t, cli_diag *d) {
    assert(t >= 1 && window_ok(k));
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
    assert(k->whole);
    size_t cols = k->ncols > 0 ? (size_t)k->ncols : 1;
    *n = 0;
    *stale = 0;
    for (;;) {
        k->conn->stepping = 1;
        int rc = sqlite3_step(k->st);
        k->conn->stepping = 0;
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) {
            *stale = sq_stale_snapshot(k->conn, rc);
            sqlite3_reset(k->st);
            return sq_fail_db(d, k->conn->db, rc);
        }
        int32_t code = room_for_row(k, *n, d);
        held_row *r = code == 0 ? &k->all[*n] : NULL;
        if (r && !r->values) {
            r->values = (cli_value *)cli_mem_zalloc(cols * sizeof(cli_value));
            if (!r->values)
                code = cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory holding a fetched row");
        }
        if (code == 0) code = sq_hold_row(k, r, d);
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
 * (sq_restart_stale_read).
 */
static int32_t hold_all(cli_engine_cursor *k, cli_diag *d) {
    cli_engine_conn *c = k->conn;
    k->whole = 1;
    for (int attempt = 0;; attempt++) {
        int32_t code = sq_exec_simple(c->db, "SAVEPOINT " OPEN_SAVEPOINT, d);
        if (code != 0) return code;
        int64_t n = 0;
        int stale = 0;
        code = step_all(k, &n, &stale, d);
        if (code == 0) code = sq_exec_simple(c->db, "RELEASE " OPEN_SAVEPOINT, d);
        if (code == 0) {
            k->total = k->stepped = n;
            k->at_end = 1;
            return 0;
        }
        /* Fails, and need not be done, when SQLite has rolled the whole
         * transaction back itself (an interrupted write). */
        sqlite3_exec(c->db, "ROLLBACK TO " OPEN_SAVEPOINT "; RELEASE " OPEN_SAVEPOINT, NULL,
                     NULL, NULL);
        if (attempt > 0 || !stale || !sq_begin_on_newest(c)) return code;
        cli_diag_clear(d);
    }
}

/* The row count: steps to the end (holding the last rows) unless a run
 * has reached it before. */
int32_t sq_cursor_count(cli_engine_cursor *k, int64_t *rows, cli_diag *d) {
    while (k->total < 0) {
        int32_t rc = step_one(k, 1, d);
        if (rc < 0) return rc;
    }
    assert(window_ok(k) && k->total >= 0);
    *rows = k->total;
    return 0;
}

int32_t sq_cursor_row(cli_engine_cursor *k, int64_t row, const cli_value **values,
                      int32_t *ncols, cli_diag *d) {
    if (k->whole) {
        assert(window_ok(k) && row >= 1);
        if (row > k->total) return 100;
        *values = k->all[row - 1].values;
        *ncols = k->ncols;
        return 0;
    }
    int32_t rc = load_row(k, row, d);
    if (rc != 0) return rc;
    /* The row asked for is in the ring. */
    assert(window_ok(k) && row <= k->stepped && row > k->stepped - k->held);
    *values = slot_of(k, row)->values;
    *ncols = k->ncols;
    return 0;
}
