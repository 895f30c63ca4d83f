/*
 * pg_internal.h - what the files of the PostgreSQL engine share: its
 * records, and the operations that one file offers the others.
 *
 *   engine_postgres.cpp  the engine table; connect and close; transactions
 *   pg_statements.cpp    prepared statements: prepare, describe, execute,
 *                        a text run at once
 *   pg_cursors.cpp       server-side scroll cursors, read in blocks
 *   pg_run.cpp           commands in one round trip (libpq's pipeline
 *                        mode), with BEGIN and a savepoint around them;
 *                        a copy the server begins, ended
 *   pg_types.cpp         type codes and text sizes from type oids
 *   pg_errors.cpp        codes from SQLSTATEs, full messages, code texts
 *   pg_uri.cpp           the passwords taken out of the URI
 */
#ifndef PG_INTERNAL_H
#define PG_INTERNAL_H

#include <libpq-fe.h>
#include <stddef.h>
#include <stdint.h>

#include "cli_diag.h"
#include "cli_engine.h"
#include "cli_lex.h"
#include "cli_markers.h"

#define PG_SAVEPOINT "tarv_stmt" /* the savepoint around a round trip's commands */
#define PG_SAVEPOINT_KEPT "tarv_kept" /* ... one that may stay: numbered after it */
#define PG_SAVEPOINT_RUNS "tarv_runs" /* ... the first of those left for the next one */
#define PG_MAX_LEFT 16           /* guards left on the server, one inside the other */
#define PG_MAX_PIPE 8            /* commands in one round trip */
#define PG_MAX_DEFERRED 6        /* CLOSEs and DEALLOCATEs waiting for a round trip */
#define SHORT_OPENS_FIRST 4      /* short results a query shows before OPEN runs it */

/* A CLOSE of a cursor or a DEALLOCATE of a statement that waits to travel
 * with the next round trip (pg_run.cpp): the number of its server name. */
typedef struct pg_deferred {
    /* CLOSE tarv_k<number>, CLOSE tarv_c<number> (a statement's own
     * cursor name), DEALLOCATE tarv_s<number>, DEALLOCATE tarv_d<number>
     * (a statement's prepared DECLARE) */
    enum { DEFER_CLOSE, DEFER_CLOSE_OWN, DEFER_DEALLOCATE, DEFER_DEALLOCATE_DECLARE } kind;
    uint32_t number;
} pg_deferred;

struct cli_engine_conn {
    PGconn *pg;
    PGcancel *cancel;     /* made at connect, for pg_interrupt; NULL: none */
    int want_begin;       /* begin() was called; BEGIN not yet sent */
    int char_bytes;       /* most bytes one character takes in the client encoding */
    uint32_t next_stmt;   /* for server names of statements */
    uint32_t next_cursor; /* and of cursors */
    int32_t closing;      /* CLI_CLOSING_...: what the server closes by itself
                             before the next commit, rollback or close; 0 none */
    int64_t checked_at;   /* pg_cursors.cpp: when a row served from a block last
                             looked whether the connection is still there (ns) */
    cli_engine_cursor *ahead; /* the cursor whose next block is on its way, or NULL */
    uint32_t next_kept;   /* for the names of guards that may stay (pg_run.cpp) */
    pg_deferred deferred[PG_MAX_DEFERRED]; /* oldest first */
    int ndeferred;
    int release_waits;    /* guards the last round trips left on the server, the
                             first named PG_SAVEPOINT_RUNS (pg_run.cpp); 0 none */
};

struct cli_engine_stmt {
    cli_engine_conn *conn;
    char name[24];     /* server-side prepared statement, tarv_s<number> */
    uint32_t number;
    cli_marked marked; /* its text as the server reads it, with $n markers,
                          the parameters' names and the map back */
    PGresult *desc;    /* describe of the prepared statement */
    cli_statement_kind kind; /* what it is, by its first words (cli_lex.h) */
    /* A query's cursors: the first one open takes the statement's own name
     * tarv_c<number>, declared through the prepared DECLARE tarv_d<number>
     * (made at its first OPEN), so that an OPEN again parses nothing. */
    int declare_ready;           /* tarv_d<number> is on the server */
    cli_engine_cursor *own;      /* the cursor that holds tarv_c<number>, or NULL */
    /* OPEN of a query that has shown short results runs the statement
     * itself and holds its rows (pg_cursors.cpp): `run_at_open` 1 once
     * `short_opens` declared OPENs in a row found the whole result in their
     * first block, `short_wanted` of them (SHORT_OPENS_FIRST, doubled
     * after each run at OPEN that had more rows than a block). */
    int run_at_open;
    int short_opens, short_wanted;
};

/* One command of a round trip. */
typedef struct pg_cmd {
    enum { CMD_SQL, CMD_PREPARE, CMD_DESCRIBE, CMD_EXECUTE } kind;
    const char *sql;        /* CMD_SQL, CMD_PREPARE */
    const char *stmt;       /* CMD_PREPARE, CMD_DESCRIBE, CMD_EXECUTE */
    int nparams;            /* CMD_EXECUTE, CMD_SQL: parameters */
    const char *const *values; /* their texts (NULL entry: NULL); NULL: all NULL */
    const Oid *types;       /* CMD_SQL with parameters: their types */
    int rows_unwanted;      /* its rows are read one at a time and dropped */
    int user_savepoint;     /* the user's SAVEPOINT, RELEASE or ROLLBACK TO: the
                               round trip's savepoint is not released after it */
    /* For the position of an error: the caller's statement text as sent
     * (NULL: the command has none), the characters of the command before
     * it, and the map back to the text as written (NULL: the same). */
    const char *pos_text;
    size_t pos_prefix;
    const cli_marked *pos_map;
    /* Rows kept, at most row_cap (0: all, as one result): read one at a
     * time and gathered into one result; past the cap the rest is read and
     * dropped (a cancel request through `stop`, unless NULL, ends a long
     * rest: pg_run.cpp), and the round trip fails and is undone
     * (`overflowed`). */
    int row_cap;
    PGcancel *stop;
    int release_later;      /* the guard stays; its RELEASE goes with the next round trip */
    PGresult *result;       /* out: the command's result, caller clears */
    int failed;             /* out: 1 when this command is the one that failed */
    int overflowed;         /* out: it had more rows than row_cap */
} pg_cmd;

/* The commands of one round trip: the caller's, and around them a BEGIN
 * that is wanted, the savepoint of a transaction (the guard) and the
 * deferred CLOSEs and DEALLOCATEs that travel with it.  The commands
 * point into the record: it stays put until collected. */
typedef struct pg_batch {
    pg_cmd all[PG_MAX_PIPE + PG_MAX_DEFERRED + 3];
    int total;
    int tail;              /* all[total .. total + tail): a later batch's
                              commands, sent in the same round trip */
    int first_user, nuser; /* the caller's commands: all[first_user ..] */
    int first_deferred, ndeferred; /* c->deferred[0 .. ndeferred) at all[first_deferred ..] */
    char deferred_sql[PG_MAX_DEFERRED][48];
    int send_begin, guard;
    int release;           /* the last command releases the guard */
    int release_later;     /* the guard stays after the round trip (pg_cmd) */
    int release_before;    /* it first releases the guards earlier round trips left */
    int stack_after;       /* with release_later: the guards left once it has run */
    int guard_at;          /* index of the guard's SAVEPOINT (without a guard:
                              of the first command after BEGIN); -1: the
                              guard or BEGIN came in the round trip before */
    int undo_whole;        /* no guard: the transaction began with the round
                              trip, and a failure rolls it back whole */
    char guard_name[32];
    char guard_sql[64], release_sql[64];
} pg_batch;

/* ---- pg_run.cpp ---- */

/* A CMD_SQL command of that text, without parameters. */
pg_cmd pg_sql_cmd(const char *sql);
/* A CMD_EXECUTE command of the prepared statement stmt with its nparams
 * values (NULL: every one NULL). */
pg_cmd pg_execute_cmd(const char *stmt, int nparams, const char *const *values);
/* 1 for a result that is no failure (rows, a command done, no query). */
int pg_result_ok(const PGresult *r);
/* Runs cmds[0..n) (n <= PG_MAX_PIPE - 3) in one round trip.  A wanted
 * BEGIN goes first; inside a transaction the commands are wrapped in a
 * savepoint, and when one fails the savepoint is rolled back so that the
 * transaction goes on without them.  The deferred CLOSEs and DEALLOCATEs
 * go first inside the guard; should one of them fail (its cursor or
 * statement is gone already), the round trip is undone and run again
 * without it, so that the caller's commands never fail for them.  Each
 * command's result is left in its `result` (NULL when it did not run); 0,
 * or the first failure in d (the results then all cleared, `failed` set
 * on the command that failed). */
int32_t pg_run_cmds(cli_engine_conn *c, pg_cmd *cmds, int n, cli_diag *d);
/* pg_run_cmds in two halves, for a round trip that is sent now and read
 * later (it takes nothing deferred along): the send (0, or its failure;
 * nothing is left to collect then) and the collection, which answers what
 * pg_run_cmds would.  Between the two nothing else may run on the
 * connection; cmds and b stay put. */
int32_t pg_run_send(cli_engine_conn *c, pg_cmd *cmds, int n, pg_batch *b, cli_diag *d);
int32_t pg_run_collect(cli_engine_conn *c, const pg_batch *b, pg_cmd *cmds, cli_diag *d);
/* Runs cmds[0..n) as pg_run_cmds does, and sends `then` along in the
 * same round trip, in a guard of its own, to be collected later with
 * pg_run_collect(c, tail, then, d): the answer is the one of cmds alone,
 * and when it is 0 and tail->total > 0 the tail is on its way (nothing
 * else may run on the connection before it is collected); else nothing
 * is (outside a transaction `then` is not sent).  then and tail stay put
 * until collected. */
int32_t pg_run_then(cli_engine_conn *c, pg_cmd *cmds, int n, pg_cmd *then, pg_batch *tail,
                    cli_diag *d);
/* Runs one plain command (no rows wanted) in its own round trip. */
int32_t pg_run_sql(cli_engine_conn *c, const char *sql, cli_diag *d);
/* Notes a CLOSE or a DEALLOCATE (pg_deferred) for the next round trip;
 * when PG_MAX_DEFERRED are waiting already, those go first in a round
 * trip of their own. */
void pg_defer(cli_engine_conn *c, int kind, uint32_t number);
/* Sends what is deferred now, in a round trip of its own when anything
 * is (failures are dropped: the cursor or statement is gone already). */
void pg_run_deferred(cli_engine_conn *c);
/* The RELEASE of a guard that the last round trip left, for a text sent
 * through the simple protocol: "RELEASE SAVEPOINT ...; " inside an open
 * transaction, else "" (the end of the transaction took the guard). */
const char *pg_take_release(cli_engine_conn *c);
/* Forgets the deferred CLOSEs: the transaction that held their cursors
 * has ended.  DEALLOCATEs stay: statements outlive transactions. */
void pg_forget_closes(cli_engine_conn *c);
/* The name of the savepoint that guards the commands of a round trip or a
 * text: PG_SAVEPOINT, released at their end; when a user's savepoint
 * command is among them (`kept`) the guard is not released, and gets a
 * name no other guard has, PG_SAVEPOINT_KEPT and a number. */
void pg_guard_name(cli_engine_conn *c, int kept, char *out, size_t n);
/* Undoes what ran since the guard `name` and releases it, when the
 * transaction is still open.  In a failed transaction a guard that is
 * gone leaves it failed, as the server left it; in one that has not
 * failed the guard must still be there. */
void pg_undo_guard(PGconn *pg, const char *name);
/* Ends a copy that the server has begun (st: PGRES_COPY_IN or _OUT): the
 * library takes no copy data, so a COPY FROM STDIN is failed and what a
 * COPY TO STDOUT sends is read and dropped (a cancel request stops it). */
void pg_end_copy(PGconn *pg, ExecStatusType st);
/* The failure of a statement that would copy to or from the client. */
int32_t pg_copy_refused(cli_diag *d, const char *what);
/* The failure of a COMMIT whose connection was lost before its answer. */
int32_t pg_commit_unknown(cli_diag *d);
/* Rows an INSERT, UPDATE, DELETE or MERGE changed (with RETURNING too),
 * from its tag; 0 for anything else. */
int64_t pg_changed_rows(const PGresult *r);
/* The failure for a call on a connection that is gone. */
int32_t pg_lost(cli_diag *d);

/* ---- pg_errors.cpp ---- */

/* Fills d from a failed result (or, without one, the connection's last
 * message): the server's primary text, its detail and hint, the SQLSTATE
 * and, when the server gave a position inside cmd's statement text, the
 * last line "POSITION: n", n the 1-based byte in the text as the caller
 * wrote it; each on a line of its own.  cmd may be NULL.  Returns the
 * code. */
int32_t pg_fail(cli_diag *d, PGconn *pg, const PGresult *res, const pg_cmd *cmd);
/* The n bytes of a libpq message without its trailing line ends, as a
 * new text (cli_mem; NULL when memory runs out). */
char *pg_trimmed(const char *msg);
/* Text for one of the engine's codes, or NULL. */
const char *pg_code_text(int32_t code);

/* ---- pg_types.cpp ---- */

/* Most bytes a character takes in the connection's client encoding. */
int pg_char_bytes(PGconn *pg);
/* Characters any value of the type can need as text (1 ..
 * CLI_MAX_TEXT_SIZE); character types in bytes of the client encoding. */
int32_t pg_text_size(int char_bytes, Oid type, int mod);
/* The CLI_SQLTYPE_ code of a type. */
int16_t pg_sqltype(Oid type);

/* ---- pg_statements.cpp ---- */

/* 1: a COPY to or from the client is refused before it is sent; 0 only
 * in tests (tarvclnt_testing.h), to show what ends a copy that the server
 * begins all the same. */
extern int pg_refuse_copies;

int32_t pg_prepare(cli_engine_conn *c, const char *text, cli_engine_stmt **out, cli_diag *d);
void pg_finalize(cli_engine_stmt *s);
int32_t pg_count(cli_engine_stmt *s, int32_t what);
void pg_describe(cli_engine_stmt *s, int32_t what, int32_t i, cli_column_info *out);
int32_t pg_execute(cli_engine_stmt *s, int32_t n, const char *const *values, int64_t *rows,
                   cli_diag *d);
int32_t pg_execute_text(cli_engine_conn *c, const char *text, int64_t *rows, cli_diag *d);
/* The rules the server reads a text by (its standard_conforming_strings). */
uint32_t pg_lexical_rules(cli_engine_conn *c);

/* ---- pg_cursors.cpp ---- */

int32_t pg_cursor_open(cli_engine_stmt *s, int32_t n, const char *const *values,
                       cli_engine_cursor **out, cli_diag *d);
/* Collects the block of rows on its way to a cursor of c, if one is:
 * every other use of the connection first calls this. */
void pg_settle(cli_engine_conn *c);
int32_t pg_cursor_row(cli_engine_cursor *k, int64_t row, const cli_value **values,
                      int32_t *ncols, cli_diag *d);
int32_t pg_cursor_count(cli_engine_cursor *k, int64_t *rows, cli_diag *d);
void pg_cursor_close(cli_engine_cursor *k);
/* The statement is going: its cursor that holds the statement's own name
 * keeps it, unbound from the statement. */
void pg_cursor_unown(cli_engine_stmt *s);

#endif
