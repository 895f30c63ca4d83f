/*
 * sqlite_internal.h - what the files of the SQLite engine share: its
 * records, the window's size, and the operations that one file offers
 * the others.  The operations of the engine table (sq_open ... ) keep the
 * contracts of their slots in cli_engine.h.
 *
 *   engine_sqlite.cpp      the engine table; messages and code texts
 *   sqlite_open.cpp        files opened, connections, interrupts,
 *                          transactions and a stale snapshot begun again
 *   sqlite_statements.cpp  prepare, execute, texts of several statements
 *   sqlite_types.cpp       type codes and text sizes (describe)
 *   sqlite_values.cpp      a row's values copied out as text
 *   sqlite_cursors.cpp     cursors: the window of rows, or every row held
 */
#ifndef SQLITE_INTERNAL_H
#define SQLITE_INTERNAL_H

#include <signal.h>
#include <sqlite3.h>
#include <stddef.h>
#include <stdint.h>

#include "cli_diag.h"
#include "cli_engine.h"
#include "tarvclnt.h"

#define WINDOW_ROWS 16 /* rows a read-only cursor keeps, the most recent */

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

static inline int32_t sq_engine_code(int rc) { return CLI_E_ENGINE_BASE - (rc & 0xff); }

/* ---- engine_sqlite.cpp ---- */

/* The SQLSTATE that the engine's messages carry for SQLite's result code
 * rc (an extended code, or a primary one) with SQLite's message msg; and
 * the extended code of the failure rc that db reported last. */
const char *sq_sqlstate(int rc, const char *msg);
int sq_extended_code(sqlite3 *db, int rc);

/* Fills d with SQLite's message for rc on db (NULL: the code's text
 * alone) and its SQLSTATE line; a statement that failed starts at byte base of the caller's
 * text, for the message's POSITION.  Returns d's code. */
int32_t sq_fail_at(cli_diag *d, sqlite3 *db, int rc, size_t base);
int32_t sq_fail_db(cli_diag *d, sqlite3 *db, int rc);

/* ---- sqlite_open.cpp ---- */

int32_t sq_open(const cli_open_args *args, cli_engine_conn **out, cli_diag *d);
void sq_close(cli_engine_conn *c);
int32_t sq_start_database(const char *database, cli_diag *d);
int32_t sq_begin(cli_engine_conn *c, cli_diag *d);
int32_t sq_commit(cli_engine_conn *c, cli_diag *d);
int32_t sq_rollback(cli_engine_conn *c, cli_diag *d);
void sq_interrupt(cli_engine_conn *c);
/* Runs one statement without inputs or rows of interest: 0 or d's code. */
int32_t sq_exec_simple(sqlite3 *db, const char *sql, cli_diag *d);
/* 1 when rc is a stale read snapshot (SQLITE_BUSY_SNAPSHOT). */
int sq_stale_snapshot(cli_engine_conn *c, int rc);
/* Begins a transaction that has only read again on the newest data, when
 * no cursor is open: 1 when it was begun again. */
int sq_begin_on_newest(cli_engine_conn *c);
/* Both: 1 when rc was a stale snapshot and the transaction is begun again. */
int sq_restart_stale_read(cli_engine_conn *c, int rc);

/* ---- sqlite_statements.cpp ---- */

/* The authorizer that sq_open installs on every connection. */
int sq_note_compile(void *arg, int action, const char *, const char *, const char *,
                    const char *via);
int32_t sq_prepare(cli_engine_conn *c, const char *text, cli_engine_stmt **out, cli_diag *d);
void sq_finalize(cli_engine_stmt *s);
int32_t sq_count(cli_engine_stmt *s, int32_t what);
int32_t sq_execute(cli_engine_stmt *s, int32_t n, const char *const *values, int64_t *rows,
                   cli_diag *d);
int32_t sq_execute_text(cli_engine_conn *c, const char *text, int64_t *rows, cli_diag *d);

/* ---- sqlite_types.cpp ---- */

void sq_describe(cli_engine_stmt *s, int32_t what, int32_t i, cli_column_info *out);

/* ---- sqlite_values.cpp ---- */

/* Copies the current row of k's statement into r (whose values have room
 * for k->ncols) as text: 0, or CLI_E_NO_MEMORY in d. */
int32_t sq_hold_row(cli_engine_cursor *k, held_row *r, cli_diag *d);

/* ---- sqlite_cursors.cpp ---- */

int32_t sq_cursor_open(cli_engine_stmt *s, int32_t n, const char *const *values,
                       cli_engine_cursor **out, cli_diag *d);
int32_t sq_cursor_row(cli_engine_cursor *k, int64_t row, const cli_value **values,
                      int32_t *ncols, cli_diag *d);
int32_t sq_cursor_count(cli_engine_cursor *k, int64_t *rows, cli_diag *d);
void sq_cursor_close(cli_engine_cursor *k);

#endif
