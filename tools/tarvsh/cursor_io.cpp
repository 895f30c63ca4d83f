/*
 * cursor_io.cpp - \table and \export: the rest of an open cursor shown as
 * a table or written to a file.
 *
 * Both read the cursor row by row (rows.h): FETCH, then field access for
 * each column, so that every value arrives whole and NULL stays apart
 * from the empty text.  \table prints through the \pset format as the
 * rows come (output.h); \export writes delimited text to a temporary file
 * that only a complete export renames over the target.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "csv.h"
#include "output.h"
#include "progress.h"
#include "rows.h"
#include "shell.h"
#include "sigint.h"
#include "table.h"
#include "tarvcalt.h"

long tsh_print_cursor(tsh_shell *shell, const std::string &cursor, long limit,
                      const std::string &label) {
    tsh_rows r;
    int32_t rc = tsh_rows_open(shell, &r, cursor);
    if (rc != HLI_OK) {
        tsh_report_call(shell, rc);
        return -1;
    }
    tsh_printer printer;
    tsh_printer_begin(&printer, shell->out, shell->print, r.names);
    tsh_progress progress;
    tsh_progress_begin(&progress, shell->progress ? shell->err : NULL, "\\table " + cursor);
    std::vector<tsh_field> row;
    long n = 0;
    long cut_row = 0; /* the first row with a value the library cut */
    std::string cut_text;
    rc = HLI_OK;
    while (limit < 0 || n < limit) {
        if (tsh_sigint_seen()) break;
        /* The first row may take long (a query that sorts or sleeps): a
         * running time until it comes. */
        tsh_ticker *ticker = n == 0 ? tsh_ticker_start(shell->progress ? shell->err : NULL,
                                                       label.empty() ? "query" : label)
                                    : NULL;
        rc = tsh_rows_next(shell, &r, &row);
        tsh_ticker_stop(ticker);
        if (rc != HLI_OK) break;
        if (r.cut && cut_row == 0) {
            cut_row = n + 1;
            cut_text = r.cut_text;
        }
        tsh_printer_row(&printer, row);
        n++;
        tsh_progress_update(&progress, (uint64_t)n);
    }
    tsh_progress_end(&progress);
    tsh_printer_end(&printer);
    /* A value shown as the library cut it: said after the table, and the
     * command fails, since what it printed is not what the table holds. */
    if (cut_row > 0) {
        tsh_report(shell, HLI_TRUNCATED, "row " + std::to_string(cut_row) + ": " + cut_text);
        tsh_failed(shell);
        if (!tsh_sigint_seen() && rc >= 0) return -1;
    }
    if (tsh_sigint_seen()) {
        tsh_message(shell, "interrupted after %ld row%s", n, n == 1 ? "" : "s");
        tsh_failed(shell);
        return -1;
    }
    if (rc < 0) {
        tsh_report_call(shell, rc);
        return -1;
    }
    return n;
}

void tsh_table_command(tsh_shell *shell, const std::string &cursor, long limit) {
    tsh_print_cursor(shell, cursor, limit, "\\table");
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
 * file behind; "-" writes to the shell's output directly, and a target
 * that exists and is no regular file (a device, a pipe) is written
 * directly too: a rename would put a plain file in its place. */
struct tsh_export_file {
    FILE *fp;
    std::string temp; /* empty for "-" and a direct target */
    bool direct;      /* fp is the target itself, ours to close */
};

static int tsh_export_open(tsh_shell *shell, const std::string &file, tsh_export_file *f) {
    f->temp.clear();
    f->direct = false;
    if (file == "-") {
        f->fp = shell->out;
        return 1;
    }
    struct stat st;
    if (stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        f->fp = fopen(file.c_str(), "wb");
        if (!f->fp) {
            tsh_message(shell, "\\export: cannot write %s: %s", file.c_str(), strerror(errno));
            return 0;
        }
        f->direct = true;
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
    if (f->temp.empty() && !f->direct) {
        fflush(f->fp);
        return ok;
    }
    bool write_ok = !ferror(f->fp);
    if (f->direct) {
        if (fclose(f->fp) != 0) write_ok = false;
        if (ok && !write_ok)
            tsh_message(shell, "\\export: writing %s failed: %s", file.c_str(), strerror(errno));
        return ok && write_ok;
    }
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
    /* The column names; they also tell that the cursor is open. */
    tsh_rows r;
    int32_t rc = tsh_rows_open(shell, &r, ex.cursor);
    if (rc != HLI_OK) {
        tsh_report_call(shell, rc);
        return;
    }
    std::vector<tsh_field> names;
    for (const std::string &n : r.names) names.push_back(tsh_field{n, false});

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
        rc = tsh_sigint_seen() ? HLI_OK : tsh_rows_next(shell, &r, &row);
        if (tsh_sigint_seen()) {
            /* Before the fetch, or the fetch that it stopped. */
            tsh_progress_end(&progress);
            tsh_message(shell, "\\export: interrupted after %llu rows; nothing written",
                        (unsigned long long)rows);
            tsh_failed(shell);
            ok = false;
            break;
        }
        if (rc == HLI_NOTFOUND) break;
        if (rc != HLI_OK) {
            tsh_progress_end(&progress);
            tsh_report_call(shell, rc);
            ok = false;
            break;
        }
        if (r.cut) {
            tsh_progress_end(&progress);
            tsh_message(shell,
                        "\\export: row %llu: the client library cut a value (%s); "
                        "nothing written",
                        (unsigned long long)rows + 1, tsh_last_error_text().c_str());
            tsh_failed(shell);
            ok = false;
            break;
        }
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
    if (tsh_export_close(shell, ex.file, &out, ok) && !out.temp.empty() && !shell->quiet) {
        fprintf(shell->out, "%llu row%s written to %s\n", (unsigned long long)rows,
                rows == 1 ? "" : "s", ex.file.c_str());
        fflush(shell->out);
    }
}
