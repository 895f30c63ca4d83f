/*
 * csv.h - rows of values written as delimited text, for \export.
 *
 * Two formats.  Plain: values as they are, a column delimiter between
 * them and a row delimiter after each row (tab and newline by default);
 * nothing is quoted, so a value that holds a character of a delimiter
 * is refused rather than written ambiguously.  CSV: RFC 4180 -- comma (or
 * another one-character delimiter) between fields, CR LF after each
 * record, a field that holds the delimiter, a double quote, CR or LF, or
 * starts with a UTF-8 byte order mark, is enclosed in double quotes with
 * inner quotes doubled.  In CSV an empty
 * text is written "" so that it stays apart from NULL, which is written as
 * nothing at all.
 */
#ifndef TARVSH_CSV_H
#define TARVSH_CSV_H

#include <stddef.h>
#include <stdio.h>

#include <string>
#include <vector>

struct tsh_field {
    std::string text;
    bool is_null;
};

struct tsh_export_format {
    bool csv;                     /* RFC 4180 quoting */
    bool header;                  /* first row: the column names */
    std::string column_delimiter; /* plain: any text; CSV: one character */
    std::string row_delimiter;    /* plain: any text; CSV: always CR LF */
};

/* The defaults: plain, tab and newline, with a header. */
tsh_export_format tsh_export_format_plain(void);
/* CSV: comma, CR LF, with a header. */
tsh_export_format tsh_export_format_csv(void);

/* Appends one CSV field to out. */
void tsh_csv_field(std::string *out, const tsh_field &field, char delimiter);

/* Appends one row to out.  Returns 1, or 0 when a value cannot be written
 * in the plain format (it holds a delimiter); then *bad_column is its
 * column (0 first) and out is unchanged. */
int tsh_format_row(const tsh_export_format &format, const std::vector<tsh_field> &row,
                   std::string *out, size_t *bad_column);

/* Turns the escapes \t, \n, \r and \\ of an option value into their
 * characters; any other backslash stays as it is. */
std::string tsh_unescape(const std::string &text);

/* Reads RFC 4180 records from a stream, one at a time, for \import:
 * fields between commas, records ending in CR LF or LF, a field in
 * double quotes may hold commas, quotes (doubled) and line ends.  An
 * empty field without quotes is NULL, "" the empty text (as \export
 * --csv writes them).  Empty lines hold no record; a UTF-8 byte order
 * mark at the start is skipped. */
struct tsh_csv_reader {
    FILE *fp;
    char delimiter;
    size_t line; /* the line the reader stands on, from 1 */
    bool started;
    int back[4]; /* bytes read ahead and given back, last first */
    int nback;
};

void tsh_csv_reader_begin(tsh_csv_reader *r, FILE *fp, char delimiter);

/* The next record: 1 with its fields and the line it starts on, 0 at the
 * end of the stream, -1 for a record that cannot be read (*why says why,
 * *line where). */
int tsh_csv_next(tsh_csv_reader *r, std::vector<tsh_field> *fields, size_t *line,
                 std::string *why);

#endif
