/*
 * heap.h - the fault-injecting heap under both allocation layers.
 *
 * The interface's layer (hli_alloc.h) and the client library's
 * (client/cli_alloc.h) each keep one hli_heap of their own, so that each
 * counts and fails its own allocations; this is the one implementation of
 * both.  A heap is the ordinary heap behind counters and a switch: armed
 * with hli_heap_fail_at(h, n), the n-th allocation from h from then on
 * fails once, whichever thread makes it.
 *
 * A heap is a static record, zero at load time, and needs no set-up.  Any
 * thread may use it: the counts live in slots of their own cache line,
 * one slot per thread (threads share one only beyond HLI_HEAP_SLOTS of
 * them), and are summed when read.  Only while the switch is armed does an
 * allocation also take a number from the one count since arming, so that
 * "the n-th from now" holds across threads.
 */
#ifndef BASE_HEAP_H
#define BASE_HEAP_H

#include <atomic>
#include <stddef.h>

#define HLI_HEAP_SLOTS 64

struct alignas(64) hli_heap_slot {
    std::atomic<long> allocations; /* attempted, failed ones included */
    std::atomic<long> live;        /* allocated minus freed on this slot */
};

typedef struct hli_heap {
    hli_heap_slot slots[HLI_HEAP_SLOTS];
    std::atomic<long> fail_target; /* armed count at which one fails; 0: none */
    std::atomic<long> armed_count; /* allocations since arming */
    std::atomic<int> fail_happened;
} hli_heap;

void *hli_heap_alloc(hli_heap *heap, size_t size);
/* Zero-filled. */
void *hli_heap_zalloc(hli_heap *heap, size_t size);
/* On failure the old block stays valid and NULL is returned. */
void *hli_heap_realloc(hli_heap *heap, void *block, size_t size);
/* NULL does nothing. */
void hli_heap_free(hli_heap *heap, void *block);

/* For a layer that keeps blocks of its own on top of a heap, so that it
 * counts them without a call: the calling thread's slot of a heap (a
 * thread keeps the same slot for as long as it runs); one allocation
 * counted on it, 1 when it may go ahead and 0 when the switch fails it;
 * and blocks handed out (+1) or given back (-1) that the heap did not
 * allocate or free itself. */
hli_heap_slot *hli_heap_thread_slot(hli_heap *heap);
int hli_heap_admit_armed(hli_heap *heap);
static inline int hli_heap_admit(hli_heap *heap, hli_heap_slot *slot) {
    slot->allocations.fetch_add(1, std::memory_order_relaxed);
    if (heap->fail_target.load(std::memory_order_relaxed) == 0) return 1;
    return hli_heap_admit_armed(heap);
}
static inline void hli_heap_count_live(hli_heap_slot *slot, long change) {
    slot->live.fetch_add(change, std::memory_order_relaxed);
}

/* A test's watch on what is freed, for the passwords that must be wiped
 * first: armed with a text, every block that a heap of this library frees,
 * or that a realloc moves away from, is searched for the text before it
 * goes, and each block that holds it counts one hit.  One watch for all
 * heaps of the library (each library has its own); text NULL disarms it.
 * The text is at most HLI_HEAP_WATCH_MAX bytes.  Unarmed, a free costs one
 * relaxed load more. */
#define HLI_HEAP_WATCH_MAX 128
void hli_heap_watch_freed(const char *text);
/* Blocks found holding the watched text since it was armed. */
long hli_heap_freed_hits(void);
/* For a layer that keeps blocks of its own: the size bytes at block are
 * about to be given back (searched when the watch is armed). */
void hli_heap_check_freed(const void *block, size_t size);
/* realloc of a block of the C heap, which the watch searches when the
 * move frees it. */
void *hli_heap_c_realloc(void *block, size_t size);

/* n >= 1: the n-th allocation (alloc, zalloc or realloc) from now fails
 * once; 0 disarms. */
void hli_heap_fail_at(hli_heap *heap, long n);
/* Allocations attempted since load, failed ones included. */
long hli_heap_count(hli_heap *heap);
/* 1 once the armed failure has happened since the last hli_heap_fail_at. */
int hli_heap_failed(hli_heap *heap);
/* Blocks allocated and not yet freed. */
long hli_heap_live(hli_heap *heap);

#endif
