// assert() is live in every build that runs the tests: a broken invariant
// stops the program at the library's own check instead of going on over
// corrupted records.  (Only a tree without tests, the Release benchmark
// build, compiles the asserts out.)
#include <gtest/gtest.h>

#include "base/list.h"

namespace {

TEST(AssertsLiveDeathTest, AListHeadWithOnlyOneEndStopsAtTheCheck) {
    hli_link stray = {nullptr, nullptr}, record = {nullptr, nullptr};
    hli_list broken = {&stray, nullptr};  // a first record but no last
    EXPECT_DEATH(hli_list_append(&broken, &record), "list\\.cpp.*Assertion");
    EXPECT_DEATH(hli_list_push_front(&broken, &record), "list\\.cpp.*Assertion");
}

}  // namespace
