/*
 * wipe.h - wiping a buffer that may hold a password before it is
 * freed, in a way the compiler cannot drop as a dead store: explicit_bzero
 * where the C library has it, else a loop through a volatile pointer (what
 * SecureZeroMemory does on Windows, without bringing windows.h into every
 * file that wipes).  Both libraries and the shell use it; it is
 * meant for the few buffers a connect passes a password through, not for
 * every buffer.
 */
#ifndef BASE_WIPE_H
#define BASE_WIPE_H

#include <stddef.h>
#include <string.h>

/* Zeroes the n bytes at p (NULL or 0 does nothing). */
static inline void hli_wipe(void *p, size_t n) {
    if (!p || n == 0) return;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 25))
    explicit_bzero(p, n);
#else
    volatile unsigned char *v = (volatile unsigned char *)p;
    while (n--) *v++ = 0;
#endif
}

/* Zeroes a NUL-terminated text up to its NUL (NULL does nothing). */
static inline void hli_wipe_text(char *text) {
    if (text) hli_wipe(text, strlen(text));
}

#endif
