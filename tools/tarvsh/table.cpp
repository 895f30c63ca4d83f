/*
 * table.cpp - aligned table layout.
 */
#include "table.h"

#include <stdio.h>

// Lays out rows of cells in two passes, one that measures and one that prints. tsh_layout_begin
// resets the layout and takes the header widths, tsh_layout_add widens columns and gathers
// evidence on which are numeric, and tsh_layout_finish turns that evidence into alignment, so it
// has to run after the adds and before a header or row is printed. Data cells go through
// tsh_cell_text in both passes, which keeps the measured widths true to the text shown.
std::string tsh_display_text(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    // Read as unsigned so that UTF-8 bytes from 0x80 up do not turn negative and fall under the c
    // < 32 test.
    for (unsigned char c : text) {
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        // Doubled so that a typed backslash and t, shown as \\t, stays distinct from a real tab,
        // shown as \t.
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
    // Digits on either side of the point will do: "5." and ".5" pass, "." and "-" do not.
    if (digits == 0) return 0;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        i++;
        if (i < n && (text[i] == '+' || text[i] == '-')) i++;
        size_t exp = 0;
        while (i < n && text[i] >= '0' && text[i] <= '9') i++, exp++;
        if (exp == 0) return 0;
    }
    // Anything left over, as in "12kg" or "12 ", makes the text not a number.
    return i == n;
}

/* Makes room for column c. */
static void tsh_layout_grow(tsh_layout *l, size_t columns) {
    while (l->width.size() < columns) {
        l->head.push_back("");
        l->width.push_back(0);
        // Starts true because tsh_layout_add only ever clears it; any_value tells an untested
        // column from a numeric one.
        l->numeric.push_back(true);
        l->any_value.push_back(false);
        l->right.push_back(false);
    }
}

void tsh_layout_begin(tsh_layout *l, const std::vector<std::string> &names,
                      const std::string &null_text) {
    *l = tsh_layout();
    l->null_text = null_text;
    tsh_layout_grow(l, names.size());
    for (size_t c = 0; c < names.size(); c++) {
        l->head[c] = tsh_display_text(names[c]);
        l->width[c] = tsh_text_width(l->head[c]);
    }
}

static std::string tsh_cell_text(const tsh_layout &l, const tsh_field &f) {
    return f.is_null ? l.null_text : tsh_display_text(f.text);
}

void tsh_layout_add(tsh_layout *l, const std::vector<tsh_field> &row) {
    tsh_layout_grow(l, row.size());
    for (size_t c = 0; c < row.size(); c++) {
        size_t w = tsh_text_width(tsh_cell_text(*l, row[c]));
        if (w > l->width[c]) l->width[c] = w;
        // NULL and empty cells count for the width but say nothing about the column's type.
        if (!row[c].is_null && !row[c].text.empty()) {
            l->any_value[c] = true;
            // Tests the raw text, not the escaped one. A single "n/a" among numbers settles the
            // column as text.
            if (l->numeric[c] && !tsh_looks_numeric(row[c].text)) l->numeric[c] = false;
        }
    }
}

void tsh_layout_finish(tsh_layout *l, const std::vector<size_t> &text_columns) {
    // A column without values still has numeric set, so any_value is needed to keep it left.
    for (size_t c = 0; c < l->width.size(); c++) l->right[c] = l->numeric[c] && l->any_value[c];
    for (size_t c : text_columns)
        if (c < l->right.size()) l->right[c] = false;
}

/* Appends cell padded to width, on the side its alignment asks for. */
static void tsh_pad_cell(std::string *out, const std::string &cell, size_t width, bool right) {
    size_t w = tsh_text_width(cell);
    // The sizes are unsigned: a cell of 5 in a column of 3 must give 0 here, not a wrapped huge
    // count.
    size_t pad = width > w ? width - w : 0;
    if (right) out->append(pad, ' ');
    *out += cell;
    if (!right) out->append(pad, ' ');
}

/* Ends a line: no trailing blanks, a newline. */
static void tsh_end_line(std::string *line) {
    size_t n = line->size();
    while (n > 0 && (*line)[n - 1] == ' ') n--;
    line->resize(n);
    *line += '\n';
}

std::string tsh_layout_header(const tsh_layout &l) {
    std::string out;
    for (size_t c = 0; c < l.width.size(); c++) {
        out += c ? " | " : " ";
        tsh_pad_cell(&out, l.head[c], l.width[c], l.right[c]);
    }
    tsh_end_line(&out);
    std::string rule;
    for (size_t c = 0; c < l.width.size(); c++) {
        // As long as the " | " between cells, so each plus falls under a bar: widths 2 and 3 give
        // "----+-----".
        rule += c ? "-+-" : "-";
        rule.append(l.width[c], '-');
    }
    rule += l.width.empty() ? "" : "-";
    tsh_end_line(&rule);
    return out + rule;
}

std::string tsh_layout_row(const tsh_layout &l, const std::vector<tsh_field> &row) {
    std::string out;
    // Covers the longer of the two: a short row still gets its bars, and cells past the layout are
    // appended unpadded.
    size_t columns = row.size() > l.width.size() ? row.size() : l.width.size();
    for (size_t c = 0; c < columns; c++) {
        out += c ? " | " : " ";
        std::string cell = c < row.size() ? tsh_cell_text(l, row[c]) : "";
        if (c < l.width.size())
            tsh_pad_cell(&out, cell, l.width[c], l.right[c]);
        else
            out += cell;
    }
    tsh_end_line(&out);
    return out;
}

std::string tsh_rows_footer(size_t rows) {
    char footer[64];
    snprintf(footer, sizeof footer, "(%zu row%s)\n", rows, rows == 1 ? "" : "s");
    return footer;
}

std::string tsh_table_format(const tsh_table &table) {
    tsh_layout l;
    tsh_layout_begin(&l, table.names, "");
    std::vector<std::vector<tsh_field>> rows;
    rows.reserve(table.rows.size());
    for (const auto &r : table.rows) {
        std::vector<tsh_field> f;
        // No field is NULL here, so the empty null_text given to tsh_layout_begin is never shown.
        for (const std::string &cell : r) f.push_back(tsh_field{cell, false});
        tsh_layout_add(&l, f);
        rows.push_back(std::move(f));
    }
    tsh_layout_finish(&l, table.text_columns);
    std::string out = tsh_layout_header(l);
    for (const auto &r : rows) out += tsh_layout_row(l, r);
    return out + tsh_rows_footer(table.rows.size());
}
