/*
 * names.h - the one comparison of names, for both libraries: names
 * (cursor, statement, connection, engine, database) compare equal when
 * they match with only the letters A to Z folded to lower case; every
 * other byte, 128 to 255 included, compares as it stands.
 */
#ifndef BASE_NAMES_H
#define BASE_NAMES_H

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

#endif
