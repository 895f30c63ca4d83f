// Descriptor areas: layout of a new descriptor, its indicator array, the
// release of value buffers, the two-pass describe and the column buffers
// (against the client library on an in-memory SQLite database), and every
// allocation that can fail.
#include <gtest/gtest.h>

#include <cstring>

#include <string>
#include <vector>

#include "api/hli_alloc.h"
#include "api/hli_client.h"
#include "connected_db.h"
#include "connect/hli_connection.h"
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
    long live = hli_mem_live();
    // The block and its indicator array.
    long failures = tarv_test::alloc_sweep(
        tarv_test::interface_heap, 9, [] { return hli_sqlda_alloc(4); },
        [&](SQLDA *d, long) {
            EXPECT_EQ(nullptr, d);
            EXPECT_EQ(live, hli_mem_live());
        },
        [](SQLDA *d, long) {
            ASSERT_NE(nullptr, d);
            hli_sqlda_free(d);
        });
    EXPECT_EQ(2, failures);
    hli_mem_fail_at(1);
    EXPECT_EQ(nullptr, hli_sqlda_alloc(0));
    hli_mem_fail_at(0);
}

// The readers that FETCH, field access and EXECUTE share never read an
// absent buffer or past sqllen, and hold a stored name length to the field.
TEST(Descriptors, EntryReadersStayInsideTheEntry) {
    SQLDA *d = hli_sqlda_alloc(1);
    ASSERT_NE(nullptr, d);
    SQLVAR v = d->sqlvar[0];
    *v.sqlind = -1;
    EXPECT_EQ(-1, hli_sqlda_indicator(&v));
    v.sqlind = nullptr;
    EXPECT_EQ(0, hli_sqlda_indicator(&v));

    int32_t length = 99;
    v.sqllen = 8;  // described, but no buffer
    EXPECT_STREQ("", hli_sqlda_text(&v, &length));
    EXPECT_EQ(0, length);
    char full[4] = {'a', 'b', 'c', 'd'};  // no NUL within sqllen
    v.sqldata = full;
    v.sqllen = 3;
    EXPECT_EQ(full, hli_sqlda_text(&v, &length));
    EXPECT_EQ(3, length);
    char shorter[5] = "ab";
    v.sqldata = shorter;
    v.sqllen = 4;
    hli_sqlda_text(&v, &length);
    EXPECT_EQ(2, length);

    const struct {
        int16_t stored;
        int32_t held;
    } names[] = {{5, 5}, {0, 0}, {30, 30}, {31, 30}, {200, 30}, {-3, 0}};
    for (const auto &n : names) {
        v.sqlname.length = n.stored;
        EXPECT_EQ(n.held, hli_sqlda_name_length(&v)) << n.stored;
    }
    hli_sqlda_free(d);
}

// A session record of its own with the client library started and one
// connection to a private in-memory database.
struct described : ::testing::Test {
    hli_session session;
    void SetUp() override {
        memset(&session, 0, sizeof session);
        hli_client_ensure_started(&session);
        ASSERT_NE(nullptr, cli_connect(&session.sqlca, "ENG=sqlite;DBF=:memory:"));
        run("create table z(i integer, r real, s text, n numeric, u)");
        run("create table zs(i integer, r real) strict");
    }
    void TearDown() override { cli_cleanup(&session.sqlca); }
    void run(const char *sql) {
        ASSERT_EQ(0, hli_client_run_text(&session, sql)) << sql;
    }
    uint16_t compile(const char *sql) {
        uint16_t number = 0;
        EXPECT_EQ(0, hli_client_compile(&session, &number, sql)) << sql;
        return number;
    }
    static std::string name_of(const SQLVAR &v) {
        return std::string(v.sqlname.data, (size_t)v.sqlname.length);
    }
};

TEST_F(described, TheTwoPassDescribeSizesTheDescriptorExactly) {
    uint16_t query = compile("select i, s, r from z");
    int32_t result = 1;
    SQLDA *d = hli_sqlda_describe(&session, &query, CLI_DESCRIBE_RESULT, &result);
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(HLI_OK, result);
    EXPECT_EQ(3, d->sqln);
    EXPECT_EQ(3, d->sqld);
    EXPECT_EQ((int32_t)SQLDA_SIZE(3), d->sqldabc);
    EXPECT_EQ("i", name_of(d->sqlvar[0]));
    EXPECT_EQ("s", name_of(d->sqlvar[1]));
    EXPECT_EQ("r", name_of(d->sqlvar[2]));
    hli_sqlda_free(d);

    uint16_t insert = compile("insert into z(i, s, r) values (?, :b, @c)");
    d = hli_sqlda_describe(&session, &insert, CLI_DESCRIBE_INPUT, &result);
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(3, d->sqln);
    EXPECT_EQ("", name_of(d->sqlvar[0]));
    EXPECT_EQ("b", name_of(d->sqlvar[1]));
    EXPECT_EQ("c", name_of(d->sqlvar[2]));
    hli_sqlda_free(d);
}

// Both describes are made even for no entries: two empty descriptors.
TEST_F(described, AStatementWithoutParametersGivesAnEmptyDescriptor) {
    uint16_t plain = compile("insert into z(i) values (1)");
    int32_t result = 1;
    long before = hli_mem_count();
    SQLDA *d = hli_sqlda_describe(&session, &plain, CLI_DESCRIBE_INPUT, &result);
    EXPECT_EQ(2, hli_mem_count() - before);
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(HLI_OK, result);
    EXPECT_EQ(0, d->sqln);
    EXPECT_EQ(0, d->sqld);
    hli_sqlda_free(d);
}

TEST_F(described, AFailedDescribeReportsTheLibrarysCode) {
    uint16_t unknown = 4242;
    int32_t result = 0;
    EXPECT_EQ(nullptr, hli_sqlda_describe(&session, &unknown, CLI_DESCRIBE_RESULT, &result));
    EXPECT_GT(0, result);
    EXPECT_EQ(session.sqlca.sqlcode, result);
}

TEST_F(described, EveryFailedAllocationOfTheDescribeReportsNoMemory) {
    uint16_t query = compile("select i, s from z");
    SQLDA *d = nullptr;
    int32_t result = 0;
    long failures = tarv_test::alloc_sweep(
        tarv_test::interface_heap, 4, [&] { result = 0; },
        [&] { return hli_sqlda_describe(&session, &query, CLI_DESCRIBE_RESULT, &result); },
        [&](SQLDA *got, long) {
            EXPECT_EQ(nullptr, got);
            EXPECT_EQ(HLI_NO_MEMORY, result);
        },
        [&](SQLDA *got, long) { d = got; });
    // alloc(0), alloc(2) and its indicator array.
    EXPECT_EQ(3, failures);
    ASSERT_NE(nullptr, d);
    hli_sqlda_free(d);
}

TEST_F(described, ColumnBuffersFollowTheTextSizes) {
    uint16_t query = compile("select z.i, z.r, s, n, u, zs.i, zs.r from z, zs");
    int32_t result = 0;
    SQLDA *d = hli_sqlda_describe(&session, &query, CLI_DESCRIBE_RESULT, &result);
    ASSERT_NE(nullptr, d);
    std::vector<int32_t> sizes;
    for (int i = 0; i < d->sqln; i++) sizes.push_back(cli_column_text_size(d, i));
    ASSERT_EQ(d, hli_sqlda_alloc_buffers(d));
    for (int i = 0; i < d->sqln; i++) {
        SCOPED_TRACE(i);
        SQLVAR &v = d->sqlvar[i];
        ASSERT_LT(0, sizes[i]);
        EXPECT_EQ(SQL_TYPE_STRING, v.sqltype);
        EXPECT_EQ(sizes[i], v.sqllen);
        ASSERT_NE(nullptr, v.sqldata);
        for (int32_t k = 0; k <= sizes[i]; k++) ASSERT_EQ(0, v.sqldata[k]);  // size + 1 zeroed
    }
    EXPECT_EQ(32767, d->sqlvar[0].sqllen);  // an ordinary table's INTEGER bounds nothing
    EXPECT_EQ(20, d->sqlvar[5].sqllen);     // a STRICT table's INTEGER
    EXPECT_EQ(25, d->sqlvar[6].sqllen);     // and REAL
    hli_sqlda_free_buffers(d);
    hli_sqlda_free(d);
}

// When the third of five buffers cannot be had, the first two go again.
TEST_F(described, AFailedColumnBufferReleasesTheOthers) {
    uint16_t query = compile("select i, r, s, n, u from z");
    int32_t result = 0;
    SQLDA *d = hli_sqlda_describe(&session, &query, CLI_DESCRIBE_RESULT, &result);
    ASSERT_NE(nullptr, d);
    ASSERT_EQ(5, d->sqln);
    hli_mem_fail_at(3);
    EXPECT_EQ(nullptr, hli_sqlda_alloc_buffers(d));
    EXPECT_TRUE(hli_mem_failed());
    for (int i = 0; i < 5; i++) EXPECT_EQ(nullptr, d->sqlvar[i].sqldata);
    hli_sqlda_free(d);
}

// An entry whose text size is 0 keeps its described type and gets no buffer.
TEST_F(described, AnEntryOfTextSizeZeroIsLeftAsDescribed) {
    SQLDA *d = hli_sqlda_alloc(2);
    d->sqlvar[0].sqltype = 9999;  // a type the library gives no text size
    d->sqlvar[0].sqllen = 8;
    d->sqlvar[1].sqltype = SQL_TYPE_STRING;
    d->sqlvar[1].sqllen = 10;
    ASSERT_EQ(0, cli_column_text_size(d, 0));
    ASSERT_EQ(10, cli_column_text_size(d, 1));
    ASSERT_EQ(d, hli_sqlda_alloc_buffers(d));
    EXPECT_EQ(9999, d->sqlvar[0].sqltype);
    EXPECT_EQ(8, d->sqlvar[0].sqllen);
    EXPECT_EQ(nullptr, d->sqlvar[0].sqldata);
    EXPECT_EQ(SQL_TYPE_STRING, d->sqlvar[1].sqltype);
    EXPECT_EQ(10, d->sqlvar[1].sqllen);  // a text size of 10: 11 zeroed bytes
    ASSERT_NE(nullptr, d->sqlvar[1].sqldata);
    for (int k = 0; k <= 10; k++) EXPECT_EQ(0, d->sqlvar[1].sqldata[k]);
    hli_sqlda_free_buffers(d);
    hli_sqlda_free(d);
}

}  // namespace
