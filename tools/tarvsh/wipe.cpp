/*
 * wipe.cpp - the shell's input buffers, wiped before they are freed
 * (wipe.h).
 */
#include "wipe.h"

#include <stdlib.h>
#include <string.h>

#include "base/wipe.h"

#define TSH_STREAM_BUFFER 8192

// Must come before any other operation on f. The stream keeps the raw pointer, so the vector must
// not be resized or destroyed while f is open.
void tsh_own_buffer(FILE *f, std::vector<char> *buffer) {
    buffer->assign(TSH_STREAM_BUFFER, '\0');
    setvbuf(f, buffer->data(), _IOFBF, buffer->size());
}

void tsh_wipe_buffer(std::vector<char> *buffer) {
    if (!buffer->empty()) hli_wipe(buffer->data(), buffer->size());
}

ssize_t tsh_read_line_wiped(char **buf, size_t *cap, FILE *in) {
    size_t n = 0;
    int c;
    flockfile(in);
    while ((c = getc_unlocked(in)) != EOF) {
        // Room for this character and the closing NUL: with 256 bytes, the block grows to 512 when
        // n is 255.
        if (n + 2 > *cap) {
            size_t grown = *cap ? *cap * 2 : 256;
            char *p = (char *)malloc(grown);
            if (!p) {
                funlockfile(in);
                return -1;
            }
            if (*buf) {
                memcpy(p, *buf, n);
                hli_wipe(*buf, *cap);
                free(*buf);
            }
            *buf = p;
            *cap = grown;
        }
        (*buf)[n++] = (char)c;
        if (c == '\n') break;
    }
    funlockfile(in);
    // End of input with nothing read; a last line without a newline is still returned.
    if (n == 0) return -1;
    (*buf)[n] = '\0';
    return (ssize_t)n;
}

// cap is the whole block, not the last line's length, because a longer earlier line may have left
// bytes behind it.
void tsh_free_line(char *buf, size_t cap) {
    if (buf) hli_wipe(buf, cap);
    free(buf);
}
