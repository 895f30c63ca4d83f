/*
 * alloc.cpp - the allocation layer: the ordinary heap behind a counter, so
 * that tests can make the n-th allocation fail and walk every
 * out-of-memory path.
 */
#include "hli_alloc.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

/* The counts are kept in slots of their own cache line, one slot per
 * thread (threads share a slot only beyond HLI_MEM_SLOTS of them), and
 * summed when read: every allocation counts itself without touching a
 * line that the other threads write.  Only while the test switch is armed
 * does an allocation also take a number from the one process-wide count
 * since arming, so that "the n-th allocation from now" holds across
 * threads. */
#define HLI_MEM_SLOTS 64

struct alignas(64) mem_slot {
    std::atomic<long> allocations; /* attempted, failed ones included */
    std::atomic<long> live;        /* allocated minus freed on this slot */
};

static mem_slot slots[HLI_MEM_SLOTS];
static std::atomic<unsigned> next_slot{0};
static thread_local mem_slot *own_slot;

static std::atomic<long> fail_target{0}; /* armed count at which one fails; 0: none */
static std::atomic<long> armed_count{0}; /* allocations since arming */
static std::atomic<int> fail_happened{0};

static mem_slot *slot(void) {
    if (!own_slot)
        own_slot = &slots[next_slot.fetch_add(1, std::memory_order_relaxed) % HLI_MEM_SLOTS];
    return own_slot;
}

/* Counts one allocation; 1 when this one is to fail. */
static int should_fail(void) {
    slot()->allocations.fetch_add(1, std::memory_order_relaxed);
    if (fail_target.load(std::memory_order_relaxed) == 0) return 0;
    long n = armed_count.fetch_add(1, std::memory_order_relaxed) + 1;
    long target = fail_target.load(std::memory_order_relaxed);
    if (target != 0 && n == target) {
        fail_target.store(0, std::memory_order_relaxed);
        fail_happened.store(1, std::memory_order_relaxed);
        return 1;
    }
    return 0;
}

static void count_live(long change) {
    slot()->live.fetch_add(change, std::memory_order_relaxed);
}

void *hli_mem_alloc(size_t size) {
    if (should_fail()) return NULL;
    void *p = malloc(size ? size : 1);
    if (p) count_live(1);
    return p;
}

void *hli_mem_zalloc(size_t size) {
    if (should_fail()) return NULL;
    void *p = calloc(1, size ? size : 1);
    if (p) count_live(1);
    return p;
}

/* On failure the old block stays valid and NULL is returned. */
void *hli_mem_realloc(void *block, size_t size) {
    if (should_fail()) return NULL;
    void *p = realloc(block, size ? size : 1);
    if (p && !block) count_live(1);
    return p;
}

void hli_mem_free(void *block) {
    if (!block) return;
    count_live(-1);
    free(block);
}

void hli_mem_fail_at(long n) {
    fail_happened.store(0, std::memory_order_relaxed);
    fail_target.store(0, std::memory_order_relaxed);
    armed_count.store(0, std::memory_order_relaxed);
    if (n > 0) fail_target.store(n, std::memory_order_relaxed);
}

static long sum(std::atomic<long> mem_slot::*field) {
    long total = 0;
    for (mem_slot &s : slots) total += (s.*field).load(std::memory_order_relaxed);
    return total;
}

long hli_mem_count(void) { return sum(&mem_slot::allocations); }

int hli_mem_failed(void) { return fail_happened.load(std::memory_order_relaxed); }

long hli_mem_live(void) { return sum(&mem_slot::live); }
