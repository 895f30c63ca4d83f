// child.cpp - tarvbench run again by itself: one export in a fresh process
// whose peak memory is read (--child-export), and one method alone for a
// profiler or callgrind (--profile).
#include "driver.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

namespace bench {

// readlink writes no NUL, so one byte of the buffer is kept back and the end is set from the
// returned length.
std::string self_path() {
    char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) fail("cannot find /proc/self/exe");
    self[n] = '\0';
    return self;
}

// Method "a" runs the native loop; a different name runs the query to memory with a 64 KiB buffer.
// VmHWM is the highest resident size since the process started, so it is read after the export and
// still holds the peak once memory has been freed. On success stdout gets one line, "KiB rows".
int child_export(const char *method, const std::string &db) {
    Sink sink;
    sink.open(false);
    int64_t rows = std::strcmp(method, "a") == 0 ? native_export(db, sink)
                                                  : tarv_qtm_export(db, sink, 64 * 1024);
    sink.close();
    // An export of zero rows counts as a failure too, so nothing is printed for an empty table.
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

// One method alone, once, so that a profiler sees nothing else.
int profile(const std::string &method, const std::string &db, int64_t rows) {
    Options o;
    double t0 = now_seconds();
    // Stays -1 when no branch below knows the method, which turns a misspelt name into exit status
    // 1.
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
            // Keys start at 1, so data[0] holds key 1 and the last element holds key `rows`.
            make_row(static_cast<int64_t>(j + 1), &data[j]);
            make_text_row(data[j], &texts[j]);
        }
        create_empty_database(db);
        double t = 0;
        // The clock starts again here, so the printed time leaves out generating the rows and
        // creating the database.
        t0 = now_seconds();
        if (method == "insert-native") got = native_insert(db, data, &t);
        else if (method == "insert-tarv") got = tarv_insert(db, texts, &t);
        else if (method == "insert-odbc") got = odbc_insert(db, data, &t);
        else if (method == "insert-text") got = native_insert_text(db, texts, &t);
        else if (method == "insert-none") got = rows; // the preparation alone
    }
    // The call returns seconds, not rows: only its sign is used, to choose between failure and the
    // requested count.
    if (method == "dispatch") got = tarv_fetch_dispatch(db, rows) < 0 ? -1 : rows;
    double t = now_seconds() - t0;
    std::printf("%s: %lld rows in %.3f s\n", method.c_str(), static_cast<long long>(got), t);
    return got < 0 ? 1 : 0;
}

} // namespace bench
