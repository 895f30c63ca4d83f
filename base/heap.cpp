/*
 * heap.cpp - the fault-injecting heap: malloc behind per-thread counters
 * and a switch that makes the n-th allocation fail once, so that tests can
 * walk every out-of-memory path and check that each gives its memory back.
 * Compiled into both libraries, each with its own heaps (base/heap.h).
 */
#include "heap.h"

#include <stdlib.h>
#include <string.h>
#if defined(_WIN32)
#include <malloc.h> /* _msize */
#elif defined(__GLIBC__)
#include <malloc.h> /* malloc_usable_size */
#endif

static std::atomic<unsigned> next_slot{0};
static thread_local int own_slot = -1; /* this thread's slot in every heap */

static hli_heap_slot *slot(hli_heap *heap) {
    if (own_slot < 0)
        own_slot = (int)(next_slot.fetch_add(1, std::memory_order_relaxed) % HLI_HEAP_SLOTS);
    return &heap->slots[own_slot];
}

hli_heap_slot *hli_heap_thread_slot(hli_heap *heap) { return slot(heap); }

/* The switch is armed: takes this allocation's number since arming; 0
 * when it is the one to fail. */
int hli_heap_admit_armed(hli_heap *heap) {
    long n = heap->armed_count.fetch_add(1, std::memory_order_relaxed) + 1;
    long target = heap->fail_target.load(std::memory_order_relaxed);
    if (target != 0 && n == target) {
        heap->fail_target.store(0, std::memory_order_relaxed);
        heap->fail_happened.store(1, std::memory_order_relaxed);
        return 0;
    }
    return 1;
}

/* Counts one allocation; 1 when this one is to fail. */
static int should_fail(hli_heap *heap) { return !hli_heap_admit(heap, slot(heap)); }

static void count_live(hli_heap *heap, long change) {
    slot(heap)->live.fetch_add(change, std::memory_order_relaxed);
}

/* The watch on freed blocks: the text (a copy), its length (0: unarmed)
 * and the hits.  Armed and disarmed by a test while no other thread
 * frees. */
static char watch_text[HLI_HEAP_WATCH_MAX];
static std::atomic<size_t> watch_length{0};
static std::atomic<long> watch_hits{0};

void hli_heap_watch_freed(const char *text) {
    watch_length.store(0, std::memory_order_relaxed);
    watch_hits.store(0, std::memory_order_relaxed);
    if (!text) return;
    size_t n = strlen(text);
    if (n == 0 || n > HLI_HEAP_WATCH_MAX) return;
    memcpy(watch_text, text, n);
    watch_length.store(n, std::memory_order_release);
}

long hli_heap_freed_hits(void) { return watch_hits.load(std::memory_order_relaxed); }

void hli_heap_check_freed(const void *block, size_t size) {
    size_t n = watch_length.load(std::memory_order_acquire);
    if (n == 0 || !block || size < n) return;
    const char *b = (const char *)block;
    for (size_t i = 0; i + n <= size; i++) {
        if (b[i] == watch_text[0] && memcmp(b + i, watch_text, n) == 0) {
            watch_hits.fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }
}

/* The bytes a block of the C heap holds, for the watch; 0 where the C
 * library cannot tell. */
static size_t block_size(void *block) {
#if defined(_WIN32)
    return _msize(block);
#elif defined(__GLIBC__)
    return malloc_usable_size(block);
#else
    (void)block;
    return 0;
#endif
}

static inline int watching(void) { return watch_length.load(std::memory_order_relaxed) != 0; }

void *hli_heap_c_realloc(void *block, size_t size) {
    if (!block || !watching()) return realloc(block, size);
    /* A move frees the old block behind the caller's back: what it held
     * is searched first, and counted only if it did move. */
    long before = watch_hits.load(std::memory_order_relaxed);
    hli_heap_check_freed(block, block_size(block));
    long found = watch_hits.load(std::memory_order_relaxed) - before;
    void *p = realloc(block, size);
    if (found && (!p || p == block)) watch_hits.fetch_sub(found, std::memory_order_relaxed);
    return p;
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
    void *p = hli_heap_c_realloc(block, size ? size : 1);
    if (p && !block) count_live(heap, 1);
    return p;
}

void hli_heap_free(hli_heap *heap, void *block) {
    if (!block) return;
    count_live(heap, -1);
    if (watching()) hli_heap_check_freed(block, block_size(block));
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
