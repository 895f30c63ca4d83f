/*
 * heap.cpp - the fault-injecting heap: malloc behind per-thread counters
 * and a switch that makes the n-th allocation fail once, so that tests can
 * walk every out-of-memory path and check that each gives its memory back.
 * Compiled into both libraries, each with its own heaps (hli_heap.h).
 */
#include "hli_heap.h"

#include <stdlib.h>

static std::atomic<unsigned> next_slot{0};
static thread_local int own_slot = -1; /* this thread's slot in every heap */

static hli_heap_slot *slot(hli_heap *heap) {
    if (own_slot < 0)
        own_slot = (int)(next_slot.fetch_add(1, std::memory_order_relaxed) % HLI_HEAP_SLOTS);
    return &heap->slots[own_slot];
}

/* Counts one allocation; 1 when this one is to fail. */
static int should_fail(hli_heap *heap) {
    slot(heap)->allocations.fetch_add(1, std::memory_order_relaxed);
    if (heap->fail_target.load(std::memory_order_relaxed) == 0) return 0;
    long n = heap->armed_count.fetch_add(1, std::memory_order_relaxed) + 1;
    long target = heap->fail_target.load(std::memory_order_relaxed);
    if (target != 0 && n == target) {
        heap->fail_target.store(0, std::memory_order_relaxed);
        heap->fail_happened.store(1, std::memory_order_relaxed);
        return 1;
    }
    return 0;
}

static void count_live(hli_heap *heap, long change) {
    slot(heap)->live.fetch_add(change, std::memory_order_relaxed);
}

void *hli_heap_alloc(hli_heap *heap, size_t size) {
    if (should_fail(heap)) return NULL;
    void *p = malloc(size ? size : 1);
    if (p) count_live(heap, 1);
    return p;
}

void *hli_heap_zalloc(hli_heap *heap, size_t size) {
    if (should_fail(heap)) return NULL;
    void *p = calloc(1, size ? size : 1);
    if (p) count_live(heap, 1);
    return p;
}

void *hli_heap_realloc(hli_heap *heap, void *block, size_t size) {
    if (should_fail(heap)) return NULL;
    void *p = realloc(block, size ? size : 1);
    if (p && !block) count_live(heap, 1);
    return p;
}

void hli_heap_free(hli_heap *heap, void *block) {
    if (!block) return;
    count_live(heap, -1);
    free(block);
}

void hli_heap_fail_at(hli_heap *heap, long n) {
    heap->fail_happened.store(0, std::memory_order_relaxed);
    heap->fail_target.store(0, std::memory_order_relaxed);
    heap->armed_count.store(0, std::memory_order_relaxed);
    if (n > 0) heap->fail_target.store(n, std::memory_order_relaxed);
}

static long sum(hli_heap *heap, std::atomic<long> hli_heap_slot::*field) {
    long total = 0;
    for (hli_heap_slot &s : heap->slots) total += (s.*field).load(std::memory_order_relaxed);
    return total;
}

long hli_heap_count(hli_heap *heap) { return sum(heap, &hli_heap_slot::allocations); }

int hli_heap_failed(hli_heap *heap) {
    return heap->fail_happened.load(std::memory_order_relaxed);
}

long hli_heap_live(hli_heap *heap) { return sum(heap, &hli_heap_slot::live); }
