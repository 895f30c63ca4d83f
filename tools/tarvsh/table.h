/*
 * table.h - rows of text laid out as an aligned table for the terminal.
 *
 * Used by \table and \vars.  Columns are as wide as their widest cell
 * (counted in characters of UTF-8 text); a column whose every non-empty
 * cell is a number is aligned right, every other column left.  Control
 * characters in a cell are shown escaped (\t, \n, \r, \xNN) so that one
 * row stays on one line.
 */
#ifndef TARVSH_TABLE_H
#define TARVSH_TABLE_H

#include <stddef.h>

#include <string>
#include <vector>

struct tsh_table {
    std::vector<std::string> names;             /* header cells */
    std::vector<std::vector<std::string>> rows; /* data cells, any count */
    std::vector<size_t> text_columns;           /* aligned left even when numeric */
};

/* Characters of text: UTF-8 continuation bytes do not count. */
size_t tsh_text_width(const std::string &text);

/* The cell as shown: control characters and backslash escaped. */
std::string tsh_display_text(const std::string &text);

/* 1 when text is a decimal number: optional sign, digits, optional
 * fraction and exponent. */
int tsh_looks_numeric(const std::string &text);

/* The table: header, a rule, the rows, then "(N rows)" and a newline.
 * A row with fewer cells than the header is padded with empty cells; one
 * with more widens the table. */
std::string tsh_table_format(const tsh_table &table);

#endif
