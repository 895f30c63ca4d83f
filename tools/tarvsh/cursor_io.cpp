/*
 * cursor_io.cpp - \table and \export: the rest of an open cursor shown as
 * a table or written to a file.
 *
 * \table reads through query to memory, with the unit and record
 * separators (0x1F, 0x1E) as delimiters so that tabs and line ends in
 * values stay inside their cells.  \export needs every value exactly, NULL
 * told apart from the empty text, whatever characters it holds: it steps
 * the cursor with FETCH and reads each column with tarvgetfield.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "csv.h"
#include "progress.h"
#include "shell.h"
#include "table.h"
#include "tarvcalt.h"

static const char TSH_COLUMN_SEP = '\x1f';
static const char TSH_ROW_SEP = '\x1e';

/* Splits text of rows ending in TSH_ROW_SEP into rows of cells. */
static void tsh_split_rows(const char *text, std::vector<std::vector<std::string>> *rows) {
    const char *p = text;
    while (*p) {
        const char *end = strchr(p, TSH_ROW_SEP);
        if (!end) break; /* query to memory writes complete rows only */
        std::vector<std::string> cells;
        const char *c = p;
        for (;;) {
            const char *sep = (const char *)memchr(c, TSH_COLUMN_SEP, (size_t)(end - c));
            if (!sep) {
                cells.push_back(std::string(c, (size_t)(end - c)));
                break;
            }
            cells.push_back(std::string(c, (size_t)(sep - c)));
            c = sep + 1;
        }
        rows->push_back(cells);
        p = end + 1;
    }
}

/* Reports a failed call of the shell's own with the library's text; a
 * negative one stops the run under -e like any command. */
static void tsh_report_call(tsh_shell *shell, int32_t rc) {
    tsh_report(shell, rc, tsh_last_error_text());
    if (rc < 0) tsh_failed(shell);
}

void tsh_table_command(tsh_shell *shell, const std::string &cursor, long limit) {
    /* Large enough for many rows; a row that does not fit doubles it. */
    size_t size = 64 * 1024;
    if (limit >= 0 && (size_t)limit * 256 < size) size = limit * 256 < 4096 ? 4096 : limit * 256;
    const size_t max_size = (size_t)1 << 30;
    std::vector<char> buf(size);
    tsh_table table;
    bool have_names = false;
    bool at_end = false;
    int32_t last = HLI_OK; /* the answer of the call that ended the read */
    size_t gathered = 0;
    tsh_progress progress;
    tsh_progress_begin(&progress, shell->progress ? shell->err : NULL, "\\table " + cursor);
    const char cd[2] = {TSH_COLUMN_SEP, 0}, rd[2] = {TSH_ROW_SEP, 0};
    for (;;) {
        bool want_names = !have_names;
        bool want_rows = limit != 0;
        int32_t rc = tarvquerytomemdelim(cursor.c_str(), buf.data(), (int32_t)buf.size(),
                                         want_rows, want_names, cd, rd);
        if (rc < 0) {
            tsh_progress_end(&progress);
            tsh_report_call(shell, rc);
            return;
        }
        std::vector<std::vector<std::string>> rows;
        tsh_split_rows(buf.data(), &rows);
        size_t first_data = 0;
        if (want_names && !rows.empty()) {
            table.names = rows[0];
            have_names = true;
            first_data = 1;
        }
        size_t got = rows.size() - first_data;
        for (size_t i = first_data; i < rows.size(); i++) table.rows.push_back(rows[i]);
        gathered += got;
        tsh_progress_update(&progress, gathered);
        if (rc != HLI_BUFFER_FULL) {
            at_end = want_rows;
            last = rc;
            break;
        }
        if (limit >= 0 && gathered >= (size_t)limit) break;
        if (got == 0 && !(want_names && have_names)) {
            /* Not even one row fitted: a bigger buffer. */
            if (buf.size() >= max_size) {
                tsh_progress_end(&progress);
                tsh_message(shell, "\\table %s: a row is longer than %zu bytes", cursor.c_str(),
                            max_size);
                return;
            }
            buf.assign(buf.size() * 2, '\0');
        }
    }
    tsh_progress_end(&progress);

    /* With N, leave the cursor on the N-th row shown, as N FETCHes would. */
    if (limit > 0 && gathered >= (size_t)limit) {
        size_t back = gathered - (size_t)limit + (at_end ? 1 : 0);
        table.rows.resize((size_t)limit);
        if (back > 0) {
            int32_t rc = tsh_exec_internal(
                shell, "FETCH RELATIVE -" + std::to_string(back) + " :" TSH_CURSOR_VAR, cursor);
            if (rc < 0) tsh_report_call(shell, rc);
        }
    }
    fputs(tsh_table_format(table).c_str(), shell->out);
    fflush(shell->out);
    /* HLI_TRUNCATED: a value shown was cut by FETCH; say so after the table. */
    if (last != HLI_OK) tsh_report_call(shell, last);
}

/* Reads column k of the cursor's current row.  HLI_NO_SUCH_COLUMN past
 * the last column. */
static int32_t tsh_read_field(const std::string &cursor, int32_t k, bool name,
                              std::vector<char> *buf, tsh_field *out) {
    for (;;) {
        int16_t ind = 0;
        int32_t rc = name ? tarvgetcolumnname(cursor.c_str(), k, &ind, buf->data(),
                                              (int32_t)buf->size())
                          : tarvgetfield(cursor.c_str(), k, &ind, buf->data(),
                                         (int32_t)buf->size());
        if (rc == HLI_TRUNCATED && ind >= 0 && (size_t)ind + 2 > buf->size()) {
            buf->assign((size_t)ind + 2, '\0');
            continue;
        }
        if (rc != HLI_OK) return rc;
        out->text = buf->data();
        out->is_null = !name && ind < 0;
        return HLI_OK;
    }
}

struct tsh_export_args {
    std::string cursor;
    std::string file;
    tsh_export_format format;
};

static int tsh_parse_export(tsh_shell *shell, const std::vector<std::string> &args,
                            tsh_export_args *out) {
    static const char *usage =
        "usage: \\export CURSOR FILE [--csv] [--no-header] [--delimiter=D] [--row-delimiter=R]";
    std::vector<std::string> plain;
    bool csv = false, header = true;
    bool have_cd = false, have_rd = false;
    std::string cd, rd;
    for (const std::string &a : args) {
        if (a == "--csv") {
            csv = true;
        } else if (a == "--no-header") {
            header = false;
        } else if (a.compare(0, 12, "--delimiter=") == 0) {
            cd = tsh_unescape(a.substr(12));
            have_cd = true;
        } else if (a.compare(0, 16, "--row-delimiter=") == 0) {
            rd = tsh_unescape(a.substr(16));
            have_rd = true;
        } else if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
            tsh_usage_error(shell, "\\export: unknown option '%s'", a.c_str());
            return 0;
        } else {
            plain.push_back(a);
        }
    }
    if (plain.size() != 2) {
        tsh_usage_error(shell, "%s", usage);
        return 0;
    }
    out->cursor = plain[0];
    out->file = plain[1];
    out->format = csv ? tsh_export_format_csv() : tsh_export_format_plain();
    out->format.header = header;
    if (have_cd) out->format.column_delimiter = cd;
    if (have_rd) out->format.row_delimiter = rd;
    if (csv) {
        if (out->format.column_delimiter.size() != 1 || out->format.column_delimiter == "\"" ||
            out->format.column_delimiter == "\r" || out->format.column_delimiter == "\n") {
            tsh_usage_error(shell, "\\export --csv: the delimiter must be one character, "
                                   "not a quote or a line end");
            return 0;
        }
        if (have_rd) {
            tsh_usage_error(shell, "\\export --csv: records always end in CR LF");
            return 0;
        }
    } else if (out->format.row_delimiter.empty()) {
        tsh_usage_error(shell, "\\export: the row delimiter cannot be empty");
        return 0;
    }
    return 1;
}

/* The open output: a temporary file next to the target, renamed over it
 * when everything is written, so that a failed export leaves no half
 * file behind; "-" writes to the shell's output directly. */
struct tsh_export_file {
    FILE *fp;
    std::string temp; /* empty for "-" */
};

static int tsh_export_open(tsh_shell *shell, const std::string &file, tsh_export_file *f) {
    if (file == "-") {
        f->fp = shell->out;
        f->temp.clear();
        return 1;
    }
    std::string temp = file + ".XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) {
        tsh_message(shell, "\\export: cannot write %s: %s", file.c_str(), strerror(errno));
        return 0;
    }
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    f->fp = fdopen(fd, "wb");
    if (!f->fp) {
        tsh_message(shell, "\\export: cannot write %s: %s", file.c_str(), strerror(errno));
        close(fd);
        unlink(name.data());
        return 0;
    }
    f->temp = name.data();
    return 1;
}

/* Closes the output; on success renames it over the target.  Returns 1
 * when the file is complete. */
static int tsh_export_close(tsh_shell *shell, const std::string &file, tsh_export_file *f,
                            bool ok) {
    if (f->temp.empty()) {
        fflush(f->fp);
        return ok;
    }
    bool write_ok = !ferror(f->fp);
    if (fclose(f->fp) != 0) write_ok = false;
    if (ok && !write_ok) tsh_message(shell, "\\export: writing %s failed: %s", file.c_str(),
                                     strerror(errno));
    if (ok && write_ok && rename(f->temp.c_str(), file.c_str()) == 0) return 1;
    if (ok && write_ok)
        tsh_message(shell, "\\export: cannot write %s: %s", file.c_str(), strerror(errno));
    unlink(f->temp.c_str());
    return 0;
}

void tsh_export_command(tsh_shell *shell, const std::vector<std::string> &args) {
    tsh_export_args ex;
    if (!tsh_parse_export(shell, args, &ex)) return;
    std::vector<char> buf(64 * 1024);

    /* The column names; they also tell that the cursor is open. */
    std::vector<tsh_field> names;
    for (int32_t k = 0;; k++) {
        tsh_field f;
        int32_t rc = tsh_read_field(ex.cursor, k, true, &buf, &f);
        if (rc == HLI_NO_SUCH_COLUMN) break;
        if (rc != HLI_OK) {
            tsh_report_call(shell, rc);
            return;
        }
        names.push_back(f);
    }

    tsh_export_file out;
    if (!tsh_export_open(shell, ex.file, &out)) return;
    std::string text;
    bool ok = true;
    if (ex.format.header) {
        size_t bad = 0;
        if (!tsh_format_row(ex.format, names, &text, &bad)) {
            tsh_message(shell, "\\export: column name %s holds a delimiter; use --csv; "
                               "nothing written",
                        names[bad].text.c_str());
            tsh_failed(shell);
            ok = false;
        }
    }
    uint64_t rows = 0;
    tsh_progress progress;
    tsh_progress_begin(&progress, shell->progress ? shell->err : NULL, "\\export " + ex.cursor);
    std::vector<tsh_field> row(names.size());
    while (ok) {
        int32_t rc = tsh_exec_internal(shell, "FETCH :" TSH_CURSOR_VAR, ex.cursor);
        if (rc == HLI_NOTFOUND) break;
        if (rc != HLI_OK) {
            tsh_progress_end(&progress);
            if (rc > 0) {
                /* A warning: the row came back with a value cut short. */
                tsh_message(shell,
                            "\\export: row %llu: the client library cut a value (%d: %s); "
                            "nothing written",
                            (unsigned long long)rows + 1, (int)rc, tsh_last_error_text().c_str());
                tsh_failed(shell);
            } else {
                tsh_report_call(shell, rc);
            }
            ok = false;
            break;
        }
        for (size_t k = 0; k < names.size() && ok; k++) {
            int32_t r = tsh_read_field(ex.cursor, (int32_t)k, false, &buf, &row[k]);
            if (r != HLI_OK) {
                tsh_progress_end(&progress);
                tsh_report_call(shell, r);
                ok = false;
            }
        }
        if (!ok) break;
        size_t bad = 0;
        if (!tsh_format_row(ex.format, row, &text, &bad)) {
            tsh_progress_end(&progress);
            tsh_message(shell,
                        "\\export: row %llu, column %s holds a delimiter; use --csv or "
                        "other delimiters; nothing written",
                        (unsigned long long)rows + 1, names[bad].text.c_str());
            tsh_failed(shell);
            ok = false;
            break;
        }
        rows++;
        if (text.size() >= 64 * 1024) {
            fwrite(text.data(), 1, text.size(), out.fp);
            text.clear();
        }
        tsh_progress_update(&progress, rows);
    }
    tsh_progress_end(&progress);
    if (ok) fwrite(text.data(), 1, text.size(), out.fp);
    if (tsh_export_close(shell, ex.file, &out, ok) && !out.temp.empty()) {
        fprintf(shell->out, "%llu row%s written to %s\n", (unsigned long long)rows,
                rows == 1 ? "" : "s", ex.file.c_str());
        fflush(shell->out);
    }
}
