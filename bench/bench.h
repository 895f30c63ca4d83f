// bench.h - what the benchmark programs share: the generated rows, the
// output sink, timing, and the entry points of each measured method.
//
// Every export method writes the same text for a table: the five columns
// of each row separated by a tab, each row ended by CR LF, a NULL written
// as nothing.  Methods hand their text to a Sink, which normally writes it
// to /dev/null and, on a verification pass, also hashes it so that the
// driver can check that every method produced exactly the same bytes.
#ifndef TARV_BENCH_H
#define TARV_BENCH_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct sqlite3_stmt;

namespace bench {

// ---- generated data -------------------------------------------------------

// The table every benchmark reads or writes.
extern const char *const kCreateTable;
extern const char *const kSelectAll;
extern const char *const kInsertSql; // five '?' parameters

// One generated row.  Its values depend only on the key, so every method
// and every run sees the same data.
struct Row {
    int64_t k;
    double r;
    char s[21];     // always 20 characters
    char n[13];     // 1..12 characters, unless n_null
    bool n_null;
    int64_t i;
};
void make_row(int64_t k, Row *row);
// Binds the row's five values, typed, to the five parameters of kInsertSql;
// the texts are bound without a copy, so the row must outlive the step.
void bind_row(sqlite3_stmt *st, const Row &row);

// The same row as the texts a host keeps in its variables.
struct TextRow {
    char k[24];
    char r[32];
    char s[21];
    char n[13];
    bool n_null;
    char i[24];
    int32_t k_len, r_len, s_len, n_len, i_len;
};
void make_text_row(const Row &row, TextRow *out);

// Makes (or reuses, when it already holds the expected rows) a database
// file of `rows` generated rows in `dir`; returns its path.
std::string ensure_database(const std::string &dir, int64_t rows);

// Creates an empty database with the table, in WAL mode, replacing any
// file of that name.
void create_empty_database(const std::string &path);

// Checksum of a table's contents, to compare what the insert methods wrote.
struct TableSum {
    int64_t count = 0, sum_k = 0, sum_i = 0, sum_len = 0, nulls = 0, reals = 0, ints = 0;
    double sum_r = 0;
    bool operator==(const TableSum &o) const;
};
TableSum table_sum(const std::string &path);

// ---- output ---------------------------------------------------------------

struct Sink {
    int fd = -1;           // /dev/null
    bool hashing = false;  // verification pass
    bool lf_to_crlf = false; // the shell writes LF; hash it as CR LF
    uint64_t hash = 1469598103934665603ull;
    uint64_t bytes = 0;
    void open(bool hash_it);
    void reset(); // a new hash and count from here
    void close();
    void put(const char *p, size_t n);
};

// ---- timing ---------------------------------------------------------------

double now_seconds();
double median(std::vector<double> v);

// ---- the methods ------------------------------------------------------------
// Export methods return the number of rows written (negative on failure,
// with a message on stderr).

// (a) native loop over sqlite3_step / sqlite3_column_text
int64_t native_export(const std::string &db, Sink &sink);
// (a') the same loop on a connection opened with SQLITE_OPEN_NOMUTEX, as
// the library opens its own
int64_t native_export_nomutex(const std::string &db, Sink &sink);
// (b) the sqlite3 shell in tab mode, stdout to the sink's file
int64_t shell_export(const std::string &db, Sink &sink, int64_t expected_rows);
// (f) ODBC: SQLExecDirect, SQLFetch, SQLGetData
int64_t odbc_export(const std::string &db, Sink &sink);
// The library: (c) query to memory, (d) CLIP, (e) FETCH INTO
int64_t tarv_qtm_export(const std::string &db, Sink &sink, int32_t buffer_size);
int64_t tarv_clip_export(const std::string &db, Sink &sink);
int64_t tarv_fetch_export(const std::string &db, Sink &sink);

// Insert methods: `rows` generated rows into an empty database, one
// transaction.  Return rows inserted, negative on failure.  The rows are
// prepared before timing starts; the time of the insert alone is put in
// *seconds.
int64_t native_insert(const std::string &db, const std::vector<Row> &rows, double *seconds);
int64_t native_insert_text(const std::string &db, const std::vector<TextRow> &rows,
                           double *seconds);
int64_t odbc_insert(const std::string &db, const std::vector<Row> &rows, double *seconds);
int64_t tarv_insert(const std::string &db, const std::vector<TextRow> &rows, double *seconds);

// The interpreter alone: seconds for `count` commands.
double tarv_no_engine_commands(int64_t count);
double tarv_fetch_dispatch(const std::string &db, int64_t count);

// A shell printing the whole table as a table: "tarvsh" (\table of a
// cursor, beside tarvbench) or "sqlite3" (-box).  The peak resident size
// in KiB of one run with its output to /dev/null, or -1; and the data rows
// it printed (read back through a pipe), or -1.
double shell_table_peak_kib(const char *shell, const std::string &db);
int64_t shell_table_rows(const char *shell, const std::string &db);

// ODBC driver selection (a name from odbcinst.ini or a driver path).
void odbc_set_driver(const std::string &driver);
std::string odbc_describe();

// ---- instructions by layer (layers.cpp) -----------------------------------------

enum {
    L_SQLITE,      // SQLite itself
    L_ENGINE,      // client/engine_sqlite.cpp, client/sqlite_*.cpp
    L_CLIENT,      // the rest of client/
    L_COMMANDS,    // cursor/, connect/
    L_INTERP,      // command/ but the host bridge
    L_ALLOC_FRAME, // api/
    L_QUERY,       // retrieve/
    L_HOST,        // command/hostvar.cpp and bench/: the host's side
    L_COUNT
};
extern const char *const kLayerNames[L_COUNT];
// The costs of a callgrind output file by layer, the C library's counted
// to its callers; false when the file cannot be read.
bool layer_costs(const std::string &path, double out[L_COUNT]);

// ---- the machine ------------------------------------------------------------
struct Machine {
    std::string cpu, kernel, compiler, sqlite, shell, odbc, date, host, load;
    int cores = 0;
    double memory_gib = 0;
};
Machine describe_machine();

} // namespace bench

#endif
