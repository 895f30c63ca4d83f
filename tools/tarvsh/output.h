/*
 * output.h - how the shell prints a result: the rows of \table and of
 * plain SQL, in the format \pset chose.
 *
 *   aligned   a table (table.h), laid out from the first page of
 *             TSH_PAGE_ROWS rows and streamed through that layout after
 *             it, so memory does not grow with the result; "(N rows)"
 *             under it.  With \x each row is a block of "name | value"
 *             lines under "-[ RECORD n ]".
 *   csv       RFC 4180: a header row, comma, CR LF, quoting as \export
 *             --csv does; NULL is nothing, an empty text is "".
 *   tsv       a header row, tab between fields, LF after each row; tab,
 *             LF, CR and backslash inside a value are written \t, \n, \r,
 *             \\ so that every row stays one line.
 *   unaligned the values as they are, the field separator between them
 *             (\pset fieldsep, "|" unless set), LF after each row; a
 *             header row of the names and "(N rows)" after them.  With \x
 *             each value is a line "name SEP value", records apart by an
 *             empty line.
 * NULL is shown as the \pset null text in aligned, unaligned and tsv
 * output.  Tuples only (\pset tuples_only, -t) leaves out every line that
 * is no data: the header and its rule, the header row of csv, tsv and
 * unaligned output, "(N rows)" and the "-[ RECORD n ]" lines, so that
 * the rows alone are ready for a pipe.
 */
#ifndef TARVSH_OUTPUT_H
#define TARVSH_OUTPUT_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "csv.h"
#include "table.h"

#define TSH_PAGE_ROWS 1000

enum tsh_format { TSH_FORMAT_ALIGNED, TSH_FORMAT_CSV, TSH_FORMAT_TSV, TSH_FORMAT_UNALIGNED };

struct tsh_print_options {
    tsh_format format;
    bool expanded;         /* \x */
    std::string null_text; /* \pset null */
    bool tuples_only;      /* \pset tuples_only, \t, -t: the rows alone */
    std::string field_sep; /* \pset fieldsep, -F: between unaligned values */
};

/* The options of a new shell: aligned, NULL as the empty text, "|". */
void tsh_print_options_init(tsh_print_options *o);

struct tsh_printer {
    FILE *out;
    tsh_print_options options;
    std::vector<std::string> names;
    std::vector<std::vector<tsh_field>> page; /* aligned: rows not yet laid out */
    bool laid_out;                            /* aligned: the layout is fixed */
    tsh_layout layout;
    size_t name_width;                        /* expanded: widest name */
    uint64_t rows;
};

/* Starts a result with its column names. */
void tsh_printer_begin(tsh_printer *p, FILE *out, const tsh_print_options &options,
                       const std::vector<std::string> &names);
/* One row (as many fields as names). */
void tsh_printer_row(tsh_printer *p, const std::vector<tsh_field> &row);
/* Prints what is held and the footer. */
void tsh_printer_end(tsh_printer *p);

/* One TSV field: escaped, or the null text for NULL. */
std::string tsh_tsv_field(const tsh_field &f, const std::string &null_text);

#endif
