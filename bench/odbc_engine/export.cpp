// export.cpp - tarvbench_odbc: exporting a result of a million rows through
// the ODBC engine's query to memory, beside what a user would pick
// instead, in one run:
//   (m) MariaDB: query to memory through MariaDB's ODBC driver beside the
//       mariadb client in batch mode on the same query, and beside (m0),
//       the driver alone: a bare ODBC loop that fetches the same rows in
//       blocks bound as text and writes them as query to memory does (the
//       floor of anything on that driver);
//   (s) SQLite: query to memory through SQLite's ODBC driver beside the
//       library's native SQLite engine on the same file.
//
//   tarvbench_odbc --env FILE --data DIR [--rows N] [--runs N] [--buffer B]
//                  [--out DIR] [--quick] [--profile]
//
// --profile runs (m1) alone, --runs times, on a table already made, for
// perf or callgrind, and reports nothing.
//
// FILE is the server.env of a private MariaDB server that
// scripts/mariadb-test-server.sh started (bench/run-odbc.sh starts one for
// the run); DIR holds the SQLite file.  unixODBC is pointed at the private
// odbcinst.ini of the build (ODBCSYSINI, set by bench/run-odbc.sh).  Each
// round runs the two methods of a pair once, in alternating order; the
// report gives their median times and the ratio.  A first, untimed pass
// hashes both outputs of each pair (the client's NULL read as the empty
// field and LF as CR LF) and the run fails unless they are the same bytes.
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "../server/server_bench.h"

namespace {

using bench::fail;

struct Options {
    std::string env, data, out = "bench/results";
    int64_t rows = 1000000;
    int runs = 5;
    int32_t buffer = 64 * 1024;
    bool profile = false;
};

struct Server {
    std::string host, port, user, password, client, client_cnf;
};

const char *const kQuery = "SELECT k, r, s, n, i FROM bench_export ORDER BY k";

Server read_env(const std::string &path) {
    std::map<std::string, std::string> kv = bench::read_env_file(path);
    Server s{kv["HOST"], kv["PORT"], kv["USER"], kv["PASSWORD"], kv["CLIENT"], kv["CLIENT_CNF"]};
    if (s.port.empty() || s.client.empty()) fail("incomplete " + path);
    return s;
}

// Runs the mariadb client in batch mode on sql in database tarv_test; its
// output goes to out_fd, or into *text when out_fd < 0.  The password
// stays in the client's option file.
int run_client(const Server &s, const std::string &sql, int out_fd, std::string *text) {
    return bench::run_client({s.client, "--defaults-extra-file=" + s.client_cnf, "--protocol=tcp",
                              "--batch", "--skip-column-names", "--quick", "-e", sql, "tarv_test"},
                             {}, out_fd, text);
}

int64_t client_batch(const Server &s, bench::Sink &sink, bool checking) {
    if (checking) {
        std::string text;
        if (run_client(s, kQuery, -1, &text) != 0) return -1;
        std::string t = bench::as_library_text(text, "NULL");
        sink.put(t.data(), t.size());
        return (int64_t)std::count(t.begin(), t.end(), '\n');
    }
    return run_client(s, kQuery, sink.fd, nullptr) == 0 ? 0 : -1;
}

// (m0): the query through MariaDB's ODBC driver alone, prepared once,
// 256 rows a fetch bound as text, each row written as tab-separated text
// ending in CR LF (NULL the empty field) into a 64 KiB buffer; the rows,
// or -1.
int64_t bare_odbc(const std::string &string, bench::Sink &sink) {
    enum { ROWS = 256, COLS = 5, WIDTH = 80 };
    static char data[COLS][ROWS][WIDTH];
    static SQLLEN ind[COLS][ROWS];
    static char out[64 * 1024 + COLS * WIDTH + 8];
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT h = SQL_NULL_HSTMT;
    SQLULEN got = 0;
    int64_t rows = -1;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    bool ok = SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR *)string.c_str(), SQL_NTS,
                                             nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)) &&
              SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h)) &&
              SQL_SUCCEEDED(SQLPrepare(h, (SQLCHAR *)kQuery, SQL_NTS)) &&
              SQL_SUCCEEDED(SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)ROWS, 0)) &&
              SQL_SUCCEEDED(SQLSetStmtAttr(h, SQL_ATTR_ROWS_FETCHED_PTR, &got, 0));
    for (int c = 0; c < COLS && ok; c++)
        ok = SQL_SUCCEEDED(SQLBindCol(h, (SQLUSMALLINT)(c + 1), SQL_C_CHAR, data[c][0], WIDTH,
                                      ind[c]));
    if (ok && SQL_SUCCEEDED(SQLExecute(h))) {
        rows = 0;
        size_t used = 0;
        SQLRETURN r;
        while ((r = SQLFetch(h)) == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO) {
            for (SQLULEN i = 0; i < got; i++) {
                for (int c = 0; c < COLS; c++) {
                    if (c) out[used++] = '\t';
                    SQLLEN n = ind[c][i];
                    if (n > 0) {
                        memcpy(out + used, data[c][i], (size_t)n);
                        used += (size_t)n;
                    }
                }
                out[used++] = '\r';
                out[used++] = '\n';
                if (used >= 64 * 1024) {
                    sink.put(out, used);
                    used = 0;
                }
            }
            rows += (int64_t)got;
        }
        if (r != SQL_NO_DATA) rows = -1;
        if (used) sink.put(out, used);
    }
    if (h) SQLFreeHandle(SQL_HANDLE_STMT, h);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    if (rows < 0) std::fprintf(stderr, "tarvbench_odbc: the bare ODBC loop failed\n");
    return rows;
}

// The table on the server, from MariaDB's sequence engine: an integer
// key, a decimal, a 32-character text, a text that is NULL in every
// seventh row, a big integer.
void make_server_table(const Server &s, int64_t rows) {
    std::string n = std::to_string(rows), out;
    std::string sql =
        "DROP TABLE IF EXISTS bench_export; "
        "CREATE TABLE bench_export (k INTEGER PRIMARY KEY, r DECIMAL(12,2), s VARCHAR(32), "
        "n VARCHAR(10), i BIGINT) ENGINE=InnoDB; "
        "INSERT INTO bench_export SELECT seq, seq * 0.25, md5(seq), "
        "IF(seq % 7 = 0, NULL, CAST(seq * 13 % 100000 AS CHAR)), seq * 3 "
        "FROM seq_1_to_" + n + "; SELECT count(*) FROM bench_export";
    if (run_client(s, sql, -1, &out) != 0) fail("making the table on the server: " + out);
    if (out.find(n) == std::string::npos) fail("the server's table holds " + out);
}

// The same rows in a SQLite file (made once; kept in DIR between runs).
std::string make_sqlite_file(const Options &o) {
    mkdir(o.data.c_str(), 0755);
    std::string path = o.data + "/odbc-export-" + std::to_string(o.rows) + ".db";
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) fail("cannot open " + path);
    sqlite3_stmt *st = nullptr;
    int64_t have = -1;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM bench_export", -1, &st, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        have = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    if (have != o.rows) {
        std::string sql =
            "DROP TABLE IF EXISTS bench_export; "
            "CREATE TABLE bench_export (k INTEGER PRIMARY KEY, r TEXT, s TEXT, n TEXT, i INTEGER); "
            "WITH RECURSIVE g(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM g WHERE x < " +
            std::to_string(o.rows) +
            ") INSERT INTO bench_export SELECT x, printf('%.2f', x * 0.25), "
            "hex(randomblob(16)), CASE WHEN x % 7 = 0 THEN NULL ELSE x * 13 % 100000 END, "
            "x * 3 FROM g";
        char *err = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK)
            fail(std::string("making the SQLite file: ") + (err ? err : "?"));
    }
    sqlite3_close(db);
    return path;
}

struct Pair {
    const char *name, *a_name, *b_name;
    double a, b;
};

// Runs a and b once each per round in alternating order; medians into p.
template <class A, class B>
void measure(const Options &o, Pair *p, A a, B b) {
    std::vector<double> ta, tb;
    bench::measure_pair(o.runs, p->name, a, b, &ta, &tb);
    p->a = bench::median(ta);
    p->b = bench::median(tb);
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    bench::Args args(argc, argv);
    while (args.next()) {
        if (args.is("--env")) o.env = args.value();
        else if (args.is("--data")) o.data = args.value();
        else if (args.is("--out")) o.out = args.value();
        else if (args.is("--rows")) o.rows = std::stoll(args.value());
        else if (args.is("--runs")) o.runs = std::stoi(args.value());
        else if (args.is("--buffer")) o.buffer = std::stoi(args.value());
        else if (args.is("--quick")) o.rows = 100000, o.runs = 3;
        else if (args.is("--profile")) o.profile = true;
        else args.unknown();
    }
    if (o.env.empty() || o.data.empty())
        fail("usage: tarvbench_odbc --env FILE --data DIR [--rows N] [--runs N] [--buffer B]");
    Server s = read_env(o.env);
    if (!o.profile) make_server_table(s, o.rows);
    std::string file = o.profile ? "" : make_sqlite_file(o);

    const std::string maria = "START USING DATABASE 'odbc:DRIVER=MariaDB Unicode;SERVER=" + s.host +
                              ";PORT=" + s.port + ";DATABASE=tarv_test;CHARSET=utf8mb4' USER " +
                              s.user + " IDENTIFIED BY " + s.password;
    const std::string bare = "DRIVER=MariaDB Unicode;SERVER=" + s.host + ";PORT=" + s.port +
                             ";DATABASE=tarv_test;CHARSET=utf8mb4;UID=" + s.user +
                             ";PWD=" + s.password;
    const std::string odbc_sqlite =
        "START USING DATABASE 'odbc:DRIVER=SQLite3;Database=" + file + "' USER u IDENTIFIED BY p";
    const std::string native_sqlite = "START USING DATABASE 'sqlite:" + file + "' USER u IDENTIFIED BY p";

    bench::Sink sink;
    sink.open(true);
    auto pages = [&](const std::string &connect) {
        return bench::library_pages(connect, kQuery, o.buffer, sink);
    };

    if (o.profile) {
        sink.hashing = false;
        for (int r = 0; r < o.runs; r++)
            if (pages(maria) < 0) fail("the export failed");
        sink.close();
        return 0;
    }

    // Checking pass: the same bytes from both methods of each pair.
    auto hash_of = [&](auto method, int64_t *rows) {
        sink.reset();
        *rows = method();
        return std::make_pair(sink.hash, sink.bytes);
    };
    int64_t r1, r2, r3, r4;
    auto lib_maria = hash_of([&] { return pages(maria); }, &r1);
    auto client = hash_of([&] { return client_batch(s, sink, true); }, &r2);
    if (r1 != o.rows || r2 != o.rows)
        fail("rows: library " + std::to_string(r1) + ", mariadb " + std::to_string(r2));
    if (lib_maria != client) fail("MariaDB: the two outputs differ");
    int64_t r0;
    auto floor = hash_of([&] { return bare_odbc(bare, sink); }, &r0);
    if (r0 != o.rows || floor != client) fail("MariaDB: the bare ODBC loop's output differs");
    auto lib_odbc = hash_of([&] { return pages(odbc_sqlite); }, &r3);
    auto lib_native = hash_of([&] { return pages(native_sqlite); }, &r4);
    if (r3 != o.rows || r4 != o.rows)
        fail("rows: ODBC " + std::to_string(r3) + ", native " + std::to_string(r4));
    if (lib_odbc != lib_native) fail("SQLite: the two outputs differ");
    sink.hashing = false;

    Pair m{"MariaDB", "query to memory, ODBC engine (MariaDB's driver)", "mariadb --batch", 0, 0};
    measure(o, &m, [&] { return pages(maria); },
            [&] { return client_batch(s, sink, false); });
    Pair f{"MariaDB floor", "bare ODBC loop (MariaDB's driver)", "mariadb --batch", 0, 0};
    measure(o, &f, [&] { return bare_odbc(bare, sink); },
            [&] { return client_batch(s, sink, false); });
    Pair q{"SQLite", "query to memory, ODBC engine (SQLite's driver)",
           "query to memory, native SQLite engine", 0, 0};
    measure(o, &q, [&] { return pages(odbc_sqlite); },
            [&] { return pages(native_sqlite); });

    char report[4096];
    std::snprintf(
        report, sizeof report,
        "# Exporting through the ODBC engine\n\n"
        "%lld rows of 5 columns (%llu bytes as text on MariaDB, %llu on SQLite), buffer %d "
        "bytes, median of %d runs each, interleaved; the outputs of each pair checked "
        "equal.\n\n"
        "| method | seconds | rows per second |\n|---|---:|---:|\n"
        "| (m0) %s | %.3f | %.0f |\n"
        "| (m1) %s | %.3f | %.0f |\n| (m2) %s | %.3f | %.0f |\n"
        "| (s1) %s | %.3f | %.0f |\n| (s2) %s | %.3f | %.0f |\n\n"
        "| ratio | value | target | verdict |\n|---|---:|---|---|\n"
        "| MariaDB: (m1) ODBC engine / (m2) mariadb --batch | %.2f | <= 1.3 | %s |\n"
        "| MariaDB: (m0) the driver alone / (m2) mariadb --batch | %.2f |  |  |\n"
        "| MariaDB: (m1) ODBC engine / (m0) the driver alone | %.2f |  |  |\n"
        "| SQLite: (s1) ODBC engine / (s2) native engine | %.2f |  |  |\n",
        (long long)o.rows, (unsigned long long)lib_maria.second,
        (unsigned long long)lib_native.second, (int)o.buffer, o.runs, f.a_name, f.a,
        (double)o.rows / f.a, m.a_name, m.a,
        (double)o.rows / m.a, m.b_name, m.b, (double)o.rows / m.b, q.a_name, q.a,
        (double)o.rows / q.a, q.b_name, q.b, (double)o.rows / q.b, m.a / m.b,
        m.a / m.b <= 1.3 ? "met" : "**missed**", f.a / f.b, m.a / f.a, q.a / q.b);
    std::fputs(report, stdout);
    mkdir(o.out.c_str(), 0755);
    std::string path = o.out + "/odbc-export.md";
    std::ofstream(path) << report;
    std::printf("\nwritten to %s\n", path.c_str());
    sink.close();
    return 0;
}
