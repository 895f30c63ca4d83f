/*
 * alloc.cpp - the allocation layer: the ordinary heap behind a counter, so
 * that tests can make the n-th allocation fail and walk every
 * out-of-memory path.
 */
#include "hli_alloc.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

static std::atomic<long> alloc_count{0};  /* allocations attempted */
static std::atomic<long> fail_target{0};  /* count at which one fails; 0: none */
static std::atomic<int> fail_happened{0};
static std::atomic<long> live_blocks{0};  /* allocated and not freed */

/* Counts one allocation; 1 when this one is to fail. */
static int should_fail(void) {
    long n = alloc_count.fetch_add(1, std::memory_order_relaxed) + 1;
    long target = fail_target.load(std::memory_order_relaxed);
    if (target != 0 && n == target) {
        fail_target.store(0, std::memory_order_relaxed);
        fail_happened.store(1, std::memory_order_relaxed);
        return 1;
    }
    return 0;
}

void *hli_mem_alloc(size_t size) {
    if (should_fail()) return NULL;
    void *p = malloc(size ? size : 1);
    if (p) live_blocks.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void *hli_mem_zalloc(size_t size) {
    if (should_fail()) return NULL;
    void *p = calloc(1, size ? size : 1);
    if (p) live_blocks.fetch_add(1, std::memory_order_relaxed);
    return p;
}

/* On failure the old block stays valid and NULL is returned. */
void *hli_mem_realloc(void *block, size_t size) {
    if (should_fail()) return NULL;
    void *p = realloc(block, size ? size : 1);
    if (p && !block) live_blocks.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void hli_mem_free(void *block) {
    if (!block) return;
    live_blocks.fetch_sub(1, std::memory_order_relaxed);
    free(block);
}

void hli_mem_fail_at(long n) {
    fail_happened.store(0, std::memory_order_relaxed);
    fail_target.store(n > 0 ? alloc_count.load(std::memory_order_relaxed) + n : 0,
                      std::memory_order_relaxed);
}

long hli_mem_count(void) { return alloc_count.load(std::memory_order_relaxed); }

int hli_mem_failed(void) { return fail_happened.load(std::memory_order_relaxed); }

long hli_mem_live(void) { return live_blocks.load(std::memory_order_relaxed); }
