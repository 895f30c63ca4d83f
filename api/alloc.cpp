/*
 * alloc.cpp - the interface's allocation layer: a fault-injecting heap of
 * its own (base/heap.h), so that tests can make the n-th allocation fail
 * and walk every out-of-memory path, and a store per session of small
 * blocks given back, so that the buffers a command takes and gives back
 * again (an item, the names of a FETCH, an input descriptor and its
 * values) cost no trip to malloc.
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

#include "../base/heap.h"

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

/* The interface's heap, apart from the client library's, so that a test
 * can fail the interface's allocations alone and count its blocks alone;
 * the heap counts every block of this layer, from the store or not. */
static hli_heap heap;

/* What the calling thread allocates with: its slot of the heap (taken at
 * its first allocation) and its session's store, in one record so that
 * one thread-local lookup finds both. */
typedef struct thread_use {
    hli_heap_slot *slot;
    hli_mem_cache *cache;
} thread_use;

static thread_local thread_use own;

static thread_use *use(void) {
    thread_use *u = &own;
    if (!u->slot) u->slot = hli_heap_thread_slot(&heap);
    return u;
}

/* The head in front of every block.  next links the blocks of one class
 * in a store; a block of its own size (PLAIN) keeps its capacity there
 * instead.  The mark tells a block of this layer in assertions. */
typedef struct block_head {
    union {
        struct block_head *next;
        size_t capacity;
    } u;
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
static inline uint32_t class_of(size_t size) {
    if (size <= 16) return 0;
    if (size <= 48) return 1;
    if (size <= 112) return 2;
    if (size <= 240) return 3;
    if (size <= 496) return 4;
    return PLAIN;
}

/* A new block of size bytes for thread u, counted; NULL when memory runs
 * out.  The switch has been passed.  A block from the store keeps the
 * head it had: its class is the one asked for. */
static inline void *new_block(thread_use *u, size_t size) {
    uint32_t c = class_of(size);
    hli_mem_cache *cache = u->cache;
    block_head *h;
    if (c != PLAIN && cache && cache->kept[c]) {
        h = (block_head *)cache->kept[c];
        cache->kept[c] = h->u.next;
        cache->count[c]--;
#ifdef HLI_MEM_POISON
        ASAN_UNPOISON_MEMORY_REGION(block_of(h), class_size[c]);
#endif
        assert(h->size_class == c && h->mark == MARK);
    } else {
        if (size > SIZE_MAX - HEAD_SIZE) return NULL; /* no head fits before it */
        h = (block_head *)malloc(HEAD_SIZE + (c == PLAIN ? size : class_size[c]));
        if (!h) return NULL;
        h->size_class = c;
        h->mark = MARK;
    }
    if (c == PLAIN)
        h->u.capacity = size;
    else
        h->u.next = NULL;
    hli_heap_count_live(u->slot, 1);
    return block_of(h);
}

void *hli_mem_alloc(size_t size) {
    thread_use *u = use();
    if (!hli_heap_admit(&heap, u->slot)) return NULL;
    return new_block(u, size);
}

/* A block of the two smallest classes is zeroed whole, by a few stores of
 * a size the compiler knows, rather than by a call to memset for its
 * requested bytes: an empty descriptor, an indicator array, most records. */
void *hli_mem_zalloc(size_t size) {
    thread_use *u = use();
    if (!hli_heap_admit(&heap, u->slot)) return NULL;
    void *p = new_block(u, size);
    if (!p) return NULL;
    if (size <= class_size[0])
        memset(p, 0, class_size[0]);
    else if (size <= class_size[1])
        memset(p, 0, class_size[1]);
    else
        memset(p, 0, size);
    return p;
}

/* The bytes a block holds after its head. */
static size_t held_bytes(const block_head *h) {
    return h->size_class == PLAIN ? h->u.capacity : class_size[h->size_class];
}

/* Gives a block back: to thread u's store when it is of a class and the
 * store has room for it, else to the heap.  A test's watch on freed
 * blocks (base/heap.h) sees it either way. */
static inline void give_back(thread_use *u, block_head *h) {
    hli_heap_check_freed(block_of(h), held_bytes(h));
    uint32_t c = h->size_class;
    hli_mem_cache *cache = u->cache;
    if (c != PLAIN && cache && cache->count[c] < HLI_MEM_KEEP) {
        h->u.next = (block_head *)cache->kept[c];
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
 * not is copied into a block of its own size.  A block of its own size
 * that grows is given an eighth more room than asked for, so that a
 * buffer grown by many small steps (CLIP's, by 1024 bytes) costs the heap
 * a number of moves that grows with the logarithm of its size, not with
 * its size; a size within its room costs the heap nothing. */
void *hli_mem_realloc(void *block, size_t size) {
    thread_use *u = use();
    if (!hli_heap_admit(&heap, u->slot)) return NULL;
    if (!block) return new_block(u, size);
    block_head *h = head_of(block);
    assert(h->mark == MARK);
    if (size > SIZE_MAX - HEAD_SIZE) return NULL;
    if (h->size_class == PLAIN) {
        if (size <= h->u.capacity) return block;
        size_t room = h->u.capacity + h->u.capacity / 8;
        if (room < size || room > SIZE_MAX - HEAD_SIZE) room = size;
        block_head *grown = (block_head *)hli_heap_c_realloc(h, HEAD_SIZE + room);
        if (!grown && room > size) {
            room = size;
            grown = (block_head *)hli_heap_c_realloc(h, HEAD_SIZE + room);
        }
        if (!grown) return NULL;
        grown->u.capacity = room;
        return block_of(grown);
    }
    size_t held = class_size[h->size_class];
    if (size <= held) return block;
    block_head *grown = (block_head *)malloc(HEAD_SIZE + size);
    if (!grown) return NULL;
    grown->u.capacity = size;
    grown->size_class = PLAIN;
    grown->mark = MARK;
    memcpy(block_of(grown), block, held);
    give_back(u, h);
    return block_of(grown);
}

void hli_mem_free(void *block) {
    if (!block) return;
    thread_use *u = use();
    block_head *h = head_of(block);
    assert(h->mark == MARK);
    hli_heap_count_live(u->slot, -1);
    give_back(u, h);
}

void hli_mem_use_cache(hli_mem_cache *cache) { own.cache = cache; }

void hli_mem_cache_drain(hli_mem_cache *cache) {
    if (!cache) return;
    if (own.cache == cache) own.cache = NULL;
    for (int c = 0; c < HLI_MEM_CLASSES; c++) {
        while (cache->kept[c]) {
            block_head *h = (block_head *)cache->kept[c];
            cache->kept[c] = h->u.next;
            free(h);
        }
        cache->count[c] = 0;
    }
}

void hli_mem_fail_at(long n) { hli_heap_fail_at(&heap, n); }

long hli_mem_count(void) { return hli_heap_count(&heap); }

int hli_mem_failed(void) { return hli_heap_failed(&heap); }

long hli_mem_live(void) { return hli_heap_live(&heap); }
