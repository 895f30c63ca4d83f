// sections_memory.cpp - the memory sections of tarvbench's report: the
// peak resident size of an export (5), each in a fresh process, and of a
// shell printing the whole table (8).
#include "driver.h"

#include <cstdio>
#include <cstring>

namespace bench {

namespace {

// Peak resident size (KiB) of a fresh process that runs one export.
double child_peak_kib(const char *method, const std::string &db) {
    std::string cmd = "'" + self_path() + "' --child-export " + method + " '" + db + "'";
    FILE *p = ::popen(cmd.c_str(), "r");
    if (!p) fail("cannot start " + cmd);
    double kib = -1;
    if (std::fscanf(p, "%lf", &kib) != 1) kib = -1;
    if (::pclose(p) != 0 || kib <= 0) fail("memory child failed: " + cmd);
    return kib;
}

} // namespace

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

} // namespace bench
