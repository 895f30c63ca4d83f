/*
 * copy.h - copying the bytes of a short text: a value of a row or a
 * name, mostly a few to a few dozen bytes, copied on every row by both
 * libraries.  A call to memcpy costs more than such a copy itself, so up
 * to 16 bytes are moved here by two loads and two stores that may
 * overlap; longer texts go to memcpy.  Only the n bytes of the source are
 * read, and only the n bytes of the destination written.
 */
#ifndef BASE_COPY_H
#define BASE_COPY_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

static inline void hli_copy_bytes(char *to, const char *from, size_t n) {
    if (n > 16) {
        memcpy(to, from, n);
    } else if (n >= 8) {
        uint64_t head, tail;
        memcpy(&head, from, 8);
        memcpy(&tail, from + n - 8, 8);
        memcpy(to, &head, 8);
        memcpy(to + n - 8, &tail, 8);
    } else if (n >= 4) {
        uint32_t head, tail;
        memcpy(&head, from, 4);
        memcpy(&tail, from + n - 4, 4);
        memcpy(to, &head, 4);
        memcpy(to + n - 4, &tail, 4);
    } else if (n > 0) {
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    }
}

#endif
