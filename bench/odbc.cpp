// odbc.cpp - (f) and the ODBC insert: unixODBC with the SQLite ODBC driver,
// used the way an ODBC program would: SQLExecDirect, SQLFetch and
// SQLGetData for the export; a prepared INSERT with bound parameters and
// manual commit for the insert.
#include "bench.h"

#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstring>

namespace bench {

// Streams a whole query result to a sink as delimited text, and inserts rows under one commit,
// both through the ODBC call interface. The export and insert functions open their own connection,
// do their work and close it again, so calls share only this driver setting and the export's
// static buffer. Failures go to stderr and come back as -1 instead of a row count. The driver is
// read at connect time, so it has to be set before the call it should affect.
static std::string g_driver = "SQLite3";

void odbc_set_driver(const std::string &driver) { g_driver = driver; }

// Reads only the first diagnostic record. The buffers start zeroed, so a null handle or an absent
// record still prints, with an empty state and text.
static void report(const char *what, SQLSMALLINT type, SQLHANDLE h) {
    SQLCHAR state[6] = {0}, text[512] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    if (h) SQLGetDiagRec(type, h, 1, state, &native, text, sizeof text, &len);
    std::fprintf(stderr, "odbc: %s: [%s] %s\n", what, state, text);
}

// Null handles and a separate connected flag record how far opening got, since a connection handle
// exists before it is connected.
struct Odbc {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    bool connected = false;
};

// On failure the handles allocated so far stay in *o, so the caller must run odbc_close whatever
// the result.
static bool odbc_open(Odbc *o, const std::string &db) {
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &o->env))) return false;
    // The version must be declared before a connection handle is allocated, or the driver manager
    // refuses the allocation. The integer travels in the pointer argument itself.
    SQLSetEnvAttr(o->env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, o->env, &o->dbc))) return false;
    // A driver given as a path is named without braces.
    std::string conn = g_driver.find('/') != std::string::npos ? "DRIVER=" + g_driver
                                                               : "DRIVER={" + g_driver + "}";
    conn += ";Database=" + db + ";";
    SQLCHAR out[1024];
    SQLSMALLINT outlen = 0;
    SQLRETURN rc = SQLDriverConnect(o->dbc, nullptr,
                                    reinterpret_cast<SQLCHAR *>(const_cast<char *>(conn.c_str())),
                                    SQL_NTS, out, sizeof out, &outlen, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) {
        report(conn.c_str(), SQL_HANDLE_DBC, o->dbc);
        return false;
    }
    o->connected = true;
    return true;
}

// Undoes odbc_open in reverse: ODBC will not free a connected connection handle, nor an
// environment that still has connections.
static void odbc_close(Odbc *o) {
    if (o->connected) SQLDisconnect(o->dbc);
    if (o->dbc) SQLFreeHandle(SQL_HANDLE_DBC, o->dbc);
    if (o->env) SQLFreeHandle(SQL_HANDLE_ENV, o->env);
}

// The driver's name and version are asked of a live connection, hence the scratch database, which
// is removed once the connection is closed.
std::string odbc_describe() {
    Odbc o;
    std::string result = "unavailable";
    std::string db = "/tmp/tarv-bench-odbc-probe.db";
    if (odbc_open(&o, db)) {
        char dm[64] = {0}, drv[64] = {0}, name[128] = {0};
        SQLSMALLINT len = 0;
        SQLGetInfo(o.dbc, SQL_DM_VER, dm, sizeof dm, &len);
        SQLGetInfo(o.dbc, SQL_DRIVER_NAME, name, sizeof name, &len);
        SQLGetInfo(o.dbc, SQL_DRIVER_VER, drv, sizeof drv, &len);
        result = std::string("driver manager ") + dm + ", driver " + name + " " + drv;
    }
    odbc_close(&o);
    std::remove(db.c_str());
    return result;
}

int64_t odbc_export(const std::string &db, Sink &sink) {
    Odbc o;
    int64_t rows = -1;
    SQLHSTMT st = SQL_NULL_HSTMT;
    if (odbc_open(&o, db) && SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, o.dbc, &st))) {
        if (!SQL_SUCCEEDED(SQLExecDirect(
                st, reinterpret_cast<SQLCHAR *>(const_cast<char *>(kSelectAll)), SQL_NTS))) {
            report("SQLExecDirect", SQL_HANDLE_STMT, st);
        } else {
            SQLSMALLINT columns = 0;
            SQLNumResultCols(st, &columns);
            // Static, so the 64 KiB stay off the stack; two exports must not run at the same time.
            static char out[64 * 1024];
            char value[256];
            size_t used = 0;
            rows = 0;
            SQLRETURN rc;
            while ((rc = SQLFetch(st)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
                for (SQLUSMALLINT c = 1; c <= columns; ++c) {
                    SQLLEN ind = 0;
                    rc = SQLGetData(st, c, SQL_C_CHAR, value, sizeof value, &ind);
                    if (!SQL_SUCCEEDED(rc)) {
                        report("SQLGetData", SQL_HANDLE_STMT, st);
                        rows = -1;
                        break;
                    }
                    // SQL_NULL_DATA is negative and would become a huge size_t, so NULL is written
                    // as an empty field, just like an empty string.
                    size_t n = ind == SQL_NULL_DATA ? 0 : static_cast<size_t>(ind);
                    // The 2 reserves the delimiter and, after the last column, the line feed. With
                    // used = 65530 and n = 4 the row ends exactly at 65536; with n = 5 the buffer
                    // is flushed first.
                    if (used + n + 2 > sizeof out) {
                        sink.put(out, used);
                        used = 0;
                    }
                    std::memcpy(out + used, value, n);
                    used += n;
                    out[used++] = c < columns ? '\t' : '\r';
                }
                // The break above leaves only the column loop; this one ends the fetching.
                if (rows < 0) break;
                out[used++] = '\n';
                ++rows;
            }
            if (used) sink.put(out, used);
            // Only SQL_NO_DATA means the result was read to its end. Testing rows first avoids a
            // second report after a failed SQLGetData.
            if (rows >= 0 && rc != SQL_NO_DATA) {
                report("SQLFetch", SQL_HANDLE_STMT, st);
                rows = -1;
            }
        }
        SQLFreeHandle(SQL_HANDLE_STMT, st);
    }
    odbc_close(&o);
    return rows;
}

// The time covers prepare, executions and commit, but not connecting; *seconds is left untouched
// when the connection fails.
int64_t odbc_insert(const std::string &db, const std::vector<Row> &rows, double *seconds) {
    Odbc o;
    int64_t done = -1;
    SQLHSTMT st = SQL_NULL_HSTMT;
    if (!odbc_open(&o, db)) {
        odbc_close(&o);
        return -1;
    }
    double t0 = now_seconds();
    // With autocommit left on, every execution would be its own transaction.
    SQLSetConnectAttr(o.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF),
                      0);
    if (SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, o.dbc, &st)) &&
        SQL_SUCCEEDED(SQLPrepare(st, reinterpret_cast<SQLCHAR *>(const_cast<char *>(kInsertSql)),
                                 SQL_NTS))) {
        // Binding stores the addresses of these variables, and each SQLExecute reads their current
        // contents, so they must stay in scope throughout the loop.
        SQLBIGINT k = 0, i = 0;
        double r = 0;
        char s[21], n[13];
        SQLLEN k_ind = 0, r_ind = 0, s_ind = SQL_NTS, n_ind = SQL_NTS, i_ind = 0;
        SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &k, 0, &k_ind);
        SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &r, 0, &r_ind);
        SQLBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, s, sizeof s,
                         &s_ind);
        SQLBindParameter(st, 4, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 12, 0, n, sizeof n,
                         &n_ind);
        SQLBindParameter(st, 5, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &i, 0, &i_ind);
        done = 0;
        for (const Row &row : rows) {
            k = row.k;
            r = row.r;
            // Copies the full 21 bytes, terminator included, because s_ind stays SQL_NTS and the
            // length is found from the terminator.
            std::memcpy(s, row.s, sizeof s);
            std::memcpy(n, row.n, sizeof n);
            // Set for every row, since a NULL indicator would otherwise carry over to the next
            // one.
            n_ind = row.n_null ? SQL_NULL_DATA : SQL_NTS;
            i = row.i;
            if (!SQL_SUCCEEDED(SQLExecute(st))) {
                report("SQLExecute", SQL_HANDLE_STMT, st);
                done = -1;
                break;
            }
            ++done;
        }
        // Skipped after a failed row, so a partial load is not committed here.
        if (done >= 0 && !SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, o.dbc, SQL_COMMIT))) {
            report("SQLEndTran", SQL_HANDLE_DBC, o.dbc);
            done = -1;
        }
    } else {
        report("SQLPrepare", SQL_HANDLE_STMT, st);
    }
    *seconds = now_seconds() - t0;
    if (st) SQLFreeHandle(SQL_HANDLE_STMT, st);
    odbc_close(&o);
    return done;
}

} // namespace bench
