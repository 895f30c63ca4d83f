/*
 * engine_odbc_diag.cpp - the ODBC engine's failures: diagnostic records
 * into one code of the library per kind of failure and one message, the
 * connection's lost and rolled-back states.  The texts are the driver's
 * as they stand: no password is searched for or blotted out in them (the
 * engine puts it into nothing a message is made of).
 *
 * The code comes from the first record's SQLSTATE; MySQL and MariaDB put
 * the kind of many failures only into their native code (a deadlock is
 * 40001 but a lock wait timeout is HY000 1205) and give some a misleading
 * state (an ambiguous column name is 23000, the class of constraints),
 * SQLite's driver answers HY000 for everything with SQLite's own code, so
 * for those dialects the native code is read first.
 */
#include <stdio.h>
#include <string.h>

#include "../base/text.h"
#include "cli_alloc.h"
#include "engine_odbc.h"
#include "tarvclnt.h"

/* One line of the SQLSTATE table: a full state, or a class ("23") that
 * matches every state starting with it.  Full states come first. */
typedef struct state_map {
    const char *state;
    int32_t code;
} state_map;

static const state_map state_table[] = {
    {"IM002", CLI_E_ODBC_NO_DRIVER},   {"IM003", CLI_E_ODBC_NO_DRIVER},
    {"IM001", CLI_E_ODBC_UNSUPPORTED}, {"08S01", CLI_E_ODBC_LOST},
    {"08003", CLI_E_ODBC_LOST},        {"08007", CLI_E_ODBC_LOST},
    {"42S02", CLI_E_ODBC_NO_OBJECT},   {"42S22", CLI_E_ODBC_NO_OBJECT},
    {"42P01", CLI_E_ODBC_NO_OBJECT},   {"42703", CLI_E_ODBC_NO_OBJECT},
    {"42883", CLI_E_ODBC_NO_OBJECT},   {"42S12", CLI_E_ODBC_NO_OBJECT},
    {"40001", CLI_E_ODBC_DEADLOCK},    {"40P01", CLI_E_ODBC_DEADLOCK},
    {"55P03", CLI_E_ODBC_LOCK_TIMEOUT}, {"HYC00", CLI_E_ODBC_UNSUPPORTED},
    {"HYT00", CLI_E_ODBC_TIMEOUT},     {"HYT01", CLI_E_ODBC_TIMEOUT},
    {"HY008", CLI_E_ODBC_CANCELED},    {"57014", CLI_E_ODBC_CANCELED},
    {"08", CLI_E_ODBC_CONNECT},        {"28", CLI_E_ODBC_AUTH},
    {"42", CLI_E_ODBC_SYNTAX},         {"37", CLI_E_ODBC_SYNTAX},
    {"23", CLI_E_ODBC_CONSTRAINT},     {"22", CLI_E_ODBC_DATA},
    {"40", CLI_E_ODBC_ROLLBACK},       {"25", CLI_E_ODBC_TRANSACTION},
    {"0A", CLI_E_ODBC_UNSUPPORTED},
};

/* MySQL's and MariaDB's own codes that tell more than their SQLSTATE. */
static int32_t mysql_code(SQLINTEGER native) {
    switch (native) {
    case 1213: return CLI_E_ODBC_DEADLOCK;     /* deadlock; Galera: certification failure */
    case 1205: return CLI_E_ODBC_LOCK_TIMEOUT; /* lock wait timeout */
    case 2006:                                 /* server has gone away */
    case 2013:                                 /* lost connection during query */
    case 2055: return CLI_E_ODBC_LOST;         /* lost connection */
    case 1045:
    case 1698: return CLI_E_ODBC_AUTH;         /* access denied */
    case 1047: return CLI_E_ODBC_NOT_READY;    /* WSREP has not yet prepared node */
    case 1064: return CLI_E_ODBC_SYNTAX;
    case 1052: return CLI_E_ODBC_SYNTAX;       /* a column name is ambiguous (state 23000) */
    case 1146:
    case 1054:
    case 1305: return CLI_E_ODBC_NO_OBJECT;    /* no such table, column, function */
    case 1317: return CLI_E_ODBC_CANCELED;     /* query execution was interrupted (SQLCancel) */
    case 1969:                                 /* max_statement_time exceeded */
    case 3024: return CLI_E_ODBC_TIMEOUT;      /* MySQL's max_execution_time exceeded */
    default: return 0;
    }
}

/* SQLite's primary result codes, as its ODBC driver reports them. */
static int32_t sqlite_code(SQLINTEGER native) {
    switch (native) {
    case 19: return CLI_E_ODBC_CONSTRAINT; /* SQLITE_CONSTRAINT */
    case 5:                                /* SQLITE_BUSY */
    case 6: return CLI_E_ODBC_LOCK_TIMEOUT; /* SQLITE_LOCKED */
    case 9: return CLI_E_ODBC_CANCELED;     /* SQLITE_INTERRUPT: SQLCancel */
    default: return 0;
    }
}

int32_t odbc_code_of(const char *state, SQLINTEGER native, odbc_dialect dialect) {
    int32_t code = 0;
    if (dialect == ODBC_DIALECT_MYSQL) code = mysql_code(native);
    if (dialect == ODBC_DIALECT_SQLITE) code = sqlite_code(native);
    if (code) return code;
    if (state && strlen(state) == 5) {
        for (size_t i = 0; i < sizeof state_table / sizeof state_table[0]; i++) {
            const char *s = state_table[i].state;
            if (strncmp(state, s, strlen(s)) == 0) return state_table[i].code;
        }
    }
    return CLI_E_ODBC_OTHER;
}

/* Cuts the blanks and line ends a driver leaves at the end of a text. */
static size_t trimmed_length(const char *s, size_t n) {
    while (n && (s[n - 1] == '\n' || s[n - 1] == '\r' || s[n - 1] == ' ')) n--;
    return n;
}

/* Fills d from the records of h: the code of the first (a lost
 * connection in any record wins), and the message. */
static int32_t collect(SQLSMALLINT type, SQLHANDLE h, odbc_dialect dialect, const char *what,
                       int at_connect, cli_diag *d) {
    hli_text m; /* the records' texts; dropped when memory runs out */
    hli_text_init(&m, cli_mem_heap(), 256, 0);
    char first_state[6] = "";
    SQLINTEGER first_native = 0;
    int32_t code = 0;
    for (SQLSMALLINT i = 1; h && i <= 16; i++) {
        SQLCHAR state[6] = {0};
        SQLINTEGER native = 0;
        SQLCHAR small[512];
        SQLSMALLINT len = 0;
        SQLRETURN rc = SQLGetDiagRec(type, h, i, state, &native, small, sizeof small, &len);
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
        const char *text = (const char *)small;
        char *big = NULL;
        if (len >= (SQLSMALLINT)sizeof small) {
            /* The driver's text did not fit: read it again whole. */
            big = (char *)cli_mem_alloc((size_t)len + 1);
            if (big && SQL_SUCCEEDED(SQLGetDiagRec(type, h, i, state, &native, (SQLCHAR *)big,
                                                   (SQLSMALLINT)(len + 1), &len)))
                text = big;
        }
        /* Warnings (class 01) before the failure tell nothing of its kind. */
        int warning = state[0] == '0' && state[1] == '1';
        if (code == 0 && (!warning || i == 1)) {
            memcpy(first_state, state, sizeof first_state);
            first_native = native;
            if (!warning) code = odbc_code_of((const char *)state, native, dialect);
        } else if (code != 0 && code != CLI_E_ODBC_LOST &&
                   odbc_code_of((const char *)state, native, dialect) == CLI_E_ODBC_LOST) {
            code = CLI_E_ODBC_LOST;
        }
        if (m.length) hli_text_append(&m, "\n", 1);
        hli_text_append(&m, text, trimmed_length(text, strlen(text)));
        cli_mem_free(big);
    }
    if (m.length == 0 && !m.failed) {
        code = at_connect ? CLI_E_ODBC_CONNECT : CLI_E_ODBC_OTHER;
        hli_text_release(&m);
        return cli_diag_set(d, code, "the ODBC driver failed %s without telling why", what);
    }
    if (code == 0) code = CLI_E_ODBC_OTHER; /* nothing but warnings */
    if (at_connect && code != CLI_E_ODBC_NO_DRIVER && code != CLI_E_ODBC_AUTH) {
        /* Before a connection stands, drivers tell a refused login only in
         * their text (PostgreSQL's driver answers 08001 for it), and
         * unixODBC a driver it cannot load only as a warning. */
        if (m.data && (strstr(m.data, "Access denied for user") ||
                       strstr(m.data, "authentication failed")))
            code = CLI_E_ODBC_AUTH;
        else if (m.data && strstr(m.data, "Can't open lib"))
            code = CLI_E_ODBC_NO_DRIVER;
        else
            code = CLI_E_ODBC_CONNECT;
    }
    if (dialect == ODBC_DIALECT_SQLITE && code == CLI_E_ODBC_OTHER && m.data) {
        if (strstr(m.data, "syntax error") || strstr(m.data, "incomplete input"))
            code = CLI_E_ODBC_SYNTAX;
        else if (strstr(m.data, "no such table") || strstr(m.data, "no such column"))
            code = CLI_E_ODBC_NO_OBJECT;
    }
    char line[64];
    if (first_native)
        snprintf(line, sizeof line, "\nSQLSTATE: %s, native code %ld", first_state,
                 (long)first_native);
    else
        snprintf(line, sizeof line, "\nSQLSTATE: %s", first_state);
    if (!hli_text_append(&m, line, strlen(line))) return cli_diag_set(d, code, "%s", "the ODBC driver failed (no memory for its message)");
    cli_diag_set(d, code, "%s", m.data);
    hli_text_release(&m);
    return code;
}

int32_t odbc_fail(cli_engine_conn *c, SQLSMALLINT type, SQLHANDLE h, const char *what,
                  cli_diag *d) {
    int32_t code = collect(type, h, c->dialect, what, 0, d);
    if (code == CLI_E_ODBC_LOST) c->lost = 1;
    odbc_note_failure(c, code);
    return code;
}

int32_t odbc_fail_connect(cli_engine_conn *, SQLSMALLINT type, SQLHANDLE h, cli_diag *d) {
    return collect(type, h, ODBC_DIALECT_OTHER, "to connect", 1, d);
}

int32_t odbc_lost(cli_diag *d) {
    return cli_diag_set(d, CLI_E_ODBC_LOST,
                        "the connection to the data source is lost; drop it and connect again");
}

/* The database ended the open transaction: it is rolled back here too
 * (the driver forgets it) and refused until the host's ROLLBACK, so that
 * nothing after it can be committed as though the work before had been
 * kept. */
static void transaction_gone(cli_engine_conn *c) {
    if (!c->in_transaction || c->lost) return;
    SQLEndTran(SQL_HANDLE_DBC, c->dbc, SQL_ROLLBACK);
    c->rolled_back = 1;
}

void odbc_note_failure(cli_engine_conn *c, int32_t code) {
    /* The database chose this transaction to fail (SQLSTATE class 40).
     * Some roll back all of it, some only the statement; rolling back
     * here makes it the same everywhere. */
    if (code == CLI_E_ODBC_DEADLOCK || code == CLI_E_ODBC_ROLLBACK) transaction_gone(c);
}

int32_t odbc_note_stopped(cli_engine_conn *c, int writes, cli_diag *d) {
    if (d->code != CLI_E_ODBC_CANCELED || c->dialect != ODBC_DIALECT_SQLITE || !writes ||
        !c->in_transaction)
        return d->code;
    /* SQLite's own rule: an interrupted write rolls back the whole
     * transaction.  Its driver does not notice: it would run what follows
     * outside any transaction, and its own ROLLBACK fails, so that it goes
     * on believing one open.  A BEGIN gives it the transaction it
     * believes in, for its ROLLBACK to end. */
    SQLHSTMT h = NULL;
    if (SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, c->dbc, &h))) {
        SQLExecDirect(h, (SQLCHAR *)"BEGIN", SQL_NTS);
        odbc_free_statement(h);
    }
    transaction_gone(c);
    char *driver = d->text;
    d->text = NULL;
    cli_diag_set(d, CLI_E_ODBC_CANCELED, "interrupted; SQLite rolled back the whole transaction%s%s",
                 driver ? "\n" : "", driver ? driver : "");
    cli_mem_free(driver);
    return d->code;
}

int32_t odbc_usable(cli_engine_conn *c, cli_diag *d) {
    if (c->lost) return odbc_lost(d);
    if (c->rolled_back)
        return cli_diag_set(d, CLI_E_ODBC_ROLLED_BACK,
                            "the database rolled the transaction back (a deadlock, a "
                            "certification failure or an interrupted write); ROLLBACK, then "
                            "run it again");
    return 0;
}
