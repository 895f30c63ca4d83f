/*
 * alloc.cpp - the interface's allocation layer: one heap of its own
 * (hli_heap.h), apart from the client library's, so that a test can fail
 * the interface's allocations alone and count its blocks alone.
 */
#include "hli_alloc.h"
#include "hli_heap.h"

static hli_heap heap;

void *hli_mem_alloc(size_t size) { return hli_heap_alloc(&heap, size); }

void *hli_mem_zalloc(size_t size) { return hli_heap_zalloc(&heap, size); }

/* On failure the old block stays valid and NULL is returned. */
void *hli_mem_realloc(void *block, size_t size) { return hli_heap_realloc(&heap, block, size); }

void hli_mem_free(void *block) { hli_heap_free(&heap, block); }

void hli_mem_fail_at(long n) { hli_heap_fail_at(&heap, n); }

long hli_mem_count(void) { return hli_heap_count(&heap); }

int hli_mem_failed(void) { return hli_heap_failed(&heap); }

long hli_mem_live(void) { return hli_heap_live(&heap); }
