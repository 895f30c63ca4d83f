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
#include <fcntl.h>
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
#include <sstream>
#include <string>
#include <vector>

#include "tarvcalt.h"

namespace {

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

[[noreturn]] void fail(const std::string &what) {
    std::fprintf(stderr, "tarvbench_pg: %s\n", what.c_str());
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
    Server s{kv["PGHOST"], kv["PGPORT"], kv["PGUSER"], kv["PGPASSWORD"], kv["PGDATABASE"],
             kv["PSQL"]};
    if (s.port.empty() || s.psql.empty()) fail("incomplete " + path);
    return s;
}

// Where output goes: /dev/null, and on the checking pass a hash too.
struct Sink {
    int fd = -1;
    bool hashing = false;
    uint64_t hash = 1469598103934665603ull;
    uint64_t bytes = 0;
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

// psql's environment: the password through PGPASSWORD of the child only.
std::vector<std::string> psql_env(const Server &s) {
    return {"PGPASSWORD=" + s.password, "PGOPTIONS=-c synchronize_seqscans=off"};
}

// Runs psql with -c sql; its standard output goes to out_fd (or is read
// into *text when out_fd < 0).  Returns its exit status.
int run_psql(const Server &s, const std::string &sql, int out_fd, std::string *text) {
    int pipefd[2] = {-1, -1};
    if (out_fd < 0 && pipe(pipefd) != 0) fail("pipe");
    pid_t pid = fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        for (const std::string &e : psql_env(s)) putenv(strdup(e.c_str()));
        int fd = out_fd >= 0 ? out_fd : pipefd[1];
        dup2(fd, 1);
        if (pipefd[0] >= 0) close(pipefd[0]);
        execl(s.psql.c_str(), "psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h",
              s.host.c_str(), "-p", s.port.c_str(), "-U", s.user.c_str(), "-d",
              s.database.c_str(), "-c", sql.c_str(), (char *)nullptr);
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

// COPY's text as query to memory writes it: "\N" is the empty field, and
// every row ends with CR LF.
std::string copy_as_library_text(const std::string &copy) {
    std::string out;
    out.reserve(copy.size() + copy.size() / 16);
    size_t i = 0;
    while (i < copy.size()) {
        bool field_start = i == 0 || copy[i - 1] == '\t' || copy[i - 1] == '\n';
        if (field_start && copy.compare(i, 2, "\\N") == 0 &&
            (i + 2 == copy.size() || copy[i + 2] == '\t' || copy[i + 2] == '\n')) {
            i += 2;
            continue;
        }
        if (copy[i] == '\n') out += '\r';
        out += copy[i++];
    }
    return out;
}

// ---- the two methods ----------------------------------------------------

bool tarv(const char *command) {
    int32_t rc = tarvexec(command);
    if (rc < 0) {
        char text[512];
        tarvlasterror(text, sizeof text);
        std::fprintf(stderr, "tarvbench_pg: %.60s: %d %s\n", command, rc, text);
        return false;
    }
    return true;
}

// Query to memory, page after page, from connect to disconnect.
int64_t library_pages(const Server &s, const Options &o, Sink &sink) {
    std::string db = "postgresql://" + s.host + ":" + s.port + "/" + s.database +
                     "?options=-c%20synchronize_seqscans%3Doff";
    std::string connect =
        "START USING DATABASE '" + db + "' USER " + s.user + " IDENTIFIED BY " + s.password;
    if (!tarv(connect.c_str())) return -1;
    std::string prepare = std::string("PREPARE q FROM '") + kQuery + "'";
    int64_t rows = -1;
    if (tarv(prepare.c_str()) && tarv("DECLARE k CURSOR FOR q") && tarv("OPEN k")) {
        std::vector<char> buffer((size_t)o.buffer);
        rows = 0;
        for (;;) {
            int32_t rc = tarvquerytomem("k", buffer.data(), o.buffer, 1, 0);
            if (rc != HLI_OK && rc != HLI_BUFFER_FULL) {
                std::fprintf(stderr, "tarvbench_pg: query to memory: %d\n", rc);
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

// psql's COPY of the same query to standard output, the whole process.
int64_t psql_copy(const Server &s, Sink &sink, std::string *checked) {
    std::string sql = std::string("COPY (") + kQuery + ") TO STDOUT";
    if (checked) {
        if (run_psql(s, sql, -1, checked) != 0) return -1;
        std::string t = copy_as_library_text(*checked);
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
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) fail("missing value after " + a);
            return argv[++i];
        };
        if (a == "--env") o.env = next();
        else if (a == "--out") o.out = next();
        else if (a == "--rows") o.rows = std::stoll(next());
        else if (a == "--runs") o.runs = std::stoi(next());
        else if (a == "--buffer") o.buffer = std::stoi(next());
        else if (a == "--quick") o.rows = 100000, o.runs = 3;
        else fail("unknown argument " + a);
    }
    if (o.env.empty()) fail("usage: tarvbench_pg --env FILE [--rows N] [--runs N] [--buffer B]");
    Server s = read_env(o.env);
    make_table(s, o.rows);

    Sink sink;
    sink.fd = open("/dev/null", O_WRONLY);
    if (sink.fd < 0) fail("cannot open /dev/null");

    // Checking pass: the same bytes from both.
    sink.hashing = true;
    sink.hash = 1469598103934665603ull;
    int64_t lib_rows = library_pages(s, o, sink);
    uint64_t lib_hash = sink.hash, lib_bytes = sink.bytes;
    sink.hash = 1469598103934665603ull;
    sink.bytes = 0;
    std::string copy;
    int64_t copy_rows = psql_copy(s, sink, &copy);
    copy.clear();
    copy.shrink_to_fit();
    if (lib_rows != o.rows || copy_rows != o.rows)
        fail("rows: library " + std::to_string(lib_rows) + ", psql " + std::to_string(copy_rows));
    if (lib_hash != sink.hash || lib_bytes != sink.bytes) fail("the two outputs differ");
    sink.hashing = false;

    std::vector<double> lib, psql;
    for (int r = 0; r < o.runs; r++) {
        for (int turn = 0; turn < 2; turn++) {
            bool library_first = r % 2 == 0;
            bool library = (turn == 0) == library_first;
            double t0 = now();
            int64_t got = library ? library_pages(s, o, sink) : psql_copy(s, sink, nullptr);
            double t = now() - t0;
            if (got < 0) fail(library ? "query to memory failed" : "psql failed");
            (library ? lib : psql).push_back(t);
        }
    }
    double ml = median(lib), mp = median(psql);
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
    close(sink.fd);
    return 0;
}
