/*
 * hli_alloc.h - the one allocation layer of the command interface.
 *
 * Every record and buffer of the interface comes from these functions so
 * that running out of memory can be simulated: a test arms the switch with
 * hli_mem_fail_at(n) and the n-th allocation from then on fails once.
 * Records are taken with hli_mem_zalloc (zero-filled); hli_mem_free(NULL)
 * does nothing.  The counters are atomic: any thread may allocate.
 *
 * Small blocks that are given back are kept for the next allocation of
 * their size class in a store of the calling thread's session (an
 * hli_mem_cache), which the session names with hli_mem_use_cache and
 * empties with hli_mem_cache_drain when it goes.  The test switch counts
 * every allocation alike, from the heap or from the store.
 */
#ifndef HLI_ALLOC_H
#define HLI_ALLOC_H

#include <stddef.h>

void *hli_mem_alloc(size_t size);
void *hli_mem_zalloc(size_t size);
void *hli_mem_realloc(void *block, size_t size);
void hli_mem_free(void *block);

/* A store of small blocks given back: lists by size class, zero when
 * empty.  Used by one thread at a time. */
#define HLI_MEM_CLASSES 5
#define HLI_MEM_KEEP 16 /* blocks kept at most, per class */
typedef struct hli_mem_cache {
    void *kept[HLI_MEM_CLASSES];
    unsigned char count[HLI_MEM_CLASSES];
} hli_mem_cache;

/* The store that the calling thread's allocations take from and give back
 * to from now on; NULL: none (blocks go back to the heap). */
void hli_mem_use_cache(hli_mem_cache *cache);
/* Gives every block of the store back to the heap; the calling thread
 * stops using the store if it did. */
void hli_mem_cache_drain(hli_mem_cache *cache);

/* Test switch.  n >= 1: the n-th allocation (alloc, zalloc or realloc)
 * from now fails once; 0 disarms. */
void hli_mem_fail_at(long n);
/* Allocations made since the library was loaded (failed ones included). */
long hli_mem_count(void);
/* 1 once the armed failure has happened since the last hli_mem_fail_at. */
int hli_mem_failed(void);
/* Blocks currently allocated through the layer and not yet freed (leak
 * checks). */
long hli_mem_live(void);

#endif
