/*
 * placeholders.cpp - field access and query to memory are not there yet:
 * each answers HLI_NO_CURSOR.  The retrieval code replaces this file.
 */
#include "hli_field.h"
#include "hli_query.h"

int32_t hli_get_field(hli_session *, const char *, int32_t, int16_t *, char *, int32_t) {
    return HLI_NO_CURSOR;
}
int32_t hli_get_column_name(hli_session *, const char *, int32_t, int16_t *, char *,
                            int32_t) {
    return HLI_NO_CURSOR;
}
int32_t hli_query_to_mem(hli_session *, const char *, char *, int32_t, int32_t, int32_t,
                         const char *, const char *) {
    return HLI_NO_CURSOR;
}
