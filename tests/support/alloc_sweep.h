/* The allocation-failure sweep: a run is tried with its first allocation
 * failing, then its second, and so on, until a run gets every allocation
 * it asks for.  Each test gives the run and the checks; the sweep holds the
 * loop, the arming and disarming of the switch and the trace of which
 * allocation failed.  Header only, so a test of either library uses it with
 * that library's switch: `client_heap` here (the client library's exported
 * test switch), `interface_heap` in connected_db.h, or one made by
 * heap_switch() (the client's own cli_mem_* in its unit tests). */
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "client/tarvclnt_testing.h"

namespace tarv_test {

/* One heap's failure switch: fail_at(n) arms the n-th allocation from then
 * on to fail (0 disarms), failed() is non-zero once it has. */
template <class FailAt, class Failed>
struct alloc_switch {
    const char *name;  // in the trace: "<name> allocation 3 fails"
    FailAt fail_at;
    Failed failed;
};

template <class FailAt, class Failed>
constexpr alloc_switch<FailAt, Failed> heap_switch(const char *name, FailAt fail_at, Failed failed) {
    return {name, fail_at, failed};
}

/* The client library's allocations, through its exported test switch. */
inline const auto client_heap =
    heap_switch("client library", cli_test_fail_alloc_at, cli_test_alloc_failed);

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

}  // namespace tarv_test
