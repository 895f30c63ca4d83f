/*
 * hli_field.h - one value or column name of a cursor's current row.
 */
#ifndef HLI_FIELD_H
#define HLI_FIELD_H

#include "../api/hli_session.h"

int32_t hli_get_field(hli_session *session, const char *cursor, int32_t column,
                      int16_t *out, char *buffer, int32_t length);
/* hli_get_field for the columns of one row read in turn (query to memory):
 * the cursor record is looked up once per row through *found, *copied
 * tells how many characters were written, and a value that FETCH cut,
 * copied whole, answers HLI_FIELD_CUT, a code that no export answers. */
#define HLI_FIELD_CUT 102
struct hli_cursor;
int32_t hli_get_field_in_row(hli_session *session, const char *cursor,
                             struct hli_cursor **found, int32_t column, int16_t *out,
                             char *buffer, int32_t length, int32_t *copied);
int32_t hli_get_column_name(hli_session *session, const char *cursor, int32_t column,
                            int16_t *out, char *buffer, int32_t length);

#endif
