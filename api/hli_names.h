/*
 * hli_names.h - sizes of names and texts, and the one name comparison.
 *
 * Names (cursor, statement, connection, user, password, host variable)
 * hold at most 30 characters in fields of 31; database and parameter texts
 * at most 260.  Names compare equal when they match with only the letters
 * A to Z folded to lower case.
 */
#ifndef HLI_NAMES_H
#define HLI_NAMES_H

#define HLI_NAME_MAX 30
#define HLI_NAME_SIZE (HLI_NAME_MAX + 1)
#define HLI_TEXT_MAX 260
#define HLI_TEXT_SIZE (HLI_TEXT_MAX + 1)

/* 1 when a and b are equal with A-Z folded, else 0. */
int hli_name_equal(const char *a, const char *b);
/* Copies at most HLI_NAME_MAX characters of src into dst[HLI_NAME_SIZE]. */
void hli_name_copy(char *dst, const char *src);

#endif
