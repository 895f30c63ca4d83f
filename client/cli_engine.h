/*
 * cli_engine.h - the table of operations behind which one database engine
 * sits.  The cli_ layer parses parameter texts, keeps contexts, statement
 * numbers and cursor names, and decides when a transaction begins and which
 * cursors a commit closes; an engine only talks to its database.  Adding an
 * engine means one new file that defines one cli_engine record, and a line
 * in cli_engines (engines.cpp).
 *
 * Values go both ways as text.  Every operation that can fail takes a
 * cli_diag and, on failure, fills it (cli_diag_set) and returns its code.
 */
#ifndef CLI_ENGINE_H
#define CLI_ENGINE_H

#include <signal.h>
#include <stddef.h>
#include <stdint.h>

#include "cli_diag.h"

typedef struct cli_engine_conn cli_engine_conn;     /* one open connection */
typedef struct cli_engine_stmt cli_engine_stmt;     /* one prepared statement */
typedef struct cli_engine_cursor cli_engine_cursor; /* one open cursor */

/* What an engine needs to open a connection.  Texts are NUL-terminated;
 * absent ones are NULL.  The password never goes into any message. */
typedef struct cli_open_args {
    const char *database; /* SQLite: a file or ":memory:"; others: their form */
    const char *user;
    const char *password;
    /* The context's interrupt request (cli_interrupt), non-zero while one
     * is pending; it outlives the connection.  An engine that checks it
     * while a statement runs reads it only inside execute and the cursor
     * operations, as a lock-free atomic (signal handlers and other threads
     * write it). */
    const volatile sig_atomic_t *interrupt;
} cli_open_args;

/* One described result column or input parameter. */
typedef struct cli_column_info {
    const char *name;   /* valid until the statement is finalized; "" none */
    int16_t sqltype;    /* CLI_SQLTYPE_... */
    int16_t text_size;  /* characters any value can need, 1..CLI_MAX_TEXT_SIZE */
} cli_column_info;

/* One value of a fetched row; text valid until the next fetch or close. */
typedef struct cli_value {
    const char *text; /* NUL-terminated; "" for NULL */
    size_t length;    /* bytes of text before its NUL */
    int is_null;
    size_t full_length; /* 0: text is the whole value; else the engine had to
                           cut it and this is the whole value's length */
} cli_value;

/* What closing() announces. */
#define CLI_CLOSING_TRANSACTION 1
#define CLI_CLOSING_CONNECTION 2

typedef struct cli_engine {
    const char *name; /* as written in ENG=, lower case */

    /* Opens a connection; no transaction is open afterwards. */
    int32_t (*open)(const cli_open_args *args, cli_engine_conn **out, cli_diag *d);
    /* Rolls back what is uncommitted and closes.  Cursors and statements of
     * the connection are closed and finalized before. */
    void (*close)(cli_engine_conn *c);
    /* Told right before the cli_ layer closes every cursor of the
     * connection for a commit or rollback (CLI_CLOSING_TRANSACTION), or
     * closes its cursors and finalizes its statements for close
     * (CLI_CLOSING_CONNECTION): the server closes them by itself, so
     * cursor_close and finalize need not tell it, until the commit,
     * rollback or close that follows.  NULL: nothing to do. */
    void (*closing)(cli_engine_conn *c, int32_t scope);
    /* Creates (when missing) and checks a database; NULL: the engine cannot
     * start databases. */
    int32_t (*start_database)(const char *database, cli_diag *d);

    /* Opens a transaction unless one is open. */
    int32_t (*begin)(cli_engine_conn *c, cli_diag *d);
    /* End the open transaction; nothing open is success.  Every cursor of
     * the connection is closed before. */
    int32_t (*commit)(cli_engine_conn *c, cli_diag *d);
    int32_t (*rollback)(cli_engine_conn *c, cli_diag *d);

    /* Prepares exactly one statement. */
    int32_t (*prepare)(cli_engine_conn *c, const char *text, cli_engine_stmt **out,
                       cli_diag *d);
    void (*finalize)(cli_engine_stmt *s);
    /* Number of result columns (what = 1) or input parameters (what = 2).
     * -1 result columns: the statement returns rows, but the engine learns
     * which only when a cursor runs it (the count is known after the first
     * cursor_open). */
    int32_t (*count)(cli_engine_stmt *s, int32_t what);
    /* Entry i (0-based, below count) of what. */
    void (*describe)(cli_engine_stmt *s, int32_t what, int32_t i, cli_column_info *out);
    /* Runs a prepared statement to its end with n input values (NULL entry:
     * SQL NULL); *rows gets the rows it changed. */
    int32_t (*execute)(cli_engine_stmt *s, int32_t n, const char *const *values,
                       int64_t *rows, cli_diag *d);
    /* Runs a text of one or more statements at once, without inputs. */
    int32_t (*execute_text)(cli_engine_conn *c, const char *text, int64_t *rows,
                            cli_diag *d);

    /* Opens a cursor over the statement's query with n input values (NULL
     * entry: SQL NULL), bound as execute binds them.  The values stay as
     * they are until cursor_close (the cli_ layer keeps them with the
     * cursor), so a cursor that runs its query again reads them again;
     * every row it gives is one of the result for these values.  The
     * cursor lives on its own: finalizing the statement afterwards does not
     * disturb it. */
    int32_t (*cursor_open)(cli_engine_stmt *s, int32_t n, const char *const *values,
                           cli_engine_cursor **out, cli_diag *d);
    /* Brings the cursor onto row `row` (>= 1) of its result and sets
     * *values to that row's ncols values: 0 with the row, 100 when the
     * result has fewer rows, else an error.  Where a move leads is the
     * cli_ layer's business (cursors.cpp); rows are asked for in any order. */
    int32_t (*cursor_row)(cli_engine_cursor *k, int64_t row, const cli_value **values,
                          int32_t *ncols, cli_diag *d);
    /* Sets *rows to the number of rows of the cursor's result. */
    int32_t (*cursor_count)(cli_engine_cursor *k, int64_t *rows, cli_diag *d);
    void (*cursor_close)(cli_engine_cursor *k);

    /* Text for one of this engine's codes, or NULL when the code is not its. */
    const char *(*code_text)(int32_t code);

    /* Stops the statement that runs on the connection at this moment (it
     * then fails), or does nothing when none runs.  Called from a signal
     * handler or another thread while the connection's thread is inside
     * one of the other operations (never close): only async-signal-safe
     * calls.  NULL: the engine cannot stop a running statement, and an
     * interrupt waits for the next operation. */
    void (*interrupt)(cli_engine_conn *c);

    /* The CLI_LEX_ flags (tarvclnt.h) by which the connection's database
     * reads quotes and comments.  NULL: the standard's rules alone. */
    uint32_t (*lexical_rules)(cli_engine_conn *c);
} cli_engine;

/* The engines built in, NULL-terminated; the first is the default. */
extern const cli_engine *const cli_engines[];

/* The engine of that name (letter case ignored), or NULL. */
const cli_engine *cli_find_engine(const char *name);

/* 1 when e has every operation that the cli_ layer calls without looking
 * (all but closing, start_database, interrupt and lexical_rules, which may
 * be NULL); for asserts. */
int cli_engine_complete(const cli_engine *e);

#endif
