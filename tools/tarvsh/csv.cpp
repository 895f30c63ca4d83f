/*
 * csv.cpp - plain delimited and RFC 4180 rows.
 */
#include "csv.h"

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

void tsh_csv_field(std::string *out, const tsh_field &field, char delimiter) {
    if (field.is_null) return;
    const std::string &t = field.text;
    bool quote = t.empty();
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
    for (char c : t) {
        if (c == '"') *out += '"';
        *out += c;
    }
    *out += '"';
}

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
    const std::string both = cd + rd;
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
