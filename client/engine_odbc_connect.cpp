/*
 * engine_odbc_connect.cpp - ODBC connections and their transactions.
 *
 * The database text (DBF) is either a data source name, connected with
 * SQLConnect and the user and password as arguments of their own, or a
 * connection string (it holds '='), connected with SQLDriverConnect; one
 * pair of braces around the whole text is taken off.  To a connection
 * string the user and password are added as attributes of their own
 * (odbc_connstr.h); no user or password can add an attribute.  Messages
 * are the driver's, unchanged: the password is in nothing the library
 * writes into them, and no text of theirs is searched for it.
 *
 * MariaDB's and MySQL's drivers cut the blanks at the ends of a value,
 * braced or not, so a password with such blanks would log in as another
 * password or not at all: through a connection string it is refused, with
 * a message that names the way that takes it as it is, a data source
 * name (SQLConnect).  Before connecting when the string's DRIVER names
 * such a driver; else once the connect shows it (the database a MySQL
 * one, or MariaDB's refusal of the login).
 *
 * A driver's settings are the string's (or the data source name's): the
 * engine adds none.  PostgreSQL's driver, for one, sends a statement's
 * values apart from its text by default (its server-side statements);
 * UseServerSidePrepare=0 saves a turn a run but has the driver write the
 * values into the text as literals, which is for the user to choose.
 *
 * Transactions: autocommit is off, so the driver begins a transaction with
 * the first statement; begin() only notes it.  COMMIT and ROLLBACK go
 * through SQLEndTran; closing rolls back.  A transaction that the database
 * rolled back itself (class 40: a deadlock, a certification failure) is
 * refused until ROLLBACK (engine_odbc_diag.cpp).
 */
#include <string.h>

#include "../base/wipe.h"
#include "cli_alloc.h"
#include "engine_odbc.h"
#include "odbc_connstr.h"
#include "tarvclnt.h"

#define LOGIN_TIMEOUT_SECONDS 30

/* Frees what a connection holds (its handles already given back). */
static void free_conn(cli_engine_conn *c) { cli_mem_free(c); }

static int is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

/* 1 when a password starts or ends with a blank. */
static int blank_at_an_end(const char *password) {
    size_t n = password ? strlen(password) : 0;
    return n && (is_blank(password[0]) || is_blank(password[n - 1]));
}

/* 1 when a failure to connect is MariaDB's or MySQL's refusal of the
 * login (the driver's own words; the dialect is not known yet). */
static int refused_by_mysql(const cli_diag *d) {
    return d->text && strstr(d->text, "Access denied for user") != NULL;
}

static int32_t trimmed_password(cli_diag *d) {
    return cli_diag_set(d, CLI_E_ODBC_UNSUPPORTED,
                        "MariaDB's and MySQL's ODBC drivers cut the blanks at the ends of a "
                        "password in a connection string, so this password cannot log in "
                        "that way: connect through a data source name (a DBF without '='), "
                        "whose password SQLConnect takes as it is");
}

static void release_handles(cli_engine_conn *c, int connected) {
    odbc_free_statement(c->scratch);
    c->scratch = NULL;
    if (connected) SQLDisconnect(c->dbc);
    if (c->dbc) SQLFreeHandle(SQL_HANDLE_DBC, c->dbc);
    if (c->env) SQLFreeHandle(SQL_HANDLE_ENV, c->env);
    c->dbc = NULL;
    c->env = NULL;
}

/* The dialect, from the DBMS name the driver gives. */
static odbc_dialect dialect_of(SQLHDBC dbc) {
    char name[128] = "";
    SQLSMALLINT len = 0;
    if (!SQL_SUCCEEDED(SQLGetInfo(dbc, SQL_DBMS_NAME, name, sizeof name, &len))) return ODBC_DIALECT_OTHER;
    if (strstr(name, "MariaDB") || strstr(name, "MySQL")) return ODBC_DIALECT_MYSQL;
    if (strstr(name, "PostgreSQL")) return ODBC_DIALECT_POSTGRESQL;
    if (strstr(name, "SQLite")) return ODBC_DIALECT_SQLITE;
    return ODBC_DIALECT_OTHER;
}

/* The database text without one pair of braces around all of it. */
static int32_t unbraced(const char *database, char **out, cli_diag *d) {
    size_t n = strlen(database);
    const char *from = database;
    if (n >= 2 && database[0] == '{' && database[n - 1] == '}') {
        from++;
        n -= 2;
    }
    *out = cli_mem_strndup(from, n);
    return *out ? 0 : cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory connecting");
}

int32_t odbc_open(const cli_open_args *args, cli_engine_conn **out, cli_diag *d) {
    cli_engine_conn *c = (cli_engine_conn *)cli_mem_zalloc(sizeof *c);
    char *database = NULL, *string = NULL;
    if (!c) return cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory connecting");
    int32_t rc = unbraced(args->database ? args->database : "", &database, d);
    int dsn = rc == 0 && !strchr(database, '=');
    if (rc == 0 && !database[0])
        rc = cli_diag_set(d, CLI_E_NO_DATABASE,
                          "an ODBC database is a data source name or a connection string");
    if (rc == 0 && !dsn)
        rc = odbc_connection_string(database, args->user, args->password, &string, d);
    /* Only a password given beside the string is looked at: one the
     * string holds is the host's to write. */
    int trimmed = rc == 0 && !dsn && blank_at_an_end(args->password);
    if (trimmed && odbc_names_mysql_driver(database)) rc = trimmed_password(d);
    if (rc != 0) {
        hli_wipe_text(string);
        cli_mem_free(string);
        hli_wipe_text(database);
        cli_mem_free(database);
        free_conn(c);
        return rc;
    }
    SQLRETURN r = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &c->env);
    if (SQL_SUCCEEDED(r))
        r = SQLSetEnvAttr(c->env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
    if (SQL_SUCCEEDED(r)) r = SQLAllocHandle(SQL_HANDLE_DBC, c->env, &c->dbc);
    if (!SQL_SUCCEEDED(r)) {
        rc = cli_diag_set(d, CLI_E_ODBC_NO_DRIVER,
                          "the ODBC driver manager could not be started");
    } else {
        SQLSetConnectAttr(c->dbc, SQL_ATTR_LOGIN_TIMEOUT, (SQLPOINTER)LOGIN_TIMEOUT_SECONDS, 0);
        if (dsn) {
            const char *user = args->user ? args->user : "";
            const char *pw = args->password ? args->password : "";
            r = SQLConnect(c->dbc, (SQLCHAR *)database, SQL_NTS, (SQLCHAR *)user,
                           (SQLSMALLINT)(user[0] ? SQL_NTS : 0), (SQLCHAR *)pw,
                           (SQLSMALLINT)(pw[0] ? SQL_NTS : 0));
        } else {
            r = SQLDriverConnect(c->dbc, NULL, (SQLCHAR *)string, SQL_NTS, NULL, 0, NULL,
                                 SQL_DRIVER_NOPROMPT);
        }
        if (!SQL_SUCCEEDED(r)) {
            rc = odbc_fail_connect(c, SQL_HANDLE_DBC, c->dbc, d);
            if (trimmed && rc == CLI_E_ODBC_AUTH && refused_by_mysql(d))
                rc = trimmed_password(d);
        }
    }
    hli_wipe_text(string);
    cli_mem_free(string);
    hli_wipe_text(database);
    cli_mem_free(database);
    if (rc != 0) {
        release_handles(c, 0);
        free_conn(c);
        return rc;
    }
    c->dialect = dialect_of(c->dbc);
    if (trimmed && c->dialect == ODBC_DIALECT_MYSQL) {
        /* Logged in with the password cut: not the one given. */
        release_handles(c, 1);
        free_conn(c);
        return trimmed_password(d);
    }
    SQLUSMALLINT has = SQL_FALSE;
    if (SQL_SUCCEEDED(SQLGetFunctions(c->dbc, SQL_API_SQLDESCRIBEPARAM, &has)))
        c->describe_params = has == SQL_TRUE;
    if (!SQL_SUCCEEDED(SQLGetInfo(c->dbc, SQL_GETDATA_EXTENSIONS, &c->getdata, sizeof c->getdata,
                                  NULL)))
        c->getdata = 0;
    r = SQLSetConnectAttr(c->dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0);
    if (!SQL_SUCCEEDED(r)) {
        odbc_fail(c, SQL_HANDLE_DBC, c->dbc, "to turn autocommit off", d);
        cli_diag_set(d, CLI_E_ODBC_UNSUPPORTED,
                     "the data source cannot turn autocommit off, so it has no "
                     "transactions to commit or roll back");
        release_handles(c, 1);
        free_conn(c);
        return CLI_E_ODBC_UNSUPPORTED;
    }
    c->interrupt = args->interrupt;
    rc = odbc_watch_start(c, d);
    if (rc != 0) {
        release_handles(c, 1);
        free_conn(c);
        return rc;
    }
    *out = c;
    return 0;
}

void odbc_close(cli_engine_conn *c) {
    if (!c) return;
    odbc_watch_stop(c);
    if (!c->lost) SQLEndTran(SQL_HANDLE_DBC, c->dbc, SQL_ROLLBACK);
    release_handles(c, 1);
    free_conn(c);
}

int32_t odbc_begin(cli_engine_conn *c, cli_diag *d) {
    int32_t rc = odbc_usable(c, d);
    if (rc == 0) c->in_transaction = 1;
    return rc;
}

int32_t odbc_commit(cli_engine_conn *c, cli_diag *d) {
    if (c->lost) return odbc_lost(d);
    if (c->rolled_back) {
        c->rolled_back = 0;
        c->in_transaction = 0;
        return cli_diag_set(d, CLI_E_ODBC_ROLLED_BACK,
                            "the database had rolled the transaction back (a deadlock, a "
                            "certification failure or an interrupted write): nothing of it "
                            "was committed");
    }
    if (!c->in_transaction) return 0;
    c->in_transaction = 0;
    SQLRETURN r = SQLEndTran(SQL_HANDLE_DBC, c->dbc, SQL_COMMIT);
    if (SQL_SUCCEEDED(r)) return 0;
    int32_t rc = odbc_fail(c, SQL_HANDLE_DBC, c->dbc, "to commit", d);
    if (rc == CLI_E_ODBC_LOST) {
        cli_diag_set(d, rc,
                     "the connection was lost during COMMIT: whether the transaction was "
                     "committed is not known");
    } else {
        /* A COMMIT that failed has ended nothing on some drivers: what
         * is left is rolled back, as the failure says. */
        SQLEndTran(SQL_HANDLE_DBC, c->dbc, SQL_ROLLBACK);
    }
    return rc;
}

int32_t odbc_rollback(cli_engine_conn *c, cli_diag *d) {
    int was = c->in_transaction || c->rolled_back;
    c->in_transaction = 0;
    c->rolled_back = 0;
    if (c->lost) return odbc_lost(d);
    if (!was) return 0;
    SQLRETURN r = SQLEndTran(SQL_HANDLE_DBC, c->dbc, SQL_ROLLBACK);
    return SQL_SUCCEEDED(r) ? 0 : odbc_fail(c, SQL_HANDLE_DBC, c->dbc, "to roll back", d);
}
