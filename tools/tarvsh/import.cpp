/*
 * import.cpp - \import FILE TABLE: the records of a CSV file (RFC 4180)
 * loaded into a table of the current connection, all or none.
 *
 * The rows go in batches, each through one prepared INSERT of many rows
 * (at most TSH_IMPORT_ROWS, and at most TSH_IMPORT_VALUES values) whose
 * values are host variables of the shell's own, so no value is ever
 * spliced into SQL and a batch costs one statement;
 * the column names it lists are the table's own, as the table describes
 * them (a header row is only matched against them), each quoted as the
 * connection's database quotes a name.  Everything happens in one
 * transaction, committed at the end; a record with the wrong number of
 * fields, a row the database refuses, a file that cannot be read or
 * Ctrl-C rolls it back, so nothing is loaded.  A batch the database
 * refuses undoes only itself; its rows then go again one at a time, so
 * that the message names the line of the row refused, as it would had
 * every row gone alone.  A record that cannot be read sends the rows
 * before it first, so a row refused before it is still the one told.  The
 * connection must hold no uncommitted work before, as the commit at the
 * end would take it along.
 */
#include <errno.h>
#include <string.h>

#include "client/tarvclnt.h"
#include "codes.h"
#include "csv.h"
#include "progress.h"
#include "rows.h"
#include "shell.h"
#include "sigint.h"
#include "tarvcalt.h"

#define TSH_IMPORT_STMT "tarvsh import"
#define TSH_IMPORT_ROW_STMT "tarvsh import row"
#define TSH_IMPORT_LAST_STMT "tarvsh import last"
#define TSH_IMPORT_CURSOR "tarvsh import columns"
#define TSH_IMPORT_ROWS 1000   /* rows of a batch, at most */
#define TSH_IMPORT_VALUES 8000 /* values of a batch, at most */

/* 1 for a table name the shell writes into SQL as it stands: an
 * identifier of letters, digits, '_' and '$', not starting with a digit,
 * optionally after a schema name of the same kind and a '.'. */
static int tsh_plain_table_name(const std::string &name) {
    size_t part = 0, parts = 1;
    for (size_t i = 0; i < name.size(); i++) {
        char c = name[i];
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        bool digit = c >= '0' && c <= '9';
        if (c == '.') {
            if (part == 0 || ++parts > 2) return 0;
            part = 0;
            continue;
        }
        if (!letter && !(part > 0 && (digit || c == '$'))) return 0;
        part++;
    }
    return part > 0;
}

/* A column name quoted as the database reads a quoted name: in backticks
 * where "..." is a string (MariaDB, MySQL), in double quotes elsewhere;
 * the quote doubled inside. */
static std::string tsh_quote_identifier(const std::string &name, uint32_t rules) {
    char q = (rules & CLI_LEX_DQ_STRINGS) && (rules & CLI_LEX_BACKTICKS) ? '`' : '"';
    std::string out(1, q);
    for (char c : name) {
        out += c;
        if (c == q) out += q;
    }
    return out + q;
}

static std::string tsh_fold(const std::string &s) {
    std::string out = s;
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    return out;
}

/* The column names of table, read from a cursor over a query of no rows.
 * HLI_OK, or the failure (reported). */
static int32_t tsh_table_columns(tsh_shell *shell, const std::string &table,
                                 std::vector<std::string> *columns) {
    tsh_internal_set(shell, "tarvsh.stmt", TSH_IMPORT_STMT);
    tsh_internal_set(shell, "tarvsh.sql", "SELECT * FROM " + table + " WHERE 1 = 0");
    int32_t rc = tsh_exec_internal(shell, "PREPARE :tarvsh.stmt FROM :tarvsh.sql");
    if (rc >= 0) {
        tsh_internal_set(shell, "tarvsh.stmt", TSH_IMPORT_STMT);
        rc = tsh_exec_internal(shell, "DECLARE :" TSH_CURSOR_VAR " CURSOR FOR :tarvsh.stmt",
                               TSH_IMPORT_CURSOR);
    }
    if (rc >= 0) rc = tsh_exec_internal(shell, "OPEN :" TSH_CURSOR_VAR, TSH_IMPORT_CURSOR);
    if (rc >= 0) {
        tsh_rows r;
        rc = tsh_rows_open(shell, &r, TSH_IMPORT_CURSOR);
        *columns = r.names;
        tsh_exec_internal(shell, "CLOSE :" TSH_CURSOR_VAR, TSH_IMPORT_CURSOR);
    }
    if (rc < 0) tsh_report_call(shell, rc);
    tsh_internal_set(shell, "tarvsh.stmt", TSH_IMPORT_STMT);
    tsh_exec_internal(shell, "DROP STATEMENT :tarvsh.stmt");
    return rc < 0 ? rc : HLI_OK;
}

/* With the header row's fields: the table's spelling of each, when every
 * field names a column of the table (letter case aside), each once. */
static int tsh_header_columns(const std::vector<tsh_field> &fields,
                              const std::vector<std::string> &columns,
                              std::vector<std::string> *named) {
    named->clear();
    std::vector<bool> used(columns.size(), false);
    for (const tsh_field &f : fields) {
        if (f.is_null) return 0;
        size_t k = 0;
        while (k < columns.size() && tsh_fold(columns[k]) != tsh_fold(f.text)) k++;
        if (k == columns.size() || used[k]) return 0;
        used[k] = true;
        named->push_back(columns[k]);
    }
    return !named->empty();
}

struct tsh_import_args {
    std::string file;
    std::string table;
    int header; /* 1 yes, 0 no, -1 when the first row's names tell */
};

static int tsh_parse_import(tsh_shell *shell, const std::vector<std::string> &args,
                            tsh_import_args *out) {
    std::vector<std::string> plain;
    out->header = -1;
    for (const std::string &a : args) {
        if (a == "--header") {
            out->header = 1;
        } else if (a == "--no-header") {
            out->header = 0;
        } else if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
            tsh_usage_error(shell, "\\import: unknown option '%s'", a.c_str());
            return 0;
        } else {
            plain.push_back(a);
        }
    }
    if (plain.size() != 2) {
        tsh_usage_error(shell, "usage: \\import FILE TABLE [--header | --no-header]");
        return 0;
    }
    out->file = plain[0];
    out->table = plain[1];
    if (!tsh_plain_table_name(out->table)) {
        tsh_usage_error(shell,
                        "\\import: '%s' is not a plain table name (letters, digits, _ and $, "
                        "optionally schema.table)",
                        out->table.c_str());
        return 0;
    }
    return 1;
}

/* Rolls back what the import did and says why nothing was loaded. */
static void tsh_import_fail(tsh_shell *shell, const std::string &why) {
    tsh_exec_internal(shell, "ROLLBACK");
    tsh_message(shell, "\\import: %s; nothing loaded", why.c_str());
    tsh_failed(shell);
}

/* One prepared INSERT of `rows` rows and the EXECUTE that gives it
 * rows * columns values. */
struct tsh_import_stmt {
    const char *name = NULL; /* the shell's statement name; NULL: none */
    size_t rows = 0;
    std::string execute;
};

/* The rows read and not yet sent, and the statements they go through. */
struct tsh_import_batch {
    tsh_shell *shell;
    size_t ncols;
    std::string file;
    std::string head;               /* INSERT INTO t (a, b) VALUES */
    tsh_import_stmt full, row, last; /* a whole batch, one row, the rest */
    std::vector<tsh_field> values;  /* the rows' fields, row after row */
    std::vector<size_t> lines;      /* the line each row ends on */
};

/* Prepares the INSERT of `rows` rows as the statement `name`: the
 * library's result (negative: not prepared). */
static int32_t tsh_import_prepare(tsh_import_batch *b, const char *name, size_t rows,
                                  tsh_import_stmt *out) {
    /* The values are ? markers, which every engine reads (the client
     * library gives each its own form). */
    std::string sql = b->head;
    std::string execute = "EXECUTE :tarvsh.stmt USING ";
    size_t n = 0;
    for (size_t r = 0; r < rows; r++) {
        sql += r ? ", (" : "(";
        for (size_t i = 0; i < b->ncols; i++) {
            sql += i ? ", ?" : "?";
            execute += (n ? ", :tarvsh.v" : ":tarvsh.v") + std::to_string(n + 1);
            n++;
        }
        sql += ")";
    }
    tsh_internal_set(b->shell, "tarvsh.stmt", name);
    tsh_internal_set(b->shell, "tarvsh.sql", sql);
    int32_t rc = tsh_exec_internal(b->shell, "PREPARE :tarvsh.stmt FROM :tarvsh.sql");
    if (rc < 0) return rc;
    out->name = name;
    out->rows = rows;
    out->execute = execute;
    return rc;
}

/* Runs statement st with the values of rows first .. first + st->rows - 1
 * of the batch: the library's result. */
static int32_t tsh_import_run(tsh_import_batch *b, const tsh_import_stmt *st, size_t first) {
    tsh_internal_set(b->shell, "tarvsh.stmt", st->name);
    size_t at = first * b->ncols, n = st->rows * b->ncols;
    for (size_t i = 0; i < n; i++)
        tsh_internal_set(b->shell, "tarvsh.v" + std::to_string(i + 1), b->values[at + i].text,
                         b->values[at + i].is_null);
    return tsh_exec_internal(b->shell, st->execute);
}

/* What a refused row of line `line` says, as the import's failure. */
static std::string tsh_import_refused(tsh_import_batch *b, size_t line, int32_t rc) {
    if (tsh_sigint_seen()) return "interrupted at line " + std::to_string(line);
    std::string text = tsh_is_busy(rc) ? tsh_busy_text(b->shell) : tsh_last_error_text();
    size_t nl = text.find("\nPOSITION: ");
    if (nl != std::string::npos) text.resize(nl);
    const char *name = tsh_code_name(rc);
    return b->file + ":" + std::to_string(line) + ": " + std::to_string(rc) +
           (name ? std::string(" ") + name : "") + ": " + text;
}

/* Sends the rows read so far: true, or false with the failure in *why.
 * A batch refused as a whole goes again row by row (the guard of the
 * library has undone it), which finds the row refused; should every row
 * go alone, the import goes on. */
static bool tsh_import_send(tsh_import_batch *b, std::string *why) {
    size_t count = b->lines.size();
    if (count == 0) return true;
    const tsh_import_stmt *st = NULL;
    if (b->full.rows == count) {
        st = &b->full;
    } else if (count > 1) {
        if (b->last.rows != count) {
            if (b->last.name) {
                tsh_internal_set(b->shell, "tarvsh.stmt", b->last.name);
                tsh_exec_internal(b->shell, "DROP STATEMENT :tarvsh.stmt");
                b->last = tsh_import_stmt();
            }
            if (tsh_import_prepare(b, TSH_IMPORT_LAST_STMT, count, &b->last) < 0)
                b->last = tsh_import_stmt();
        }
        if (b->last.rows == count) st = &b->last;
    }
    int32_t rc = st ? tsh_import_run(b, st, 0) : -1;
    if (rc < 0 && st && tsh_sigint_seen()) {
        *why = "interrupted at line " + std::to_string(b->lines.back());
        return false;
    }
    /* Another connection's lock outlasted the wait: each row alone would
     * wait for it again. */
    if (rc < 0 && st && tsh_is_busy(rc)) {
        *why = tsh_import_refused(b, b->lines.front(), rc);
        return false;
    }
    if (rc < 0) {
        for (size_t r = 0; r < count; r++) {
            rc = tsh_import_run(b, &b->row, r);
            if (rc < 0) {
                *why = tsh_import_refused(b, b->lines[r], rc);
                return false;
            }
        }
    }
    b->values.clear();
    b->lines.clear();
    return true;
}

/* Drops the statements the import prepared. */
static void tsh_import_drop(tsh_import_batch *b) {
    for (tsh_import_stmt *st : {&b->full, &b->row, &b->last}) {
        if (!st->name) continue;
        tsh_internal_set(b->shell, "tarvsh.stmt", st->name);
        tsh_exec_internal(b->shell, "DROP STATEMENT :tarvsh.stmt");
    }
}

void tsh_import_command(tsh_shell *shell, const std::vector<std::string> &args) {
    tsh_import_args ia;
    if (!tsh_parse_import(shell, args, &ia)) return;
    tsh_conn *conn = tsh_conns_current(shell);
    if (!conn) {
        tsh_message(shell, "\\import: not connected");
        tsh_failed(shell);
        return;
    }
    if (conn->dirty || conn->in_transaction) {
        tsh_message(shell, "\\import: connection %s %s; COMMIT or "
                           "ROLLBACK first, as the import commits at its end",
                    conn->name.c_str(),
                    conn->dirty ? "holds uncommitted work" : "has a transaction open");
        tsh_failed(shell);
        return;
    }
    FILE *fp = fopen(ia.file.c_str(), "rb");
    if (!fp) {
        tsh_message(shell, "\\import: cannot read %s: %s", ia.file.c_str(), strerror(errno));
        tsh_failed(shell);
        return;
    }
    std::vector<std::string> columns;
    if (tsh_table_columns(shell, ia.table, &columns) != HLI_OK) {
        fclose(fp);
        tsh_exec_internal(shell, "ROLLBACK");
        return;
    }

    tsh_csv_reader reader;
    tsh_csv_reader_begin(&reader, fp, ',');
    std::vector<tsh_field> fields;
    size_t line = 0;
    std::string why;
    int got = tsh_csv_next(&reader, &fields, &line, &why);
    std::vector<std::string> target = columns;
    bool have_row = got == 1;
    if (got == 1 && ia.header != 0) {
        std::vector<std::string> named;
        if (tsh_header_columns(fields, columns, &named)) {
            target = named;
            have_row = false;
        } else if (ia.header == 1) {
            fclose(fp);
            tsh_import_fail(shell, "line " + std::to_string(line) +
                                       ": the header names no columns of " + ia.table);
            return;
        }
    }

    tsh_import_batch batch;
    batch.shell = shell;
    batch.ncols = target.size();
    batch.file = ia.file;
    uint32_t rules = tsh_rules(shell);
    std::string insert = "INSERT INTO " + ia.table + " (";
    for (size_t i = 0; i < target.size(); i++)
        insert += (i ? ", " : "") + tsh_quote_identifier(target[i], rules);
    batch.head = insert + ") VALUES ";
    /* A batch of the most rows, and one row alone (for the rows of a batch
     * refused, and when the database takes no batch of that size). */
    size_t rows_most = TSH_IMPORT_VALUES / (target.size() ? target.size() : 1);
    if (rows_most > TSH_IMPORT_ROWS) rows_most = TSH_IMPORT_ROWS;
    if (rows_most < 1) rows_most = 1;
    int32_t rc = tsh_import_prepare(&batch, TSH_IMPORT_ROW_STMT, 1, &batch.row);
    if (rc >= 0 && rows_most > 1 &&
        tsh_import_prepare(&batch, TSH_IMPORT_STMT, rows_most, &batch.full) < 0)
        batch.full.rows = 0; /* rows go one at a time */
    if (rc < 0) {
        fclose(fp);
        tsh_report_call(shell, rc);
        tsh_exec_internal(shell, "ROLLBACK");
        return;
    }
    size_t per_batch = batch.full.rows ? batch.full.rows : 1;

    uint64_t rows = 0;
    tsh_progress progress;
    tsh_progress_begin(&progress, shell->progress ? shell->err : NULL, "\\import " + ia.table);
    bool ok = true;
    std::string failure;
    while (ok) {
        if (!have_row) {
            got = tsh_csv_next(&reader, &fields, &line, &why);
            if (got == 0) break;
            if (got < 0) {
                /* The rows before it first: one refused is the one told. */
                if (tsh_import_send(&batch, &failure))
                    failure = ia.file + ":" + std::to_string(line) + ": " + why;
                ok = false;
                break;
            }
        }
        have_row = false;
        if (tsh_sigint_seen()) {
            failure = "interrupted at line " + std::to_string(line);
            ok = false;
            break;
        }
        if (fields.size() != target.size()) {
            if (tsh_import_send(&batch, &failure))
                failure = ia.file + ":" + std::to_string(line) + ": " +
                          std::to_string(fields.size()) + " fields where " +
                          std::to_string(target.size()) + " are expected";
            ok = false;
            break;
        }
        for (tsh_field &f : fields) batch.values.push_back(std::move(f));
        batch.lines.push_back(line);
        if (batch.lines.size() == per_batch && !tsh_import_send(&batch, &failure)) {
            ok = false;
            break;
        }
        rows++;
        tsh_progress_update(&progress, rows);
    }
    if (ok && !tsh_import_send(&batch, &failure)) ok = false;
    tsh_progress_end(&progress);
    if (!ok) tsh_import_fail(shell, failure);
    fclose(fp);
    if (ok) {
        rc = tsh_exec_internal(shell, "COMMIT");
        if (rc < 0) {
            tsh_report_call(shell, rc);
            tsh_exec_internal(shell, "ROLLBACK");
            ok = false;
        }
    }
    tsh_import_drop(&batch);
    tsh_conns_refresh(shell, "");
    if (!ok || shell->quiet) return;
    fprintf(shell->out, "%llu row%s loaded into %s\n", (unsigned long long)rows,
            rows == 1 ? "" : "s", ia.table.c_str());
    fflush(shell->out);
}
