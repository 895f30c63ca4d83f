/*
 * hli_alloc.h - the one allocation layer of the command interface.
 *
 * Every record and buffer of the interface comes from these functions so
 * that running out of memory can be simulated: a test arms the switch with
 * hli_mem_fail_at(n) and the n-th allocation from then on fails once.
 * Records are taken with hli_mem_zalloc (zero-filled); hli_mem_free(NULL)
 * does nothing.  The counters are atomic: any thread may allocate.
 */
#ifndef HLI_ALLOC_H
#define HLI_ALLOC_H

#include <stddef.h>

void *hli_mem_alloc(size_t size);
void *hli_mem_zalloc(size_t size);
void *hli_mem_realloc(void *block, size_t size);
void hli_mem_free(void *block);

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
