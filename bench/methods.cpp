// methods.cpp - the table of the export methods that tarvbench times side
// by side, (a) the native loop first, and the run and the timing of one.
#include "driver.h"

#include <cstring>

namespace bench {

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
double time_export(const ExportMethod &m, const std::string &db, int64_t rows, int passes) {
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

} // namespace bench
