// main.cpp - tarvbench, the benchmark driver: runs every method side by
// side, several times each, and reports medians and ratios.
//
// main.cpp reads the options, runs the sections that are asked for (one
// file each, or a few of a kind: sections_*.cpp, instructions.cpp), puts
// the machine and the table of ratios in front of their tables, and
// prints and writes the report as Markdown into the results directory,
// with the two plots (plots.cpp).
//
//   tarvbench --data DIR --out DIR [--runs N] [--rows N] [--quick]
//             [--odbc-driver NAME|PATH] [--only SECTION]
//   SECTION: exports, inserts, interpreter, threads, memory, growth,
//   instructions or shell (a partial report, without plots)
//   tarvbench --child-export c|a DB   (internal: one export, then prints
//                                      the peak resident size in KiB)
//   tarvbench --profile METHOD DB [ROWS] runs one method once, for perf or
//             callgrind: a a2 b c d e f (exports of DB; a2 is (a′)), insert-native,
//             insert-tarv, insert-odbc, insert-text (ROWS rows into DB),
//             insert-none (the rows prepared, nothing inserted), dispatch
#include "driver.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace bench;

namespace {

// "1000,20000" as its numbers.
std::vector<int64_t> parse_list(const char *s) {
    std::vector<int64_t> v;
    std::stringstream in(s);
    std::string item;
    while (std::getline(in, item, ',')) v.push_back(std::atoll(item.c_str()));
    return v;
}

} // namespace

int main(int argc, char **argv) {
    // Both internal modes are settled before the option loop, which would reject their arguments
    // as unknown.
    if (argc == 4 && std::strcmp(argv[1], "--child-export") == 0)
        return child_export(argv[2], argv[3]);
    if (argc >= 4 && std::strcmp(argv[1], "--profile") == 0)
        return profile(argv[2], argv[3], argc > 4 ? std::atoll(argv[4]) : 1000000);
    Options o;
    for (int j = 1; j < argc; ++j) {
        std::string a = argv[j];
        // Moves j on to the value, so the loop does not read that value as an option of its own.
        auto next = [&]() -> const char * {
            if (j + 1 >= argc) fail("missing value after " + a);
            return argv[++j];
        };
        if (a == "--data") o.data = next();
        else if (a == "--out") o.out = next();
        else if (a == "--runs") o.runs = std::atoi(next());
        else if (a == "--rows") o.rows = std::atoll(next());
        else if (a == "--odbc-driver") o.odbc_driver = next();
        else if (a == "--only") o.only = next();
        else if (a == "--memory-rows") o.memory_rows = parse_list(next());
        else if (a == "--growth-rows") o.growth_rows = parse_list(next());
        else if (a == "--quick") {
            // A small run to try the driver itself; its figures mean little.
            o.runs = 3;
            // Options are applied in the order given: --rows after --quick keeps its value, while
            // --rows before it is overwritten.
            o.rows = 20000;
            o.memory_rows = {2000, 20000, 200000};
            o.shell_rows = {2000, 20000};
            o.growth_rows = {2000, 20000};
            o.commands = 100000;
        } else fail("unknown argument " + a);
    }
    if (o.runs < 1 || o.rows < 1) fail("--runs and --rows must be positive");
    // Set before describe_machine, which asks odbc_describe for the ODBC line of the report.
    if (!o.odbc_driver.empty()) odbc_set_driver(o.odbc_driver);
    ::mkdir(o.data.c_str(), 0755);
    ::mkdir(o.out.c_str(), 0755);

    Machine m = describe_machine();
    Report r;
    std::string stem;
    {
        // The first 19 characters are date and time without the zone. The space becomes a dash,
        // and colons become zero characters that the loop below drops, so a time of 12:34:56 ends
        // the name with 123456.
        std::string d = m.date.substr(0, 19);
        for (char &ch : d)
            if (ch == ' ') ch = '-';
            else if (ch == ':') ch = '\0';
        stem = "bench-";
        for (char ch : d)
            if (ch) stem += ch;
    }
    double t_start = now_seconds();
    std::string db = ensure_database(o.data, o.rows);

    std::fprintf(stderr, "tarvbench: %d runs of each, %lld rows\n", o.runs,
                 static_cast<long long>(o.rows));
    std::ostringstream body;
    std::swap(body, r.md);
    auto want = [&](const char *section) { return o.only.empty() || o.only == section; };
    std::vector<Samples> export_times;
    // The interpreter section needs the native time per row from the exports, so asking for it
    // alone runs and reports the exports too.
    if (want("exports") || want("interpreter")) bench_exports(o, db, r, &export_times);
    if (want("inserts")) bench_inserts(o, r);
    if (want("interpreter"))
        bench_interpreter(o, db, export_times[0].med() * 1e9 / static_cast<double>(o.rows), r);
    std::vector<ThreadResult> threads;
    if (want("threads")) threads = bench_threads(o, db, m.cores, r);
    if (want("memory")) bench_memory(o, r);
    std::vector<GrowthPoint> growth;
    if (want("growth")) growth = bench_growth(o, r);
    if (want("instructions")) bench_instructions(o, r);
    if (want("shell")) bench_shell_memory(o, r);
    // The plots need both the thread and the growth results, which only a full run has. An empty
    // growth list would also leave the x range without its end points.
    if (o.only.empty()) write_plots(o.out, stem, threads, growth, r);
    // Moves the finished sections into body and leaves r.md empty, so that the machine table and
    // the summary, known only now, can go in front of them.
    std::swap(body, r.md);

    r.md << "# Benchmark results, " << m.date << "\n\n";
    r.md << "| machine | |\n|---|---|\n"
         << "| CPU | " << m.cpu << " |\n| cores | " << m.cores << " |\n| memory | "
         << fmt("%.1f", m.memory_gib) << " GiB |\n| kernel | " << m.kernel << " |\n| compiler | "
         << m.compiler << " |\n| SQLite library | " << m.sqlite << " |\n| sqlite3 shell | "
         << m.shell << " |\n| ODBC | " << m.odbc << " |\n| load average at start | " << m.load
         << " |\n\n";
    r.md << "Every figure is the median of " << o.runs
         << " runs (peak memory: of at least 3), the runs of competing methods interleaved; "
            "±N% is half the range of the runs around the median.  A ratio is the median of "
            "the ratios within each round, where the two runs compared were made seconds "
            "apart.  The machine is shared, so "
            "compare the ratios, not the times.  Total time of the run: "
         << fmt("%.0f", now_seconds() - t_start) << " s.\n\n";
    r.md << "## Ratios\n\n| ratio | value | target | verdict |\n|---|---:|---|---|\n";
    int missed = 0;
    for (auto &x : r.ratios) {
        r.md << "| " << x.what << " | " << x.value << " | " << x.target << " | " << x.verdict
             << " |\n";
        // Rows without a target are not counted. The comparison relies on the exact text that
        // verdict returns for a ratio within its bound.
        missed += !x.target.empty() && x.verdict != "met";
    }
    r.md << "\n" << (missed ? std::to_string(missed) + " target(s) missed." : "Every target met.")
         << "\n\n";
    r.md << body.str();

    // The same stem as the image files, so the links in the report fit them.
    std::string path = o.out + "/" + stem + ".md";
    std::ofstream out(path);
    out << r.md.str();
    if (!out) fail("cannot write " + path);
    std::fputs(r.md.str().c_str(), stdout);
    std::printf("\nWritten to %s\n", path.c_str());
    // A missed target does not change the exit status; in a report run, failure is signalled
    // through fail.
    return 0;
}
