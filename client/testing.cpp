/*
 * testing.cpp - the test switches of tarvclnt_testing.h.  Linked only into
 * the library's test build (tarvclnt_testing); the production library has
 * none of them, so no caller of it can make its allocations fail.
 */
#include "tarvclnt_testing.h"

#include "../base/heap.h"
#include "cli_alloc.h"
#include "cli_internal.h"
#ifdef CLI_HAVE_POSTGRES
#include "pg_internal.h"
#endif

void cli_test_fail_alloc_at(long n) { cli_mem_fail_at(n); }

long cli_test_alloc_count(void) { return cli_mem_count(); }

int cli_test_alloc_failed(void) { return cli_mem_failed(); }

long cli_test_alloc_live(void) { return cli_mem_live(); }

void cli_test_watch_freed(const char *text) { hli_heap_watch_freed(text); }

long cli_test_freed_hits(void) { return hli_heap_freed_hits(); }

void cli_test_forget_databases(void) { cli_dbn_forget_all(); }

void cli_test_pg_refuse_copies(int refuse) {
#ifdef CLI_HAVE_POSTGRES
    pg_refuse_copies = refuse != 0;
#else
    (void)refuse;
#endif
}
