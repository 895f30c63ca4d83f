// data.cpp - the generated table: deterministic rows, the database files
// that hold them, and a checksum of a table's contents.
//
// The database files are kept between runs (they are the same every time);
// a file is rebuilt when its bookkeeping row does not match.
#include "bench.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench {

// Turns a key into a row by hashing alone, stores such rows in SQLite files and sums up what a
// table holds. make_row feeds bind_row, which ensure_database uses to fill a file, and
// make_text_row, which turns the same values into text. The column order k, r, s, n, i is shared
// by these statements and the parameter numbers in bind_row, so they must change together. SQLite
// errors end the program, except while an existing file is being probed, where they just mean that
// it has to be rebuilt.
const char *const kCreateTable =
    "CREATE TABLE t(k INTEGER PRIMARY KEY, r REAL, s TEXT, n TEXT, i INTEGER)";
const char *const kSelectAll = "SELECT k, r, s, n, i FROM t";
const char *const kInsertSql = "INSERT INTO t(k, r, s, n, i) VALUES(?, ?, ?, ?, ?)";

// Bump when make_row changes, so that old files are rebuilt.
static const int kDataVersion = 1;

// Each step can be undone (xor with a shifted copy, multiplication by an odd number modulo 2^64),
// so different inputs always give different outputs. Overflow of the unsigned type wraps, as
// intended.
static uint64_t mix(uint64_t x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// The 62 characters here must agree with the % 62 in make_row. None is a tab, CR or LF, so a value
// cannot be mistaken for a separator in the exported text.
static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

void bind_row(sqlite3_stmt *st, const Row &row) {
    sqlite3_bind_int64(st, 1, row.k);
    sqlite3_bind_double(st, 2, row.r);
    sqlite3_bind_text(st, 3, row.s, 20, SQLITE_STATIC);
    if (row.n_null)
        sqlite3_bind_null(st, 4);
    else
        sqlite3_bind_text(st, 4, row.n, -1, SQLITE_STATIC);
    sqlite3_bind_int64(st, 5, row.i);
}

void make_row(int64_t k, Row *row) {
    uint64_t h = mix(static_cast<uint64_t>(k));
    row->k = k;
    // Gives 0.00 to 99999.99 in hundredths; a remainder of 1234567 becomes 12345.67.
    row->r = static_cast<double>(h % 10000000u) / 100.0;
    uint64_t g = mix(h);
    for (int j = 0; j < 20; ++j) {
        // Each letter uses up one base-62 digit. Ten of them fit in 64 bits (62^10 is about
        // 8.4e17) but eleven do not, so the value is mixed again before letter 10, counting from
        // 0.
        if (j % 10 == 0 && j) g = mix(g);
        row->s[j] = kAlphabet[g % 62];
        g /= 62;
    }
    row->s[20] = '\0';
    uint64_t m = mix(g ^ h);
    row->n_null = (m % 5) == 0;
    // A NULL name is still a valid empty string, so make_text_row can take its length and get 0.
    row->n[0] = '\0';
    if (!row->n_null) {
        // The length comes from the bits above the low eight: m = 768 is not NULL (remainder 3 by
        // 5), and 768 >> 8 is 3, which gives 4 characters.
        int len = 1 + static_cast<int>((m >> 8) % 12);
        uint64_t q = mix(m);
        for (int j = 0; j < len; ++j) {
            row->n[j] = kAlphabet[q % 62];
            q /= 62;
            if (j == 9) q = mix(q);
        }
        row->n[len] = '\0';
    }
    // The remainder runs from 0 to 2000000000, so the result lies between -1000000000 and
    // 1000000000, both included.
    row->i = static_cast<int64_t>(mix(m) % 2000000001u) - 1000000000;
}

void make_text_row(const Row &row, TextRow *out) {
    out->k_len = std::snprintf(out->k, sizeof out->k, "%lld", static_cast<long long>(row.k));
    // The engine's own text form of a real, as sqlite3_column_text gives it.
    sqlite3_snprintf(sizeof out->r, out->r, "%!.15g", row.r);
    // Unlike snprintf, sqlite3_snprintf returns the buffer and not a length, so the text is
    // measured afterwards.
    out->r_len = static_cast<int32_t>(std::strlen(out->r));
    std::memcpy(out->s, row.s, sizeof out->s);
    out->s_len = 20;
    std::memcpy(out->n, row.n, sizeof out->n);
    out->n_null = row.n_null;
    out->n_len = static_cast<int32_t>(std::strlen(out->n));
    out->i_len = std::snprintf(out->i, sizeof out->i, "%lld", static_cast<long long>(row.i));
}

static void die(sqlite3 *db, const char *what) {
    std::fprintf(stderr, "bench: %s: %s\n", what, db ? sqlite3_errmsg(db) : "no database");
    std::exit(2);
}

static void exec(sqlite3 *db, const char *sql) {
    char *err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::fprintf(stderr, "bench: %s: %s\n", sql, err ? err : "?");
        std::exit(2);
    }
}

static void remove_database(const std::string &path) {
    // The side files go too, since SQLite could otherwise take a leftover log or journal as
    // belonging to the new database.
    for (const char *suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((path + suffix).c_str());
}

void create_empty_database(const std::string &path) {
    remove_database(path);
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) die(db, path.c_str());
    // WAL mode is recorded in the database file, so connections opened later by the insert methods
    // find it already set.
    exec(db, "PRAGMA journal_mode=WAL");
    exec(db, kCreateTable);
    sqlite3_close(db);
}

static bool database_matches(const std::string &path, int64_t rows) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // A failed open normally still hands back a handle, which has to be closed.
        sqlite3_close(db);
        return false;
    }
    bool ok = false;
    sqlite3_stmt *st2 = nullptr;
    // A file without bench_meta fails at the prepare and counts as no match; finalizing the NULL
    // statement is harmless.
    if (sqlite3_prepare_v2(db, "SELECT rows, version FROM bench_meta", -1, &st2, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(st2) == SQLITE_ROW) {
        ok = sqlite3_column_int64(st2, 0) == rows && sqlite3_column_int(st2, 1) == kDataVersion;
    }
    sqlite3_finalize(st2);
    sqlite3_close(db);
    return ok;
}

std::string ensure_database(const std::string &dir, int64_t rows) {
    std::string path = dir + "/rows-" + std::to_string(rows) + ".db";
    if (database_matches(path, rows)) return path;
    std::fprintf(stderr, "bench: generating %lld rows in %s\n", static_cast<long long>(rows),
                 path.c_str());
    remove_database(path);
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) die(db, path.c_str());
    exec(db, "PRAGMA journal_mode=OFF");
    exec(db, "PRAGMA synchronous=OFF");
    exec(db, kCreateTable);
    exec(db, "CREATE TABLE bench_meta(rows INTEGER, version INTEGER)");
    exec(db, "BEGIN");
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, kInsertSql, -1, &st, nullptr) != SQLITE_OK) die(db, "prepare");
    Row row;
    for (int64_t k = 1; k <= rows; ++k) {
        make_row(k, &row);
        bind_row(st, row);
        if (sqlite3_step(st) != SQLITE_DONE) die(db, "insert");
        // The bound texts point into the one reused Row. That works because bind_row sets all five
        // parameters again before the next step.
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    char meta[96];
    std::snprintf(meta, sizeof meta, "INSERT INTO bench_meta VALUES(%lld, %d)",
                  static_cast<long long>(rows), kDataVersion);
    // The bookkeeping row is added only after the last data row, so a run that stops during the
    // loop leaves nothing to match and the file is built again next time.
    exec(db, meta);
    exec(db, "COMMIT");
    exec(db, "PRAGMA journal_mode=DELETE");
    sqlite3_close(db);
    return path;
}

// Counts and integer sums must agree exactly. The sum of reals may differ by one part in a
// million, since floating-point addition depends on the order of the rows.
bool TableSum::operator==(const TableSum &o) const {
    return count == o.count && sum_k == o.sum_k && sum_i == o.sum_i && sum_len == o.sum_len &&
           nulls == o.nulls && reals == o.reals && ints == o.ints &&
           std::fabs(sum_r - o.sum_r) <= 1e-6 * std::fabs(sum_r);
}

TableSum table_sum(const std::string &path) {
    TableSum sum;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        die(db, path.c_str());
    sqlite3_stmt *st = nullptr;
    // total() gives 0.0 for an empty table and skips NULL names, where sum() would give NULL,
    // which is then read as 0. Its results are doubles, exact for whole numbers up to 2^53; keys 1
    // to 10000000 add up to about 5e13. The typeof sums show whether values that were inserted as
    // text ended up as numbers.
    const char *sql =
        "SELECT count(*), total(k), total(i), total(length(s)) + total(length(n)),"
        " sum(n IS NULL), sum(typeof(r) = 'real'),"
        " sum(typeof(k) = 'integer' AND typeof(i) = 'integer'), total(r) FROM t";
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) die(db, "checksum");
    if (sqlite3_step(st) == SQLITE_ROW) {
        sum.count = sqlite3_column_int64(st, 0);
        sum.sum_k = static_cast<int64_t>(sqlite3_column_double(st, 1));
        sum.sum_i = static_cast<int64_t>(sqlite3_column_double(st, 2));
        sum.sum_len = static_cast<int64_t>(sqlite3_column_double(st, 3));
        sum.nulls = sqlite3_column_int64(st, 4);
        sum.reals = sqlite3_column_int64(st, 5);
        sum.ints = sqlite3_column_int64(st, 6);
        sum.sum_r = sqlite3_column_double(st, 7);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return sum;
}

} // namespace bench
