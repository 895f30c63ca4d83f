/*
 * guard_memory.cpp - blocks that end at an inaccessible page (see
 * guard_memory.h).
 */
#include "guard_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace tarv_test {

namespace {

// Places a block flush against an inaccessible page, so that an overrun faults at once, while
// changes before the block are found later by comparing pattern bytes. The constructor lays out
// and fills the mapping; the query methods only read it.
constexpr size_t kFrontGuard = 64;  // pattern bytes checked before the block

size_t page_size() { return (size_t)sysconf(_SC_PAGESIZE); }

}  // namespace

// Layout: [no access][... guard bytes | data (size bytes)][no access]
guarded_block::guarded_block(size_t n) : size(n) {
    size_t page = page_size();
    // Rounds up to whole pages with room for the front guard. With 4096-byte pages, n = 8 gives
    // body 4096 and front 4088; n = 4040 needs 4104 bytes, so body is 8192 and front 4152.
    size_t body = (n + kFrontGuard + page - 1) / page * page;
    map_size = body + 2 * page;
    void *m = mmap(nullptr, map_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) abort();
    map = static_cast<char *>(m);
    if (mprotect(map, page, PROT_NONE) != 0 ||
        mprotect(map + page + body, page, PROT_NONE) != 0)
        abort();
    data = map + page + body - n;
    front = body - n;
    memset(map + page, kGuardFront, front);
    memset(data, kGuardFill, n);
}

guarded_block::guarded_block(const char *bytes, size_t n) : guarded_block(n) {
    memcpy(data, bytes, n);
}

guarded_block::~guarded_block() {
    if (map) munmap(map, map_size);
}

bool guarded_block::front_intact() const {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(data) - front;
    for (size_t i = 0; i < front; i++)
        if (p[i] != kGuardFront) return false;
    return true;
}

bool guarded_block::untouched_from(size_t from) const {
    for (size_t i = from; i < size; i++)
        if ((unsigned char)data[i] != kGuardFill) return false;
    return true;
}

// The extra byte takes in the terminating NUL, which puts it directly before the inaccessible
// page.
guarded_text::guarded_text(const std::string &text)
    : guarded_block(text.c_str(), text.size() + 1) {}

}  // namespace tarv_test
