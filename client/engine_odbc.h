/*
 * engine_odbc.h - the records of the ODBC engine and the helpers that its
 * files share.  The engine speaks to any data source through the driver
 * manager (unixODBC on Linux, odbc32 on Windows); what differs between
 * databases is learnt from the driver after connect (its DBMS name) and
 * kept in the connection as a dialect.
 *
 * Files: engine_odbc.cpp (the engine table and the code texts),
 * engine_odbc_connect.cpp (connection strings, connect, transactions),
 * engine_odbc_diag.cpp (diagnostics into codes and messages),
 * engine_odbc_text.cpp (statement texts: splitting and lexing),
 * engine_odbc_statements.cpp (prepare, describe, execute),
 * engine_odbc_cursors.cpp (cursors read in blocks),
 * engine_odbc_cancel.cpp (stopping a running statement).
 */
#ifndef ENGINE_ODBC_H
#define ENGINE_ODBC_H

#if defined(_WIN32)
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>
#include <stddef.h>
#include <stdint.h>

#include "cli_engine.h"
#include "cli_markers.h"

/* What the canceller knows of a connection (engine_odbc_cancel.cpp). */
typedef struct odbc_watch odbc_watch;

/* The lexical and behavioural family of the database behind a connection. */
typedef enum odbc_dialect {
    ODBC_DIALECT_OTHER,
    ODBC_DIALECT_MYSQL,      /* MariaDB, MySQL: backslash escapes, `names`, # comments */
    ODBC_DIALECT_POSTGRESQL, /* dollar quotes, nested comments, E'' strings */
    ODBC_DIALECT_SQLITE
} odbc_dialect;

struct cli_engine_conn {
    SQLHENV env;
    SQLHDBC dbc;
    SQLHSTMT scratch;     /* for texts run at once; NULL until needed */
    odbc_dialect dialect;
    int in_transaction;   /* begin() was called and no COMMIT/ROLLBACK since */
    int rolled_back;      /* the database ended the transaction itself: refused until ROLLBACK */
    int lost;             /* the connection is gone: every call fails */
    int describe_params;  /* the driver has SQLDescribeParam */
    SQLUINTEGER getdata;  /* SQL_GETDATA_EXTENSIONS: where SQLGetData may read */
    int open_cursors;
    odbc_watch *watch;    /* the statement it runs, for an interrupt to cancel */
    const volatile sig_atomic_t *interrupt; /* the context's request (cli_open_args) */
};

/* One described result column or parameter. */
typedef struct odbc_column {
    char *name;           /* into the statement's name block; "" none */
    SQLSMALLINT sql_type; /* the driver's SQL type; 0 not described */
    SQLULEN size;         /* column size (characters, digits) */
    SQLSMALLINT digits;
    int16_t sqltype;      /* CLI_SQLTYPE_... */
    int16_t text_size;    /* characters any value can need: what describe tells */
    int16_t width;        /* characters the driver's description makes of a value
                             (<= text_size): what a cursor binds; a longer value
                             is read again whole */
    SQLSMALLINT c_type;   /* how it is read: SQL_C_CHAR, SQL_C_BINARY or SQL_C_BIT */
} odbc_column;

struct cli_engine_stmt {
    cli_engine_conn *conn;
    SQLHSTMT h;
    cli_marked marked;    /* the text prepared, its markers written '?', the
                             parameters' names and which parameter each marker is */
    int32_t ncols, nparams, nmarkers;
    odbc_column *cols;    /* ncols result columns, then nmarkers markers (cli_mem) */
    char *names;          /* the column names (cli_mem) */
    SQLLEN *lengths;      /* nmarkers length/indicator slots for execute */
    int columns_unknown;  /* returns rows (RETURNING), but the driver tells its
                             columns only once it ran: ncols is 0 until a cursor
                             has run it */
    cli_engine_cursor *borrower; /* the open cursor that runs its query on h (the
                             query prepared once, at PREPARE); NULL when h is free */
};

/* ---- engine_odbc_diag.cpp ---- */

/* Fills d from the diagnostic records of handle h (of type type): the
 * library's code for the first record's SQLSTATE (and, for MySQL, its
 * native code), then the records' texts, one a line, and a line
 * "SQLSTATE: xxxxx", as the driver wrote them (the password is in nothing
 * the library adds, and no text is searched for it).  A lost
 * connection marks c lost.  `what` names the step when the driver gave no
 * record.  Returns the code. */
int32_t odbc_fail(cli_engine_conn *c, SQLSMALLINT type, SQLHANDLE h, const char *what,
                  cli_diag *d);
/* The same when there is no connection yet (the dialect unknown): the
 * code tells a refused login,
 * a missing driver or data source, or any other failure to connect. */
int32_t odbc_fail_connect(cli_engine_conn *c, SQLSMALLINT type, SQLHANDLE h, cli_diag *d);
/* The code for an SQLSTATE and native error in a dialect. */
int32_t odbc_code_of(const char *state, SQLINTEGER native, odbc_dialect dialect);
/* The failure every call of a lost connection answers. */
int32_t odbc_lost(cli_diag *d);
/* After a failure with code: when it means that the database rolled the
 * transaction back (a deadlock, a certification failure), the connection
 * remembers it. */
void odbc_note_failure(cli_engine_conn *c, int32_t code);
/* After a statement failed with d: when it may write (writes; a query
 * does not) and an interrupt stopped it on SQLite, whose rule rolls back
 * the whole transaction, the connection remembers it as rolled back, and
 * the message says so.  Returns the code. */
int32_t odbc_note_stopped(cli_engine_conn *c, int writes, cli_diag *d);
/* Before running anything: 0, or the failure of a lost connection or of a
 * transaction that the database rolled back. */
int32_t odbc_usable(cli_engine_conn *c, cli_diag *d);

/* ---- engine_odbc_text.cpp ---- */

/* One statement of a text: bytes [start, start + length), without the ';'
 * that ends it and without surrounding blanks. */
typedef struct odbc_piece {
    size_t start, length;
} odbc_piece;

/* Finds the next statement of text (length bytes) at or after *at
 * (blanks, comments and empty statements skipped, in the lexical rules of
 * dialect); 1 with *out and *at moved past it, 0 when only blanks and
 * comments are left. */
int odbc_next_statement(const char *text, size_t length, size_t *at, odbc_dialect dialect,
                        odbc_piece *out);

/* The CLI_LEX_ flags of a dialect: how its database reads quotes and
 * comments ([names] for SQLite and unknown databases), as the splitting
 * above and the functions below read them. */
uint32_t odbc_rules_of(odbc_dialect dialect);

/* The CLI_LEX_ flags of the connection's dialect (odbc_rules_of). */
uint32_t odbc_lexical_rules(cli_engine_conn *c);

/* 1 when the statement text starts with INSERT, UPDATE, DELETE, REPLACE
 * or MERGE: its result rows (RETURNING) are the rows it changed. */
int odbc_changes_rows(const char *text, odbc_dialect dialect);

/* 1 when running the statement again only reads again, so that a cursor
 * may run it anew: SELECT (without INTO), VALUES, TABLE, SHOW, DESCRIBE,
 * EXPLAIN without ANALYZE, and WITH without INSERT, UPDATE, DELETE, MERGE
 * or INTO among its words.  0 for anything else that returns rows (a
 * change with RETURNING, CALL, PRAGMA, ANALYZE): it may change data. */
int odbc_only_reads(const char *text, odbc_dialect dialect);

/* 1 when word (upper case) stands in text outside literals, quoted names,
 * comments and dollar quotes. */
int odbc_has_word(const char *text, odbc_dialect dialect, const char *word);

/* Writes blanks over the comments of text (line ends kept), for drivers
 * that count a '?' in a comment as a parameter (SQLite's). */
void odbc_blank_comments(char *text, odbc_dialect dialect);

/* ---- engine_odbc_connect.cpp ---- */

int32_t odbc_open(const cli_open_args *args, cli_engine_conn **out, cli_diag *d);
void odbc_close(cli_engine_conn *c);
int32_t odbc_begin(cli_engine_conn *c, cli_diag *d);
int32_t odbc_commit(cli_engine_conn *c, cli_diag *d);
int32_t odbc_rollback(cli_engine_conn *c, cli_diag *d);


/* ---- engine_odbc_statements.cpp ---- */

int32_t odbc_prepare(cli_engine_conn *c, const char *text, cli_engine_stmt **out, cli_diag *d);
void odbc_finalize(cli_engine_stmt *s);
/* Closes and frees a statement handle (NULL: nothing). */
void odbc_free_statement(SQLHSTMT h);
int32_t odbc_count(cli_engine_stmt *s, int32_t what);
void odbc_describe(cli_engine_stmt *s, int32_t what, int32_t i, cli_column_info *out);
/* Binds the n input values (NULL entry: NULL) to the statement's markers
 * on handle h, a parameter written twice to both of its markers, each a
 * text (SQL_C_CHAR) of the type described, a text parameter as long as
 * its value where that is longer than described.  The driver reads the
 * values and lengths[0 .. nmarkers - 1] at each SQLExecute of h: both
 * must stay put until h is run for the last time or unbound.  0, or the
 * driver's failure. */
int32_t odbc_bind_values(const cli_engine_stmt *s, SQLHSTMT h, int32_t n,
                         const char *const *values, SQLLEN *lengths, cli_diag *d);
int32_t odbc_execute(cli_engine_stmt *s, int32_t n, const char *const *values, int64_t *rows,
                     cli_diag *d);
int32_t odbc_execute_text(cli_engine_conn *c, const char *text, int64_t *rows, cli_diag *d);

/* Describes the result columns of the prepared statement h into cols
 * (ncols entries), their names into *names (cli_mem).  0, or a code. */
int32_t odbc_describe_columns(cli_engine_conn *c, SQLHSTMT h, int32_t ncols, odbc_column *cols,
                              char **names, cli_diag *d);
/* Gives a statement whose columns were unknown the ncols columns that its
 * run on h (a cursor's handle) has: described into the statement.  0, or
 * a code. */
int32_t odbc_learn_columns(cli_engine_stmt *s, SQLHSTMT h, int32_t ncols, cli_diag *d);

/* ---- engine_odbc_cursors.cpp ---- */

int32_t odbc_cursor_open(cli_engine_stmt *s, int32_t n, const char *const *values,
                         cli_engine_cursor **out, cli_diag *d);
int32_t odbc_cursor_row(cli_engine_cursor *k, int64_t row, const cli_value **values,
                        int32_t *ncols, cli_diag *d);
int32_t odbc_cursor_count(cli_engine_cursor *k, int64_t *rows, cli_diag *d);
void odbc_cursor_close(cli_engine_cursor *k);
/* The statement that lent cursor k its handle is freed: the handle is the
 * cursor's from now on, freed when it closes. */
void odbc_cursor_keep_handle(cli_engine_cursor *k);
/* Gives a handle a cursor ran on back to its statement as prepared: no
 * result open, no column or value bound, rows fetched one at a time. */
void odbc_reset_handle(SQLHSTMT h);

/* ---- engine_odbc_cancel.cpp ---- */

/* Watches connection c for interrupts (after connect): 0, or a code. */
int32_t odbc_watch_start(cli_engine_conn *c, cli_diag *d);
/* Ends the watch (before the connection's handles are freed). */
void odbc_watch_stop(cli_engine_conn *c);
/* Before a statement handle of c that has run is freed: no interrupt is
 * cancelling it any longer. */
void odbc_watch_settle(cli_engine_conn *c);
/* Around every call that runs a statement or fetches rows on handle h:
 * begin answers 1, and marks nothing, when an interrupt request is
 * pending (the call is not to be made: odbc_stopped gives its failure);
 * else the handle may be cancelled until end. */
int odbc_run_begin(cli_engine_conn *c, SQLHSTMT h);
void odbc_run_end(cli_engine_conn *c);
int32_t odbc_stopped(cli_diag *d);
/* The engine's interrupt operation: stops what c runs (async-signal-safe). */
void odbc_interrupt(cli_engine_conn *c);

/* ---- engine_odbc.cpp ---- */

const char *odbc_code_text(int32_t code);

#endif
