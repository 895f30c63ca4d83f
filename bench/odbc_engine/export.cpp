// export.cpp - tarvbench_odbc: exporting a result of a million rows through
// the ODBC engine's query to memory, beside what a user would pick
// instead, in one run:
//   (m) MariaDB: query to memory through MariaDB's ODBC driver beside the
//       mariadb client in batch mode on the same query;
//   (s) SQLite: query to memory through SQLite's ODBC driver beside the
//       library's native SQLite engine on the same file.
//
//   tarvbench_odbc --env FILE --data DIR [--rows N] [--runs N] [--buffer B]
//                  [--out DIR] [--quick]
//
// FILE is the server.env of a private MariaDB server that
// scripts/mariadb-test-server.sh started (bench/run-odbc.sh starts one for
// the run); DIR holds the SQLite file.  unixODBC is pointed at the private
// odbcinst.ini of the build (ODBCSYSINI, set by bench/run-odbc.sh).  Each
// round runs the two methods of a pair once, in alternating order; the
// report gives their median times and the ratio.  A first, untimed pass
// hashes both outputs of each pair (the client's NULL read as the empty
// field and LF as CR LF) and the run fails unless they are the same bytes.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tarvcalt.h"

namespace {

struct Options {
    std::string env, data, out = "bench/results";
    int64_t rows = 1000000;
    int runs = 5;
    int32_t buffer = 64 * 1024;
};

struct Server {
    std::string host, port, user, password, client, client_cnf;
};

const char *const kQuery = "SELECT k, r, s, n, i FROM bench_export ORDER BY k";

[[noreturn]] void fail(const std::string &what) {
    std::fprintf(stderr, "tarvbench_odbc: %s\n", what.c_str());
    std::exit(1);
}

double now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

Server read_env(const std::string &path) {
    std::ifstream in(path);
    if (!in) fail("cannot read " + path);
    std::map<std::string, std::string> kv;
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
    }
    Server s{kv["HOST"], kv["PORT"], kv["USER"], kv["PASSWORD"], kv["CLIENT"], kv["CLIENT_CNF"]};
    if (s.port.empty() || s.client.empty()) fail("incomplete " + path);
    return s;
}

// Where output goes: /dev/null, and on the checking pass a hash too.
struct Sink {
    int fd = -1;
    bool hashing = false;
    uint64_t hash = 1469598103934665603ull;
    uint64_t bytes = 0;
    void reset() {
        hash = 1469598103934665603ull;
        bytes = 0;
    }
    void put(const char *p, size_t n) {
        if (hashing)
            for (size_t i = 0; i < n; i++) hash = (hash ^ (unsigned char)p[i]) * 1099511628211ull;
        bytes += n;
        while (n > 0) {
            ssize_t w = write(fd, p, n);
            if (w <= 0) fail("write to /dev/null failed");
            p += w;
            n -= (size_t)w;
        }
    }
};

// Runs the mariadb client in batch mode on sql in database tarv_test; its
// output goes to out_fd, or into *text when out_fd < 0.  The password
// stays in the client's option file.
int run_client(const Server &s, const std::string &sql, int out_fd, std::string *text) {
    int pipefd[2] = {-1, -1};
    if (out_fd < 0 && pipe(pipefd) != 0) fail("pipe");
    pid_t pid = fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        int fd = out_fd >= 0 ? out_fd : pipefd[1];
        dup2(fd, 1);
        if (pipefd[0] >= 0) close(pipefd[0]);
        std::string cnf = "--defaults-extra-file=" + s.client_cnf;
        execl(s.client.c_str(), "mariadb", cnf.c_str(), "--protocol=tcp", "--batch",
              "--skip-column-names", "--quick", "-e", sql.c_str(), "tarv_test", (char *)nullptr);
        _exit(127);
    }
    if (out_fd < 0) {
        close(pipefd[1]);
        char buf[65536];
        ssize_t n;
        text->clear();
        while ((n = read(pipefd[0], buf, sizeof buf)) > 0) text->append(buf, (size_t)n);
        close(pipefd[0]);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The client's batch text as query to memory writes it: NULL is the empty
// field, every row ends with CR LF.
std::string batch_as_library_text(const std::string &batch) {
    std::string out;
    out.reserve(batch.size() + batch.size() / 16);
    size_t i = 0;
    while (i < batch.size()) {
        bool field_start = i == 0 || batch[i - 1] == '\t' || batch[i - 1] == '\n';
        if (field_start && batch.compare(i, 4, "NULL") == 0 &&
            (i + 4 == batch.size() || batch[i + 4] == '\t' || batch[i + 4] == '\n')) {
            i += 4;
            continue;
        }
        if (batch[i] == '\n') out += '\r';
        out += batch[i++];
    }
    return out;
}

bool tarv(const std::string &command) {
    int32_t rc = tarvexec(command.c_str());
    if (rc < 0) {
        char text[512];
        tarvlasterror(text, sizeof text);
        std::fprintf(stderr, "tarvbench_odbc: %.60s: %d %s\n", command.c_str(), rc, text);
        return false;
    }
    return true;
}

// Query to memory, page after page, from connect to disconnect.
int64_t library_pages(const std::string &connect, const Options &o, Sink &sink) {
    if (!tarv(connect)) return -1;
    int64_t rows = -1;
    if (tarv(std::string("PREPARE q FROM '") + kQuery + "'") && tarv("DECLARE k CURSOR FOR q") &&
        tarv("OPEN k")) {
        std::vector<char> buffer((size_t)o.buffer);
        rows = 0;
        for (;;) {
            int32_t rc = tarvquerytomem("k", buffer.data(), o.buffer, 1, 0);
            if (rc != HLI_OK && rc != HLI_BUFFER_FULL) {
                std::fprintf(stderr, "tarvbench_odbc: query to memory: %d\n", rc);
                rows = -1;
                break;
            }
            size_t n = std::strlen(buffer.data());
            if (rc == HLI_BUFFER_FULL && n == 0) fail("a row larger than the buffer");
            sink.put(buffer.data(), n);
            for (size_t i = 0; i < n; i++) rows += buffer[i] == '\n';
            if (rc == HLI_OK) break;
        }
        tarv("CLOSE k");
        tarv("DROP STATEMENT q");
        tarv("COMMIT");
    }
    tarv("STOP USING DATABASE");
    return rows;
}

int64_t client_batch(const Server &s, Sink &sink, bool checking) {
    if (checking) {
        std::string text;
        if (run_client(s, kQuery, -1, &text) != 0) return -1;
        std::string t = batch_as_library_text(text);
        sink.put(t.data(), t.size());
        return (int64_t)std::count(t.begin(), t.end(), '\n');
    }
    return run_client(s, kQuery, sink.fd, nullptr) == 0 ? 0 : -1;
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
    for (int r = 0; r < o.runs; r++) {
        for (int turn = 0; turn < 2; turn++) {
            bool first_a = r % 2 == 0;
            bool run_a = (turn == 0) == first_a;
            double t0 = now();
            if ((run_a ? a() : b()) < 0) fail(std::string(p->name) + ": a method failed");
            (run_a ? ta : tb).push_back(now() - t0);
        }
    }
    p->a = median(ta);
    p->b = median(tb);
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) fail("missing value after " + a);
            return argv[++i];
        };
        if (a == "--env") o.env = next();
        else if (a == "--data") o.data = next();
        else if (a == "--out") o.out = next();
        else if (a == "--rows") o.rows = std::stoll(next());
        else if (a == "--runs") o.runs = std::stoi(next());
        else if (a == "--buffer") o.buffer = std::stoi(next());
        else if (a == "--quick") o.rows = 100000, o.runs = 3;
        else fail("unknown argument " + a);
    }
    if (o.env.empty() || o.data.empty())
        fail("usage: tarvbench_odbc --env FILE --data DIR [--rows N] [--runs N] [--buffer B]");
    Server s = read_env(o.env);
    make_server_table(s, o.rows);
    std::string file = make_sqlite_file(o);

    const std::string maria = "START USING DATABASE 'odbc:DRIVER=MariaDB Unicode;SERVER=" + s.host +
                              ";PORT=" + s.port + ";DATABASE=tarv_test;CHARSET=utf8mb4' USER " +
                              s.user + " IDENTIFIED BY " + s.password;
    const std::string odbc_sqlite =
        "START USING DATABASE 'odbc:DRIVER=SQLite3;Database=" + file + "' USER u IDENTIFIED BY p";
    const std::string native_sqlite = "START USING DATABASE 'sqlite:" + file + "' USER u IDENTIFIED BY p";

    Sink sink;
    sink.fd = open("/dev/null", O_WRONLY);
    if (sink.fd < 0) fail("cannot open /dev/null");

    // Checking pass: the same bytes from both methods of each pair.
    sink.hashing = true;
    auto hash_of = [&](auto method, int64_t *rows) {
        sink.reset();
        *rows = method();
        return std::make_pair(sink.hash, sink.bytes);
    };
    int64_t r1, r2, r3, r4;
    auto lib_maria = hash_of([&] { return library_pages(maria, o, sink); }, &r1);
    auto client = hash_of([&] { return client_batch(s, sink, true); }, &r2);
    if (r1 != o.rows || r2 != o.rows)
        fail("rows: library " + std::to_string(r1) + ", mariadb " + std::to_string(r2));
    if (lib_maria != client) fail("MariaDB: the two outputs differ");
    auto lib_odbc = hash_of([&] { return library_pages(odbc_sqlite, o, sink); }, &r3);
    auto lib_native = hash_of([&] { return library_pages(native_sqlite, o, sink); }, &r4);
    if (r3 != o.rows || r4 != o.rows)
        fail("rows: ODBC " + std::to_string(r3) + ", native " + std::to_string(r4));
    if (lib_odbc != lib_native) fail("SQLite: the two outputs differ");
    sink.hashing = false;

    Pair m{"MariaDB", "query to memory, ODBC engine (MariaDB's driver)", "mariadb --batch", 0, 0};
    measure(o, &m, [&] { return library_pages(maria, o, sink); },
            [&] { return client_batch(s, sink, false); });
    Pair q{"SQLite", "query to memory, ODBC engine (SQLite's driver)",
           "query to memory, native SQLite engine", 0, 0};
    measure(o, &q, [&] { return library_pages(odbc_sqlite, o, sink); },
            [&] { return library_pages(native_sqlite, o, sink); });

    char report[4096];
    std::snprintf(
        report, sizeof report,
        "# Exporting through the ODBC engine\n\n"
        "%lld rows of 5 columns (%llu bytes as text on MariaDB, %llu on SQLite), buffer %d "
        "bytes, median of %d runs each, interleaved; the outputs of each pair checked "
        "equal.\n\n"
        "| method | seconds | rows per second |\n|---|---:|---:|\n"
        "| (m1) %s | %.3f | %.0f |\n| (m2) %s | %.3f | %.0f |\n"
        "| (s1) %s | %.3f | %.0f |\n| (s2) %s | %.3f | %.0f |\n\n"
        "| ratio | value | target | verdict |\n|---|---:|---|---|\n"
        "| MariaDB: (m1) ODBC engine / (m2) mariadb --batch | %.2f | <= 1.5 | %s |\n"
        "| SQLite: (s1) ODBC engine / (s2) native engine | %.2f |  |  |\n",
        (long long)o.rows, (unsigned long long)lib_maria.second,
        (unsigned long long)lib_native.second, (int)o.buffer, o.runs, m.a_name, m.a,
        (double)o.rows / m.a, m.b_name, m.b, (double)o.rows / m.b, q.a_name, q.a,
        (double)o.rows / q.a, q.b_name, q.b, (double)o.rows / q.b, m.a / m.b,
        m.a / m.b <= 1.5 ? "met" : "**missed**", q.a / q.b);
    std::fputs(report, stdout);
    mkdir(o.out.c_str(), 0755);
    std::string path = o.out + "/odbc-export.md";
    std::ofstream(path) << report;
    std::printf("\nwritten to %s\n", path.c_str());
    close(sink.fd);
    return 0;
}
