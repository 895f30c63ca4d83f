/*
 * hli_query.h - query to memory: the following rows of a cursor as
 * delimited text in a caller's buffer.
 */
#ifndef HLI_QUERY_H
#define HLI_QUERY_H

#include <stdint.h>

typedef struct hli_session hli_session;

#define HLI_ROW_NAMES 1
#define HLI_ROW_VALUES 2

int32_t hli_query_to_mem(hli_session *session, const char *cursor, char *buffer,
                         int32_t size, int32_t with_rows, int32_t with_names,
                         const char *column_delimiter, const char *row_delimiter);
int32_t hli_query_put_row(hli_session *session, const char *cursor, char *buffer,
                          int32_t size, int32_t mode, const char *column_delimiter,
                          const char *row_delimiter, int32_t *row_start);

#endif
