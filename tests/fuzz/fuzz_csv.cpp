/*
 * fuzz_csv.cpp - the fuzz target over the shell's CSV reader and writer
 * (tools/tarvsh/csv.cpp, what \import reads and \export --csv writes).
 *
 * An input is one byte that picks the delimiter (',', ';', tab or '|'),
 * then the file.  The file's records are read up to its end or its first
 * malformed record.  What must hold:
 *   - a malformed record is refused with one of the reasons the reader
 *     documents, on a line of the file;
 *   - the records read, written back as RFC 4180 by the shell's writer and
 *     read again, are the same records, fields and NULLs alike; and so
 *     they are when written by this file's own writer, which quotes every
 *     field that is not NULL;
 *   - every record starts on a line no earlier than the one before.
 * A broken rule aborts, which the fuzzer reports as a crash.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "tools/tarvsh/csv.h"

namespace {

typedef std::vector<tsh_field> record;

[[noreturn]] void broken(const char *rule, size_t size) {
    fprintf(stderr, "fuzz_csv: %s (%zu bytes)\n", rule, size);
    abort();
}

/* The records of text up to its end or its first malformed record (its
 * reason in *why, "" when none). */
std::vector<record> read_all(const std::string &text, char delimiter, std::string *why,
                             size_t *bad_line, std::vector<size_t> *lines) {
    std::vector<record> out;
    why->clear();
    FILE *fp = fmemopen(const_cast<char *>(text.data()), text.size(), "rb");
    if (!fp && !text.empty()) broken("fmemopen failed", text.size());
    if (!fp) return out; /* an empty file holds no record */
    tsh_csv_reader r;
    tsh_csv_reader_begin(&r, fp, delimiter);
    for (;;) {
        record fields;
        size_t line = 0;
        int got = tsh_csv_next(&r, &fields, &line, why);
        if (got == 0) break;
        if (got < 0) {
            if (why->empty()) broken("a refused record without a reason", text.size());
            *bad_line = line;
            break;
        }
        if (fields.empty()) broken("a record without fields", text.size());
        out.push_back(fields);
        if (lines) lines->push_back(line);
    }
    fclose(fp);
    return out;
}

bool same(const std::vector<record> &a, const std::vector<record> &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        if (a[i].size() != b[i].size()) return false;
        for (size_t k = 0; k < a[i].size(); k++)
            if (a[i][k].is_null != b[i][k].is_null || a[i][k].text != b[i][k].text) return false;
    }
    return true;
}

/* RFC 4180 written plainly: every field that is not NULL in quotes. */
std::string write_quoted(const std::vector<record> &records, char delimiter) {
    std::string out;
    for (const record &fields : records) {
        for (size_t k = 0; k < fields.size(); k++) {
            if (k) out += delimiter;
            if (fields[k].is_null) continue;
            out += '"';
            for (char c : fields[k].text) {
                if (c == '"') out += '"';
                out += c;
            }
            out += '"';
        }
        out += "\r\n";
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    static const char delimiters[] = {',', ';', '\t', '|'};
    char delimiter = delimiters[data[0] % 4];
    const std::string text((const char *)data + 1, size - 1);

    std::string why;
    size_t bad_line = 0;
    std::vector<size_t> lines;
    std::vector<record> records = read_all(text, delimiter, &why, &bad_line, &lines);
    size_t file_lines = 1;
    for (char c : text) file_lines += c == '\n';
    if (!why.empty()) {
        if (why != "a quoted field is not closed" &&
            why != "a quote inside a quoted field must be doubled")
            broken("a reason the reader does not document", size);
        if (bad_line < 1 || bad_line > file_lines) broken("a refused record off the file's lines", size);
    }
    for (size_t i = 0; i < lines.size(); i++)
        if (lines[i] < 1 || lines[i] > file_lines || (i > 0 && lines[i] < lines[i - 1]))
            broken("a record on a line out of order", size);

    /* Written back by the shell's writer, and by a plain one. */
    tsh_export_format format = tsh_export_format_csv();
    format.column_delimiter = std::string(1, delimiter);
    std::string written;
    for (const record &fields : records) {
        size_t bad = 0;
        if (!tsh_format_row(format, fields, &written, &bad)) broken("the writer refused a record", size);
    }
    for (const std::string &again : {written, write_quoted(records, delimiter)}) {
        std::string why2;
        size_t line2 = 0;
        std::vector<record> back = read_all(again, delimiter, &why2, &line2, nullptr);
        if (!why2.empty()) broken("what was written back is refused", size);
        if (!same(records, back)) broken("what was written back reads as other records", size);
    }
    return 0;
}
