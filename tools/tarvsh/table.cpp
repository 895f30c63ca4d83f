/*
 * table.cpp - aligned table layout.
 */
#include "table.h"

#include <stdio.h>

size_t tsh_text_width(const std::string &text) {
    size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) n++;
    return n;
}

std::string tsh_display_text(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c < 32 || c == 127) {
                char buf[8];
                snprintf(buf, sizeof buf, "\\x%02x", c);
                out += buf;
            } else {
                out += (char)c;
            }
        }
    }
    return out;
}

int tsh_looks_numeric(const std::string &text) {
    size_t i = 0, n = text.size();
    if (i < n && (text[i] == '+' || text[i] == '-')) i++;
    size_t digits = 0;
    while (i < n && text[i] >= '0' && text[i] <= '9') i++, digits++;
    if (i < n && text[i] == '.') {
        i++;
        while (i < n && text[i] >= '0' && text[i] <= '9') i++, digits++;
    }
    if (digits == 0) return 0;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        i++;
        if (i < n && (text[i] == '+' || text[i] == '-')) i++;
        size_t exp = 0;
        while (i < n && text[i] >= '0' && text[i] <= '9') i++, exp++;
        if (exp == 0) return 0;
    }
    return i == n;
}

static void tsh_pad_cell(std::string *out, const std::string &cell, size_t width,
                         bool right) {
    size_t w = tsh_text_width(cell);
    size_t pad = width > w ? width - w : 0;
    if (right) out->append(pad, ' ');
    *out += cell;
    if (!right) out->append(pad, ' ');
}

std::string tsh_table_format(const tsh_table &table) {
    size_t ncols = table.names.size();
    for (const auto &row : table.rows)
        if (row.size() > ncols) ncols = row.size();

    /* Cells as shown, widths and alignment per column. */
    std::vector<std::string> head(ncols);
    std::vector<size_t> width(ncols, 0);
    std::vector<bool> numeric(ncols, true);
    std::vector<bool> any_value(ncols, false);
    for (size_t c = 0; c < ncols; c++) {
        if (c < table.names.size()) head[c] = tsh_display_text(table.names[c]);
        width[c] = tsh_text_width(head[c]);
    }
    std::vector<std::vector<std::string>> cells;
    cells.reserve(table.rows.size());
    for (const auto &row : table.rows) {
        std::vector<std::string> shown(ncols);
        for (size_t c = 0; c < ncols && c < row.size(); c++) {
            shown[c] = tsh_display_text(row[c]);
            size_t w = tsh_text_width(shown[c]);
            if (w > width[c]) width[c] = w;
            if (!row[c].empty()) {
                any_value[c] = true;
                if (!tsh_looks_numeric(row[c])) numeric[c] = false;
            }
        }
        cells.push_back(std::move(shown));
    }
    for (size_t c = 0; c < ncols; c++)
        if (!any_value[c]) numeric[c] = false;
    for (size_t c : table.text_columns)
        if (c < ncols) numeric[c] = false;

    std::string out;
    for (size_t c = 0; c < ncols; c++) {
        out += c ? " | " : " ";
        tsh_pad_cell(&out, head[c], width[c], numeric[c]);
    }
    out += "\n";
    for (size_t c = 0; c < ncols; c++) {
        out += c ? "-+-" : "-";
        out.append(width[c], '-');
    }
    out += ncols ? "-\n" : "\n";
    for (const auto &row : cells) {
        for (size_t c = 0; c < ncols; c++) {
            out += c ? " | " : " ";
            tsh_pad_cell(&out, row[c], width[c], numeric[c]);
        }
        out += "\n";
    }
    /* No trailing blanks on any line. */
    std::string trimmed;
    trimmed.reserve(out.size());
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        size_t stop = end;
        while (stop > start && out[stop - 1] == ' ') stop--;
        trimmed.append(out, start, stop - start);
        trimmed += '\n';
        start = end + 1;
    }
    char footer[64];
    size_t n = table.rows.size();
    snprintf(footer, sizeof footer, "(%zu row%s)\n", n, n == 1 ? "" : "s");
    trimmed += footer;
    return trimmed;
}
