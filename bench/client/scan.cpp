/*
 * scan.cpp - tarvclnt_scan: the client library's forward scan and its peak
 * resident size, for results of different sizes.
 *
 *   tarvclnt_scan --make FILE ROWS    create a database of ROWS rows
 *   tarvclnt_scan --scan FILE         scan it forward through the cli_
 *                                     operations; print "peak_kib rows seconds"
 *   tarvclnt_scan --report DATA_DIR OUT_DIR [ROWS...]
 *                                     for each size (default 100000 and
 *                                     10000000): make the database once (kept
 *                                     in DATA_DIR), scan it in three fresh
 *                                     processes, and report the median peaks
 *                                     and their ratio in OUT_DIR/client-scan.md
 *
 * The scan fetches RELATIVE 1 into a result descriptor built as the command
 * interface builds it (describe twice, a buffer of cli_column_text_size per
 * column), so what is measured is the library's own memory: it must not
 * grow with the number of rows.
 */
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "tarvclnt.h"

// Zeroed as a static, and passed to the compile, declare, open, describe, fetch and close calls of
// scan, so it has to outlive them all.
static cli_record module_record;

[[noreturn]] static void fail(const std::string &what) {
    fprintf(stderr, "tarvclnt_scan: %s\n", what.c_str());
    exit(1);
}

// A monotonic clock does not jump when the system time is set. Its zero point is arbitrary, so
// only differences between two calls mean something.
static double now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

// Reads the kernel's high-water mark of resident memory for this process, in KiB; -1 when the
// status file has no such line. The mark never falls when memory is freed, so one reading at the
// end is enough.
static long peak_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        long kib = 0;
        if (sscanf(line.c_str(), "VmHWM: %ld kB", &kib) == 1) return kib;
    }
    return -1;
}

static void make_database(const std::string &file, long rows) {
    std::string tmp = file + ".part";
    unlink(tmp.c_str());
    sqlite3 *db = nullptr;
    if (sqlite3_open(tmp.c_str(), &db) != SQLITE_OK) fail("cannot create " + tmp);
    // Journal and syncing are off for speed: a failed fill costs only the .part file. The
    // recursive query counts 1, 2, ... up to rows, and note is the key times 7919 padded with
    // zeros to 60 characters, so row 1 ends in 7919.
    std::string sql =
        "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
        "CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT, amount REAL, note TEXT);"
        "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " +
        std::to_string(rows) +
        ") INSERT INTO items SELECT i, 'item number ' || i, i * 0.25, "
        "printf('%060d', i * 7919) FROM c;";
    char *err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK)
        fail(std::string("cannot fill the database: ") + (err ? err : "?"));
    sqlite3_close(db);
    if (rename(tmp.c_str(), file.c_str()) != 0) fail("cannot rename " + tmp);
}

// Connects, compiles and opens the query, builds the descriptor, then fetches to the end. The
// order matters, since the cursor is declared on the compiled statement and the descriptor's size
// comes from describing it. The one line printed at the end has four fields, which child_scan
// reads back.
static int scan(const std::string &file) {
    SQLCA ca;
    memset(&ca, 0, sizeof ca);
    cli_startup(&ca);
    std::string params = "ENG=sqlite;DBF={" + file + "}";
    if (!cli_connect(&ca, params.c_str())) fail("connect: " + std::to_string(ca.sqlcode));
    uint16_t n = 0;
    cli_compile_statement(&ca, &module_record, 0, CLI_MODULE_NAME, &n,
                          "SELECT id, name, amount, note FROM items ORDER BY id", 0, 0, 3);
    if (ca.sqlcode) fail("compile: " + std::to_string(ca.sqlcode));
    cli_declare_cursor(&ca, &module_record, "scan", 0, CLI_MODULE_NAME, &n, 0);
    cli_open_cursor(&ca, &module_record, "scan", nullptr, 0, 0, 0, 0, 0, 0);
    if (ca.sqlcode) fail("open: " + std::to_string(ca.sqlcode));
    // A descriptor with room for no columns: the first describe is made only to learn the column
    // count in sqld, from which the real block is sized.
    std::vector<unsigned char> empty(SQLDA_SIZE(0));
    SQLDA *e = reinterpret_cast<SQLDA *>(empty.data());
    cli_describe_statement(&ca, &module_record, 0, CLI_MODULE_NAME, &n, e, 1);
    int cols = e->sqld;
    std::vector<unsigned char> block(SQLDA_SIZE(cols));
    std::vector<int16_t> ind(cols);
    std::vector<std::vector<char>> bufs(cols);
    SQLDA *d = reinterpret_cast<SQLDA *>(block.data());
    // sqln tells describe how many sqlvar entries the block has room for, so it is set before the
    // second call.
    d->sqln = (int16_t)cols;
    cli_describe_statement(&ca, &module_record, 0, CLI_MODULE_NAME, &n, d, 1);
    for (int i = 0; i < cols; i++) {
        int32_t size = cli_column_text_size(d, i);
        // The extra byte leaves room for a NUL after the text. The descriptor keeps raw pointers
        // into bufs and ind, so neither may be resized while fetches go on.
        bufs[i].assign((size_t)size + 1, '\0');
        d->sqlvar[i].sqltype = SQL_TYPE_STRING;
        d->sqlvar[i].sqllen = (int16_t)size;
        d->sqlvar[i].sqldata = bufs[i].data();
        d->sqlvar[i].sqlind = &ind[i];
    }
    // Timing starts after connect, open and describe, so the seconds cover the fetch loop alone.
    double t0 = now();
    long rows = 0;
    unsigned long check = 0;
    for (;;) {
        cli_fetch_row(&ca, &module_record, "scan", CLI_FETCH_RELATIVE, 1, d, 0, 0);
        // 100 is SQL's code for no more rows, the normal way out; another nonzero code ends the
        // program.
        if (ca.sqlcode == 100) break;
        if (ca.sqlcode != 0) fail("fetch: " + std::to_string(ca.sqlcode));
        rows++;
        // Reads from the fetched data on each row: index 59 is the last of note's 60 characters,
        // the digit 9 for row 1 (7919). The sum is printed, so the reads cannot be dropped as
        // unused.
        check += (unsigned char)bufs[3][59];
    }
    double seconds = now() - t0;
    cli_close_cursor(&ca, &module_record, "scan");
    cli_cleanup(&ca);
    // Reading the peak after the cleanup loses nothing, as the high-water mark keeps its value.
    printf("%ld %ld %.3f %lu\n", peak_kib(), rows, seconds, check);
    return 0;
}

/* Runs "--scan file" in a fresh process; its peak (KiB), rows and seconds. */
static void child_scan(const std::string &self, const std::string &file, long *kib, long *rows,
                       double *seconds) {
    std::string cmd = "'" + self + "' --scan '" + file + "'";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) fail("cannot run " + cmd);
    unsigned long check = 0;
    int got = fscanf(p, "%ld %ld %lf %lu", kib, rows, seconds, &check);
    // pclose waits for the child and gives its exit status, so a scan that ended through fail is
    // caught here, as is an output line without all four fields.
    if (pclose(p) != 0 || got != 4) fail("scan failed: " + cmd);
}

// Returns the program's exit status: 0 when the last size's peak is at most 1.2 times the first's,
// else 1. Sizes are used in the order given, so the smallest belongs first for the ratio to show
// growth.
static int report(const std::string &data, const std::string &out, std::vector<long> sizes) {
    if (sizes.empty()) sizes = {100000, 10000000};
    char self[4096];
    ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    if (len <= 0) fail("cannot find /proc/self/exe");
    self[len] = '\0';
    mkdir(data.c_str(), 0755);
    std::vector<long> peaks;
    std::string md = "# Client library: peak memory of a forward scan\n\n"
                     "Fetch RELATIVE 1 over `SELECT id, name, amount, note FROM items`, "
                     "one fresh process per scan, median of 3.\n\n"
                     "| rows | peak RSS MiB | ratio to first | scan seconds | rows/s |\n"
                     "|---:|---:|---:|---:|---:|\n";
    for (long rows : sizes) {
        std::string file = data + "/client-scan-" + std::to_string(rows) + ".db";
        struct stat sb;
        // The row count is part of the name, so a database from an earlier run is reused. The row
        // check after each scan catches a file whose contents do not match its name.
        if (stat(file.c_str(), &sb) != 0) {
            fprintf(stderr, "  making %ld rows...\n", rows);
            make_database(file, rows);
        }
        std::vector<long> kib(3);
        std::vector<double> secs(3);
        for (int run = 0; run < 3; run++) {
            long got_rows = 0;
            child_scan(self, file, &kib[run], &got_rows, &secs[run]);
            if (got_rows != rows)
                fail("scan of " + file + " gave " + std::to_string(got_rows) + " rows");
        }
        // With three runs the middle element is the median: peaks of 5100, 5000 and 5300 KiB give
        // 5100. Peaks and times are sorted separately, so the two medians may come from different
        // runs.
        std::sort(kib.begin(), kib.end());
        std::sort(secs.begin(), secs.end());
        // Added before the line is formatted, because the ratio divides by peaks[0]; for the first
        // size that is its own peak, giving 1.00.
        peaks.push_back(kib[1]);
        char line[256];
        snprintf(line, sizeof line, "| %ld | %.1f | %.2f | %.2f | %.0f |\n", rows, kib[1] / 1024.0,
                 (double)kib[1] / peaks[0], secs[1], rows / secs[1]);
        md += line;
        fprintf(stderr, "  %ld rows: peak %ld KiB, %.2f s\n", rows, kib[1], secs[1]);
    }
    // Peaks of 5000 KiB at the first size and 5500 at the last give 1.10, which is met; 6500 gives
    // 1.30, which is exceeded. A single size compares with itself and gives 1.
    double ratio = (double)peaks.back() / peaks.front();
    const double limit = 1.2;
    char line[256];
    snprintf(line, sizeof line,
             "\nBound: peak at %ld rows / peak at %ld rows = %.2f (at most %.1f): %s\n",
             sizes.back(), sizes.front(), ratio, limit, ratio <= limit ? "met" : "EXCEEDED");
    md += line;
    fputs(md.c_str(), stdout);
    mkdir(out.c_str(), 0755);
    std::ofstream(out + "/client-scan.md") << md;
    return ratio <= limit ? 0 : 1;
}

int main(int argc, char **argv) {
    if (argc == 4 && strcmp(argv[1], "--make") == 0) {
        make_database(argv[2], atol(argv[3]));
        return 0;
    }
    if (argc == 3 && strcmp(argv[1], "--scan") == 0) return scan(argv[2]);
    // With no sizes after the two directories the list stays empty, and report puts in its
    // defaults.
    if (argc >= 4 && strcmp(argv[1], "--report") == 0) {
        std::vector<long> sizes;
        for (int i = 4; i < argc; i++) sizes.push_back(atol(argv[i]));
        return report(argv[2], argv[3], sizes);
    }
    fprintf(stderr,
            "usage: tarvclnt_scan --make FILE ROWS | --scan FILE | "
            "--report DATA_DIR OUT_DIR [ROWS...]\n");
    return 2;
}
