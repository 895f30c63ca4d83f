/*
 * cli_alloc.cpp - the client library's heap: malloc behind a counter, so
 * that tests can make the n-th allocation fail once and check that every
 * path gives its memory back.
 */
#include "cli_alloc.h"
#include "tarvclnt_testing.h"

#include <atomic>
#include <stdlib.h>
#include <string.h>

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

void *cli_mem_alloc(size_t size) {
    if (should_fail()) return NULL;
    void *p = malloc(size ? size : 1);
    if (p) live_blocks.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void *cli_mem_zalloc(size_t size) {
    if (should_fail()) return NULL;
    void *p = calloc(1, size ? size : 1);
    if (p) live_blocks.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void *cli_mem_realloc(void *block, size_t size) {
    if (should_fail()) return NULL;
    void *p = realloc(block, size ? size : 1);
    if (p && !block) live_blocks.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void cli_mem_free(void *block) {
    if (!block) return;
    live_blocks.fetch_sub(1, std::memory_order_relaxed);
    free(block);
}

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

void cli_test_fail_alloc_at(long n) {
    fail_happened.store(0, std::memory_order_relaxed);
    fail_target.store(n > 0 ? alloc_count.load(std::memory_order_relaxed) + n : 0,
                      std::memory_order_relaxed);
}

long cli_test_alloc_count(void) { return alloc_count.load(std::memory_order_relaxed); }

int cli_test_alloc_failed(void) { return fail_happened.load(std::memory_order_relaxed); }

long cli_test_alloc_live(void) { return live_blocks.load(std::memory_order_relaxed); }
