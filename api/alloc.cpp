/*
 * alloc.cpp - the allocation layer: the ordinary heap behind a counter, so
 * that tests can make the n-th allocation fail and walk every
 * out-of-memory path, and a store per session of small blocks given back,
 * so that the buffers a command takes and gives back again (an item, the
 * names of a FETCH, an input descriptor and its values) cost no trip to
 * the heap.
 *
 * Every allocation passes the test switch, whether the block comes from
 * the heap or from the store; a block in the store counts as freed.  Each
 * block carries a head in front of it with its size class, so that a
 * block can be given back without its size.  A block of a class goes, when
 * freed, to the store of the calling thread's session (at most
 * HLI_MEM_KEEP a class) or back to the heap; the session gives its store
 * back to the heap when it is released (hli_mem_cache_drain).
 */
#include "hli_alloc.h"

#include <assert.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#if defined(__SANITIZE_ADDRESS__)
#define HLI_MEM_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HLI_MEM_POISON 1
#endif
#endif
#ifdef HLI_MEM_POISON
#include <sanitizer/asan_interface.h>
#endif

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
static thread_local hli_mem_cache *own_cache; /* the calling thread's session's store */

static std::atomic<long> fail_target{0}; /* armed count at which one fails; 0: none */
static std::atomic<long> armed_count{0}; /* allocations since arming */
static std::atomic<int> fail_happened{0};

/* The head in front of every block.  next links the blocks of one class
 * in a store; the mark tells a block of this layer in assertions. */
typedef struct block_head {
    struct block_head *next;
    uint32_t size_class; /* PLAIN: a block of its own size, never kept */
    uint32_t mark;
} block_head;

#define HEAD_SIZE 16
#define MARK 0x6d656d68u /* "hmem" */
#define PLAIN UINT32_MAX

static_assert(sizeof(block_head) <= HEAD_SIZE, "the head fits before the block");
static_assert(HLI_MEM_CLASSES == 5, "one size for each class below");

/* The bytes a block of each class holds after its head. */
static const size_t class_size[HLI_MEM_CLASSES] = {16, 48, 112, 240, 496};

static block_head *head_of(void *block) { return (block_head *)((char *)block - HEAD_SIZE); }

static void *block_of(block_head *h) { return (char *)h + HEAD_SIZE; }

/* The smallest class that holds size bytes, or PLAIN. */
static uint32_t class_of(size_t size) {
    for (uint32_t c = 0; c < HLI_MEM_CLASSES; c++)
        if (size <= class_size[c]) return c;
    return PLAIN;
}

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

/* A block of class c from the store, or NULL when the store has none. */
static block_head *take_kept(hli_mem_cache *cache, uint32_t c) {
    if (!cache || !cache->kept[c]) return NULL;
    block_head *h = (block_head *)cache->kept[c];
    cache->kept[c] = h->next;
    cache->count[c]--;
#ifdef HLI_MEM_POISON
    ASAN_UNPOISON_MEMORY_REGION(block_of(h), class_size[c]);
#endif
    return h;
}

/* A new block of size bytes, counted; NULL when memory runs out.  The
 * switch has been passed. */
static void *new_block(size_t size) {
    uint32_t c = class_of(size);
    block_head *h = c == PLAIN ? NULL : take_kept(own_cache, c);
    if (!h) {
        h = (block_head *)malloc(HEAD_SIZE + (c == PLAIN ? size : class_size[c]));
        if (!h) return NULL;
    }
    h->next = NULL;
    h->size_class = c;
    h->mark = MARK;
    count_live(1);
    return block_of(h);
}

void *hli_mem_alloc(size_t size) {
    if (should_fail()) return NULL;
    return new_block(size);
}

void *hli_mem_zalloc(size_t size) {
    if (should_fail()) return NULL;
    void *p = new_block(size);
    if (p) memset(p, 0, size);
    return p;
}

/* Gives a block back: to the calling thread's store when it is of a
 * class and the store has room for it, else to the heap. */
static void give_back(block_head *h) {
    uint32_t c = h->size_class;
    hli_mem_cache *cache = own_cache;
    if (c != PLAIN && cache && cache->count[c] < HLI_MEM_KEEP) {
        h->next = (block_head *)cache->kept[c];
        cache->kept[c] = h;
        cache->count[c]++;
#ifdef HLI_MEM_POISON
        ASAN_POISON_MEMORY_REGION(block_of(h), class_size[c]);
#endif
        return;
    }
    free(h);
}

/* On failure the old block stays valid and NULL is returned.  A block of
 * a class that still holds size bytes stays where it is; one that does
 * not is copied into a block of its own size. */
void *hli_mem_realloc(void *block, size_t size) {
    if (should_fail()) return NULL;
    if (!block) return new_block(size);
    block_head *h = head_of(block);
    assert(h->mark == MARK);
    if (h->size_class == PLAIN) {
        block_head *grown = (block_head *)realloc(h, HEAD_SIZE + size);
        return grown ? block_of(grown) : NULL;
    }
    size_t held = class_size[h->size_class];
    if (size <= held) return block;
    block_head *grown = (block_head *)malloc(HEAD_SIZE + size);
    if (!grown) return NULL;
    grown->next = NULL;
    grown->size_class = PLAIN;
    grown->mark = MARK;
    memcpy(block_of(grown), block, held);
    give_back(h);
    return block_of(grown);
}

void hli_mem_free(void *block) {
    if (!block) return;
    block_head *h = head_of(block);
    assert(h->mark == MARK);
    count_live(-1);
    give_back(h);
}

void hli_mem_use_cache(hli_mem_cache *cache) { own_cache = cache; }

void hli_mem_cache_drain(hli_mem_cache *cache) {
    if (!cache) return;
    if (own_cache == cache) own_cache = NULL;
    for (int c = 0; c < HLI_MEM_CLASSES; c++) {
        while (cache->kept[c]) {
            block_head *h = (block_head *)cache->kept[c];
            cache->kept[c] = h->next;
            free(h);
        }
        cache->count[c] = 0;
    }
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
