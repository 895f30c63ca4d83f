/*
 * rows.h - an open cursor read row by row, for \table, \export and the
 * rows of plain SQL: the column names first, then per row one FETCH and
 * field access for each column.  Every value arrives whole (the buffer
 * grows to the length the library reports for it) and NULL stays apart
 * from the empty text.  Memory is one row and the buffer, whatever the
 * result's size.
 */
#ifndef TARVSH_ROWS_H
#define TARVSH_ROWS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "csv.h"

struct tsh_shell;

#define TSH_FIELD_BUFFER 4096 /* the first size of the value buffer */

struct tsh_rows {
    std::string cursor;
    std::vector<std::string> names;
    std::vector<char> buf; /* grows to the longest value read */
    bool cut;              /* the last row holds a value the library cut */
    std::string cut_text;  /* the library's text about it */
};

/* Reads the column names of an open cursor.  HLI_OK, or the library's
 * code (HLI_NO_CURSOR for no such cursor or one that is not open). */
int32_t tsh_rows_open(tsh_shell *shell, tsh_rows *r, const std::string &cursor);

/* Fetches the next row into *row.  HLI_OK (with r->cut when the library
 * cut a value to its descriptor's size), HLI_NOTFOUND after the last row,
 * or a negative code; the row is then unchanged. */
int32_t tsh_rows_next(tsh_shell *shell, tsh_rows *r, std::vector<tsh_field> *row);

/* Reads column k of the cursor's current row (the names row with
 * `name`) into *out, growing buf as needed.  HLI_NO_SUCH_COLUMN past the
 * last column; HLI_TRUNCATED when the library holds the value cut (*out
 * then has what it holds). */
int32_t tsh_rows_field(const std::string &cursor, int32_t k, bool name, std::vector<char> *buf,
                       tsh_field *out);

#endif
