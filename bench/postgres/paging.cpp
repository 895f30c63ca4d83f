// paging.cpp - tarvbench_pg: paging a PostgreSQL result through the
// library's query to memory, beside psql's COPY ... TO STDOUT of the same
// query, in one run.
//
//   tarvbench_pg --env FILE [--rows N] [--runs N] [--buffer BYTES] [--out DIR]
//
// FILE is the server.env that scripts/pg-test-server.sh writes (see
// bench/run-postgres.sh, which starts a private server for the run).  The
// table is made on the server from generate_series; then each round runs
// both methods once, in alternating order, and the report gives the
// median time of each and their ratio.  A first, untimed pass hashes both
// outputs (COPY's "\N" read as the empty field and LF as CR LF) and the
// run fails unless they are the same bytes.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "../server/server_bench.h"

namespace {

using bench::fail;

struct Options {
    std::string env;
    std::string out = "bench/results";
    int64_t rows = 1000000;
    int runs = 5;
    int32_t buffer = 64 * 1024;
};

struct Server {
    std::string host, port, user, password, database, psql;
};

const char *const kQuery = "SELECT k, r, s, n, i FROM bench_paging";

Server read_env(const std::string &path) {
    std::map<std::string, std::string> kv = bench::read_env_file(path);
    Server s{kv["PGHOST"], kv["PGPORT"], kv["PGUSER"], kv["PGPASSWORD"], kv["PGDATABASE"],
             kv["PSQL"]};
    if (s.port.empty() || s.psql.empty()) fail("incomplete " + path);
    return s;
}

// psql's environment: the password through PGPASSWORD of the child only.
std::vector<std::string> psql_env(const Server &s) {
    return {"PGPASSWORD=" + s.password, "PGOPTIONS=-c synchronize_seqscans=off"};
}

// Runs psql with -c sql; its standard output goes to out_fd (or is read
// into *text when out_fd < 0).  Returns its exit status.
int run_psql(const Server &s, const std::string &sql, int out_fd, std::string *text) {
    return bench::run_client({s.psql, "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", s.host,
                              "-p", s.port, "-U", s.user, "-d", s.database, "-c", sql},
                             psql_env(s), out_fd, text);
}

// ---- the two methods ----------------------------------------------------

// Query to memory, page after page, from connect to disconnect.
int64_t library_pages(const Server &s, const Options &o, bench::Sink &sink) {
    std::string db = "postgresql://" + s.host + ":" + s.port + "/" + s.database +
                     "?options=-c%20synchronize_seqscans%3Doff";
    std::string connect =
        "START USING DATABASE '" + db + "' USER " + s.user + " IDENTIFIED BY " + s.password;
    return bench::library_pages(connect, kQuery, o.buffer, sink);
}

// psql's COPY of the same query to standard output, the whole process.
int64_t psql_copy(const Server &s, bench::Sink &sink, std::string *checked) {
    std::string sql = std::string("COPY (") + kQuery + ") TO STDOUT";
    if (checked) {
        if (run_psql(s, sql, -1, checked) != 0) return -1;
        std::string t = bench::as_library_text(*checked, "\\N");
        sink.put(t.data(), t.size());
        return (int64_t)std::count(t.begin(), t.end(), '\n');
    }
    return run_psql(s, sql, sink.fd, nullptr) == 0 ? 0 : -1;
}

void make_table(const Server &s, int64_t rows) {
    std::string n = std::to_string(rows), out;
    std::string sql =
        "SET client_min_messages TO warning; DROP TABLE IF EXISTS bench_paging; "
        "CREATE TABLE bench_paging AS SELECT g AS k, g * 0.25::float8 AS r, md5(g::text) AS s, "
        "CASE WHEN g % 7 = 0 THEN NULL ELSE (g * 13 % 100000)::text END AS n, "
        "g::bigint * 3 AS i FROM generate_series(1, " + n + ") AS g";
    if (run_psql(s, sql, -1, &out) != 0) fail("making the table: " + out);
    if (run_psql(s, "VACUUM ANALYZE bench_paging", -1, &out) != 0) fail("vacuum: " + out);
    if (run_psql(s, "SELECT count(*) FROM bench_paging", -1, &out) != 0) fail("count: " + out);
    if (out.find(n) == std::string::npos) fail("the table holds " + out);
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    bench::Args args(argc, argv);
    while (args.next()) {
        if (args.is("--env")) o.env = args.value();
        else if (args.is("--out")) o.out = args.value();
        else if (args.is("--rows")) o.rows = std::stoll(args.value());
        else if (args.is("--runs")) o.runs = std::stoi(args.value());
        else if (args.is("--buffer")) o.buffer = std::stoi(args.value());
        else if (args.is("--quick")) o.rows = 100000, o.runs = 3;
        else args.unknown();
    }
    if (o.env.empty()) fail("usage: tarvbench_pg --env FILE [--rows N] [--runs N] [--buffer B]");
    Server s = read_env(o.env);
    make_table(s, o.rows);

    bench::Sink sink;
    sink.open(true);

    // Checking pass: the same bytes from both.
    int64_t lib_rows = library_pages(s, o, sink);
    uint64_t lib_hash = sink.hash, lib_bytes = sink.bytes;
    sink.reset();
    std::string copy;
    int64_t copy_rows = psql_copy(s, sink, &copy);
    copy.clear();
    copy.shrink_to_fit();
    if (lib_rows != o.rows || copy_rows != o.rows)
        fail("rows: library " + std::to_string(lib_rows) + ", psql " + std::to_string(copy_rows));
    if (lib_hash != sink.hash || lib_bytes != sink.bytes) fail("the two outputs differ");
    sink.hashing = false;

    std::vector<double> lib, psql;
    bench::measure_pair(
        o.runs, "paging", [&] { return library_pages(s, o, sink); },
        [&] { return psql_copy(s, sink, nullptr); }, &lib, &psql);
    double ml = bench::median(lib), mp = bench::median(psql);
    const double target = 1.3;
    char verdict[64];
    if (ml / mp <= target)
        std::snprintf(verdict, sizeof verdict, "met");
    else
        std::snprintf(verdict, sizeof verdict, "**missed by %.0f%%**",
                      (ml / mp / target - 1) * 100);
    char report[2048];
    std::snprintf(report, sizeof report,
                  "# Paging a PostgreSQL result: query to memory beside psql COPY\n\n"
                  "%lld rows of 5 columns (%llu bytes as text), buffer %d bytes, "
                  "median of %d runs each, interleaved; both outputs checked equal.\n\n"
                  "| method | seconds | rows per second |\n|---|---:|---:|\n"
                  "| library: query to memory | %.3f | %.0f |\n"
                  "| psql: COPY (query) TO STDOUT | %.3f | %.0f |\n\n"
                  "ratio library / psql: **%.2f** (target <= %.1f: %s)\n",
                  (long long)o.rows, (unsigned long long)lib_bytes, (int)o.buffer, o.runs, ml,
                  (double)o.rows / ml, mp, (double)o.rows / mp, ml / mp, target, verdict);
    std::fputs(report, stdout);
    mkdir(o.out.c_str(), 0755);
    std::string path = o.out + "/postgres-paging.md";
    std::ofstream(path) << report;
    std::printf("\nwritten to %s\n", path.c_str());
    sink.close();
    return 0;
}
