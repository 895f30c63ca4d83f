/*
 * hli_names.h - sizes of names and texts, and copying a name (the
 * comparison, shared with the client library, is base/names.h).
 *
 * Names (cursor, statement, connection, user, password, host variable)
 * hold at most 30 characters in fields of 31; database and parameter texts
 * at most 260.  Names compare equal when they match with only the letters
 * A to Z folded to lower case.
 */
#ifndef HLI_NAMES_H
#define HLI_NAMES_H

#include "../base/names.h"

#define HLI_NAME_MAX 30
#define HLI_NAME_SIZE (HLI_NAME_MAX + 1)
#define HLI_TEXT_MAX 260
#define HLI_TEXT_SIZE (HLI_TEXT_MAX + 1)

/* Copies at most HLI_NAME_MAX characters of src into dst[HLI_NAME_SIZE]. */
void hli_name_copy(char *dst, const char *src);

#endif
