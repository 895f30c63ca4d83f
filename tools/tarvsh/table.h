/*
 * table.h - rows of text laid out as an aligned table for the terminal.
 *
 * Used by \vars, \table and the rows of plain SQL.  Columns are as wide
 * as their widest cell in terminal columns (width.h); a column whose
 * every cell with a value (not NULL, not empty) is a number is aligned
 * right, every other column left.  Control characters in a cell are shown
 * escaped (\t, \n, \r, \xNN) so that one row stays on one line; NULL is
 * shown as a text of the caller's choice.  No line ends in blanks.
 *
 * A layout can be made from some rows and then used for more: a long
 * result is laid out from its first page and the rest streams through it
 * (a wider cell then only widens its own line).
 */
#ifndef TARVSH_TABLE_H
#define TARVSH_TABLE_H

#include <stddef.h>

#include <string>
#include <vector>

#include "csv.h"
#include "width.h"

struct tsh_table {
    std::vector<std::string> names;             /* header cells */
    std::vector<std::vector<std::string>> rows; /* data cells, any count */
    std::vector<size_t> text_columns;           /* aligned left even when numeric */
};

struct tsh_layout {
    std::vector<std::string> head;   /* header cells as shown */
    std::vector<size_t> width;       /* columns of each column */
    std::vector<bool> numeric;       /* every value so far is a number */
    std::vector<bool> any_value;     /* some cell held a value */
    std::vector<bool> right;         /* set by tsh_layout_finish */
    std::string null_text;           /* how NULL is shown */
};

/* The cell as shown: control characters and backslash escaped. */
std::string tsh_display_text(const std::string &text);

/* 1 when text is a decimal number: optional sign, digits, optional
 * fraction and exponent. */
int tsh_looks_numeric(const std::string &text);

/* Starts a layout with the header cells; NULL cells will show null_text. */
void tsh_layout_begin(tsh_layout *l, const std::vector<std::string> &names,
                      const std::string &null_text);
/* Widens the layout for a row (more cells than columns add columns). */
void tsh_layout_add(tsh_layout *l, const std::vector<tsh_field> &row);
/* Fixes the alignment; columns in text_columns stay left. */
void tsh_layout_finish(tsh_layout *l, const std::vector<size_t> &text_columns);

/* The header line and the rule under it, each ending in a newline. */
std::string tsh_layout_header(const tsh_layout &l);
/* One row's line with its newline; missing cells are empty. */
std::string tsh_layout_row(const tsh_layout &l, const std::vector<tsh_field> &row);
/* "(N rows)" and a newline. */
std::string tsh_rows_footer(size_t rows);

/* The whole table: header, a rule, the rows, then "(N rows)".  A row
 * with fewer cells than the header is padded with empty cells; one with
 * more widens the table. */
std::string tsh_table_format(const tsh_table &table);

#endif
