// driver.h - what the files of tarvbench's driver share: the options of a
// run, the samples of one quantity and the ratios between them, the report
// being written, the table of export methods, and each section of the
// report as one function.
//
// A section runs its methods in rounds and writes its table into the
// report (Report::md) and its ratios, with their verdicts, into
// Report::ratios; main.cpp puts the machine and the ratios in front.
#ifndef BENCH_DRIVER_H
#define BENCH_DRIVER_H

#include "bench.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace bench {

// ---- the run ----------------------------------------------------------------

struct Options {
    std::string data = "bench-data";
    std::string out = "bench/results";
    std::string odbc_driver;
    int runs = 5;
    int64_t rows = 1000000;
    std::vector<int64_t> memory_rows = {100000, 1000000, 10000000};
    std::vector<int64_t> shell_rows = {100000, 1000000};
    std::vector<int64_t> growth_rows = {10000, 100000, 1000000};
    std::vector<int> threads = {1, 2, 4, 8};
    int64_t commands = 1000000;
    int32_t qtm_buffer = 64 * 1024;
    std::string only; // one section alone: exports inserts interpreter threads memory growth
                      // instructions shell
};

// Prints "tarvbench: WHAT" and ends the program with status 1.
[[noreturn]] void fail(const std::string &what);

// ---- statistics and the report (report.cpp) -----------------------------------

// One measured quantity: its samples and what was checked about it.
struct Samples {
    std::vector<double> v;
    double med() const { return median(v); }
    // Half the range of the samples, relative to the median, in percent.
    double spread() const {
        if (v.size() < 2) return 0;
        auto [lo, hi] = std::minmax_element(v.begin(), v.end());
        double m = med();
        return m > 0 ? 50.0 * (*hi - *lo) / m : 0;
    }
};

// The median of the per-round ratios num / den.
double paired(const Samples &num, const Samples &den);
// `x` printed with the printf format `f`.
std::string fmt(const char *f, double x);
// The median (times `scale`) printed with `f`, then its spread: "1.234 ±3%".
std::string with_spread(const char *f, const Samples &s, double scale = 1);
// "met" or "missed by N%": for an upper bound (ratio <= target) or a lower
// bound (ratio >= target).
std::string verdict(double ratio, double target, bool upper);

// The summary row of one ratio: what it compares, its value, its target
// (empty when it has none) and the verdict.
struct Ratio {
    std::string what, value, target, verdict;
};

struct Report {
    std::ostringstream md;
    std::vector<Ratio> ratios;
    // Records a ratio with an upper (or lower) bound; returns the verdict.
    std::string bound(const std::string &what, double ratio, double target, bool upper) {
        std::string v = verdict(ratio, target, upper);
        ratios.push_back({what, fmt("%.2f", ratio), (upper ? "<= " : ">= ") + fmt("%g", target), v});
        return v;
    }
    void info(const std::string &what, double ratio) {
        ratios.push_back({what, fmt("%.2f", ratio), "", ""});
    }
};

// ---- the export methods (methods.cpp) ------------------------------------------

struct ExportMethod {
    const char *id;    // for --profile
    const char *shown; // in the tables: (a), (a′), ...
    const char *label;
    std::function<int64_t(const std::string &, Sink &)> run;
};

// The export methods, (a) first: every ratio of an export is to one of them.
std::vector<ExportMethod> export_methods(const Options &o);
// The position of the method with that id; fails when there is none.
size_t method_index(const std::vector<ExportMethod> &methods, const char *id);
// One export of `db` into `sink`; returns the rows written.
int64_t run_export(const ExportMethod &m, const std::string &db, Sink &sink, int64_t rows);
// Runs the export of one method `passes` times and returns its time; fails
// on a wrong row count.
double time_export(const ExportMethod &m, const std::string &db, int64_t rows, int passes = 1);

// ---- the sections ----------------------------------------------------------------

// sections_time.cpp: exports (their times into *times_out when given),
// inserts, the interpreter alone, and the time per row as the table grows.
void bench_exports(const Options &o, const std::string &db, Report &r,
                   std::vector<Samples> *times_out);
void bench_inserts(const Options &o, Report &r);
void bench_interpreter(const Options &o, const std::string &db, double native_row_ns, Report &r);
struct GrowthPoint {
    int64_t rows;
    double c_ns, e_ns;
};
std::vector<GrowthPoint> bench_growth(const Options &o, Report &r);

// sections_threads.cpp: threads, each exporting a file of its own.
struct ThreadResult {
    int threads;
    double rate, scaling, native_scaling;
};
std::vector<ThreadResult> bench_threads(const Options &o, const std::string &db, int cores,
                                        Report &r);

// sections_memory.cpp: the peak resident size of an export and of a shell.
void bench_memory(const Options &o, Report &r);
void bench_shell_memory(const Options &o, Report &r);

// instructions.cpp: instructions per row under callgrind, and by layer.
void bench_instructions(const Options &o, Report &r);

// plots.cpp: the plots of the thread scaling and the cost growth.
void write_plots(const std::string &dir, const std::string &stem,
                 const std::vector<ThreadResult> &threads, const std::vector<GrowthPoint> &growth,
                 Report &r);

// ---- this program run again (child.cpp) --------------------------------------------

// The path of this program, to run it again as a child.
std::string self_path();
// --child-export: one export, then its peak resident size and rows printed.
int child_export(const char *method, const std::string &db);
// --profile: one method alone, once, so that a profiler sees nothing else.
int profile(const std::string &method, const std::string &db, int64_t rows);

} // namespace bench

#endif
