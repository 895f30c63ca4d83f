/*
 * csv.cpp - plain delimited and RFC 4180 rows.
 */
#include "csv.h"

// Every field is set here because the struct has no default values for its two bools.
tsh_export_format tsh_export_format_plain(void) {
    tsh_export_format f;
    f.csv = false;
    f.header = true;
    f.column_delimiter = "\t";
    f.row_delimiter = "\n";
    return f;
}

tsh_export_format tsh_export_format_csv(void) {
    tsh_export_format f;
    f.csv = true;
    f.header = true;
    f.column_delimiter = ",";
    f.row_delimiter = "\r\n";
    return f;
}

// NULL appends nothing and the empty text appends a pair of quotes, which is how tsh_csv_next
// tells the two apart on reading back.
void tsh_csv_field(std::string *out, const tsh_field &field, char delimiter) {
    if (field.is_null) return;
    const std::string &t = field.text;
    /* A value that starts with a byte order mark is quoted: written first
     * in a file, the mark would be read as the file's own and dropped. */
    bool quote = t.empty() || t.compare(0, 3, "\xEF\xBB\xBF") == 0;
    for (char c : t) {
        if (c == delimiter || c == '"' || c == '\r' || c == '\n') {
            quote = true;
            break;
        }
    }
    if (!quote) {
        *out += t;
        return;
    }
    *out += '"';
    // Doubling works on the value's own quotes only: a"b comes out as "a""b".
    for (char c : t) {
        if (c == '"') *out += '"';
        *out += c;
    }
    *out += '"';
}

// The CSV branch can hold any value by quoting it, so it never returns 0 and leaves *bad_column
// alone.
int tsh_format_row(const tsh_export_format &format, const std::vector<tsh_field> &row,
                   std::string *out, size_t *bad_column) {
    if (format.csv) {
        char delimiter = format.column_delimiter.empty() ? ',' : format.column_delimiter[0];
        for (size_t c = 0; c < row.size(); c++) {
            if (c) *out += delimiter;
            tsh_csv_field(out, row[c], delimiter);
        }
        *out += "\r\n";
        return 1;
    }
    /* A value holding any character of a delimiter could run into the
     * delimiter next to it ("a|" + "||" reads as "a" + "||" + "|"). */
    const std::string &cd = format.column_delimiter;
    const std::string &rd = format.row_delimiter;
    // Single characters are tested, not whole delimiters: with "||" and a newline, one "|" in a
    // value is enough to refuse the row.
    const std::string both = cd + rd;
    // All values are checked before the first is appended; merging this loop with the next would
    // leave part of a refused row in out.
    for (size_t c = 0; c < row.size(); c++) {
        if (!both.empty() && row[c].text.find_first_of(both) != std::string::npos) {
            if (bad_column) *bad_column = c;
            return 0;
        }
    }
    for (size_t c = 0; c < row.size(); c++) {
        if (c) *out += cd;
        *out += row[c].text;
    }
    *out += rd;
    return 1;
}

// One pass from left to right, so an escaped backslash cannot start another escape: two
// backslashes and an n give one backslash and an n. A lone backslash at the end is kept.
std::string tsh_unescape(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (c == '\\' && i + 1 < text.size()) {
            char n = text[i + 1];
            if (n == 't') { out += '\t'; i++; continue; }
            if (n == 'n') { out += '\n'; i++; continue; }
            if (n == 'r') { out += '\r'; i++; continue; }
            if (n == '\\') { out += '\\'; i++; continue; }
        }
        out += c;
    }
    return out;
}

void tsh_csv_reader_begin(tsh_csv_reader *r, FILE *fp, char delimiter) {
    r->fp = fp;
    r->delimiter = delimiter;
    r->line = 1;
    r->started = false;
    r->nback = 0;
}

// Bytes given back come out before the stream is read again. getc_unlocked takes no lock, so no
// other thread may use the stream meanwhile.
static int tsh_csv_getc(tsh_csv_reader *r) {
    if (r->nback > 0) return r->back[--r->nback];
    return getc_unlocked(r->fp);
}

// EOF is not stored, so callers may hand back whatever they read without testing it.
static void tsh_csv_ungetc(tsh_csv_reader *r, int c) {
    if (c != EOF && r->nback < 4) r->back[r->nback++] = c;
}

int tsh_csv_next(tsh_csv_reader *r, std::vector<tsh_field> *fields, size_t *line,
                 std::string *why) {
    FILE *fp = r->fp;
    if (!r->started) {
        r->started = true;
        int a = tsh_csv_getc(r);
        int b = a == 0xEF ? tsh_csv_getc(r) : EOF;
        int c = b == 0xBB ? tsh_csv_getc(r) : EOF;
        if (!(a == 0xEF && b == 0xBB && c == 0xBF)) {
            // Given back in reverse, since the last one in is the first one out: after EF 41 the
            // reader sees EF, then 41.
            tsh_csv_ungetc(r, c); /* no byte order mark: the bytes stay */
            tsh_csv_ungetc(r, b);
            tsh_csv_ungetc(r, a);
        }
    }
    fields->clear();
    int c = tsh_csv_getc(r);
    while (c == '\n' || c == '\r') { /* empty lines hold no record */
        if (c == '\n') r->line++;
        c = tsh_csv_getc(r);
    }
    if (c == EOF) return ferror(fp) ? (*why = "reading the file failed", *line = r->line, -1) : 0;
    *line = r->line;
    // A field is NULL until a character or an opening quote clears the flag: a,,"" reads as the
    // text a, NULL and the empty text.
    tsh_field f{"", true};
    for (;;) {
        // A quote opens a quoted field only as the field's first character; in ab"c it is plain
        // data.
        if (c == '"' && f.is_null && f.text.empty()) {
            /* A quoted field, up to its closing quote. */
            size_t opened = r->line;
            f.is_null = false;
            for (;;) {
                c = tsh_csv_getc(r);
                if (c == EOF) {
                    *line = opened;
                    *why = "a quoted field is not closed";
                    return -1;
                }
                if (c == '"') {
                    // The character after a quote decides: a second quote falls through and is
                    // stored once, anything else ends the field and stays in c.
                    c = tsh_csv_getc(r);
                    if (c != '"') break;
                }
                // Line ends inside quotes count too, so later records report their true line.
                if (c == '\n') r->line++;
                f.text += (char)c;
            }
            if (c != r->delimiter && c != '\n' && c != '\r' && c != EOF) {
                *line = r->line;
                *why = "a quote inside a quoted field must be doubled";
                return -1;
            }
            // c still holds the delimiter or line end, which the tests below handle on the next
            // turn; is_null is now false, so the quoted branch is not entered again.
            continue;
        }
        if (c == r->delimiter) {
            fields->push_back(f);
            f = tsh_field{"", true};
            c = tsh_csv_getc(r);
            continue;
        }
        if (c == '\r') {
            int n = tsh_csv_getc(r);
            // CR ends the record only before LF or at the end of the stream.
            if (n == '\n' || n == EOF) {
                c = n;
                continue;
            }
            tsh_csv_ungetc(r, n);
        }
        // EOF ends a record as a newline does, so a last line without one is kept. After a
        // trailing delimiter a NULL field is pushed: "a," gives two fields.
        if (c == '\n' || c == EOF) {
            fields->push_back(f);
            if (c == '\n') r->line++;
            return 1;
        }
        f.is_null = false;
        f.text += (char)c;
        c = tsh_csv_getc(r);
    }
}
