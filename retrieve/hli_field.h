/*
 * hli_field.h - one value or column name of a cursor's current row.
 */
#ifndef HLI_FIELD_H
#define HLI_FIELD_H

#include <stddef.h>

#include <stdint.h>

typedef struct hli_session hli_session;

int32_t hli_get_field(hli_session *session, const char *cursor, int32_t column,
                      int16_t *out, char *buffer, int32_t length);
int32_t hli_get_column_name(hli_session *session, const char *cursor, int32_t column,
                            int16_t *out, char *buffer, int32_t length);

/* The full length of a value that FETCH cut, as its indicator tells it:
 * the indicator itself below 32767; at 32767, the most 16 bits hold,
 * "more than 32767" when FETCH kept 32767 characters (`kept`), else
 * "32767 or more".  Written into out (size bytes); snprintf's answer. */
int hli_cut_length_text(int16_t indicator, int32_t kept, char *out, size_t size);

#endif
