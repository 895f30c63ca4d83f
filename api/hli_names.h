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

/* 1 when a and b are equal with A-Z folded, else 0.  Bytes that are
 * equal need no folding; only a pair that differs is folded and compared
 * again.  Inline: every lookup of a record by name runs it. */
static inline int hli_name_equal(const char *a, const char *b) {
    const unsigned char *p = (const unsigned char *)a;
    const unsigned char *q = (const unsigned char *)b;
    for (;; p++, q++) {
        if (*p == *q) {
            if (!*p) return 1;
            continue;
        }
        unsigned char x = (*p >= 'A' && *p <= 'Z') ? (unsigned char)(*p - 'A' + 'a') : *p;
        unsigned char y = (*q >= 'A' && *q <= 'Z') ? (unsigned char)(*q - 'A' + 'a') : *q;
        if (x != y) return 0;
    }
}
/* Copies at most HLI_NAME_MAX characters of src into dst[HLI_NAME_SIZE]. */
void hli_name_copy(char *dst, const char *src);

#endif
