/*
 * cli_internal.h - the records of the cli_ layer and the helpers that the
 * files of client/ share.
 *
 * Ownership: a context owns its connections, its statement table and its
 * last error; a connection owns its statements and cursors; a statement and
 * a cursor own their engine handles.  A cursor refers to the statement it
 * was declared over without owning it (stmt NULL once that is freed).
 * Connections, statements and cursors are kept in the ground part's
 * intrusive lists (base/list.h): each record starts with its link.
 */
#ifndef CLI_INTERNAL_H
#define CLI_INTERNAL_H

#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "../base/list.h"
#include "../base/names.h"
#include "cli_diag.h"
#include "cli_engine.h"
#include "tarvclnt.h"

typedef struct cli_context cli_context;
typedef struct cli_connection cli_connection;
typedef struct cli_statement cli_statement;
typedef struct cli_cursor cli_cursor;

/* An input parameter as describe puts it into an SQLVAR. */
typedef struct cli_input_entry {
    int16_t sqltype;
    int16_t sqllen;
    SQLNAME sqlname;
} cli_input_entry;

struct cli_statement {
    hli_link link; /* in the connection's statements */
    cli_connection *conn;
    uint16_t number;
    cli_engine_stmt *handle;
    /* Its input_count parameters as the engine first described them (an
     * engine's description of a statement's parameters stays what it was
     * at prepare), so that the describe of every EXECUTE copies them;
     * NULL until a describe asks for them, or when memory ran out then. */
    cli_input_entry *inputs;
    int32_t input_count;
};

struct cli_cursor {
    hli_link link; /* in the connection's cursors */
    cli_connection *conn;
    char *name;
    cli_statement *stmt;       /* declared over; NULL when freed since */
    cli_engine_cursor *handle; /* non-NULL exactly while open */
    int64_t pos;               /* 0 before the first row, k on row k, -1 after the last */
    int closed_by_transaction; /* 1: COMMIT/ROLLBACK closed it, no CLOSE yet */
    /* The input values of the open (cli_input_take), which the engine
     * cursor reads until it is closed; NULL while closed, and for a
     * statement without parameters. */
    const char **inputs;
};

struct cli_connection {
    hli_link link; /* in the context's connections */
    cli_context *ctx;
    char *name; /* "" for a connection made without CON */
    const cli_engine *engine;
    cli_engine_conn *handle;
    hli_list statements; /* of cli_statement */
    hli_list cursors;    /* of cli_cursor */
    cli_cursor *last_cursor; /* found by the last lookup by name; NULL when none */
};

static_assert(offsetof(cli_statement, link) == 0 && offsetof(cli_cursor, link) == 0 &&
                  offsetof(cli_connection, link) == 0,
              "a listed record starts with its link");

#define CLI_CONTEXT_MAGIC 0x54415256u /* "TARV" */
#define CLI_SQLCAID "TVXCTX1"         /* 7 characters and a NUL */

struct cli_context {
    uint32_t magic;
    SQLCA *ca; /* the SQLCA this context belongs to */
    hli_list connections; /* of cli_connection, oldest first */
    cli_connection *current; /* NULL: none */
    cli_statement **numbers; /* index = statement number; [0] unused */
    uint32_t numbers_cap;    /* slots in numbers */
    uint32_t lowest_free;    /* no free number below this one */
    int32_t last_code;       /* the last non-zero report, 0 none */
    char *last_text;         /* its full message, cli_mem; NULL none */
    volatile sig_atomic_t interrupt; /* 1: a cli_interrupt request is pending */
};

/* ---- context.cpp ---- */

/* The context of ca (sqlerrp, checked against its back pointer) or NULL.
 * Every operation starts here, so it and the entry checks below are
 * inline; only their reports are calls. */
static inline cli_context *cli_context_of(SQLCA *ca) {
    if (!ca) return NULL;
    if (memcmp(ca->sqlcaid, CLI_SQLCAID, sizeof CLI_SQLCAID) != 0) return NULL;
    cli_context *ctx;
    memcpy(&ctx, ca->sqlerrp, sizeof ctx);
    if (!ctx || ctx->ca != ca || ctx->magic != CLI_CONTEXT_MAGIC) return NULL;
    return ctx;
}

/* ---- errors.cpp ---- */

/* Reports d into ca (sqlcode, sqlerrml, sqlerrmc) and, for a non-zero code
 * other than 100, keeps the full text as ctx's last error (ctx may be NULL).
 * Clears d.  Returns the code. */
int32_t cli_finish(cli_context *ctx, SQLCA *ca, cli_diag *d);
/* Reports plain success. */
void cli_ok(SQLCA *ca);
/* Reports a code with the library's own text. */
int32_t cli_fail(cli_context *ctx, SQLCA *ca, int32_t code);
/* Reports code with a printf-formatted full message; returns code. */
int32_t cli_report(cli_context *ctx, SQLCA *ca, int32_t code, const char *format, ...)
    CLI_PRINTF_LIKE(4, 5);
/* Looks up the context of ca; without one reports CLI_E_NOT_STARTED. */
static inline cli_context *cli_enter(SQLCA *ca) {
    if (!ca) return NULL; /* nowhere to report */
    cli_context *ctx = cli_context_of(ca);
    if (!ctx) cli_fail(NULL, ca, CLI_E_NOT_STARTED);
    return ctx;
}
/* cli_enter, and then, when args_ok is 0 (an argument the operation needs
 * is NULL), reports CLI_E_BAD_ARGUMENT and gives NULL as well. */
static inline cli_context *cli_enter_args(SQLCA *ca, int args_ok) {
    cli_context *ctx = cli_enter(ca);
    if (ctx && !args_ok) {
        cli_fail(ctx, ca, CLI_E_BAD_ARGUMENT);
        return NULL;
    }
    return ctx;
}
/* The current connection of ctx; without one reports CLI_E_NOT_CONNECTED
 * and gives NULL. */
static inline cli_connection *cli_current(cli_context *ctx, SQLCA *ca) {
    if (!ctx->current) cli_fail(ctx, ca, CLI_E_NOT_CONNECTED);
    return ctx->current;
}

/* ---- interrupt.cpp ---- */

/* The request flag is written from signal handlers and other threads, so
 * it is read and written as a lock-free atomic (which a handler may use);
 * its order against other memory does not matter. */
static inline int cli_interrupt_pending(const cli_context *ctx) {
    return __atomic_load_n(&ctx->interrupt, __ATOMIC_RELAXED) != 0;
}
static inline void cli_interrupt_set(cli_context *ctx, int on) {
    __atomic_store_n(&ctx->interrupt, (sig_atomic_t)on, __ATOMIC_RELAXED);
}

/* At the start of an operation that does database work: with a request
 * pending, reports CLI_E_INTERRUPTED (which ends the request) and gives 1;
 * the operation then does nothing.  Else 0. */
static inline int cli_interrupt_refuse(cli_context *ctx, SQLCA *ca) {
    if (!cli_interrupt_pending(ctx)) return 0;
    cli_fail(ctx, ca, CLI_E_INTERRUPTED); /* the failure ends the request */
    return 1;
}

/* ---- connections.cpp ---- */

/* Closes a connection's cursors, finalizes its statements, rolls back,
 * closes and frees it, and unlinks it from its context. */
void cli_connection_drop(cli_connection *conn);

/* ---- statements.cpp ---- */

/* The statement of that number, or NULL. */
cli_statement *cli_statement_find(cli_context *ctx, const uint16_t *number);
/* The same for an operation: without one (or without a number) reports
 * CLI_E_NO_STATEMENT (CLI_E_BAD_ARGUMENT) into ca and gives NULL. */
cli_statement *cli_statement_get(cli_context *ctx, SQLCA *ca, const uint16_t *number);
/* Finalizes and frees a statement; cursors over it lose their link. */
void cli_statement_free(cli_statement *s);

/* ---- inputs.cpp ---- */

/* Reads the values of a statement's n parameters from input into
 * values[0..n-1], NULL for SQL NULL: 0, or CLI_E_BAD_INPUT in d when the
 * input has fewer entries or an entry is not text (461 or 460).  The
 * texts stay the caller's. */
int32_t cli_input_read(const SQLDA *input, int32_t n, const char **values, cli_diag *d);
/* The same, read into a copy of their own: *out gets n values in one
 * cli_mem block (cli_mem_free frees it), NULL when n is 0; CLI_E_NO_MEMORY
 * when memory runs out. */
int32_t cli_input_take(const SQLDA *input, int32_t n, const char ***out, cli_diag *d);

/* ---- cursors.cpp ---- */

/* Closes every open cursor of conn; marks them closed by the transaction
 * when by_transaction. */
void cli_close_all_cursors(cli_connection *conn, int by_transaction);
/* Closes (when open) and frees a cursor record. */
void cli_cursor_free(cli_cursor *k);

/* ---- params.cpp ---- */

enum {
    CLI_KEY_UID,
    CLI_KEY_PWD,
    CLI_KEY_ENG,
    CLI_KEY_DBF,
    CLI_KEY_DBN,
    CLI_KEY_CON,
    CLI_KEY_COUNT
};

/* A parsed keyword text: value[k] is NULL when key k is absent. */
typedef struct cli_params {
    char *value[CLI_KEY_COUNT]; /* cli_mem */
} cli_params;

/* Parses a keyword text into p (zeroed first).  On failure fills d, frees
 * what it took and returns the code. */
int32_t cli_params_parse(const char *text, cli_params *p, cli_diag *d);
void cli_params_free(cli_params *p);
/* 1 when text starts (after blanks) with a word of letters and "=": the
 * keyword form, whose keys cli_params_parse then checks. */
int cli_params_look_like_keywords(const char *text);

/* ---- databases.cpp: the process-wide names of started databases ---- */

/* Registers name for engine/database; 0, or CLI_E_DBN_TAKEN / no memory. */
int32_t cli_dbn_register(const char *name, const cli_engine *engine, const char *database,
                         cli_diag *d);
/* Removes name; 0 or CLI_E_UNKNOWN_DBN. */
int32_t cli_dbn_unregister(const char *name, cli_diag *d);
/* Copies the database of name into *database (cli_mem) and its engine into
 * *engine; 0, CLI_E_UNKNOWN_DBN or no memory. */
int32_t cli_dbn_lookup(const char *name, const cli_engine **engine, char **database,
                       cli_diag *d);
/* 1 when name is registered. */
int cli_dbn_exists(const char *name);
/* Removes every name (a test's fresh start, tarvclnt_testing.h). */
void cli_dbn_forget_all(void);

#endif
