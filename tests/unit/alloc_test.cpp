// The allocation layer and its test switch: the n-th allocation from the
// arming fails exactly once, whichever of the three calls it is; records
// come zero-filled; a failed realloc leaves the block as it was.  Small
// blocks given back are kept in a session's store and taken again, and
// a block from the store passes the switch and comes zero-filled like
// any other.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "api/hli_alloc.h"

namespace {

struct AllocTest : ::testing::Test {
    void TearDown() override { hli_mem_fail_at(0); }
};

TEST_F(AllocTest, TheNthAllocationFailsOnce) {
    for (long n = 1; n <= 4; n++) {
        SCOPED_TRACE(n);
        hli_mem_fail_at(n);
        EXPECT_FALSE(hli_mem_failed());
        std::vector<bool> failed;
        for (int i = 0; i < 6; i++) {
            void *p = i % 3 == 0 ? hli_mem_alloc(8) : i % 3 == 1 ? hli_mem_zalloc(8)
                                                              : hli_mem_realloc(nullptr, 8);
            failed.push_back(p == nullptr);
            hli_mem_free(p);
        }
        std::vector<bool> expect(6, false);
        expect[n - 1] = true;
        EXPECT_EQ(failed, expect);
        EXPECT_TRUE(hli_mem_failed());
    }
}

TEST_F(AllocTest, DisarmedNothingFailsAndTheCountGrows) {
    hli_mem_fail_at(2);
    hli_mem_fail_at(0);
    long before = hli_mem_count();
    for (int i = 0; i < 3; i++) {
        void *p = hli_mem_alloc(1);
        EXPECT_NE(p, nullptr);
        hli_mem_free(p);
    }
    EXPECT_EQ(hli_mem_count(), before + 3);
    EXPECT_FALSE(hli_mem_failed());
}

TEST_F(AllocTest, ZeroFilledRecordsAndAFailedRealloc) {
    unsigned char *r = (unsigned char *)hli_mem_zalloc(64);
    ASSERT_NE(r, nullptr);
    for (int i = 0; i < 64; i++) ASSERT_EQ(r[i], 0) << i;
    memcpy(r, "kept", 5);
    hli_mem_fail_at(1);
    EXPECT_EQ(hli_mem_realloc(r, 4096), nullptr);
    EXPECT_STREQ((const char *)r, "kept");  // still the caller's, still valid (ASan)
    hli_mem_free(r);
    hli_mem_free(nullptr);  // does nothing
}

// The live-block counter follows every allocation and release, reallocs
// of a block counting once and a failed allocation not at all.
TEST_F(AllocTest, LiveBlocksCountWhatIsNotYetFreed) {
    long live = hli_mem_live();
    void *a = hli_mem_alloc(4);
    void *b = hli_mem_zalloc(4);
    void *c = hli_mem_realloc(nullptr, 4);
    EXPECT_EQ(hli_mem_live(), live + 3);
    c = hli_mem_realloc(c, 400);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(hli_mem_live(), live + 3);
    hli_mem_fail_at(1);
    EXPECT_EQ(hli_mem_alloc(4), nullptr);
    EXPECT_EQ(hli_mem_live(), live + 3);
    hli_mem_free(nullptr);
    hli_mem_free(a);
    hli_mem_free(b);
    hli_mem_free(c);
    EXPECT_EQ(hli_mem_live(), live);
}

// Counts from every thread add up, blocks freed on another thread than
// the one that took them included, however many threads there are (more
// than the counters have slots of their own).
TEST_F(AllocTest, CountsOfAllThreadsAddUp) {
    const int threads = 80, each = 200;
    long count = hli_mem_count(), live = hli_mem_live();
    std::vector<std::vector<void *>> kept(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++)
        pool.emplace_back([&kept, t] {
            for (int i = 0; i < each; i++) {
                void *p = hli_mem_alloc(16);
                if (i % 2) hli_mem_free(p);
                else kept[t].push_back(p);
            }
        });
    for (auto &th : pool) th.join();
    EXPECT_EQ(hli_mem_count(), count + threads * each);
    EXPECT_EQ(hli_mem_live(), live + threads * each / 2);
    for (auto &blocks : kept)
        for (void *p : blocks) hli_mem_free(p);  // on this thread
    EXPECT_EQ(hli_mem_live(), live);
}

// "The n-th allocation from now" counts the allocations of every thread.
TEST_F(AllocTest, ArmedFailureCountsAllocationsOfEveryThread) {
    std::vector<void *> got;
    hli_mem_fail_at(5);
    std::thread first([&got] {
        for (int i = 0; i < 4; i++) got.push_back(hli_mem_alloc(8));
    });
    first.join();
    void *fifth = reinterpret_cast<void *>(1);
    std::thread second([&fifth] { fifth = hli_mem_alloc(8); });
    second.join();
    for (void *p : got) EXPECT_NE(p, nullptr);
    EXPECT_EQ(fifth, nullptr);
    EXPECT_TRUE(hli_mem_failed());
    void *after = hli_mem_alloc(8);  // disarmed again
    EXPECT_NE(after, nullptr);
    hli_mem_free(after);
    for (void *p : got) hli_mem_free(p);
}

// A store in use, emptied again at the end of each test.
struct StoreTest : AllocTest {
    hli_mem_cache store{};
    void SetUp() override { hli_mem_use_cache(&store); }
    void TearDown() override {
        hli_mem_cache_drain(&store);
        hli_mem_use_cache(nullptr);
        AllocTest::TearDown();
    }
    int kept() const {
        int n = 0;
        for (int c = 0; c < HLI_MEM_CLASSES; c++) n += store.count[c];
        return n;
    }
};

// A small block given back is taken again by the next allocation of its
// size class; while it waits in the store it counts as freed, and taking
// it counts as an allocation that the armed switch fails like any other.
TEST_F(StoreTest, AGivenBackBlockIsTakenAgainAndPassesTheSwitch) {
    long live = hli_mem_live(), count = hli_mem_count();
    void *a = hli_mem_alloc(31);
    ASSERT_NE(a, nullptr);
    hli_mem_free(a);
    EXPECT_EQ(kept(), 1);
    EXPECT_EQ(hli_mem_live(), live);
    hli_mem_fail_at(1);
    EXPECT_EQ(hli_mem_alloc(31), nullptr);
    EXPECT_EQ(kept(), 1);  // a failed allocation takes nothing
    void *b = hli_mem_alloc(40);  // the same class
    EXPECT_EQ(b, a);
    EXPECT_EQ(kept(), 0);
    EXPECT_EQ(hli_mem_live(), live + 1);
    EXPECT_EQ(hli_mem_count(), count + 3);
    hli_mem_free(b);
}

// A block from the store is zero-filled for zalloc although its last user
// wrote all of it; the sizes around each class boundary get the whole
// room they asked for.
TEST_F(StoreTest, ZeroFilledAndWholeAtEveryClassBoundary) {
    for (size_t size : {1, 16, 17, 48, 49, 112, 113, 240, 241, 496, 497, 4096}) {
        SCOPED_TRACE(size);
        unsigned char *dirty = (unsigned char *)hli_mem_alloc(size);
        ASSERT_NE(dirty, nullptr);
        std::memset(dirty, 0xA5, size);
        hli_mem_free(dirty);
        unsigned char *r = (unsigned char *)hli_mem_zalloc(size);
        ASSERT_NE(r, nullptr);
        for (size_t i = 0; i < size; i++) ASSERT_EQ(r[i], 0) << i;
        std::memset(r, 0x5A, size);  // all of it is the caller's (ASan)
        hli_mem_free(r);
    }
}

// Growing a small block past its class keeps its bytes; a failed grow
// leaves it as it was.
TEST_F(StoreTest, ReallocGrowsAKeptSizeBlockWithItsBytes) {
    char *p = (char *)hli_mem_alloc(10);
    ASSERT_NE(p, nullptr);
    std::memcpy(p, "0123456789", 10);
    hli_mem_fail_at(1);
    EXPECT_EQ(hli_mem_realloc(p, 1000), nullptr);
    EXPECT_EQ(std::memcmp(p, "0123456789", 10), 0);
    p = (char *)hli_mem_realloc(p, 12);  // still within its class
    ASSERT_NE(p, nullptr);
    p = (char *)hli_mem_realloc(p, 1000);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::memcmp(p, "0123456789", 10), 0);
    std::memset(p, 1, 1000);
    p = (char *)hli_mem_realloc(p, 5000);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[999], 1);
    hli_mem_free(p);
}

// A large buffer grown by many small steps (as CLIP grows its own) keeps
// its bytes at every step; most steps find room where the block stands,
// and every step passes the switch all the same.
TEST_F(StoreTest, ABlockGrownBySmallStepsKeepsItsBytesAndMostlyStays) {
    size_t size = 1000;
    char *p = (char *)hli_mem_alloc(size);
    ASSERT_NE(p, nullptr);
    std::memset(p, 'a', size);
    int steps = 0, moves = 0;
    while (size < 300000) {
        if (steps == 50) {
            hli_mem_fail_at(1);
            EXPECT_EQ(hli_mem_realloc(p, size + 1024), nullptr) << "the switch, within the room";
        }
        char *q = (char *)hli_mem_realloc(p, size + 1024);
        ASSERT_NE(q, nullptr);
        moves += q != p;
        p = q;
        ASSERT_EQ(p[0], 'a');
        ASSERT_EQ(p[size - 1], (char)('a' + steps % 26));
        std::memset(p + size, 'a' + (steps + 1) % 26, 1024);
        size += 1024;
        steps++;
    }
    EXPECT_LT(moves, steps / 4);
    hli_mem_free(p);
}

// The store keeps a bounded number of blocks of each class and never a
// large one; without a store in use every block goes back to the heap.
TEST_F(StoreTest, TheStoreIsBoundedAndLargeBlocksAreNeverKept) {
    std::vector<void *> many;
    for (int i = 0; i < 3 * HLI_MEM_KEEP; i++) many.push_back(hli_mem_alloc(8));
    for (void *p : many) hli_mem_free(p);
    EXPECT_EQ(kept(), HLI_MEM_KEEP);
    hli_mem_free(hli_mem_alloc(100000));
    EXPECT_EQ(kept(), HLI_MEM_KEEP);
    hli_mem_use_cache(nullptr);
    hli_mem_free(hli_mem_alloc(100));
    EXPECT_EQ(kept(), HLI_MEM_KEEP);
    hli_mem_use_cache(&store);
    hli_mem_cache_drain(&store);
    EXPECT_EQ(kept(), 0);
}

}  // namespace
