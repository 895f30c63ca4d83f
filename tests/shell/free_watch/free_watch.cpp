/*
 * free_watch.cpp - a library for LD_PRELOAD that watches what a program
 * frees: with TARV_FREE_WATCH=TEXT in its environment, every block given
 * to free() (or left behind by a realloc that moves) is searched for TEXT
 * first, and at exit the number of blocks that held it is written to the
 * file TARV_FREE_WATCH_OUT.  So a test shows that a program wipes a
 * password before its memory goes back to the heap.  Nothing here
 * allocates.
 */
#include <fcntl.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

extern "C" void __libc_free(void *);
extern "C" void *__libc_realloc(void *, size_t);

static char watch[256];
static size_t watch_length;
static std::atomic<long> hits{0};

static int holds_watch(const void *p) {
    if (!watch_length || !p) return 0;
    size_t n = malloc_usable_size((void *)p);
    return memmem(p, n, watch, watch_length) != NULL;
}

extern "C" void free(void *p) {
    if (holds_watch(p)) hits++;
    __libc_free(p);
}

extern "C" void *realloc(void *p, size_t size) {
    int held = holds_watch(p);
    void *q = __libc_realloc(p, size);
    if (held && q && q != p) hits++;
    return q;
}

__attribute__((constructor)) static void start_watch(void) {
    const char *t = getenv("TARV_FREE_WATCH");
    if (!t) return;
    size_t n = strlen(t);
    if (n == 0 || n >= sizeof watch) return;
    memcpy(watch, t, n);
    watch_length = n;
}

__attribute__((destructor)) static void report_watch(void) {
    const char *out = getenv("TARV_FREE_WATCH_OUT");
    if (!out || !watch_length) return;
    int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return;
    char line[32];
    int n = snprintf(line, sizeof line, "%ld\n", hits.load());
    if (n > 0 && write(fd, line, (size_t)n) < 0) {
    }
    close(fd);
}
