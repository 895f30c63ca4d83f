/*
 * names.cpp - comparing and copying names.  Only the 26 letters A to Z
 * fold; every other byte, 128 to 255 included, compares as it stands.
 */
#include "hli_names.h"

static unsigned char fold(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? (unsigned char)(c - 'A' + 'a') : c;
}

/* Bytes that are equal need no folding; only a pair that differs is
 * folded and compared again. */
int hli_name_equal(const char *a, const char *b) {
    const unsigned char *p = (const unsigned char *)a;
    const unsigned char *q = (const unsigned char *)b;
    for (;; p++, q++) {
        if (*p == *q) {
            if (!*p) return 1;
        } else if (fold(*p) != fold(*q)) {
            return 0;
        }
    }
}

void hli_name_copy(char *dst, const char *src) {
    int i = 0;
    while (i < HLI_NAME_MAX && src[i]) {
        dst[i] = src[i];
        i++;
    }
    dst[i] = '\0';
}
