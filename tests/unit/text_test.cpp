// Growing texts (base/text.h): appends across the doublings, bytes kept as
// given (NULs too), the failure that sticks and releases, take, and the
// wiping growth leaving nothing of the text in the blocks it frees.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "base/heap.h"
#include "base/text.h"

namespace {

hli_heap heap; // a heap of the test's own, zero at load like the libraries'

struct TextTest : ::testing::Test {
    void TearDown() override {
        hli_heap_fail_at(&heap, 0);
        EXPECT_EQ(hli_heap_live(&heap), 0);
    }
};

TEST_F(TextTest, AppendsAcrossGrowthsKeepTheBytesAndTheNul) {
    for (int wipe = 0; wipe <= 1; wipe++) {
        hli_text t;
        hli_text_init(&t, &heap, 4, wipe);
        std::string want;
        for (int i = 0; i < 100; i++) {
            std::string piece = std::to_string(i) + (i % 7 == 0 ? std::string(1, '\0') : ",");
            ASSERT_EQ(hli_text_append(&t, piece.data(), piece.size()), 1);
            want += piece;
            ASSERT_EQ(t.length, want.size());
            ASSERT_LT(t.length, t.capacity);
            ASSERT_EQ(t.data[t.length], '\0');
        }
        ASSERT_EQ(hli_text_append_str(&t, "end"), 1);
        want += "end";
        char *got = hli_text_take(&t);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(std::string(got, want.size()), want);
        EXPECT_EQ(t.data, nullptr);
        EXPECT_EQ(t.length, 0u);
        hli_heap_free(&heap, got);
    }
}

TEST_F(TextTest, NothingAppendedTakesNullAndAnEmptyAppendGivesAnEmptyText) {
    hli_text t;
    hli_text_init(&t, &heap, 8, 0);
    EXPECT_EQ(hli_text_take(&t), nullptr);
    ASSERT_EQ(hli_text_append(&t, "", 0), 1);
    char *got = hli_text_take(&t);
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got, "");
    hli_heap_free(&heap, got);
}

// Each growth in turn fails: the text is released at once, later appends
// do nothing, take gives NULL, and nothing stays allocated.
TEST_F(TextTest, AFailedGrowthSticksAndReleasesTheText) {
    for (int wipe = 0; wipe <= 1; wipe++) {
        for (long n = 1; n <= 4; n++) {
            SCOPED_TRACE(testing::Message() << "wipe " << wipe << ", growth " << n);
            hli_text t;
            hli_text_init(&t, &heap, 2, wipe);
            hli_heap_fail_at(&heap, n);
            int ok = 1;
            for (int i = 0; i < 8 && ok; i++) ok = hli_text_append(&t, "ab", 2);
            EXPECT_EQ(ok, 0);
            EXPECT_EQ(hli_heap_failed(&heap), 1);
            EXPECT_EQ(t.failed, 1);
            EXPECT_EQ(t.data, nullptr);
            EXPECT_EQ(hli_text_append(&t, "cd", 2), 0);
            EXPECT_EQ(t.length, 0u);
            EXPECT_EQ(hli_text_take(&t), nullptr);
            EXPECT_EQ(hli_heap_live(&heap), 0);
            hli_heap_fail_at(&heap, 0);
        }
    }
}

// A wiping text leaves its bytes in no block it frees, whether it grew,
// was released, or failed; a plain one (realloc) is not asked to.
TEST_F(TextTest, AWipingTextLeavesNoCopyInFreedBlocks) {
    const char *secret = "pw=Sesame-1234";
    for (long fail = 0; fail <= 3; fail++) {
        SCOPED_TRACE(testing::Message() << "failing growth " << fail);
        hli_heap_watch_freed(secret);
        hli_text t;
        hli_text_init(&t, &heap, 4, 1);
        if (fail) hli_heap_fail_at(&heap, fail);
        hli_text_append_str(&t, secret);
        for (int i = 0; i < 6; i++) hli_text_append(&t, "0123456789", 10);
        hli_text_release(&t);
        EXPECT_EQ(hli_heap_freed_hits(), 0);
        hli_heap_fail_at(&heap, 0);
        hli_heap_watch_freed(nullptr);
    }
}

} // namespace
