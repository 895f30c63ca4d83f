/*
 * shell.h - the state of one tarvsh run and the operations that run
 * input: one command, a stream of lines, a library command, plain SQL.
 *
 * The shell is a host of the library: it keeps the variables, registers
 * the two callbacks, passes every command of the language to tarvexec,
 * runs lines of plain SQL itself through statements and cursors of its
 * own, and reports each non-zero result with its code, name and the
 * library's text on the error stream.  Ownership: the shell owns its
 * variables, the text of the last CLIP and what it knows of the
 * connections; it writes to out and err, which belong to the caller.
 */
#ifndef TARVSH_SHELL_H
#define TARVSH_SHELL_H

#include <stdint.h>
#include <stdio.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "output.h"
#include "vars.h"

/* One connection of the session as the shell knows it. */
struct tsh_conn {
    std::string name;     /* "" for one made without a name */
    std::string database; /* the database text it was made with ("" unknown) */
    bool dirty;           /* it may hold uncommitted work */
    /* The user's prepared statements by folded name, with their texts, and
     * the statement each declared cursor reads (folded names): an OPEN of
     * a change that returns rows is uncommitted work too. */
    std::map<std::string, std::string> statements;
    std::map<std::string, std::string> cursors;
    /* Transactions as the user sees them (txn.cpp). */
    bool in_transaction;  /* the user opened one (BEGIN, START TRANSACTION) */
    bool txn_failed;      /* the database rolled that one back: only ROLLBACK
                             or COMMIT is taken until it ends */
    std::set<std::string> open_cursors; /* the user's cursors opened and not
                                           closed (folded names) */
    int busy_applied;     /* the SQLite busy wait set on it, ms; -1 none yet */
};

struct tsh_shell {
    tsh_vars vars;
    FILE *out;            /* results: tables, \vars, echoed commands */
    FILE *std_out;        /* the caller's out, where \o without a file goes back */
    FILE *out_file;       /* the file of -o or \o, owned; NULL for std_out */
    bool quiet;           /* -q: no banner, no line saying what a statement did */
    FILE *err;            /* messages, timing, progress */
    bool stop_on_error;   /* -e: stop at the first negative result */
    bool echo_commands;   /* \echo commands: show each command before it runs */
    bool echo_fetch;      /* \echo fetch: show what FETCH INTO assigned */
    bool timing;          /* \timing on */
    bool interactive;     /* reading a terminal: failures do not count */
    bool progress;        /* err is a terminal: show progress of long work */
    bool quit;            /* \quit, or the run stopped */
    bool stop_scripts;    /* on a terminal: Ctrl-C stopped the scripts that run
                             (\i); the prompt comes back and clears it */
    int exit_status;      /* 0, 1 (-e stopped), 2 (usage error) */
    bool failed;          /* a command failed (not counted when interactive) */
    std::string where;    /* "script:line" of the running command, or empty */
    bool have_clip;       /* a CLIP has delivered text */
    std::string clip_text;
    uint64_t clip_count;  /* CLIP deliveries so far */
    int32_t last_code;    /* last non-zero result of a command, 0 for none */
    std::string last_text;
    tsh_print_options print; /* \pset, \x */
    std::string statement;   /* the SQL text the running command compiles,
                                for the position of its error ("": unknown) */
    std::vector<tsh_conn> conns; /* the session's connections, oldest first */
    int current;             /* index into conns, -1 for none */
    bool used_library;       /* some command reached the library */
    int include_depth;       /* \i nesting */
    std::string own_name;    /* the connection made for -d / DB, when have_own */
    bool have_own;
    bool commit_own;         /* one-shot commands: commit it at the end */
    std::string user;        /* -U, the user \c connects as */
};

/* Makes a shell writing to out and err, installs its variables for the
 * callbacks and its receiver for CLIP. */
void tsh_shell_init(tsh_shell *shell, FILE *out, FILE *err);
/* Removes what tsh_shell_init installed. */
void tsh_shell_finish(tsh_shell *shell);

/* Sends results to file (made anew) or, for "", back to the caller's
 * out (outfile.cpp).  0 when the file cannot be made (said on err; the
 * output stays where it was). */
int tsh_output_to(tsh_shell *shell, const std::string &file);

/* Prints "where: message" (or "tarvsh: message") on err. */
void tsh_message(tsh_shell *shell, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
/* A usage error of the shell's own: the message, exit status 2 unless
 * interactive, and with -e the run stops. */
void tsh_usage_error(tsh_shell *shell, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

/* A command failed: counted for the exit status unless interactive; under
 * -e the run stops with exit status 1. */
void tsh_failed(tsh_shell *shell);

/* The exit status of the run: a usage error's 2, else 1 when -e stopped
 * it or a command failed, else 0. */
int tsh_exit_status(const tsh_shell *shell);

/* Runs one complete command: a shell command, a command of the library
 * (one trailing ';' dropped) or plain SQL. */
void tsh_run_command(tsh_shell *shell, const std::string &command);

/* Reads lines from in until its end or until the run stops; name is used
 * in messages ("name:line").  A line of plain SQL goes on over the lines
 * that follow until the ';' that ends it (tsh_gather_line).  A Ctrl-C,
 * while a command runs or between two, stops the rest: the run, or on a
 * terminal every script that runs (stop_scripts). */
void tsh_run_stream(tsh_shell *shell, FILE *in, const std::string &name);

struct tsh_gather;
struct tsh_ready;
/* The one way lines reach commands, for scripts and the terminal alike:
 * feeds text to g line by line (a text may hold several lines, as a
 * command of several lines recalled from the history does; each keeps
 * its line end, a last one without any stays so) in the lexical rules of
 * the current connection as each line comes, and hands every command
 * that the lines complete to run, with context.  Stops once the shell
 * leaves or its scripts stop. */
void tsh_feed_lines(tsh_shell *shell, tsh_gather *g, const std::string &text, size_t line_no,
                    void (*run)(tsh_shell *shell, const tsh_ready &ready, void *context),
                    void *context);

/* Passes a command of the user's to tarvexec and reports the result.
 * Returns it. */
int32_t tsh_exec(tsh_shell *shell, const std::string &command);

/* Prints a non-zero result: code, name and text, and keeps it for \error.
 * A last line "POSITION: n" of the text is shown as the statement's line
 * with a caret under byte n, when the shell knows the statement. */
void tsh_report(tsh_shell *shell, int32_t code, const std::string &text);

/* Reports a failed call of the shell's own with the library's text; a
 * negative one counts as a failed command. */
void tsh_report_call(tsh_shell *shell, int32_t rc);

/* The library's text for the last result (tarvlasterror), whole. */
std::string tsh_last_error_text(void);

/* Runs a command of the shell's own making.  The variables set with
 * tsh_internal_set are read first by the GET callback and forgotten
 * afterwards, so that no name or value of the user changes what the
 * command says.  Returns the library's result; reports nothing. */
int32_t tsh_exec_internal(tsh_shell *shell, const std::string &command);
void tsh_internal_set(tsh_shell *shell, const std::string &name, const std::string &value,
                      bool is_null = false);
/* The same with the cursor name as :tarvsh.cursor. */
int32_t tsh_exec_internal(tsh_shell *shell, const std::string &command,
                          const std::string &cursor);
#define TSH_CURSOR_VAR "tarvsh.cursor"

/* The shell's own commands (backslash.cpp).  line starts with '\'. */
void tsh_backslash(tsh_shell *shell, const std::string &line);

/* \table CURSOR [N] and \export CURSOR FILE [options] (cursor_io.cpp). */
void tsh_table_command(tsh_shell *shell, const std::string &cursor, long limit);
void tsh_export_command(tsh_shell *shell, const std::vector<std::string> &args);

/* Prints the rest of an open cursor (at most limit rows, -1 all) in the
 * \pset format; the cursor stays on the last row printed.  label names
 * the work in the running time shown on a terminal while the first row
 * is awaited.  Returns the rows printed, or -1 after a failure
 * (reported). */
long tsh_print_cursor(tsh_shell *shell, const std::string &cursor, long limit,
                      const std::string &label);

/* Plain SQL (sql.cpp): runs the statements of text one by one, stopping
 * at the first that fails; a query's rows are printed, another
 * statement's effect is reported.  Returns the rows the last query
 * printed (0 for a statement that is no query), -1 after a failure. */
long tsh_run_sql(tsh_shell *shell, const std::string &text);

/* The statement text that a PREPARE or EXECUTE IMMEDIATE command
 * compiles, as the library will read it; "" for other commands or when
 * it cannot be told (sql.cpp). */
std::string tsh_statement_of(tsh_shell *shell, const std::string &command);

/* \import FILE TABLE [--header | --no-header] (import.cpp). */
void tsh_import_command(tsh_shell *shell, const std::vector<std::string> &args);

/* The catalogue (catalog.cpp): cmd is "d" (rest: empty, or a relation's
 * name as written), "dt", "dv", "di" or "l" (rest: empty, or a pattern of
 * the names to list, * any text and ? one character). */
void tsh_describe_command(tsh_shell *shell, const std::string &cmd, const std::string &rest);
/* \c DB: a new connection to DB, named after it, made current. */
void tsh_connect_command(tsh_shell *shell, const std::vector<std::string> &args);
void tsh_conninfo_command(tsh_shell *shell);

/* The text of \help alone (backslash.cpp). */
const char *tsh_shell_help_text(void);

/* Completion (complete.cpp): what Tab offers for word, the text before it
 * on the line being before: shell commands for a word that starts with a
 * backslash at the start of a line, else words of the language and of SQL
 * and, after the first word, the names of the current connection's
 * tables, views and columns (tsh_catalog_names). */
std::vector<std::string> tsh_completions(tsh_shell *shell, const std::string &before,
                                         const std::string &word);
/* The names of the current connection's tables, views and their columns;
 * none after a failure, which is not reported (catalog.cpp). */
std::vector<std::string> tsh_catalog_names(tsh_shell *shell);

/* Help (topics.cpp): \help TOPIC, a command of the language or a shell
 * command's lines of help_text; the short text for "help" typed alone
 * (tsh_is_help_word). */
void tsh_help_topic(tsh_shell *shell, const char *help_text, const std::string &topic);
void tsh_help_hint(tsh_shell *shell);

/* Connections (conns.cpp). */
/* Reads the session's connections again after a command; a connection
 * that was not there before takes `database`.  One that is gone while it
 * may have held uncommitted work gets a note on err. */
void tsh_conns_refresh(tsh_shell *shell, const std::string &database);
/* After a command of the user's that reached the library: what it did to
 * the connections and their uncommitted work. */
void tsh_conns_after_command(tsh_shell *shell, const std::string &command, int32_t rc);
/* After a failed command: a message of the client library that says the
 * transaction was rolled back leaves the current connection without
 * uncommitted work. */
void tsh_conns_after_failure(tsh_shell *shell, const std::string &message);
/* The current connection, or NULL. */
tsh_conn *tsh_conns_current(tsh_shell *shell);
/* "tarv> " with no connection, "tarv:NAME> " with one. */
std::string tsh_prompt(tsh_shell *shell);
/* How the current connection's database reads quotes and comments: the
 * CLI_LEX_ flags of client/tarvclnt.h (0, the standard's rules, without a
 * connection). */
uint32_t tsh_rules(tsh_shell *shell);
/* A connection name for a database text: its file's or database's name,
 * letters, digits and '_' only, at most 30 characters; "db" when none. */
std::string tsh_connection_name(const std::string &database);
/* The engine that a database text names: "sqlite", "postgresql" ... */
std::string tsh_database_engine(const std::string &database);
/* The database text as shown: engine, file or server, no password. */
std::string tsh_database_shown(const std::string &database);
/* Makes the named connection current; the library's result. */
int32_t tsh_switch_to(tsh_shell *shell, const std::string &name);

/* Transactions (txn.cpp). */
/* 1 unless the variable AUTOCOMMIT is off (off, false, no or 0). */
int tsh_autocommit(tsh_shell *shell);
/* Before a statement or command of the user's on the current connection:
 * applies BUSY_TIMEOUT to an SQLite connection, and takes work left
 * uncommitted with AUTOCOMMIT off as a transaction of the user's.
 * Returns 0 when the connection's transaction was rolled back by the
 * database and the command must not run (said, counted as failed);
 * data_command is 0 for commands that end a transaction or only read a
 * cursor. */
int tsh_txn_before(tsh_shell *shell, bool data_command);
/* After a statement or command of the user's: with autocommit on, no
 * transaction of the user's and no cursor of the user's open, the
 * current connection's transaction is committed (ok) or rolled back, so
 * that an idle session holds nothing. */
void tsh_txn_after(tsh_shell *shell, bool ok);
/* BEGIN [WORK | TRANSACTION] and START TRANSACTION as plain SQL: the
 * transaction the library begins becomes the user's, and nothing is sent
 * (modes are refused, SQLite's DEFERRED aside).  0 when text is no such
 * statement, 1 when it was run, -1 when it failed (reported). */
int tsh_txn_begin_statement(tsh_shell *shell, const std::string &text);
/* The command of the language that an SQL statement of the user's stands
 * for when it ends the transaction under another name: END [WORK |
 * TRANSACTION] on SQLite and PostgreSQL ("COMMIT"), ABORT [WORK |
 * TRANSACTION] on PostgreSQL ("ROLLBACK"); NULL for any other.  Run in
 * its place, so that the transaction ends for the shell as it does for
 * the database. */
const char *tsh_txn_end_statement(tsh_shell *shell, const std::string &text);
/* A user's COMMIT or ROLLBACK that worked: the transaction is over. */
void tsh_txn_ended(tsh_conn *c);
/* The SQLite result code of a busy wait that ran out (database is locked). */
int tsh_is_busy(int32_t rc);
/* The wait for another connection's lock around one command: while an
 * SQLite database answers busy the command is tried again until
 * BUSY_TIMEOUT has passed, and Ctrl-C ends the wait at once.  Not for
 * connecting (the client library waits there) nor CLIP. */
struct tsh_busy_wait {
    bool retry;
    double deadline;
};
void tsh_busy_begin(tsh_shell *shell, const std::string &command, tsh_busy_wait *wait);
/* 1 when the command that answered rc is to be tried again (after a
 * short pause). */
int tsh_busy_again(tsh_busy_wait *wait, int32_t rc);
/* The text for a busy result: another connection holds a lock.  A
 * connection being made waits the library's own time, whatever
 * BUSY_TIMEOUT says. */
std::string tsh_busy_text(tsh_shell *shell, bool connecting = false);

/* Leaving (leave.cpp): every connection is stopped (STOP USING DATABASE
 * ALL); uncommitted work is rolled back with a note on err, or, when ask
 * is given (a terminal), after asking: commit, roll back or stay.  ask
 * returns the answer to a question, "" at the end of input.  Returns 0
 * when the user chose to stay. */
int tsh_leave(tsh_shell *shell, std::string (*ask)(tsh_shell *, const std::string &));

#endif
