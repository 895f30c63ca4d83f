// loops.cpp - tarvbench_odbc_oltp: a host's short transactions through the
// ODBC engine on MariaDB's driver, beside the same statements through
// MariaDB's own C client library (prepared statements of the binary
// protocol, autocommit off), on a private MariaDB server:
//   lookups: ten OPEN k USING :id / FETCH k INTO :v / CLOSE k with random
//            ids, then COMMIT; the library's side is the commands a host
//            passes to tarvexec, with its variables behind the callbacks;
//   updates: EXECUTE u USING :d, :id, then COMMIT.
// Each with 1 and 8 clients (threads, each its own session or
// connection); the report gives transactions per second of each and their
// ratio (no target).  With --tarvsh, the shell's \import of a CSV file of
// 100,000 rows through the ODBC engine beside LOAD DATA LOCAL INFILE of
// the same file through the mariadb client (no target), both loads checked
// to hold the same rows.
//
//   tarvbench_odbc_oltp --env FILE [--transactions N] [--runs N] [--out DIR]
//                       [--tarvsh PATH] [--quick]
//
// FILE is the server.env of scripts/mariadb-test-server.sh (bench/run-odbc.sh
// starts the server).  Before timing, one transaction of each shape is run
// on both sides and their fetched values compared.
#include <mysql.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../server/server_bench.h"
#include "tarvcalt.h"

namespace {

using bench::fail;

const int kAccounts = 100000;
const int kLookups = 10; // lookups a transaction

struct Options {
    std::string env, out = "bench/results";
    std::string tarvsh; // the shell, for the import; empty: no import
    int transactions = 4000; // a client's transactions a run
    int runs = 5;
};

struct Server {
    std::string host, port, user, password, client, client_cnf, dir;
};

Server read_env(const std::string &path) {
    std::map<std::string, std::string> kv = bench::read_env_file(path);
    Server s{kv["HOST"], kv["PORT"], kv["USER"], kv["PASSWORD"], kv["CLIENT"], kv["CLIENT_CNF"],
             path.substr(0, path.rfind('/') == std::string::npos ? 0 : path.rfind('/'))};
    if (s.port.empty() || s.client.empty()) fail("incomplete " + path);
    if (s.dir.empty()) s.dir = ".";
    return s;
}

// The mariadb client on sql in database tarv_test (the password stays in
// its option file); its output, or a failure.
std::string client(const Server &s, const std::string &sql) {
    std::string out;
    if (bench::run_client({s.client, "--defaults-extra-file=" + s.client_cnf, "--protocol=tcp",
                           "--batch", "--skip-column-names", "--local-infile=1", "-e", sql,
                           "tarv_test"},
                          {}, -1, &out) != 0)
        fail("the mariadb client: " + out);
    return out;
}

// The accounts table: aid, a balance, an 84-character filler.
void make_table(const Server &s) {
    std::string out;
    std::string sql = "DROP TABLE IF EXISTS bench_accounts; "
                      "CREATE TABLE bench_accounts (aid INTEGER PRIMARY KEY, abalance INTEGER "
                      "NOT NULL, filler CHAR(84)) ENGINE=InnoDB; "
                      "INSERT INTO bench_accounts SELECT seq, 0, '' FROM seq_1_to_" +
                      std::to_string(kAccounts) + "; SELECT count(*) FROM bench_accounts";
    if (bench::run_client({s.client, "--defaults-extra-file=" + s.client_cnf, "--protocol=tcp",
                           "--batch", "--skip-column-names", "-e", sql, "tarv_test"},
                          {}, -1, &out) != 0 ||
        out.find(std::to_string(kAccounts)) == std::string::npos)
        fail("making the table on the server: " + out);
}

// ---- the library: a host with the variables id, d and v ---------------

struct Host {
    char id[16], d[16], v[32];
};
thread_local Host t_host;

int32_t TARV_CALL set_var(const char *name, int32_t indicator, const char *value,
                          int32_t length) {
    if (strcmp(name, "v") != 0) return -1;
    if (indicator < 0) length = 0;
    if (length >= (int32_t)sizeof t_host.v) length = sizeof t_host.v - 1;
    memcpy(t_host.v, value, (size_t)length);
    t_host.v[length] = '\0';
    return 0;
}

int32_t TARV_CALL get_var(const char *name, int16_t *, const char **value, int32_t *length) {
    const char *text = strcmp(name, "id") == 0 ? t_host.id : strcmp(name, "d") == 0 ? t_host.d
                                                                                      : nullptr;
    if (!text) return -1;
    *value = text;
    *length = (int32_t)strlen(text);
    return 0;
}

struct Library {
    bool open(const Server &s) {
        tarvregisterfuncs(set_var, get_var);
        std::string c = "START USING DATABASE 'odbc:DRIVER=MariaDB Unicode;SERVER=" + s.host +
                        ";PORT=" + s.port + ";DATABASE=tarv_test;CHARSET=utf8mb4' USER " +
                        s.user + " IDENTIFIED BY " + s.password;
        return bench::tarv(c.c_str()) &&
               bench::tarv("PREPARE q FROM 'SELECT abalance FROM bench_accounts WHERE aid = ?'") &&
               bench::tarv("DECLARE k CURSOR FOR q") &&
               bench::tarv("PREPARE u FROM 'UPDATE bench_accounts SET abalance = abalance + ? "
                        "WHERE aid = ?'");
    }
    void close() { bench::tarv("STOP USING DATABASE"); }
    // One lookup transaction; the sum of the values fetched, or -1.
    int64_t lookups(const int *ids) {
        int64_t sum = 0;
        for (int j = 0; j < kLookups; j++) {
            snprintf(t_host.id, sizeof t_host.id, "%d", ids[j]);
            if (!bench::tarv("OPEN k USING :id") || !bench::tarv("FETCH k INTO :v") ||
                !bench::tarv("CLOSE k"))
                return -1;
            sum += atoll(t_host.v);
        }
        return bench::tarv("COMMIT") ? sum : -1;
    }
    bool update(int id, int delta) {
        snprintf(t_host.id, sizeof t_host.id, "%d", id);
        snprintf(t_host.d, sizeof t_host.d, "%d", delta);
        return bench::tarv("EXECUTE u USING :d, :id") && bench::tarv("COMMIT");
    }
};

// ---- MariaDB's C client library ------------------------------------------

struct Native {
    MYSQL *m = nullptr;
    MYSQL_STMT *q = nullptr, *u = nullptr;
    int id = 0, delta = 0, value = 0;
    MYSQL_BIND qin[1], qout[1], uin[2];

    bool fail_with(const char *what) {
        std::fprintf(stderr, "libmariadb: %s: %s\n", what,
                     q && mysql_stmt_errno(q) ? mysql_stmt_error(q) : mysql_error(m));
        return false;
    }
    bool open(const Server &s) {
        m = mysql_init(nullptr);
        if (!m || !mysql_real_connect(m, s.host.c_str(), s.user.c_str(), s.password.c_str(),
                                      "tarv_test", (unsigned)std::stoi(s.port), nullptr, 0))
            return fail_with("connect");
        if (mysql_autocommit(m, 0)) return fail_with("autocommit");
        q = mysql_stmt_init(m);
        u = mysql_stmt_init(m);
        const char *qs = "SELECT abalance FROM bench_accounts WHERE aid = ?";
        const char *us = "UPDATE bench_accounts SET abalance = abalance + ? WHERE aid = ?";
        if (!q || !u || mysql_stmt_prepare(q, qs, strlen(qs)) ||
            mysql_stmt_prepare(u, us, strlen(us)))
            return fail_with("prepare");
        memset(qin, 0, sizeof qin);
        memset(qout, 0, sizeof qout);
        memset(uin, 0, sizeof uin);
        qin[0].buffer_type = MYSQL_TYPE_LONG;
        qin[0].buffer = &id;
        qout[0].buffer_type = MYSQL_TYPE_LONG;
        qout[0].buffer = &value;
        uin[0].buffer_type = MYSQL_TYPE_LONG;
        uin[0].buffer = &delta;
        uin[1].buffer_type = MYSQL_TYPE_LONG;
        uin[1].buffer = &id;
        if (mysql_stmt_bind_param(q, qin) || mysql_stmt_bind_result(q, qout) ||
            mysql_stmt_bind_param(u, uin))
            return fail_with("bind");
        return true;
    }
    void close() {
        if (q) mysql_stmt_close(q);
        if (u) mysql_stmt_close(u);
        if (m) mysql_close(m);
    }
    int64_t lookups(const int *ids) {
        int64_t sum = 0;
        for (int j = 0; j < kLookups; j++) {
            id = ids[j];
            if (mysql_stmt_execute(q)) return fail_with("execute"), -1;
            if (mysql_stmt_fetch(q) != 0) return fail_with("fetch"), -1;
            sum += value;
            mysql_stmt_free_result(q);
        }
        return mysql_commit(m) ? (fail_with("commit"), -1) : sum;
    }
    bool update(int i, int d) {
        id = i;
        delta = d;
        if (mysql_stmt_execute(u)) return fail_with("execute");
        return mysql_commit(m) == 0 || fail_with("commit");
    }
};

enum Shape { LOOKUPS, UPDATES };

// Runs `clients` threads of `per` transactions of shape on side S; the
// transactions per second of all of them together.
template <class S>
double run_clients(const Server &srv, Shape shape, int clients, int per, unsigned seed) {
    std::atomic<bool> bad{false};
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    double t0 = 0;
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; c++) {
        threads.emplace_back([&, c] {
            S side;
            if (!side.open(srv)) bad = true;
            std::mt19937 rng(seed + (unsigned)c);
            std::uniform_int_distribution<int> pick(1, kAccounts), delta(-5000, 5000);
            ready++;
            while (!go) std::this_thread::yield();
            for (int t = 0; t < per && !bad; t++) {
                if (shape == LOOKUPS) {
                    int ids[kLookups];
                    for (int &i : ids) i = pick(rng);
                    if (side.lookups(ids) < 0) bad = true;
                } else if (!side.update(pick(rng), delta(rng))) {
                    bad = true;
                }
            }
            side.close();
        });
    }
    while (ready < clients) std::this_thread::yield();
    t0 = bench::now_seconds();
    go = true;
    for (std::thread &t : threads) t.join();
    double secs = bench::now_seconds() - t0;
    if (bad) fail("a transaction failed");
    return (double)clients * per / secs;
}

// The two sides fetch the same values, and an update through each is seen
// by the other.
void check(const Server &srv) {
    Library lib;
    Native nat;
    if (!lib.open(srv) || !nat.open(srv)) fail("cannot connect");
    int ids[kLookups] = {1, 7, 99999, 100000, 5, 5, 123, 4567, 89012, 2};
    if (!nat.update(7, 11) || !lib.update(99999, 13)) fail("an update failed");
    int64_t a = lib.lookups(ids), b = nat.lookups(ids);
    if (a != b || a != 11 + 13) fail("the two sides fetched different values");
    if (!nat.update(7, -11) || !lib.update(99999, -13)) fail("an update failed");
    lib.close();
    nat.close();
}

struct Figure {
    const char *shape;
    int clients;
    double lib, nat; // median transactions per second
};

// ---- the import -------------------------------------------------------------

const char *const kImportCheck =
    "SET SESSION group_concat_max_len = 100000000; SELECT count(*), sum(id), sum(r), "
    "count(n), md5(group_concat(id, '|', s, '|', coalesce(n, '~') ORDER BY id SEPARATOR ',')) "
    "FROM bench_import";

// Seconds of the whole shell process: \import of the file through the ODBC
// engine.  The shell connects from a script in the server's private folder
// (readable by its owner alone), so that the password is on no command line.
double time_import(const Server &s, const std::string &tarvsh, const std::string &file) {
    client(s, "TRUNCATE bench_import");
    std::string script = s.dir + "/import-connect.tsh";
    {
        std::ofstream out(script);
        out << "START USING DATABASE 'odbc:{DRIVER=MariaDB Unicode;SERVER=" << s.host
            << ";PORT=" << s.port << ";DATABASE=tarv_test;CHARSET=utf8mb4}' USER " << s.user
            << " IDENTIFIED BY '" << s.password << "'\n";
    }
    chmod(script.c_str(), 0600);
    std::string out;
    double t0 = bench::now_seconds();
    int rc = bench::run_client({tarvsh, "-f", script, "-c", "\\import " + file + " bench_import"},
                               {}, -1, &out);
    double t = bench::now_seconds() - t0;
    std::remove(script.c_str());
    if (rc != 0 ||
        out.find(std::to_string(bench::kImportRows) + " rows loaded") == std::string::npos)
        fail("tarvsh \\import: " + out);
    return t;
}

// Seconds of the whole mariadb process: LOAD DATA LOCAL INFILE of the file.
double time_load(const Server &s, const std::string &file) {
    client(s, "TRUNCATE bench_import");
    double t0 = bench::now_seconds();
    client(s, "LOAD DATA LOCAL INFILE '" + file + "' INTO TABLE bench_import FIELDS TERMINATED "
              "BY ',' OPTIONALLY ENCLOSED BY '\"' ESCAPED BY '' LINES TERMINATED BY '\\n' "
              "(id, s, r, @n) SET n = NULLIF(@n, '')");
    return bench::now_seconds() - t0;
}

} // namespace

int main(int argc, char **argv) {
    Options o;
    bench::Args args(argc, argv);
    while (args.next()) {
        if (args.is("--env")) o.env = args.value();
        else if (args.is("--out")) o.out = args.value();
        else if (args.is("--transactions")) o.transactions = std::stoi(args.value());
        else if (args.is("--runs")) o.runs = std::stoi(args.value());
        else if (args.is("--tarvsh")) o.tarvsh = args.value();
        else if (args.is("--quick")) o.transactions = 300, o.runs = 3;
        else args.unknown();
    }
    if (o.env.empty()) fail("usage: tarvbench_odbc_oltp --env FILE [--transactions N] [--runs N]");
    Server srv = read_env(o.env);
    if (mysql_library_init(0, nullptr, nullptr)) fail("mysql_library_init");
    make_table(srv);
    check(srv);

    std::vector<Figure> figures;
    for (Shape shape : {LOOKUPS, UPDATES}) {
        for (int clients : {1, 8}) {
            int per = shape == LOOKUPS ? o.transactions / 2 : o.transactions;
            if (clients > 1) per = per / 2 > 0 ? per / 2 : 1;
            std::vector<double> tl, tn;
            for (int r = 0; r < o.runs; r++) {
                unsigned seed = 1000u * (unsigned)r;
                // Alternating order, as every pair of this benchmark.
                if (r % 2 == 0) {
                    tl.push_back(run_clients<Library>(srv, shape, clients, per, seed));
                    tn.push_back(run_clients<Native>(srv, shape, clients, per, seed));
                } else {
                    tn.push_back(run_clients<Native>(srv, shape, clients, per, seed));
                    tl.push_back(run_clients<Library>(srv, shape, clients, per, seed));
                }
            }
            figures.push_back({shape == LOOKUPS ? "lookups" : "updates", clients,
                               bench::median(tl), bench::median(tn)});
        }
    }

    // The import, when the shell is given.
    std::vector<double> imp, load;
    if (!o.tarvsh.empty()) {
        std::string file = srv.dir + "/import.csv";
        bench::write_import_file(file);
        client(srv, "DROP TABLE IF EXISTS bench_import; CREATE TABLE bench_import (id INTEGER "
                    "PRIMARY KEY, s TEXT, r DOUBLE, n TEXT) ENGINE=InnoDB");
        time_load(srv, file);
        std::string want = client(srv, kImportCheck);
        time_import(srv, o.tarvsh, file);
        if (client(srv, kImportCheck) != want)
            fail("\\import and LOAD DATA loaded different rows");
        for (int r = 0; r < o.runs; r++) {
            if (r % 2 == 0) {
                imp.push_back(time_import(srv, o.tarvsh, file));
                load.push_back(time_load(srv, file));
            } else {
                load.push_back(time_load(srv, file));
                imp.push_back(time_import(srv, o.tarvsh, file));
            }
        }
        client(srv, "DROP TABLE bench_import");
        std::remove(file.c_str());
    }

    std::string report =
        "# Short transactions through the ODBC engine on MariaDB\n\n"
        "A table of " + std::to_string(kAccounts) +
        " accounts on a private MariaDB server.  Lookups: ten `OPEN k USING :id` / "
        "`FETCH k INTO :v` / `CLOSE k` with random ids, then `COMMIT`; updates: "
        "`EXECUTE u USING :d, :id`, then `COMMIT`.  The library through its ODBC engine "
        "(MariaDB's driver), beside the same prepared statements through MariaDB's C "
        "client library (autocommit off); each client a thread with its own session or "
        "connection; median of " + std::to_string(o.runs) +
        " runs each, interleaved; the values fetched by both sides checked equal first.  "
        "Turns a transaction (counted by tests/client/odbc_round_trips_test.cpp): lookups "
        "11 on both sides, updates 2 on both.\n\n"
        "| transactions | clients | library, per second | C library, per second | ratio "
        "library / C library |\n|---|---:|---:|---:|---:|\n";
    char line[256];
    for (const Figure &f : figures) {
        snprintf(line, sizeof line, "| %s | %d | %.0f | %.0f | %.2f |\n", f.shape, f.clients,
                 f.lib, f.nat, f.lib / f.nat);
        report += line;
    }
    if (!imp.empty()) {
        double a = bench::median(imp), b = bench::median(load);
        report += "\n## Import\n\n`\\import` of a CSV file of " +
                  std::to_string(bench::kImportRows) +
                  " rows (an integer key, a text with a comma and quotes, a real, a text empty "
                  "in every seventh row, loaded as NULL) through the ODBC engine (MariaDB's "
                  "driver; batches of 1000 rows, one multi-row INSERT of bound values a batch, "
                  "one transaction), beside `LOAD DATA LOCAL INFILE` of the same file through "
                  "the `mariadb` client; seconds of the whole process, median of " +
                  std::to_string(imp.size()) +
                  " runs each, interleaved; both loads checked to hold the same rows.\n\n";
        snprintf(line, sizeof line,
                 "| method | seconds |\n|---|---:|\n| `tarvsh` `\\import` | %.3f |\n"
                 "| `mariadb` `LOAD DATA LOCAL INFILE` | %.3f |\n\nratio \\import / LOAD "
                 "DATA: **%.2f** (no target)\n",
                 a, b, a / b);
        report += line;
    }
    std::fputs(report.c_str(), stdout);
    mkdir(o.out.c_str(), 0755);
    std::string path = o.out + "/odbc-oltp.md";
    std::ofstream(path) << report;
    std::printf("\nwritten to %s\n", path.c_str());
    mysql_library_end();
    return 0;
}
