// Descriptor areas: layout of a new descriptor, its indicator array, the
// release of value buffers, and every allocation that can fail.
#include <gtest/gtest.h>

#include <cstring>

#include "api/hli_alloc.h"
#include "cursor/hli_sqlda.h"

namespace {

TEST(Descriptors, AnEmptyDescriptorHasOnlyItsHeader) {
    long before = hli_mem_count();
    SQLDA *d = hli_sqlda_alloc(0);
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(1, hli_mem_count() - before);  // no indicator array
    EXPECT_EQ(0, d->sqln);
    EXPECT_EQ(0, d->sqld);
    EXPECT_EQ((int32_t)SQLDA_SIZE(0), d->sqldabc);
    EXPECT_EQ(16, d->sqldabc);
    for (char c : d->sqldaid) EXPECT_EQ(0, c);
    hli_sqlda_free_buffers(d);
    hli_sqlda_free(d);
}

TEST(Descriptors, EntriesPointAtAdjacentZeroIndicators) {
    long before = hli_mem_count();
    SQLDA *d = hli_sqlda_alloc(3);
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(2, hli_mem_count() - before);
    EXPECT_EQ(3, d->sqln);
    EXPECT_EQ(0, d->sqld);
    EXPECT_EQ((int32_t)SQLDA_SIZE(3), d->sqldabc);
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(d->sqlvar[0].sqlind + i, d->sqlvar[i].sqlind);
        EXPECT_EQ(0, *d->sqlvar[i].sqlind);
        EXPECT_EQ(0, d->sqlvar[i].sqltype);
        EXPECT_EQ(0, d->sqlvar[i].sqllen);
        EXPECT_EQ(nullptr, d->sqlvar[i].sqldata);
        EXPECT_EQ(0, d->sqlvar[i].sqlname.length);
    }
    hli_sqlda_free(d);
}

TEST(Descriptors, ValueBuffersAreReleasedByTheirOwnCallOnly) {
    SQLDA *d = hli_sqlda_alloc(3);
    d->sqlvar[0].sqldata = (char *)hli_mem_alloc(5);
    d->sqlvar[2].sqldata = (char *)hli_mem_alloc(7);
    hli_sqlda_free_buffers(d);
    for (int i = 0; i < 3; i++) EXPECT_EQ(nullptr, d->sqlvar[i].sqldata);
    hli_sqlda_free_buffers(d);  // twice is harmless
    // sqld plays no part: every allocated entry is looked at.
    d->sqld = 1;
    d->sqlvar[2].sqldata = (char *)hli_mem_alloc(7);
    hli_sqlda_free_buffers(d);
    EXPECT_EQ(nullptr, d->sqlvar[2].sqldata);
    hli_sqlda_free(d);
    hli_sqlda_free(nullptr);
    hli_sqlda_free_buffers(nullptr);
    EXPECT_EQ(nullptr, hli_sqlda_alloc_buffers(nullptr));
}

TEST(Descriptors, EveryFailedAllocationLeavesNothingBehind) {
    for (long n = 1; n <= 2; n++) {
        SCOPED_TRACE(n);
        hli_mem_fail_at(n);
        EXPECT_EQ(nullptr, hli_sqlda_alloc(4));
        EXPECT_TRUE(hli_mem_failed());
    }
    hli_mem_fail_at(1);
    EXPECT_EQ(nullptr, hli_sqlda_alloc(0));
    hli_mem_fail_at(0);
    SQLDA *d = hli_sqlda_alloc(4);
    ASSERT_NE(nullptr, d);
    hli_sqlda_free(d);
}

}  // namespace
