/*
 * import.cpp - \import FILE TABLE: the records of a CSV file (RFC 4180)
 * loaded into a table of the current connection, all or none.
 *
 * The rows go through one prepared INSERT whose values are host
 * variables of the shell's own, so no value is ever spliced into SQL;
 * the column names it lists are the table's own, as the table describes
 * them (a header row is only matched against them), each quoted as the
 * connection's database quotes a name.  Everything happens in one
 * transaction, committed at the end; a record with the wrong number of
 * fields, a row the database refuses, a file that cannot be read or
 * Ctrl-C rolls it back, so nothing is loaded.  The connection must hold
 * no uncommitted work before, as the commit at the end would take it
 * along.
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
#define TSH_IMPORT_CURSOR "tarvsh import columns"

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

    /* The values are ? markers, which every engine reads (the client
     * library gives each its own form). */
    uint32_t rules = tsh_rules(shell);
    std::string insert = "INSERT INTO " + ia.table + " (";
    std::string execute = "EXECUTE :tarvsh.stmt USING ";
    for (size_t i = 0; i < target.size(); i++) {
        insert += (i ? ", " : "") + tsh_quote_identifier(target[i], rules);
        execute += (i ? ", :tarvsh.v" : ":tarvsh.v") + std::to_string(i + 1);
    }
    insert += ") VALUES (";
    for (size_t i = 0; i < target.size(); i++) insert += i ? ", ?" : "?";
    insert += ")";
    tsh_internal_set(shell, "tarvsh.stmt", TSH_IMPORT_STMT);
    tsh_internal_set(shell, "tarvsh.sql", insert);
    int32_t rc = tsh_exec_internal(shell, "PREPARE :tarvsh.stmt FROM :tarvsh.sql");
    if (rc < 0) {
        fclose(fp);
        tsh_report_call(shell, rc);
        tsh_exec_internal(shell, "ROLLBACK");
        return;
    }

    uint64_t rows = 0;
    tsh_progress progress;
    tsh_progress_begin(&progress, shell->progress ? shell->err : NULL, "\\import " + ia.table);
    bool ok = true;
    while (ok) {
        if (!have_row) {
            got = tsh_csv_next(&reader, &fields, &line, &why);
            if (got == 0) break;
            if (got < 0) {
                tsh_progress_end(&progress);
                tsh_import_fail(shell, ia.file + ":" + std::to_string(line) + ": " + why);
                ok = false;
                break;
            }
        }
        have_row = false;
        if (tsh_sigint_seen()) {
            tsh_progress_end(&progress);
            tsh_import_fail(shell, "interrupted at line " + std::to_string(line));
            ok = false;
            break;
        }
        if (fields.size() != target.size()) {
            tsh_progress_end(&progress);
            tsh_import_fail(shell, ia.file + ":" + std::to_string(line) + ": " +
                                       std::to_string(fields.size()) + " fields where " +
                                       std::to_string(target.size()) + " are expected");
            ok = false;
            break;
        }
        tsh_internal_set(shell, "tarvsh.stmt", TSH_IMPORT_STMT);
        for (size_t i = 0; i < fields.size(); i++)
            tsh_internal_set(shell, "tarvsh.v" + std::to_string(i + 1), fields[i].text,
                             fields[i].is_null);
        rc = tsh_exec_internal(shell, execute);
        if (rc < 0 && tsh_sigint_seen()) {
            tsh_progress_end(&progress);
            tsh_import_fail(shell, "interrupted at line " + std::to_string(line));
            ok = false;
            break;
        }
        if (rc < 0) {
            tsh_progress_end(&progress);
            std::string text = tsh_is_busy(rc) ? tsh_busy_text(shell) : tsh_last_error_text();
            size_t nl = text.find("\nPOSITION: ");
            if (nl != std::string::npos) text.resize(nl);
            const char *name = tsh_code_name(rc);
            tsh_import_fail(shell, ia.file + ":" + std::to_string(line) + ": " +
                                       std::to_string(rc) + (name ? std::string(" ") + name : "") +
                                       ": " + text);
            ok = false;
            break;
        }
        rows++;
        tsh_progress_update(&progress, rows);
    }
    tsh_progress_end(&progress);
    fclose(fp);
    if (ok) {
        rc = tsh_exec_internal(shell, "COMMIT");
        if (rc < 0) {
            tsh_report_call(shell, rc);
            tsh_exec_internal(shell, "ROLLBACK");
            ok = false;
        }
    }
    tsh_internal_set(shell, "tarvsh.stmt", TSH_IMPORT_STMT);
    tsh_exec_internal(shell, "DROP STATEMENT :tarvsh.stmt");
    tsh_conns_refresh(shell, "");
    if (!ok || shell->quiet) return;
    fprintf(shell->out, "%llu row%s loaded into %s\n", (unsigned long long)rows,
            rows == 1 ? "" : "s", ia.table.c_str());
    fflush(shell->out);
}
