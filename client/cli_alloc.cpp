/*
 * cli_alloc.cpp - the client library's heap: a fault-injecting heap of
 * its own (base/heap.h), so that tests can make the n-th allocation of
 * the library fail once and check that every path gives its memory back.
 */
#include "cli_alloc.h"

#include <string.h>

#include "../base/heap.h"

static hli_heap heap;

void *cli_mem_alloc(size_t size) { return hli_heap_alloc(&heap, size); }

void *cli_mem_zalloc(size_t size) { return hli_heap_zalloc(&heap, size); }

void *cli_mem_realloc(void *block, size_t size) { return hli_heap_realloc(&heap, block, size); }

void cli_mem_free(void *block) { hli_heap_free(&heap, block); }

hli_heap *cli_mem_heap(void) { return &heap; }

char *cli_mem_strndup(const char *text, size_t n) {
    size_t len = 0;
    while (len < n && text[len]) len++;
    char *copy = (char *)cli_mem_alloc(len + 1);
    if (!copy) return NULL;
    memcpy(copy, text, len);
    copy[len] = '\0';
    return copy;
}

char *cli_mem_strdup(const char *text) { return cli_mem_strndup(text, (size_t)-1); }

void cli_mem_fail_at(long n) { hli_heap_fail_at(&heap, n); }

long cli_mem_count(void) { return hli_heap_count(&heap); }

int cli_mem_failed(void) { return hli_heap_failed(&heap); }

long cli_mem_live(void) { return hli_heap_live(&heap); }
