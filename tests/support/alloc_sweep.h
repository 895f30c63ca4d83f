/* The allocation-failure sweep: a run is tried with its first allocation
 * failing, then its second, and so on, until a run gets every allocation
 * it asks for.  Each test gives the run and the checks; the sweep holds the
 * loop, the arming and disarming of the switch and the trace of which
 * allocation failed.  Header only, so a test of either library uses it with
 * that library's switch: `client_heap` here (the client library's exported
 * test switch), `interface_heap` in connected_db.h, or one made by
 * heap_switch() (the client's own cli_mem_* in its unit tests).  A run too
 * long to bound by hand is swept by counted_sweep() instead, which counts
 * the allocations of a clean run first. */
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "client/tarvclnt_testing.h"

namespace tarv_test {

/* One heap's failure switch: fail_at(n) arms the n-th allocation from then
 * on to fail (0 disarms), failed() is non-zero once it has, and count(),
 * where the heap has one, is how many allocations it was asked for so far
 * (counted_sweep() needs it). */
template <class FailAt, class Failed, class Count = long (*)()>
struct alloc_switch {
    const char *name;  // in the trace: "<name> allocation 3 fails"
    FailAt fail_at;
    Failed failed;
    Count count;
};

template <class FailAt, class Failed>
constexpr alloc_switch<FailAt, Failed> heap_switch(const char *name, FailAt fail_at, Failed failed) {
    return {name, fail_at, failed, nullptr};
}

template <class FailAt, class Failed, class Count>
constexpr alloc_switch<FailAt, Failed, Count> heap_switch(const char *name, FailAt fail_at,
                                                          Failed failed, Count count) {
    return {name, fail_at, failed, count};
}

/* The client library's allocations, through its exported test switch. */
inline const auto client_heap = heap_switch("client library", cli_test_fail_alloc_at,
                                            cli_test_alloc_failed, cli_test_alloc_count);

/* Runs `setup()`, then `run()` with allocation n failing, for n = 1, 2, ...
 * up to `limit`.  A run whose armed allocation failed is handed to
 * `on_failure(result, n)`; the first run that met no failure is handed to
 * `on_success(result, n)` and ends the sweep.  The switch is disarmed
 * before either check runs, so the checks allocate freely.  A fatal
 * failure (ASSERT_) inside a callable ends the sweep; a caller whose
 * checks use ASSERT_ wraps the call in ASSERT_NO_FATAL_FAILURE to end the
 * test there too.  A sweep that reaches `limit` without a clean run fails.
 * Returns the number of runs that met the failure. */
template <class Switch, class Setup, class Run, class OnFailure, class OnSuccess>
long alloc_sweep(const Switch &heap, long limit, Setup setup, Run run, OnFailure on_failure,
                 OnSuccess on_success) {
    long failures = 0;
    for (long n = 1; n <= limit; n++) {
        SCOPED_TRACE(std::string(heap.name) + " allocation " + std::to_string(n) + " fails");
        setup();
        if (::testing::Test::HasFatalFailure()) return failures;
        heap.fail_at(n);
        auto result = run();
        bool failed = heap.failed() != 0;
        heap.fail_at(0);
        if (::testing::Test::HasFatalFailure()) return failures;
        if (!failed) {
            on_success(result, n);
            return failures;
        }
        failures++;
        on_failure(result, n);
        if (::testing::Test::HasFatalFailure()) return failures;
    }
    ADD_FAILURE() << "no run of " << limit << " got all its " << heap.name << " allocations";
    return failures;
}

/* The same without a set-up before each run. */
template <class Switch, class Run, class OnFailure, class OnSuccess>
long alloc_sweep(const Switch &heap, long limit, Run run, OnFailure on_failure,
                 OnSuccess on_success) {
    return alloc_sweep(heap, limit, [] {}, run, on_failure, on_success);
}

/* The counted sweep, for a run too long to bound by hand (a whole session
 * of commands): `run(0)` runs with nothing failing and answers how many
 * allocations of the heap it made, more than `least`; then `run(n)` for
 * n = 1 .. that many, each run arming allocation n itself (it may disarm
 * and retry inside) and checking what it must.  The sweep stops at the
 * first run that records a failure: the first failing allocation tells
 * enough.  Returns the clean run's count. */
template <class Switch, class Run>
long counted_sweep(const Switch &heap, long least, Run run) {
    long total = run(0);
    if (::testing::Test::HasFailure()) {
        ADD_FAILURE() << "the run fails without any failed " << heap.name << " allocation";
        return total;
    }
    EXPECT_GT(total, least) << heap.name << " allocations of the clean run";
    for (long n = 1; n <= total && !::testing::Test::HasFailure(); n++) run(n);
    return total;
}

}  // namespace tarv_test
