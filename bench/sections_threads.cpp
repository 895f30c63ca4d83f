// sections_threads.cpp - the threads section of tarvbench's report (4):
// one to eight threads, each exporting a database file of its own through
// the library, beside the native loop doing the same.
#include "driver.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

namespace bench {

namespace {

// Wall time of `n` threads each exporting its own database file.
double time_threads(int n, const std::vector<std::string> &dbs, int64_t rows, bool native) {
    // The ready/go pair is a starting gate: every worker opens its sink and counts itself in, then
    // spins until go is set, so thread creation and sink opening stay out of the measured time.
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::atomic<bool> bad{false};
    std::vector<std::thread> workers;
    for (int j = 0; j < n; ++j) {
        // j is captured by value because the loop goes on changing it; the rest is taken by
        // reference, which holds because every worker is joined before this function returns.
        workers.emplace_back([&, j] {
            Sink sink;
            sink.open(false);
            ready.fetch_add(1);
            while (!go.load()) std::this_thread::yield();
            int64_t got = native ? native_export(dbs[static_cast<size_t>(j)], sink)
                                 : tarv_qtm_export(dbs[static_cast<size_t>(j)], sink, 64 * 1024);
            // A worker only records a mismatch; the calling thread reports it once all have been
            // joined.
            if (got != rows) bad = true;
            sink.close();
        });
    }
    while (ready.load() < n) std::this_thread::yield();
    // The clock is read before go is set, so no export can start ahead of t0. The time ends at the
    // last join, so the slowest thread decides it.
    double t0 = now_seconds();
    go = true;
    for (auto &w : workers) w.join();
    double t = now_seconds() - t0;
    if (bad) fail("a thread exported the wrong number of rows");
    return t;
}

// Skips the copy when the target has the source's size and is at least as new, so later runs reuse
// the files. If either stat fails, the copy is made.
void copy_file(const std::string &from, const std::string &to) {
    struct stat a, b;
    if (::stat(from.c_str(), &a) == 0 && ::stat(to.c_str(), &b) == 0 && a.st_size == b.st_size &&
        b.st_mtime >= a.st_mtime)
        return;
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    // Inserting a stream buffer that yields no characters sets failbit, so a source that cannot be
    // opened, or is empty, also ends in the failure below.
    out << in.rdbuf();
    if (!out) fail("cannot copy " + from);
}

} // namespace

std::vector<ThreadResult> bench_threads(const Options &o, const std::string &db, int cores,
                                        Report &r) {
    // o.threads must not be empty, since the result of max_element is dereferenced. One copy is
    // made per thread of the largest count; smaller counts use the first n.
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
        // Each thread exports all the rows, so perfect scaling keeps the time unchanged and gives
        // 1. With 1.0 s for one thread and 1.25 s for four, the ratio is 0.8, just on target.
        // Entry 0 is the baseline, so o.threads must begin with 1 for the column to mean what its
        // heading says.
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

} // namespace bench
