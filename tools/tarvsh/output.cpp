/*
 * output.cpp - printing a result in the aligned, expanded, CSV, TSV and
 * unaligned formats, with or without the lines around the rows.
 */
#include "output.h"

void tsh_print_options_init(tsh_print_options *o) {
    o->format = TSH_FORMAT_ALIGNED;
    o->expanded = false;
    o->null_text.clear();
    o->tuples_only = false;
    o->field_sep = "|";
}

/* Unaligned: a value as it is, NULL as the null text. */
static const std::string &tsh_plain_field(const tsh_field &f, const std::string &null_text) {
    // This returns a reference to one of the two arguments without copying, so the result must not
    // outlive f or null_text.
    return f.is_null ? null_text : f.text;
}

/* Unaligned: one row, or with \x one record of "name SEP value" lines
 * (an empty line before every record but the first). */
static void tsh_print_unaligned(tsh_printer *p, const std::vector<tsh_field> &row) {
    std::string text;
    if (p->options.expanded) {
        // tsh_printer_row has already counted this row, so rows is 1 for the first record.
        if (p->rows > 1) text += '\n';
        for (size_t i = 0; i < row.size(); i++) {
            text += i < p->names.size() ? p->names[i] : "";
            text += p->options.field_sep;
            text += tsh_plain_field(row[i], p->options.null_text);
            text += '\n';
        }
    } else {
        for (size_t i = 0; i < row.size(); i++) {
            if (i) text += p->options.field_sep;
            text += tsh_plain_field(row[i], p->options.null_text);
        }
        text += '\n';
    }
    // Written by length and not with fputs, which would stop at a zero byte inside a value.
    fwrite(text.data(), 1, text.size(), p->out);
}

void tsh_printer_begin(tsh_printer *p, FILE *out, const tsh_print_options &options,
                       const std::vector<std::string> &names) {
    p->out = out;
    // The options and names are copied, so a change the caller makes to its own while rows are
    // printed does not reach this result.
    p->options = options;
    p->names = names;
    p->page.clear();
    p->laid_out = false;
    p->rows = 0;
    p->name_width = 0;
    // Widths are measured on the display text, the same form tsh_print_record prints, so that its
    // padding fits.
    for (const std::string &n : names) {
        size_t w = tsh_text_width(tsh_display_text(n));
        if (w > p->name_width) p->name_width = w;
    }
    tsh_layout_begin(&p->layout, names, options.null_text);
    // This return has to stay below the layout call, since aligned rows need the layout even
    // without a header.
    if (options.tuples_only) return;
    // Expanded unaligned output puts the name next to each value and so has no header row. The
    // aligned header is not printed here either: its column widths are known only once
    // tsh_flush_page has measured the first page.
    if (options.format == TSH_FORMAT_UNALIGNED && !options.expanded) {
        std::string text;
        for (size_t i = 0; i < names.size(); i++) {
            if (i) text += options.field_sep;
            text += names[i];
        }
        text += '\n';
        fwrite(text.data(), 1, text.size(), out);
    } else if (options.format == TSH_FORMAT_CSV) {
        std::vector<tsh_field> head;
        // The names become fields that are not NULL, so they are quoted by the same rules as the
        // data.
        for (const std::string &n : names) head.push_back(tsh_field{n, false});
        std::string text;
        tsh_format_row(tsh_export_format_csv(), head, &text, NULL);
        fputs(text.c_str(), out);
    } else if (options.format == TSH_FORMAT_TSV) {
        std::string text;
        for (size_t i = 0; i < names.size(); i++) {
            if (i) text += '\t';
            text += tsh_tsv_field(tsh_field{names[i], false}, "");
        }
        text += '\n';
        fputs(text.c_str(), out);
    }
}

// Escaping the backslash as well keeps the result unambiguous: a real tab becomes \t, while a
// backslash followed by the letter t becomes \\t. The null text is returned as it is, without
// escaping.
std::string tsh_tsv_field(const tsh_field &f, const std::string &null_text) {
    if (f.is_null) return null_text;
    std::string out;
    out.reserve(f.text.size());
    for (char c : f.text) {
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\\': out += "\\\\"; break;
        default: out += c;
        }
    }
    return out;
}

/* Expanded: one block of lines for a row, under its "-[ RECORD n ]"
 * line, or with tuples only after an empty line (but the first). */
static void tsh_print_record(tsh_printer *p, const std::vector<tsh_field> &row) {
    std::string text;
    if (p->options.tuples_only) {
        if (p->rows > 1) text = "\n";
    } else {
        std::string head = "-[ RECORD " + std::to_string(p->rows) + " ]";
        size_t value_width = 0;
        for (size_t c = 0; c < p->layout.width.size(); c++)
            if (p->layout.width[c] > value_width) value_width = p->layout.width[c];
        // The 3 is the width of " | ". With names up to 4 wide and values up to 10, total is 17,
        // so the 13 characters of "-[ RECORD 1 ]" get 4 more dashes; a head that is already longer
        // stays as it is.
        size_t total = p->name_width + 3 + value_width;
        if (head.size() < total) head.append(total - head.size(), '-');
        text = head + "\n";
    }
    for (size_t c = 0; c < row.size(); c++) {
        std::string name = c < p->names.size() ? tsh_display_text(p->names[c]) : "";
        std::string line = name;
        // name_width is the maximum over these same display texts, so the unsigned subtraction
        // cannot wrap below zero.
        line.append(p->name_width - tsh_text_width(name), ' ');
        line += " | ";
        // The loop after this drops trailing blanks, so a NULL shown as the empty text leaves a
        // line that ends in "|".
        line += row[c].is_null ? p->options.null_text : tsh_display_text(row[c].text);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        text += line + "\n";
    }
    fputs(text.c_str(), p->out);
}

/* Aligned: fixes the layout from the page and prints the page. */
static void tsh_flush_page(tsh_printer *p) {
    // Runs once for each result: every row of the page is measured before the header is written,
    // because the header needs the final widths. An empty result comes through here as well and
    // still gets its header.
    if (!p->laid_out) {
        for (const auto &r : p->page) tsh_layout_add(&p->layout, r);
        tsh_layout_finish(&p->layout, {});
        p->laid_out = true;
        if (!p->options.expanded && !p->options.tuples_only)
            fputs(tsh_layout_header(p->layout).c_str(), p->out);
    }
    uint64_t first = p->rows - p->page.size();
    for (size_t i = 0; i < p->page.size(); i++) {
        if (p->options.expanded) {
            // tsh_print_record takes the record number from p->rows, which already counts the
            // whole page. It is lent the number of each row in turn, first + i + 1, and then
            // restored, because the footer prints it as the total.
            uint64_t keep = p->rows;
            p->rows = first + i + 1;
            tsh_print_record(p, p->page[i]);
            p->rows = keep;
        } else {
            fputs(tsh_layout_row(p->layout, p->page[i]).c_str(), p->out);
        }
    }
    p->page.clear();
}

void tsh_printer_row(tsh_printer *p, const std::vector<tsh_field> &row) {
    // Counted before anything is printed; the record number and the empty line between records
    // rely on it.
    p->rows++;
    switch (p->options.format) {
    case TSH_FORMAT_CSV: {
        std::string text;
        tsh_format_row(tsh_export_format_csv(), row, &text, NULL);
        fputs(text.c_str(), p->out);
        return;
    }
    case TSH_FORMAT_TSV: {
        std::string text;
        for (size_t i = 0; i < row.size(); i++) {
            if (i) text += '\t';
            text += tsh_tsv_field(row[i], p->options.null_text);
        }
        text += '\n';
        fputs(text.c_str(), p->out);
        return;
    }
    case TSH_FORMAT_UNALIGNED:
        tsh_print_unaligned(p, row);
        return;
    case TSH_FORMAT_ALIGNED:
        break;
    }
    // Once the layout is fixed the page is empty, so printing directly keeps the rows in order.
    if (p->laid_out) {
        if (p->options.expanded)
            tsh_print_record(p, row);
        else
            fputs(tsh_layout_row(p->layout, row).c_str(), p->out);
        return;
    }
    // Rows 1 to 999 are only held; the 1000th fills the page and prints them all, and from the
    // next row on nothing is stored.
    p->page.push_back(row);
    if (p->page.size() >= TSH_PAGE_ROWS) tsh_flush_page(p);
}

void tsh_printer_end(tsh_printer *p) {
    // A result of fewer than TSH_PAGE_ROWS rows is printed entirely here. After a longer one the
    // page is empty and the layout fixed, so the call prints nothing.
    if (p->options.format == TSH_FORMAT_ALIGNED) tsh_flush_page(p);
    // CSV and TSV never get a row count, which would read as one more line of data; expanded
    // unaligned output has none either, but expanded aligned output does.
    bool footer = p->options.format == TSH_FORMAT_ALIGNED ||
                  (p->options.format == TSH_FORMAT_UNALIGNED && !p->options.expanded);
    if (footer && !p->options.tuples_only)
        fputs(tsh_rows_footer((size_t)p->rows).c_str(), p->out);
    fflush(p->out);
    p->page.clear();
}
