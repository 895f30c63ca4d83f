/*
 * wiped_heap.cpp - the shell's C++ heap wipes every block before it goes.
 * A password passes through many of the shell's texts on its way to the
 * library (the line read, the command put together from lines, trimmed
 * copies, the variable that holds it, the masked copy that \echo shows),
 * each a std::string whose buffer goes back to the heap when it is
 * dropped or grows; wiping them all here leaves none of them behind in
 * freed memory.  The shell frees few and small blocks for the work it
 * does (a row's values, a line), so the cost is a memset of memory it has
 * just written.  Linked into the tarvsh program only, not into
 * tarvsh_lib: the operators replace the standard ones for the whole
 * program.
 */
#include <malloc.h>
#include <stdlib.h>

#include <new>

#include "base/wipe.h"

static void *take(std::size_t size) {
    void *p = malloc(size ? size : 1);
    if (!p) {
#if defined(__cpp_exceptions)
        throw std::bad_alloc();
#else
        abort();
#endif
    }
    return p;
}

static void give_back(void *p) {
    if (!p) return;
    hli_wipe(p, malloc_usable_size(p));
    free(p);
}

void *operator new(std::size_t size) { return take(size); }
void *operator new[](std::size_t size) { return take(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    return malloc(size ? size : 1);
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
    return malloc(size ? size : 1);
}
void operator delete(void *p) noexcept { give_back(p); }
void operator delete[](void *p) noexcept { give_back(p); }
void operator delete(void *p, std::size_t) noexcept { give_back(p); }
void operator delete[](void *p, std::size_t) noexcept { give_back(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { give_back(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { give_back(p); }
