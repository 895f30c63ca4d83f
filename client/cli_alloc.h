/*
 * cli_alloc.h - the client library's own allocation layer.
 *
 * Every record, text and buffer of tarvclnt comes from these functions so
 * that tests can make the n-th allocation fail and walk every
 * out-of-memory path.  The layer is a heap of its own (base/heap.h),
 * apart from the command interface's.  Records are taken with
 * cli_mem_zalloc; cli_mem_free(NULL) does nothing.  Any thread may
 * allocate.  (SQLite keeps its own heap; its failures come back as engine
 * errors.)
 */
#ifndef CLI_ALLOC_H
#define CLI_ALLOC_H

#include <stddef.h>

void *cli_mem_alloc(size_t size);
void *cli_mem_zalloc(size_t size);
/* On failure the old block stays valid and NULL is returned. */
void *cli_mem_realloc(void *block, size_t size);
void cli_mem_free(void *block);

/* A NUL-terminated copy of the first n bytes of text (or of all of it), or
 * NULL when memory runs out. */
char *cli_mem_strndup(const char *text, size_t n);
char *cli_mem_strdup(const char *text);

/* The layer's heap, for the growing texts of base/text.h: what they
 * take from it is freed with cli_mem_free. */
struct hli_heap *cli_mem_heap(void);

/* The switch and the counters.  Internal: only the library's test build
 * exports them, as the cli_test_ functions of tarvclnt_testing.h. */
void cli_mem_fail_at(long n);
long cli_mem_count(void);
int cli_mem_failed(void);
long cli_mem_live(void);

#endif
