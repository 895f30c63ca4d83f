/*
 * engine_odbc_connect.cpp - ODBC connections and their transactions.
 *
 * The database text (DBF) is either a data source name, connected with
 * SQLConnect and the user and password as arguments of their own, or a
 * connection string (it holds '='), connected with SQLDriverConnect; one
 * pair of braces around the whole text is taken off.  To a connection
 * string the user and password are added as attributes of their own,
 * braced when they hold a ';' or '{' or blanks at an end; no user or
 * password can add an attribute.
 *
 * Transactions: autocommit is off, so the driver begins a transaction with
 * the first statement; begin() only notes it.  COMMIT and ROLLBACK go
 * through SQLEndTran; closing rolls back.  A transaction that the database
 * rolled back itself (class 40: a deadlock, a certification failure) is
 * refused until ROLLBACK (engine_odbc_diag.cpp).
 */
#include <string.h>

#include "cli_alloc.h"
#include "engine_odbc.h"
#include "tarvclnt.h"

#define LOGIN_TIMEOUT_SECONDS 30

static int is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

/* 1 when the n bytes at k spell key (letter case ignored). */
static int key_is(const char *k, size_t n, const char *key) {
    if (strlen(key) != n) return 0;
    for (size_t i = 0; i < n; i++) {
        char a = k[i], b = key[i];
        if (a >= 'a' && a <= 'z') a = (char)(a - 'a' + 'A');
        if (a != b) return 0;
    }
    return 1;
}

/* A user or password needs braces when a parser would otherwise end it
 * early or cut its blanks. */
static int needs_braces(const char *v) {
    size_t n = strlen(v);
    if (n && (is_blank(v[0]) || is_blank(v[n - 1]))) return 1;
    return strpbrk(v, ";{") != NULL;
}

/* Looks through the attributes of a connection string: whether it names a
 * user, a password or a file to save itself to, and a copy of the
 * password it holds (cli_mem; NULL when none or no memory). */
typedef struct string_keys {
    int user, password, savefile;
    char *password_value;
} string_keys;

static void read_keys(const char *s, string_keys *out) {
    memset(out, 0, sizeof *out);
    const char *p = s;
    while (*p) {
        while (*p == ';' || is_blank(*p)) p++;
        if (!*p) break;
        const char *key = p;
        while (*p && *p != '=' && *p != ';') p++;
        size_t kn = (size_t)(p - key);
        while (kn && is_blank(key[kn - 1])) kn--;
        const char *value = NULL;
        size_t vn = 0;
        if (*p == '=') {
            p++;
            while (is_blank(*p)) p++;
            if (*p == '{') {
                /* Braced: up to a '}' that is not doubled. */
                value = ++p;
                while (*p && !(*p == '}' && p[1] != '}')) p += *p == '}' ? 2 : 1;
                vn = (size_t)(p - value);
                if (*p) p++;
                while (*p && *p != ';') p++;
            } else {
                value = p;
                while (*p && *p != ';') p++;
                vn = (size_t)(p - value);
                while (vn && is_blank(value[vn - 1])) vn--;
            }
        }
        if (key_is(key, kn, "UID") || key_is(key, kn, "USER") || key_is(key, kn, "USERNAME"))
            out->user = 1;
        if (key_is(key, kn, "PWD") || key_is(key, kn, "PASSWORD")) {
            out->password = 1;
            if (value && vn && !out->password_value)
                out->password_value = cli_mem_strndup(value, vn);
        }
        if (key_is(key, kn, "SAVEFILE")) out->savefile = 1;
    }
}

/* Appends ";KEY=value", braced when it needs braces. */
static char *append_attribute(char *at, const char *key, const char *value) {
    *at++ = ';';
    size_t kn = strlen(key), vn = strlen(value);
    memcpy(at, key, kn);
    at += kn;
    *at++ = '=';
    int brace = needs_braces(value);
    if (brace) *at++ = '{';
    memcpy(at, value, vn);
    at += vn;
    if (brace) *at++ = '}';
    *at = '\0';
    return at;
}

int32_t odbc_connection_string(const char *database, const char *user, const char *password,
                               char **out, char **string_password, cli_diag *d) {
    *out = NULL;
    *string_password = NULL;
    if (user && !user[0]) user = NULL;
    if (password && !password[0]) password = NULL;
    if ((user && strchr(user, '}')) || (password && strchr(password, '}')))
        return cli_diag_set(d, CLI_E_PARAM_SYNTAX,
                            "a user or password that holds '}' cannot be put into an ODBC "
                            "connection string safely; connect through a data source name, "
                            "whose user and password are passed on their own");
    string_keys keys;
    read_keys(database, &keys);
    *string_password = keys.password_value;
    if ((user && keys.user) || (password && keys.password))
        return cli_diag_set(d, CLI_E_PARAM_CONFLICT,
                            "the connection string names a %s of its own; give it there or "
                            "as USER and IDENTIFIED BY, not both",
                            user && keys.user ? "user" : "password");
    if (password && keys.savefile)
        return cli_diag_set(d, CLI_E_PARAM_CONFLICT,
                            "SAVEFILE would write the password into a file; it is not taken "
                            "beside a password");
    size_t n = strlen(database);
    while (n && (database[n - 1] == ';' || is_blank(database[n - 1]))) n--;
    size_t need = n + 1 + (user ? strlen(user) + 8 : 0) + (password ? strlen(password) + 8 : 0);
    char *s = (char *)cli_mem_alloc(need);
    if (!s) return cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory connecting");
    memcpy(s, database, n);
    s[n] = '\0';
    char *at = s + n;
    if (user) at = append_attribute(at, "UID", user);
    if (password) at = append_attribute(at, "PWD", password);
    *out = s;
    return 0;
}

/* Frees what a connection holds (its handles already given back). */
static void free_conn(cli_engine_conn *c) {
    for (int i = 0; i < 2; i++) {
        if (c->secret[i]) {
            memset(c->secret[i], 0, strlen(c->secret[i]));
            cli_mem_free(c->secret[i]);
        }
    }
    cli_mem_free(c);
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
    if (rc == 0 && args->password && args->password[0]) {
        c->secret[0] = cli_mem_strdup(args->password);
        if (!c->secret[0]) rc = cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory connecting");
    }
    int dsn = rc == 0 && !strchr(database, '=');
    if (rc == 0 && !database[0])
        rc = cli_diag_set(d, CLI_E_NO_DATABASE,
                          "an ODBC database is a data source name or a connection string");
    if (rc == 0 && !dsn)
        rc = odbc_connection_string(database, args->user, args->password, &string,
                                    &c->secret[1], d);
    if (rc != 0) {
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
        if (!SQL_SUCCEEDED(r)) rc = odbc_fail_connect(c, SQL_HANDLE_DBC, c->dbc, d);
    }
    if (string) {
        memset(string, 0, strlen(string));
        cli_mem_free(string);
    }
    cli_mem_free(database);
    if (rc != 0) {
        release_handles(c, 0);
        free_conn(c);
        return rc;
    }
    c->dialect = dialect_of(c->dbc);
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
