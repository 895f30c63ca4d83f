/*
 * guard_memory.h - memory that faults the moment code reads or writes
 * past it, for the bad-input tests of the exports.
 *
 * A guarded block is `size` usable bytes whose last byte lies right
 * before a page that can be neither read nor written (mmap + mprotect),
 * so any access past the end stops the test with SIGSEGV, in every build
 * and without a sanitizer.  Before the usable bytes lie guard bytes of a
 * known pattern (and before them another inaccessible page): a write
 * before the block shows in front_intact().  The usable bytes start out
 * filled with kGuardFill, so that what a call wrote can be told from
 * what it left.
 *
 *     tarv_test::guarded_block b(8);        // b.data[0..7], b.data[8] faults
 *     tarv_test::guarded_text t("COMMIT");  // its NUL is the last readable byte
 *     tarv_test::guarded_block u("abc", 3); // "abc" without any NUL, then the page
 */
#ifndef TARV_TEST_GUARD_MEMORY_H
#define TARV_TEST_GUARD_MEMORY_H

#include <stddef.h>

#include <string>

namespace tarv_test {

constexpr unsigned char kGuardFill = 0xA5;   // usable bytes before a call
constexpr unsigned char kGuardFront = 0xFD;  // guard bytes before the block

struct guarded_block {
    char *data = nullptr;  // size usable bytes, then an inaccessible page
    size_t size = 0;

    explicit guarded_block(size_t size);
    // The block holds exactly these bytes (no NUL added).
    guarded_block(const char *bytes, size_t size);
    ~guarded_block();
    guarded_block(const guarded_block &) = delete;
    guarded_block &operator=(const guarded_block &) = delete;

    // 1 when the guard bytes before the block still hold their pattern.
    bool front_intact() const;
    // 1 when bytes [from, size) still hold kGuardFill.
    bool untouched_from(size_t from) const;
    bool untouched() const { return untouched_from(0); }

  private:
    char *map = nullptr;  // the whole mapping
    size_t map_size = 0;
    size_t front = 0;     // guard bytes before data
};

// A NUL-terminated text whose NUL is the last readable byte.
struct guarded_text : guarded_block {
    explicit guarded_text(const std::string &text);
    const char *c_str() const { return data; }
};

}  // namespace tarv_test

#endif
