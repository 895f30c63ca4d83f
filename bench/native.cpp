// native.cpp - the floor: what a C program does with SQLite directly.
//   export: sqlite3_step / sqlite3_column_text into a 64 KiB buffer, on a
//           connection of SQLite's default threading mode, and on one
//           opened with SQLITE_OPEN_NOMUTEX as the library opens its own
//   insert: one prepared INSERT with typed bindings, one transaction; and
//           the same with the values bound as text, as the library binds
//           them (the engine then converts them to the columns' types)
#include "bench.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstring>

namespace bench {

static const size_t kOut = 64 * 1024;

static int64_t export_with(const std::string &path, Sink &sink, int flags) {
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | flags, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "native: open %s: %s\n", path.c_str(), sqlite3_errmsg(db));
        sqlite3_close(db);
        return -1;
    }
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, kSelectAll, -1, &st, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "native: prepare: %s\n", sqlite3_errmsg(db));
        sqlite3_close(db);
        return -1;
    }
    static char out[kOut];
    size_t used = 0;
    int64_t rows = 0;
    int columns = sqlite3_column_count(st);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        for (int c = 0; c < columns; ++c) {
            const unsigned char *text = sqlite3_column_text(st, c);
            size_t n = static_cast<size_t>(sqlite3_column_bytes(st, c));
            if (used + n + 2 > kOut) {
                sink.put(out, used);
                used = 0;
            }
            if (text) std::memcpy(out + used, text, n);
            used += n;
            out[used++] = c + 1 < columns ? '\t' : '\r';
        }
        out[used++] = '\n';
        ++rows;
    }
    if (used) sink.put(out, used);
    if (rc != SQLITE_DONE) {
        std::fprintf(stderr, "native: step: %s\n", sqlite3_errmsg(db));
        rows = -1;
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

int64_t native_export(const std::string &path, Sink &sink) { return export_with(path, sink, 0); }

int64_t native_export_nomutex(const std::string &path, Sink &sink) {
    return export_with(path, sink, SQLITE_OPEN_NOMUTEX);
}

/* Inserts every row in one transaction with one prepared statement,
 * binding each through bind(st, row); the timed part is the transaction.
 * A template, so that the loop stays as tight as a hand-written one. */
template <typename R, typename Bind>
static int64_t insert_all(const std::string &path, const std::vector<R> &rows, Bind bind,
                          double *seconds) {
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        std::fprintf(stderr, "native: open %s: %s\n", path.c_str(), sqlite3_errmsg(db));
        sqlite3_close(db);
        return -1;
    }
    double t0 = now_seconds();
    int64_t done = 0;
    sqlite3_stmt *st = nullptr;
    bool ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_prepare_v2(db, kInsertSql, -1, &st, nullptr) == SQLITE_OK;
    for (size_t j = 0; ok && j < rows.size(); ++j) {
        bind(st, rows[j]);
        ok = sqlite3_step(st) == SQLITE_DONE;
        sqlite3_reset(st);
        done += ok;
    }
    sqlite3_finalize(st);
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    *seconds = now_seconds() - t0;
    if (!ok) std::fprintf(stderr, "native: insert: %s\n", sqlite3_errmsg(db));
    sqlite3_close(db);
    return ok ? done : -1;
}

int64_t native_insert(const std::string &path, const std::vector<Row> &rows, double *seconds) {
    return insert_all(path, rows, bind_row, seconds);
}

int64_t native_insert_text(const std::string &path, const std::vector<TextRow> &rows,
                           double *seconds) {
    auto bind_text_row = [](sqlite3_stmt *st, const TextRow &row) {
        sqlite3_bind_text(st, 1, row.k, row.k_len, SQLITE_STATIC);
        sqlite3_bind_text(st, 2, row.r, row.r_len, SQLITE_STATIC);
        sqlite3_bind_text(st, 3, row.s, row.s_len, SQLITE_STATIC);
        if (row.n_null)
            sqlite3_bind_null(st, 4);
        else
            sqlite3_bind_text(st, 4, row.n, row.n_len, SQLITE_STATIC);
        sqlite3_bind_text(st, 5, row.i, row.i_len, SQLITE_STATIC);
    };
    return insert_all(path, rows, bind_text_row, seconds);
}

} // namespace bench
