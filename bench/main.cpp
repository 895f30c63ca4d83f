// main.cpp - tarvbench, the benchmark driver: runs every method side by
// side, several times each, and reports medians and ratios.
//
// The machine is shared and noisy, so every figure is the median of
// several runs, the runs of competing methods are interleaved (each round
// runs every method once, in a rotating order), and what is compared is
// always a ratio of medians.  The report is printed and written as
// Markdown into the results directory, with two plots made by gnuplot.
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
#include "bench.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace bench;

namespace {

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

[[noreturn]] void fail(const std::string &what) {
    std::fprintf(stderr, "tarvbench: %s\n", what.c_str());
    std::exit(1);
}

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

// The median of the per-round ratios num / den: both were measured in the
// same rounds, seconds apart, so the machine's drift between rounds
// cancels out of each ratio.
double paired(const Samples &num, const Samples &den) {
    std::vector<double> ratios;
    for (size_t j = 0; j < num.v.size() && j < den.v.size(); ++j)
        if (den.v[j] > 0) ratios.push_back(num.v[j] / den.v[j]);
    return median(ratios);
}

std::string fmt(const char *f, double x) {
    char b[64];
    std::snprintf(b, sizeof b, f, x);
    return b;
}

std::string with_spread(const char *f, const Samples &s, double scale = 1) {
    return fmt(f, s.med() * scale) + " ±" + fmt("%.0f", s.spread()) + "%";
}

// "met" or "missed by N%": for an upper bound (ratio <= target) or a lower
// bound (ratio >= target).
std::string verdict(double ratio, double target, bool upper) {
    bool met = upper ? ratio <= target : ratio >= target;
    if (met) return "met";
    double by = upper ? (ratio / target - 1) * 100 : (1 - ratio / target) * 100;
    return "**missed by " + fmt(by < 1 ? "%.1f" : "%.0f", by) + "%**";
}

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

// ---- exports --------------------------------------------------------------

struct ExportMethod {
    const char *id;    // for --profile
    const char *shown; // in the tables: (a), (a′), ...
    const char *label;
    std::function<int64_t(const std::string &, Sink &)> run;
};

std::vector<ExportMethod> export_methods(const Options &o) {
    int32_t buffer = o.qtm_buffer;
    return {
        {"a", "a", "native loop: sqlite3_step + sqlite3_column_text", native_export},
        {"a2", "a′", "native loop on a connection opened with SQLITE_OPEN_NOMUTEX",
         native_export_nomutex},
        {"b", "b", "sqlite3 shell, tab mode", nullptr},
        {"c", "c", "tarvquerytomem, 64 KiB buffer",
         [buffer](const std::string &db, Sink &s) { return tarv_qtm_export(db, s, buffer); }},
        {"d", "d", "CLIP DATA", tarv_clip_export},
        {"e", "e", "FETCH INTO five host variables", tarv_fetch_export},
        {"f", "f", "ODBC: SQLExecDirect, SQLFetch, SQLGetData", odbc_export},
    };
}

// The position of the method with that id.
size_t method_index(const std::vector<ExportMethod> &methods, const char *id) {
    for (size_t j = 0; j < methods.size(); ++j)
        if (std::strcmp(methods[j].id, id) == 0) return j;
    fail(std::string("no export method ") + id);
}

int64_t run_export(const ExportMethod &m, const std::string &db, Sink &sink, int64_t rows) {
    if (!m.run) return shell_export(db, sink, rows);
    return m.run(db, sink);
}

// Runs the export of one method and returns its time; fails on a wrong
// row count.
double time_export(const ExportMethod &m, const std::string &db, int64_t rows, int passes = 1) {
    Sink sink;
    sink.open(false);
    double t0 = now_seconds();
    for (int p = 0; p < passes; ++p) {
        int64_t got = run_export(m, db, sink, rows);
        if (got != rows)
            fail(std::string("(") + m.shown + ") exported " + std::to_string(got) + " rows, not " +
                 std::to_string(rows));
    }
    double t = now_seconds() - t0;
    sink.close();
    return t;
}

void bench_exports(const Options &o, const std::string &db, Report &r,
                   std::vector<Samples> *times_out) {
    auto methods = export_methods(o);
    size_t m = methods.size();
    // Verification pass (and warm-up): every method must write the bytes
    // that the native loop writes.
    std::vector<uint64_t> hash(m);
    std::vector<uint64_t> bytes(m);
    for (size_t j = 0; j < m; ++j) {
        Sink sink;
        sink.open(true);
        int64_t got = run_export(methods[j], db, sink, o.rows);
        sink.close();
        if (got != o.rows)
            fail(std::string("(") + methods[j].shown + ") exported " + std::to_string(got) +
                 " rows, not " + std::to_string(o.rows));
        hash[j] = sink.hash;
        bytes[j] = sink.bytes;
    }
    std::vector<Samples> times(m);
    for (int run = 0; run < o.runs; ++run) {
        for (size_t step = 0; step < m; ++step) {
            size_t j = (step + static_cast<size_t>(run)) % m;
            times[j].v.push_back(time_export(methods[j], db, o.rows));
        }
        std::fprintf(stderr, "  exports: round %d of %d\n", run + 1, o.runs);
    }
    r.md << "## 1. Export every row as tab-delimited text (" << o.rows << " rows)\n\n";
    r.md << "| | method | median time (s) | rows/s | ratio to (a) | output = (a) |\n";
    r.md << "|---|---|---:|---:|---:|---|\n";
    for (size_t j = 0; j < m; ++j) {
        double t = times[j].med();
        r.md << "| (" << methods[j].shown << ") | " << methods[j].label << " | "
             << with_spread("%.3f", times[j]) << " | " << fmt("%.0f", o.rows / t) << " | "
             << fmt("%.2f", paired(times[j], times[0])) << " | "
             << (hash[j] == hash[0] && bytes[j] == bytes[0] ? "yes" : "**no**") << " |\n";
    }
    r.md << "\n";
    size_t a = method_index(methods, "a"), a2 = method_index(methods, "a2"),
           b = method_index(methods, "b"), c = method_index(methods, "c"),
           d = method_index(methods, "d"), e = method_index(methods, "e"),
           f = method_index(methods, "f");
    for (size_t j : {a2, b, f})
        r.info(std::string("export: (") + methods[j].shown + ") " + methods[j].label + " / (a)",
               paired(times[j], times[a]));
    r.bound("export: (c) tarvquerytomem / (a) native", paired(times[c], times[a]), 1.15, true);
    r.bound("export: (d) CLIP DATA / (a) native", paired(times[d], times[a]), 1.25, true);
    r.bound("export: (e) FETCH INTO / (a) native", paired(times[e], times[a]), 1.4, true);
    r.bound("export: (f) ODBC / (c) tarvquerytomem", paired(times[f], times[c]), 2, false);
    r.info("export: (c) tarvquerytomem / (a′) native without mutex", paired(times[c], times[a2]));
    r.info("export: (e) FETCH INTO / (a′) native without mutex", paired(times[e], times[a2]));
    for (size_t j = 0; j < m; ++j)
        if (hash[j] != hash[0] || bytes[j] != bytes[0])
            r.md << "(" << methods[j].shown << ") wrote " << bytes[j] << " bytes against "
                 << bytes[0] << " of (a), with different content.\n\n";
    if (times_out) *times_out = times;
}

// ---- inserts -----------------------------------------------------------------

void bench_inserts(const Options &o, Report &r) {
    std::vector<Row> rows(static_cast<size_t>(o.rows));
    std::vector<TextRow> texts(rows.size());
    for (size_t j = 0; j < rows.size(); ++j) {
        make_row(static_cast<int64_t>(j + 1), &rows[j]);
        make_text_row(rows[j], &texts[j]);
    }
    std::string db = o.data + "/insert.db";
    struct Method {
        const char *label;
        std::function<int64_t(double *)> run;
    };
    std::vector<Method> methods = {
        {"native prepared insert, typed bindings",
         [&](double *t) { return native_insert(db, rows, t); }},
        {"PREPARE / EXECUTE USING five host variables",
         [&](double *t) { return tarv_insert(db, texts, t); }},
        {"ODBC prepared insert, bound parameters",
         [&](double *t) { return odbc_insert(db, rows, t); }},
        {"native prepared insert, the same texts bound as text (reference)",
         [&](double *t) { return native_insert_text(db, texts, t); }},
    };
    std::vector<Samples> times(methods.size());
    std::vector<bool> same(methods.size(), true);
    TableSum expected;
    bool have_expected = false;
    for (int run = 0; run < o.runs; ++run) {
        for (size_t step = 0; step < methods.size(); ++step) {
            size_t j = (step + static_cast<size_t>(run)) % methods.size();
            create_empty_database(db);
            double t = 0;
            int64_t got = methods[j].run(&t);
            if (got != o.rows) fail(std::string(methods[j].label) + ": inserted " + std::to_string(got));
            TableSum sum = table_sum(db);
            if (!have_expected && j == 0) {
                expected = sum;
                have_expected = true;
            }
            if (sum.count != o.rows) fail(std::string(methods[j].label) + ": wrong row count");
            if (have_expected && !(sum == expected)) same[j] = false;
            times[j].v.push_back(t);
        }
        std::fprintf(stderr, "  inserts: round %d of %d\n", run + 1, o.runs);
    }
    std::remove(db.c_str());
    r.md << "## 2. Insert " << o.rows << " rows in one transaction\n\n";
    r.md << "| method | median time (s) | rows/s | ratio to native | table = native's |\n";
    r.md << "|---|---:|---:|---:|---|\n";
    for (size_t j = 0; j < methods.size(); ++j) {
        double t = times[j].med();
        r.md << "| " << methods[j].label << " | " << with_spread("%.3f", times[j]) << " | "
             << fmt("%.0f", o.rows / t) << " | " << fmt("%.2f", paired(times[j], times[0])) << " | "
             << (same[j] ? "yes" : "**no**") << " |\n";
    }
    r.md << "\n";
    r.bound("insert: EXECUTE USING / native with text bindings", paired(times[1], times[3]), 1.3,
            true);
    r.info("insert: EXECUTE USING / native prepared insert, typed bindings",
           paired(times[1], times[0]));
    r.info("insert: ODBC bound parameters / native prepared insert", paired(times[2], times[0]));
    r.info("insert: native with text bindings / native with typed bindings",
           paired(times[3], times[0]));
}

// ---- the interpreter alone ----------------------------------------------------

// native_row_ns: the time of one row of the native export (a), to which
// the cost of one FETCH's reading and dispatch is compared.
void bench_interpreter(const Options &o, const std::string &db, double native_row_ns, Report &r) {
    Samples none, fetch;
    for (int run = 0; run < o.runs; ++run) {
        double t = tarv_no_engine_commands(o.commands);
        if (t < 0) fail("START DATABASE MANAGER loop failed");
        none.v.push_back(t);
        t = tarv_fetch_dispatch(db, o.commands);
        if (t < 0) fail("FETCH dispatch loop failed");
        fetch.v.push_back(t);
    }
    r.md << "## 3. The interpreter alone\n\n| measure | median |\n|---|---:|\n";
    r.md << "| commands per second, START DATABASE MANAGER through tarvexec (no engine) | "
         << fmt("%.0f", o.commands / none.med()) << " ±" << fmt("%.0f", none.spread()) << "% |\n";
    r.md << "| one FETCH read and dispatched (cursor looked up, not found, no engine), ns | "
         << with_spread("%.0f", fetch, 1e9 / static_cast<double>(o.commands)) << " |\n\n";
    r.info("interpreter: one FETCH read and dispatched / one row of (a)",
           fetch.med() * 1e9 / static_cast<double>(o.commands) / native_row_ns);
}

// ---- threads -------------------------------------------------------------------

// Wall time of `n` threads each exporting its own database file.
double time_threads(int n, const std::vector<std::string> &dbs, int64_t rows, bool native) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::atomic<bool> bad{false};
    std::vector<std::thread> workers;
    for (int j = 0; j < n; ++j) {
        workers.emplace_back([&, j] {
            Sink sink;
            sink.open(false);
            ready.fetch_add(1);
            while (!go.load()) std::this_thread::yield();
            int64_t got = native ? native_export(dbs[static_cast<size_t>(j)], sink)
                                 : tarv_qtm_export(dbs[static_cast<size_t>(j)], sink, 64 * 1024);
            if (got != rows) bad = true;
            sink.close();
        });
    }
    while (ready.load() < n) std::this_thread::yield();
    double t0 = now_seconds();
    go = true;
    for (auto &w : workers) w.join();
    double t = now_seconds() - t0;
    if (bad) fail("a thread exported the wrong number of rows");
    return t;
}

void copy_file(const std::string &from, const std::string &to) {
    struct stat a, b;
    if (::stat(from.c_str(), &a) == 0 && ::stat(to.c_str(), &b) == 0 && a.st_size == b.st_size &&
        b.st_mtime >= a.st_mtime)
        return;
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    if (!out) fail("cannot copy " + from);
}

struct ThreadResult {
    int threads;
    double rate, scaling, native_scaling;
};

std::vector<ThreadResult> bench_threads(const Options &o, const std::string &db, int cores,
                                        Report &r) {
    int most = *std::max_element(o.threads.begin(), o.threads.end());
    std::vector<std::string> dbs;
    for (int j = 0; j < most; ++j) {
        dbs.push_back(o.data + "/thread-" + std::to_string(j + 1) + ".db");
        copy_file(db, dbs.back());
    }
    std::vector<Samples> lib(o.threads.size()), nat(o.threads.size());
    for (int run = 0; run < o.runs; ++run) {
        for (size_t j = 0; j < o.threads.size(); ++j) {
            lib[j].v.push_back(time_threads(o.threads[j], dbs, o.rows, false));
            nat[j].v.push_back(time_threads(o.threads[j], dbs, o.rows, true));
        }
        std::fprintf(stderr, "  threads: round %d of %d\n", run + 1, o.runs);
    }
    std::vector<ThreadResult> out;
    int limit = std::min(cores, 8);
    r.md << "## 4. Threads: (c) on " << o.rows << " rows per thread, one session and file each\n\n";
    r.md << "| threads | total rows/s | ratio to threads x one thread | native (a), same ratio | "
            "target >= 0.8 |\n|---:|---:|---:|---:|---|\n";
    for (size_t j = 0; j < o.threads.size(); ++j) {
        int n = o.threads[j];
        double rate = n * static_cast<double>(o.rows) / lib[j].med();
        double scaling = paired(lib[0], lib[j]); // per round: t(1) / t(n)
        double native_scaling = paired(nat[0], nat[j]);
        std::string what = "threads: " + std::to_string(n) + " x (c), rate / (" +
                           std::to_string(n) + " x one thread)";
        std::string v = "beyond the machine's " + std::to_string(cores) + " cores";
        if (n == 1) v = "";
        else if (n <= limit) v = r.bound(what, scaling, 0.8, false);
        else r.info(what, scaling);
        r.md << "| " << n << " | " << fmt("%.0f", rate) << " ±" << fmt("%.0f", lib[j].spread())
             << "% | " << fmt("%.2f", scaling) << " | " << fmt("%.2f", native_scaling) << " | " << v
             << " |\n";
        out.push_back({n, rate, scaling, native_scaling});
    }
    r.md << "\nThe native column is the machine's own scaling for the same work without the "
            "library, for reference.\n\n";
    return out;
}

// ---- memory --------------------------------------------------------------------

// Peak resident size (KiB) of a fresh process that runs one export.
double child_peak_kib(const char *method, const std::string &db) {
    char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) fail("cannot find /proc/self/exe");
    self[n] = '\0';
    std::string cmd = std::string("'") + self + "' --child-export " + method + " '" + db + "'";
    FILE *p = ::popen(cmd.c_str(), "r");
    if (!p) fail("cannot start " + cmd);
    double kib = -1;
    if (std::fscanf(p, "%lf", &kib) != 1) kib = -1;
    if (::pclose(p) != 0 || kib <= 0) fail("memory child failed: " + cmd);
    return kib;
}

int child_export(const char *method, const std::string &db) {
    Sink sink;
    sink.open(false);
    int64_t rows = std::strcmp(method, "a") == 0 ? native_export(db, sink)
                                                  : tarv_qtm_export(db, sink, 64 * 1024);
    sink.close();
    if (rows <= 0) return 1;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        unsigned long long kib = 0;
        if (std::sscanf(line.c_str(), "VmHWM: %llu kB", &kib) == 1) {
            std::printf("%llu %lld\n", kib, static_cast<long long>(rows));
            return 0;
        }
    }
    return 1;
}

void bench_memory(const Options &o, Report &r) {
    int runs = std::max(3, o.runs / 2 + 1);
    std::vector<Samples> lib(o.memory_rows.size()), nat(o.memory_rows.size());
    for (size_t j = 0; j < o.memory_rows.size(); ++j) {
        std::string db = ensure_database(o.data, o.memory_rows[j]);
        for (int run = 0; run < runs; ++run) {
            lib[j].v.push_back(child_peak_kib("c", db));
            nat[j].v.push_back(child_peak_kib("a", db));
        }
        std::fprintf(stderr, "  memory: %lld rows done\n", static_cast<long long>(o.memory_rows[j]));
    }
    r.md << "## 5. Peak resident size of (c)\n\n| rows | (c) peak MiB | ratio to first | native (a) "
            "peak MiB |\n|---:|---:|---:|---:|\n";
    for (size_t j = 0; j < o.memory_rows.size(); ++j)
        r.md << "| " << o.memory_rows[j] << " | " << fmt("%.1f", lib[j].med() / 1024) << " | "
             << fmt("%.2f", lib[j].med() / lib[0].med()) << " | "
             << fmt("%.1f", nat[j].med() / 1024) << " |\n";
    r.md << "\n";
    r.bound("memory: peak of (c) at " + std::to_string(o.memory_rows.back()) + " / at " +
                std::to_string(o.memory_rows[0]) + " rows",
            lib.back().med() / lib[0].med(), 1.2, true);
}

// ---- the shell's memory ---------------------------------------------------------

// tarvsh's \table streams a result through a layout made from its first
// page, so its peak stays where it is however many rows follow; sqlite3
// -box is shown beside it on the same tables.
void bench_shell_memory(const Options &o, Report &r) {
    int runs = std::max(3, o.runs / 2 + 1);
    const char *shells[] = {"tarvsh", "sqlite3"};
    std::vector<int64_t> sizes = {o.shell_rows[0], o.shell_rows[1]};
    std::vector<std::vector<Samples>> peak(2, std::vector<Samples>(sizes.size()));
    for (size_t j = 0; j < sizes.size(); ++j) {
        std::string db = ensure_database(o.data, sizes[j]);
        for (int s = 0; s < 2; ++s) {
            int64_t rows = shell_table_rows(shells[s], db);
            if (rows != sizes[j])
                fail(std::string(shells[s]) + " printed " + std::to_string(rows) + " rows of " +
                     std::to_string(sizes[j]));
        }
        for (int run = 0; run < runs; ++run)
            for (int s = 0; s < 2; ++s) {
                double kib = shell_table_peak_kib(shells[(s + run) % 2], db);
                if (kib <= 0) fail(std::string("shell memory run failed: ") + shells[(s + run) % 2]);
                peak[(s + run) % 2][j].v.push_back(kib);
            }
        std::fprintf(stderr, "  shell memory: %lld rows done\n", static_cast<long long>(sizes[j]));
    }
    r.md << "## 8. Peak resident size of a shell printing the whole table\n\n"
            "| rows | tarvsh \\table MiB | ratio to first | sqlite3 -box MiB | ratio to first |\n"
            "|---:|---:|---:|---:|---:|\n";
    for (size_t j = 0; j < sizes.size(); ++j)
        r.md << "| " << sizes[j] << " | " << fmt("%.1f", peak[0][j].med() / 1024) << " | "
             << fmt("%.2f", peak[0][j].med() / peak[0][0].med()) << " | "
             << fmt("%.1f", peak[1][j].med() / 1024) << " | "
             << fmt("%.2f", peak[1][j].med() / peak[1][0].med()) << " |\n";
    r.md << "\n";
    std::string at = std::to_string(sizes[1]) + " / at " + std::to_string(sizes[0]) + " rows";
    r.bound("memory: tarvsh \\table peak at " + at, peak[0][1].med() / peak[0][0].med(), 1.2, true);
    r.info("memory: sqlite3 -box peak at " + at, peak[1][1].med() / peak[1][0].med());
    r.info("memory: tarvsh \\table / sqlite3 -box peak at " + std::to_string(sizes[1]) + " rows",
           peak[0][1].med() / peak[1][1].med());
}

// ---- cost growth ----------------------------------------------------------------

struct GrowthPoint {
    int64_t rows;
    double c_ns, e_ns;
};

std::vector<GrowthPoint> bench_growth(const Options &o, Report &r) {
    auto methods = export_methods(o);
    const ExportMethod &c = methods[method_index(methods, "c")];
    const ExportMethod &e = methods[method_index(methods, "e")];
    int64_t per_sample = *std::max_element(o.growth_rows.begin(), o.growth_rows.end());
    std::vector<Samples> cs(o.growth_rows.size()), es(o.growth_rows.size());
    std::vector<std::string> dbs;
    for (int64_t n : o.growth_rows) dbs.push_back(ensure_database(o.data, n));
    for (int run = 0; run < o.runs; ++run) {
        for (size_t j = 0; j < o.growth_rows.size(); ++j) {
            int64_t n = o.growth_rows[j];
            int passes = static_cast<int>(std::max<int64_t>(1, per_sample / n));
            double rows = static_cast<double>(n) * passes;
            cs[j].v.push_back(time_export(c, dbs[j], n, passes) / rows * 1e9);
            es[j].v.push_back(time_export(e, dbs[j], n, passes) / rows * 1e9);
        }
        std::fprintf(stderr, "  growth: round %d of %d\n", run + 1, o.runs);
    }
    r.md << "## 6. Cost growth: time per row\n\n| rows | (c) ns/row | (c) ratio to first | (e) "
            "ns/row | (e) ratio to first |\n|---:|---:|---:|---:|---:|\n";
    std::vector<GrowthPoint> out;
    for (size_t j = 0; j < o.growth_rows.size(); ++j) {
        r.md << "| " << o.growth_rows[j] << " | " << with_spread("%.0f", cs[j]) << " | "
             << fmt("%.2f", paired(cs[j], cs[0])) << " | " << with_spread("%.0f", es[j])
             << " | " << fmt("%.2f", paired(es[j], es[0])) << " |\n";
        out.push_back({o.growth_rows[j], cs[j].med(), es[j].med()});
    }
    std::string span = std::to_string(o.growth_rows.back()) + " / at " +
                       std::to_string(o.growth_rows[0]) + " rows";
    r.md << "\nSmaller tables are exported several times per sample so that every sample covers "
         << per_sample << " rows.  Flat is read as at most 20% growth.\n\n";
    r.bound("growth: (c) time per row at " + span, paired(cs.back(), cs[0]), 1.2, true);
    r.bound("growth: (e) time per row at " + span, paired(es.back(), es[0]), 1.2, true);
    return out;
}

// ---- instructions ---------------------------------------------------------------
// Instruction counts under callgrind do not depend on the machine's load,
// so they complement the timed ratios.  Each method runs alone (--profile)
// on two table sizes; the difference per row leaves out the fixed costs
// (start, connect, prepare).

std::string self_path() {
    char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) fail("cannot find /proc/self/exe");
    self[n] = '\0';
    return self;
}

// Instructions of one --profile run, or -1 when valgrind is not there;
// callgrind's file goes to out_file.
double instructions(const std::string &method, const std::string &db, int64_t rows,
                    const std::string &out_file) {
    std::string cmd = "valgrind --tool=callgrind --callgrind-out-file='" + out_file + "' '" +
                      self_path() + "' --profile " + method + " '" + db + "' " +
                      std::to_string(rows) + " 2>&1";
    FILE *p = ::popen(cmd.c_str(), "r");
    if (!p) return -1;
    char line[512];
    double count = -1;
    while (std::fgets(line, sizeof line, p)) {
        const char *at = std::strstr(line, "Collected : ");
        if (at) count = std::atof(at + 12);
    }
    if (::pclose(p) != 0) return -1;
    return count;
}

// Where the instructions of each row went before this library's hot paths
// were reworked: the figures of the run of 2026-12-22
// (bench-2026-12-22-193301.md), in the layers of kLayerNames.  -1: not
// given there.  For EXECUTE USING the SQLite row is the rest of its total.
struct Before {
    const char *method;
    double layers[L_COUNT];
    double total;
};
const Before kBefore[] = {
    {"a", {4098, -1, -1, -1, -1, -1, -1, 202}, 4300},
    {"c", {3472, 563, 460, 318, 865, 454, 915, 45}, 7092},
    {"e", {3472, 563, 459, 1085, 1440, 464, -1, 595}, 8077},
    {"insert-text", {-1, -1, -1, -1, -1, -1, -1, -1}, 6907},
    {"insert-tarv", {6569, 334, 774, 867, 1379, 2311, -1, 290}, 12524},
};

const Before *before_of(const std::string &method) {
    for (const Before &b : kBefore)
        if (method == b.method) return &b;
    return nullptr;
}

std::string count_cell(double v) {
    if (v < 0) return "–";
    char b[32];
    long long n = std::llround(v);
    std::snprintf(b, sizeof b, "%lld", n);
    std::string digits = b, out;
    size_t lead = (n < 0) ? 1 : 0;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > lead && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// One table of instructions per row by layer: for each method the figure
// before (where the method has one) and now.
void layer_table(Report &r, const std::vector<std::string> &methods,
                 const std::vector<std::string> &headers,
                 const std::vector<std::vector<double>> &now) {
    r.md << "| layer |";
    for (size_t m = 0; m < methods.size(); ++m) {
        if (before_of(methods[m])) r.md << " " << headers[m] << " before |";
        r.md << " " << headers[m] << " now |";
    }
    r.md << "\n|---|";
    for (size_t m = 0; m < methods.size(); ++m) r.md << (before_of(methods[m]) ? "---:|---:|" : "---:|");
    r.md << "\n";
    for (int l = 0; l <= L_COUNT; ++l) {
        r.md << "| " << (l < L_COUNT ? kLayerNames[l] : "total") << " |";
        for (size_t m = 0; m < methods.size(); ++m) {
            const Before *b = before_of(methods[m]);
            double v = 0;
            if (l < L_COUNT) {
                v = now[m][l];
            } else {
                for (int k = 0; k < L_COUNT; ++k) v += now[m][k];
            }
            if (b) r.md << " " << count_cell(l < L_COUNT ? b->layers[l] : b->total) << " |";
            r.md << " " << count_cell(v) << " |";
        }
        r.md << "\n";
    }
    r.md << "\n";
}

void bench_instructions(const Options &o, Report &r) {
    int64_t big = std::max<int64_t>(20, std::min<int64_t>(50000, o.rows));
    int64_t small = big / 10;
    std::string db_big = ensure_database(o.data, big), db_small = ensure_database(o.data, small);
    std::string ins = o.data + "/callgrind-insert.db";
    struct M {
        const char *method, *label;
        bool insert;
    } methods[] = {
        {"a", "(a) native export loop", false},
        {"a2", "(a′) native export loop without mutex", false},
        {"c", "(c) tarvquerytomem", false},
        {"d", "(d) CLIP DATA", false},
        {"e", "(e) FETCH INTO", false},
        {"f", "(f) ODBC export", false},
        {"insert-native", "native prepared insert", true},
        {"insert-text", "native insert, text bindings", true},
        {"insert-tarv", "EXECUTE USING", true},
        {"insert-odbc", "ODBC insert", true},
        {"insert-none", "", true}, // preparing the rows: taken off the inserts
    };
    const size_t count = sizeof methods / sizeof methods[0];
    std::vector<double> per_row;
    std::vector<std::vector<double>> layers; // per row, by layer
    for (const M &m : methods) {
        std::string file_big = o.data + "/callgrind-" + m.method + "-big.out";
        std::string file_small = o.data + "/callgrind-" + m.method + "-small.out";
        double b = instructions(m.method, m.insert ? ins : db_big, big, file_big);
        double s = instructions(m.method, m.insert ? ins : db_small, small, file_small);
        if (b < 0 || s < 0) {
            r.md << "## 7. Instructions\n\nvalgrind is not available: no instruction counts.\n\n";
            return;
        }
        per_row.push_back((b - s) / static_cast<double>(big - small));
        double lb[L_COUNT], ls[L_COUNT];
        bool have = layer_costs(file_big, lb) && layer_costs(file_small, ls);
        std::vector<double> l(L_COUNT, 0);
        for (int k = 0; k < L_COUNT; ++k)
            l[k] = have ? (lb[k] - ls[k]) / static_cast<double>(big - small) : 0;
        layers.push_back(l);
        std::remove(file_big.c_str());
        std::remove(file_small.c_str());
        std::fprintf(stderr, "  instructions: %s done\n", m.method);
    }
    double prepare = per_row.back();
    std::vector<double> prepare_layers = layers.back();
    per_row.pop_back();
    layers.pop_back();
    for (size_t j = 0; j < per_row.size(); ++j) {
        if (!methods[j].insert) continue;
        per_row[j] -= prepare;
        for (int k = 0; k < L_COUNT; ++k) layers[j][k] -= prepare_layers[k];
    }
    std::remove(ins.c_str());
    auto at = [&](const char *id) {
        for (size_t j = 0; j + 1 < count; ++j)
            if (std::strcmp(methods[j].method, id) == 0) return j;
        fail(std::string("no method ") + id);
    };
    size_t a = at("a"), a2 = at("a2"), c = at("c"), d = at("d"), e = at("e"), f = at("f"),
           native = at("insert-native"), text = at("insert-text"), tarv = at("insert-tarv");
    r.md << "## 7. Instructions per row (callgrind; independent of the machine's load)\n\n"
         << "Each method alone on " << big << " and " << small
         << " rows; the difference per row (for the inserts, less the preparation of the rows).\n\n"
         << "| method | instructions per row | ratio |\n"
         << "|---|---:|---|\n";
    for (size_t j = 0; j < per_row.size(); ++j) {
        double base = methods[j].insert ? per_row[native] : per_row[a];
        r.md << "| " << methods[j].label << " | " << fmt("%.0f", per_row[j]) << " | "
             << fmt("%.2f", per_row[j] / base) << (methods[j].insert ? " of native insert" : " of (a)")
             << " |\n";
    }
    r.md << "\n### Instructions per row by layer, before the hot paths were reworked "
            "(run of 2026-12-22) and now\n\n"
         << "What a layer spends in the C library (memcpy, strlen, malloc) is counted to it; "
            "\"host\" is the benchmark's own side: its loop and output for (a), the host's "
            "callbacks for the others.  (a′) is (a) on a connection opened with "
            "SQLITE_OPEN_NOMUTEX, as the library opens its own.\n\n";
    layer_table(r, {"a", "a2", "c", "d", "e"}, {"(a)", "(a′)", "(c)", "(d)", "(e)"},
                {layers[a], layers[a2], layers[c], layers[d], layers[e]});
    layer_table(r, {"insert-text", "insert-tarv"},
                {"native insert, text bindings", "EXECUTE USING"}, {layers[text], layers[tarv]});
    r.md << "The rows before for EXECUTE USING are those of that run; its SQLite row is the "
            "rest of its total.\n\n";
    r.bound("instructions: (c) tarvquerytomem / (a) native", per_row[c] / per_row[a], 1.15, true);
    r.info("instructions: (d) CLIP DATA / (a) native", per_row[d] / per_row[a]);
    r.info("instructions: (e) FETCH INTO / (a) native", per_row[e] / per_row[a]);
    r.info("instructions: (c) tarvquerytomem / (a′) native without mutex",
           per_row[c] / per_row[a2]);
    r.info("instructions: (e) FETCH INTO / (a′) native without mutex", per_row[e] / per_row[a2]);
    r.info("instructions: (f) ODBC / (c) tarvquerytomem", per_row[f] / per_row[c]);
    r.info("instructions: EXECUTE USING / native insert with text bindings",
           per_row[tarv] / per_row[text]);
    r.info("instructions: EXECUTE USING / native prepared insert", per_row[tarv] / per_row[native]);
}

// ---- plots ------------------------------------------------------------------------

void write_plots(const std::string &dir, const std::string &stem,
                 const std::vector<ThreadResult> &threads, const std::vector<GrowthPoint> &growth,
                 Report &r) {
    std::string tdat = dir + "/" + stem + "-threads.dat", gdat = dir + "/" + stem + "-growth.dat";
    std::string gp = dir + "/" + stem + ".gp";
    {
        std::ofstream t(tdat);
        t << "# threads speedup_c speedup_native\n";
        for (auto &x : threads)
            t << x.threads << " " << x.scaling * x.threads << " " << x.native_scaling * x.threads
              << "\n";
        std::ofstream g(gdat);
        g << "# rows ns_per_row_c ns_per_row_e\n";
        for (auto &x : growth) g << x.rows << " " << x.c_ns << " " << x.e_ns << "\n";
        std::ofstream s(gp);
        s << "set terminal pngcairo size 800,500 noenhanced\n"
          << "set output '" << dir << "/" << stem << "-threads.png'\n"
          << "set title 'Thread scaling: query to memory, one session and file per thread'\n"
          << "set xlabel 'threads'\nset ylabel 'speed-up over one thread'\n"
          << "set key left top\nset grid\nset xrange [0:*]\nset yrange [0:*]\n"
          << "plot '" << tdat << "' using 1:2 with linespoints lw 2 title '(c) tarvquerytomem', "
          << "'' using 1:3 with linespoints lw 2 title '(a) native loop', "
          << "x with lines dt 2 title 'linear', 0.8*x with lines dt 3 title '0.8 of linear'\n"
          << "set output '" << dir << "/" << stem << "-growth.png'\n"
          << "set title 'Cost growth: time per row'\nset logscale x\n"
          << "set xlabel 'rows'\nset ylabel 'ns per row'\nset key right bottom\n"
          << "set xrange [" << growth.front().rows / 2 << ":" << growth.back().rows * 2 << "]\n"
          << "plot '" << gdat << "' using 1:2 with linespoints lw 2 title '(c) tarvquerytomem', "
          << "'' using 1:3 with linespoints lw 2 title '(e) FETCH INTO'\n";
    }
    std::string cmd = "gnuplot '" + gp + "'";
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "tarvbench: gnuplot failed; the plots are missing\n");
        r.md << "(gnuplot failed: no plots)\n\n";
        return;
    }
    std::remove(gp.c_str());
    std::remove(tdat.c_str());
    std::remove(gdat.c_str());
    r.md << "![thread scaling](" << stem << "-threads.png)\n\n![cost growth](" << stem
         << "-growth.png)\n\n";
}

// One method alone, once, so that a profiler sees nothing else.
int profile(const std::string &method, const std::string &db, int64_t rows) {
    Options o;
    double t0 = now_seconds();
    int64_t got = -1;
    for (const ExportMethod &m : export_methods(o)) {
        if (method != m.id) continue;
        Sink sink;
        sink.open(false);
        got = run_export(m, db, sink, rows);
        sink.close();
    }
    if (method.compare(0, 7, "insert-") == 0) {
        std::vector<Row> data(static_cast<size_t>(rows));
        std::vector<TextRow> texts(data.size());
        for (size_t j = 0; j < data.size(); ++j) {
            make_row(static_cast<int64_t>(j + 1), &data[j]);
            make_text_row(data[j], &texts[j]);
        }
        create_empty_database(db);
        double t = 0;
        t0 = now_seconds();
        if (method == "insert-native") got = native_insert(db, data, &t);
        else if (method == "insert-tarv") got = tarv_insert(db, texts, &t);
        else if (method == "insert-odbc") got = odbc_insert(db, data, &t);
        else if (method == "insert-text") got = native_insert_text(db, texts, &t);
        else if (method == "insert-none") got = rows; // the preparation alone
    }
    if (method == "dispatch") got = tarv_fetch_dispatch(db, rows) < 0 ? -1 : rows;
    double t = now_seconds() - t0;
    std::printf("%s: %lld rows in %.3f s\n", method.c_str(), static_cast<long long>(got), t);
    return got < 0 ? 1 : 0;
}

std::vector<int64_t> parse_list(const char *s) {
    std::vector<int64_t> v;
    std::stringstream in(s);
    std::string item;
    while (std::getline(in, item, ',')) v.push_back(std::atoll(item.c_str()));
    return v;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 4 && std::strcmp(argv[1], "--child-export") == 0)
        return child_export(argv[2], argv[3]);
    if (argc >= 4 && std::strcmp(argv[1], "--profile") == 0)
        return profile(argv[2], argv[3], argc > 4 ? std::atoll(argv[4]) : 1000000);
    Options o;
    for (int j = 1; j < argc; ++j) {
        std::string a = argv[j];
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
            o.rows = 20000;
            o.memory_rows = {2000, 20000, 200000};
            o.shell_rows = {2000, 20000};
            o.growth_rows = {2000, 20000};
            o.commands = 100000;
        } else fail("unknown argument " + a);
    }
    if (o.runs < 1 || o.rows < 1) fail("--runs and --rows must be positive");
    if (!o.odbc_driver.empty()) odbc_set_driver(o.odbc_driver);
    ::mkdir(o.data.c_str(), 0755);
    ::mkdir(o.out.c_str(), 0755);

    Machine m = describe_machine();
    Report r;
    std::string stem;
    {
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
    if (o.only.empty()) write_plots(o.out, stem, threads, growth, r);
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
        missed += !x.target.empty() && x.verdict != "met";
    }
    r.md << "\n" << (missed ? std::to_string(missed) + " target(s) missed." : "Every target met.")
         << "\n\n";
    r.md << body.str();

    std::string path = o.out + "/" + stem + ".md";
    std::ofstream out(path);
    out << r.md.str();
    if (!out) fail("cannot write " + path);
    std::fputs(r.md.str().c_str(), stdout);
    std::printf("\nWritten to %s\n", path.c_str());
    return 0;
}
