/*
 * hli_field.h - one value or column name of a cursor's current row.
 */
#ifndef HLI_FIELD_H
#define HLI_FIELD_H

#include "../api/hli_session.h"

int32_t hli_get_field(hli_session *session, const char *cursor, int32_t column,
                      int16_t *out, char *buffer, int32_t length);
int32_t hli_get_column_name(hli_session *session, const char *cursor, int32_t column,
                            int16_t *out, char *buffer, int32_t length);

#endif
