// oltp.cpp - tarvbench_oltp: short transactions through the library's
// PostgreSQL engine beside pgbench running the same transactions as
// custom scripts with -M prepared, on 1 and 8 clients (threads, each with
// a session of its own; pgbench -c N -j N).
//
//   tarvbench_oltp --env FILE [--tarvsh PATH] [--seconds S] [--runs N] [--out DIR]
//                  [--quick]
//   tarvbench_oltp --env FILE --profile lookups|updates|one N
//
// --profile runs N transactions of one workload in one session and
// nothing else, for perf or callgrind.
// FILE is the server.env that scripts/pg-test-server.sh writes (see
// bench/run-oltp.sh, which starts a private server for the run).  The
// table is pgbench's own (pgbench -i, scale 1: 100,000 accounts).  The
// transactions:
//   lookups  ten OPEN k USING :id / FETCH k INTO :v / CLOSE k with random
//            ids, then COMMIT; pgbench: BEGIN; ten SELECT ... WHERE
//            aid = :id; END;
//   updates  EXECUTE u USING :d, :id, then COMMIT; pgbench: BEGIN;
//            UPDATE ...; END;
//   one      one lookup and COMMIT, beside pgbench -S (no target).
// Each round runs both tools once per workload and client count, in
// alternating order; a ratio is the median of the rounds' ratios of
// transactions per second.  Before anything is timed, the library's
// lookups are checked against psql's answers and its updates against the
// table's sum.  The round trips of a transaction of each are counted
// through a relay (relay.h), over transactions after the first.
//
// With --tarvsh, the shell's \import of a CSV file of 100,000 rows into a
// table is timed beside psql's \copy of the same file into the same
// table (whole processes, interleaved, the table emptied between), and
// both tables are checked to hold the same rows.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../server/server_bench.h"
#include "relay.h"
#include "tarvcalt.h"

namespace {

using bench::fail;

struct Options {
    std::string env;
    std::string out = "bench/results";
    double seconds = 5;
    int runs = 5;
    std::string tarvsh;  // the shell, for the import; empty: no import
    std::string profile; // a workload to run alone
    long profile_n = 0;
};

struct Server {
    std::string host, port, user, password, database, psql, pgbench;
};

const int kAccounts = 100000; // pgbench -i, scale 1
const int kLookups = 10;      // lookups of a transaction
const char *const kLookup = "SELECT abalance FROM pgbench_accounts WHERE aid = ";
const char *const kUpdate = "UPDATE pgbench_accounts SET abalance = abalance + ";

Server read_env(const std::string &path) {
    std::map<std::string, std::string> kv = bench::read_env_file(path);
    Server s{kv["PGHOST"], kv["PGPORT"], kv["PGUSER"], kv["PGPASSWORD"], kv["PGDATABASE"],
             kv["PSQL"], "/usr/bin/pgbench"};
    if (s.port.empty() || s.psql.empty()) fail("incomplete " + path);
    if (access(s.pgbench.c_str(), X_OK) != 0) fail("no " + s.pgbench);
    return s;
}

// The servers' tools get the password through their environment only.
std::vector<std::string> tool_env(const Server &s) {
    return {"PGPASSWORD=" + s.password, "PGSSLMODE=disable", "PGGSSENCMODE=disable"};
}

std::string psql(const Server &s, const std::string &sql) {
    std::string out;
    int rc = bench::run_client({s.psql, "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h",
                                s.host, "-p", s.port, "-U", s.user, "-d", s.database, "-c", sql},
                               tool_env(s), -1, &out);
    if (rc != 0) fail("psql: " + sql + ": " + out);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// ---- the library's side --------------------------------------------------

// The host's variables, one set a thread: id and d are read (GET), v is
// written (SET).
struct Host {
    char id[16], d[16], v[32];
    int32_t id_len = 0, d_len = 0, v_len = 0, v_ind = 0;
};
thread_local Host t_host;

int32_t TARV_CALL set_var(const char *name, int32_t indicator, const char *value,
                          int32_t length) {
    if (std::strcmp(name, "v") != 0) return -1;
    if (length >= (int32_t)sizeof t_host.v) length = sizeof t_host.v - 1;
    std::memcpy(t_host.v, value, (size_t)length);
    t_host.v[length] = '\0';
    t_host.v_len = length;
    t_host.v_ind = indicator;
    return 0;
}

int32_t TARV_CALL get_var(const char *name, int16_t *, const char **value, int32_t *length) {
    if (std::strcmp(name, "id") == 0) {
        *value = t_host.id;
        *length = t_host.id_len;
        return 0;
    }
    if (std::strcmp(name, "d") == 0) {
        *value = t_host.d;
        *length = t_host.d_len;
        return 0;
    }
    return -1;
}

int32_t put_number(char *out, long n) { return std::snprintf(out, 16, "%ld", n); }

// A random number generator of the thread's own (xorshift).
struct Random {
    uint64_t x;
    explicit Random(uint64_t seed) : x(seed * 2654435761u + 88172645463325252ull) {}
    long below(long n) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return (long)(x % (uint64_t)n);
    }
};

enum Workload { kLookupsWork, kUpdatesWork, kOneWork };
const char *const kWorkNames[] = {"lookups", "updates", "one lookup"};

// Connects this thread's session (through `port`) and prepares the
// statements; false when a step failed.
bool session_begin(const Server &s, const std::string &port) {
    tarvregisterfuncs(set_var, get_var);
    std::string db = "postgresql://" + s.host + ":" + port + "/" + s.database +
                     "?sslmode=disable&gssencmode=disable";
    return bench::tarv("START USING DATABASE '" + db + "' USER " + s.user + " IDENTIFIED BY " +
                       s.password) &&
           bench::tarv(std::string("PREPARE l FROM '") + kLookup + "?'") &&
           bench::tarv("DECLARE k CURSOR FOR l") &&
           bench::tarv(std::string("PREPARE u FROM '") + kUpdate + "? WHERE aid = ?'");
}

void session_end() {
    bench::tarv("ROLLBACK");
    bench::tarv("STOP USING DATABASE");
}

// One lookup of account id: its balance in t_host.v; false on failure.
bool look_up(long id) {
    t_host.id_len = put_number(t_host.id, id);
    return bench::tarv("OPEN k USING :id") && bench::tarv("FETCH k INTO :v") &&
           bench::tarv("CLOSE k");
}

// One transaction of the workload; false on failure.  *delta: what an
// update added.
bool transaction(Workload w, Random &rnd, long *delta) {
    switch (w) {
    case kLookupsWork:
        for (int i = 0; i < kLookups; i++)
            if (!look_up(1 + rnd.below(kAccounts))) return false;
        break;
    case kUpdatesWork: {
        long d = rnd.below(10001) - 5000;
        t_host.d_len = put_number(t_host.d, d);
        t_host.id_len = put_number(t_host.id, 1 + rnd.below(kAccounts));
        if (!bench::tarv("EXECUTE u USING :d, :id")) return false;
        *delta += d;
        break;
    }
    case kOneWork:
        if (!look_up(1 + rnd.below(kAccounts))) return false;
        break;
    }
    return bench::tarv("COMMIT");
}

// Transactions per second of `clients` threads, each with its own session,
// for `seconds` (connecting and preparing not counted).
double library_tps(const Server &s, Workload w, int clients, double seconds) {
    std::atomic<int> ready{0}, failed{0};
    std::atomic<bool> go{false};
    std::atomic<long> done{0};
    std::chrono::steady_clock::time_point until;
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; c++) {
        threads.emplace_back([&, c] {
            bool ok = session_begin(s, s.port);
            if (!ok) failed++;
            ready++;
            while (!go) std::this_thread::yield();
            Random rnd((uint64_t)c + 1 + (uint64_t)std::time(nullptr));
            long n = 0, delta = 0;
            while (ok && !failed && std::chrono::steady_clock::now() < until) {
                if (!transaction(w, rnd, &delta)) {
                    failed++;
                    break;
                }
                n++;
            }
            done += n;
            session_end();
        });
    }
    while (ready < clients) std::this_thread::yield();
    auto start = std::chrono::steady_clock::now();
    until = start + std::chrono::microseconds((long)(seconds * 1e6));
    go = true;
    for (std::thread &t : threads) t.join();
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (failed) fail(std::string("the library's ") + kWorkNames[w] + " failed");
    return (double)done / elapsed;
}

// ---- pgbench's side --------------------------------------------------------

// The custom script of the workload (empty: pgbench -S).
std::string pgbench_script(Workload w) {
    std::string out;
    switch (w) {
    case kLookupsWork:
        for (int i = 1; i <= kLookups; i++)
            out += "\\set id" + std::to_string(i) + " random(1, " + std::to_string(kAccounts) +
                   ")\n";
        out += "BEGIN;\n";
        for (int i = 1; i <= kLookups; i++)
            out += std::string(kLookup) + ":id" + std::to_string(i) + ";\n";
        out += "END;\n";
        return out;
    case kUpdatesWork:
        return "\\set id random(1, " + std::to_string(kAccounts) +
               ")\n\\set d random(-5000, 5000)\nBEGIN;\n" + kUpdate +
               ":d WHERE aid = :id;\nEND;\n";
    case kOneWork: return "";
    }
    return "";
}

std::string script_path(const std::string &dir, Workload w) {
    return dir + "/" + (w == kLookupsWork ? "lookups" : "updates") + ".sql";
}

// pgbench's report of a run: -T seconds (or -t transactions a client) on
// `clients` clients, through `port`.
std::string run_pgbench(const Server &s, const std::string &dir, Workload w, int clients,
                        const std::string &length_flag, const std::string &length,
                        const std::string &port) {
    std::vector<std::string> argv = {s.pgbench, "-n", "-M", "prepared", "-c",
                                     std::to_string(clients), "-j", std::to_string(clients),
                                     length_flag, length, "-h", s.host, "-p", port, "-U", s.user};
    if (w == kOneWork)
        argv.push_back("-S");
    else
        argv.push_back("-f"), argv.push_back(script_path(dir, w));
    argv.push_back(s.database);
    std::string out;
    if (bench::run_client(argv, tool_env(s), -1, &out) != 0) fail("pgbench: " + out);
    if (out.find("number of failed transactions: 0 ") == std::string::npos &&
        out.find("number of failed transactions") != std::string::npos)
        fail("pgbench had failed transactions: " + out);
    return out;
}

double pgbench_tps(const Server &s, const std::string &dir, Workload w, int clients,
                   double seconds) {
    std::string out = run_pgbench(s, dir, w, clients, "-T",
                                  std::to_string((int)std::max(1.0, seconds)), s.port);
    size_t at = out.find("tps = ");
    if (at == std::string::npos) fail("no tps in pgbench's report: " + out);
    return std::stod(out.substr(at + 6));
}

// ---- checks and round trips ------------------------------------------------

// The library's lookups give psql's balances, and its updates change the
// table's sum by what they added.
void check_library(const Server &s) {
    if (!session_begin(s, s.port)) fail("connecting the library");
    Random rnd(7);
    for (int i = 0; i < 20; i++) {
        long id = 1 + rnd.below(kAccounts);
        if (!look_up(id)) fail("a lookup failed");
        std::string want = psql(s, std::string(kLookup) + std::to_string(id));
        if (want != t_host.v) fail("lookup of " + std::to_string(id) + ": " + t_host.v +
                                   ", psql " + want);
    }
    if (!bench::tarv("COMMIT")) fail("commit");
    long before = std::stol(psql(s, "SELECT sum(abalance) FROM pgbench_accounts"));
    long delta = 0;
    for (int i = 0; i < 50; i++)
        if (!transaction(kUpdatesWork, rnd, &delta)) fail("an update failed");
    long after = std::stol(psql(s, "SELECT sum(abalance) FROM pgbench_accounts"));
    if (after - before != delta) fail("the updates changed the sum otherwise than they added");
    session_end();
}

// Round trips of one transaction of the library, through the relay: the
// count over `n` transactions after a first one.
double library_trips(const Server &s, Workload w, int n) {
    bench::CountingRelay relay;
    if (!relay.start(s.host, s.port)) fail("the relay");
    if (!session_begin(s, std::to_string(relay.port))) fail("connecting through the relay");
    Random rnd(11);
    long delta = 0;
    if (!transaction(w, rnd, &delta)) fail("a transaction through the relay");
    long before = relay.trips;
    for (int i = 0; i < n; i++)
        if (!transaction(w, rnd, &delta)) fail("a transaction through the relay");
    double trips = (double)(relay.trips - before) / n;
    session_end();
    return trips;
}

// pgbench's: the count of a run of 1 + n transactions less that of 1.
double pgbench_trips(const Server &s, const std::string &dir, Workload w, int n) {
    bench::CountingRelay relay;
    if (!relay.start(s.host, s.port)) fail("the relay");
    std::string port = std::to_string(relay.port);
    long t0 = relay.trips;
    run_pgbench(s, dir, w, 1, "-t", "1", port);
    long t1 = relay.trips;
    run_pgbench(s, dir, w, 1, "-t", std::to_string(1 + n), port);
    long t2 = relay.trips;
    return (double)((t2 - t1) - (t1 - t0)) / n;
}

// ---- the import -------------------------------------------------------------

const char *const kImportCheck =
    "SELECT count(*), sum(id), sum(r), count(n), md5(string_agg(id || '|' || s || '|' || "
    "coalesce(n, '~'), ',' ORDER BY id)) FROM bench_import";

// Seconds of the whole shell process: \import of the file.
double time_import(const Server &s, const std::string &tarvsh, const std::string &pgpass,
                   const std::string &file) {
    psql(s, "TRUNCATE bench_import");
    std::string uri = "postgresql://" + s.host + ":" + s.port + "/" + s.database;
    std::string out;
    double t0 = bench::now_seconds();
    int rc = bench::run_client({tarvsh, "-U", s.user, uri, "\\import " + file + " bench_import"},
                               {"PGPASSFILE=" + pgpass}, -1, &out);
    double t = bench::now_seconds() - t0;
    if (rc != 0 ||
        out.find(std::to_string(bench::kImportRows) + " rows loaded") == std::string::npos)
        fail("tarvsh \\import: " + out);
    return t;
}

// Seconds of the whole psql process: \copy of the file.
double time_copy(const Server &s, const std::string &file) {
    psql(s, "TRUNCATE bench_import");
    double t0 = bench::now_seconds();
    psql(s, "\\copy bench_import FROM '" + file + "' WITH (FORMAT csv)");
    return bench::now_seconds() - t0;
}

std::string verdict(double ratio, double target) {
    char out[64];
    if (ratio >= target)
        std::snprintf(out, sizeof out, "met");
    else
        std::snprintf(out, sizeof out, "**missed by %.0f%%**", (1 - ratio / target) * 100);
    return out;
}

} // namespace

int main(int argc, char **argv) {
    Options o;
    bench::Args args(argc, argv);
    while (args.next()) {
        if (args.is("--env")) o.env = args.value();
        else if (args.is("--out")) o.out = args.value();
        else if (args.is("--seconds")) o.seconds = std::stod(args.value());
        else if (args.is("--runs")) o.runs = std::stoi(args.value());
        else if (args.is("--quick")) o.seconds = 1, o.runs = 1;
        else if (args.is("--profile")) o.profile = args.value(), o.profile_n = std::stol(args.value());
        else if (args.is("--tarvsh")) o.tarvsh = args.value();
        else args.unknown();
    }
    if (o.env.empty()) fail("usage: tarvbench_oltp --env FILE [--seconds S] [--runs N]");
    Server s = read_env(o.env);
    if (!o.profile.empty()) {
        Workload w = o.profile == "updates" ? kUpdatesWork
                     : o.profile == "one"   ? kOneWork
                                            : kLookupsWork;
        if (!session_begin(s, s.port)) fail("connecting the library");
        Random rnd(3);
        long delta = 0;
        for (long i = 0; i < o.profile_n; i++)
            if (!transaction(w, rnd, &delta)) fail("a transaction failed");
        session_end();
        return 0;
    }

    // pgbench's tables, and its scripts in a folder of the run's own.
    std::string out;
    if (bench::run_client({s.pgbench, "-i", "-q", "-s", "1", "-h", s.host, "-p", s.port, "-U",
                           s.user, s.database},
                          tool_env(s), -1, &out) != 0)
        fail("pgbench -i: " + out);
    char dir_template[] = "/tmp/tarvbench-oltp.XXXXXX";
    if (!mkdtemp(dir_template)) fail("mkdtemp");
    std::string dir = dir_template;
    for (Workload w : {kLookupsWork, kUpdatesWork})
        std::ofstream(script_path(dir, w)) << pgbench_script(w);

    check_library(s);

    const Workload works[] = {kLookupsWork, kUpdatesWork, kOneWork};
    const int client_counts[] = {1, 8};
    struct Figure {
        std::vector<double> lib, pg, ratio;
    };
    Figure fig[3][2];
    for (int r = 0; r < o.runs; r++) {
        for (int wi = 0; wi < 3; wi++) {
            for (int ci = 0; ci < 2; ci++) {
                Workload w = works[wi];
                int clients = client_counts[ci];
                double lib, pg;
                if ((r + wi + ci) % 2 == 0) {
                    lib = library_tps(s, w, clients, o.seconds);
                    pg = pgbench_tps(s, dir, w, clients, o.seconds);
                } else {
                    pg = pgbench_tps(s, dir, w, clients, o.seconds);
                    lib = library_tps(s, w, clients, o.seconds);
                }
                fig[wi][ci].lib.push_back(lib);
                fig[wi][ci].pg.push_back(pg);
                fig[wi][ci].ratio.push_back(lib / pg);
                std::fprintf(stderr, "round %d: %s, %d clients: library %.0f, pgbench %.0f tps\n",
                             r + 1, kWorkNames[wi], clients, lib, pg);
            }
        }
    }
    double trips_lib[3], trips_pg[3];
    for (int wi = 0; wi < 3; wi++) {
        trips_lib[wi] = library_trips(s, works[wi], 20);
        trips_pg[wi] = pgbench_trips(s, dir, works[wi], 20);
    }
    // The import, when the shell is given.
    std::vector<double> imp_lib, imp_psql, imp_ratio;
    if (!o.tarvsh.empty()) {
        std::string file = dir + "/import.csv";
        std::string pgpass = o.env.substr(0, o.env.rfind('/') + 1) + "pgpass";
        bench::write_import_file(file);
        psql(s, "SET client_min_messages TO warning; DROP TABLE IF EXISTS bench_import; "
                "CREATE TABLE bench_import (id integer PRIMARY KEY, s text, r float8, n text)");
        time_copy(s, file);
        std::string want = psql(s, kImportCheck);
        time_import(s, o.tarvsh, pgpass, file);
        if (psql(s, kImportCheck) != want) fail("\\import and \\copy loaded different rows");
        for (int r = 0; r < std::max(3, o.runs); r++) {
            double a, b;
            if (r % 2 == 0) {
                a = time_import(s, o.tarvsh, pgpass, file);
                b = time_copy(s, file);
            } else {
                b = time_copy(s, file);
                a = time_import(s, o.tarvsh, pgpass, file);
            }
            imp_lib.push_back(a);
            imp_psql.push_back(b);
            imp_ratio.push_back(a / b);
        }
        unlink(file.c_str());
    }
    unlink(script_path(dir, kLookupsWork).c_str());
    unlink(script_path(dir, kUpdatesWork).c_str());
    rmdir(dir.c_str());

    std::string report =
        "# Short transactions on PostgreSQL: the library beside pgbench\n\n"
        "pgbench's table at scale 1 (" + std::to_string(kAccounts) +
        " accounts) on a private server; the library's PostgreSQL engine through the command "
        "interface, one session a thread, beside pgbench -M prepared with -c N -j N running "
        "the same transactions as custom scripts; " + std::to_string(o.runs) + " rounds of " +
        std::to_string((int)o.seconds) +
        " s each, the two in alternating order; a ratio is the median of the rounds' ratios "
        "of transactions per second.  The library's lookups were checked against psql's "
        "answers and its updates against the table's sum before anything was timed.\n\n"
        "- lookups: ten `OPEN k USING :id` / `FETCH k INTO :v` / `CLOSE k` with random ids, "
        "then `COMMIT`; pgbench: `BEGIN;` ten `SELECT abalance FROM pgbench_accounts WHERE aid "
        "= :id;` `END;`\n"
        "- updates: `EXECUTE u USING :d, :id` (an `UPDATE pgbench_accounts SET abalance = "
        "abalance + ? WHERE aid = ?`), then `COMMIT`; pgbench: `BEGIN;` the same `UPDATE` "
        "`END;`\n"
        "- one lookup: `OPEN`, `FETCH INTO`, `CLOSE`, `COMMIT`; pgbench: its built-in "
        "`-S` (one `SELECT` in a transaction of its own), beside them without a target\n\n"
        "| transaction | clients | library tps | pgbench tps | ratio | target | verdict |\n"
        "|---|---:|---:|---:|---:|---|---|\n";
    char line[1024];
    for (int wi = 0; wi < 3; wi++) {
        for (int ci = 0; ci < 2; ci++) {
            const Figure &f = fig[wi][ci];
            double ratio = bench::median(f.ratio);
            bool target = wi != kOneWork;
            std::snprintf(line, sizeof line, "| %s%s | %d | %.0f | %.0f | %.2f | %s | %s |\n",
                          kWorkNames[wi], wi == kOneWork ? " (pgbench -S)" : "",
                          client_counts[ci], bench::median(f.lib), bench::median(f.pg), ratio,
                          target ? ">= 1.0" : "", target ? verdict(ratio, 1.0).c_str() : "");
            report += line;
        }
    }
    report += "\nRound trips of one transaction, counted through a relay that passes every "
              "byte on (each Sync and each simple Query the client sends ends one), over 20 "
              "transactions after the first:\n\n"
              "| transaction | library | pgbench |\n|---|---:|---:|\n";
    for (int wi = 0; wi < 3; wi++) {
        std::snprintf(line, sizeof line, "| %s | %.1f | %.1f |\n", kWorkNames[wi],
                      trips_lib[wi], trips_pg[wi]);
        report += line;
    }
    if (!imp_ratio.empty()) {
        double ratio = bench::median(imp_ratio);
        char verdict_text[64];
        std::snprintf(verdict_text, sizeof verdict_text, "%s",
                      ratio <= 3.0 ? "met"
                                   : ("**missed by " +
                                      std::to_string((int)((ratio / 3.0 - 1) * 100 + 0.5)) + "%**")
                                         .c_str());
        std::snprintf(line, sizeof line,
                      "\nLoading a CSV file of %d rows (an integer key, a text with a comma and "
                      "quotes, a real, a text NULL in every seventh row) into a table, whole "
                      "processes, median of %zu interleaved runs, the table emptied between; "
                      "both loads checked to hold the same rows:\n\n"
                      "| method | seconds |\n|---|---:|\n"
                      "| `tarvsh` `\\import` | %.3f |\n| `psql` `\\copy` | %.3f |\n\n"
                      "ratio \\import / \\copy: **%.2f** (target <= 3.0: %s)\n",
                      bench::kImportRows, imp_ratio.size(), bench::median(imp_lib),
                      bench::median(imp_psql), ratio, verdict_text);
        report += line;
    }
    std::fputs(report.c_str(), stdout);
    mkdir(o.out.c_str(), 0755);
    std::string path = o.out + "/postgres-oltp.md";
    std::ofstream(path) << report;
    std::printf("\nwritten to %s\n", path.c_str());
    return 0;
}
