/*
 * reals_test.cpp - reals as their shortest exact text (client/reals.cpp,
 * compiled into this test): the layout of both styles from a table, every
 * text read back as the same value, and SQLite's own text wherever its 15
 * digits already are exact (normal values).
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <string.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "cli_reals.h"

namespace {

struct Case {
    double value;
    const char *sqlite;
    const char *postgres;
};

const Case cases[] = {
    {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
    {1 / 3.0, "0.3333333333333333", "0.3333333333333333"},
    {123456789.12345679, "123456789.12345679", "123456789.12345679"},
    {6.0, "6.0", "6"},
    {-6.5, "-6.5", "-6.5"},
    {0.45, "0.45", "0.45"},
    {100.0, "100.0", "100"},
    {123456789012345.0, "123456789012345.0", "123456789012345"},
    {1e15, "1.0e+15", "1e+15"},
    {1234567890123456.7, "1.2345678901234568e+15", "1.2345678901234568e+15"},
    {0.0001, "0.0001", "0.0001"},
    {0.00012345, "0.00012345", "0.00012345"},
    {0.00001, "1.0e-05", "1e-05"},
    {1.5e-5, "1.5e-05", "1.5e-05"},
    {1e100, "1.0e+100", "1e+100"},
    {-2.2250738585072014e-308, "-2.2250738585072014e-308", "-2.2250738585072014e-308"},
    {4.9406564584124654e-324, "5.0e-324", "5e-324"},
    {1.7976931348623157e308, "1.7976931348623157e+308", "1.7976931348623157e+308"},
    {0.0, "0.0", "0"},
    {-0.0, "0.0", "-0"},
    {std::numeric_limits<double>::infinity(), "Inf", "Infinity"},
    {-std::numeric_limits<double>::infinity(), "-Inf", "-Infinity"},
    {std::numeric_limits<double>::quiet_NaN(), "NaN", "NaN"},
};

TEST(Reals, EachStyleLaysOutTheShortestExactDigits) {
    for (const Case &c : cases) {
        char buf[CLI_REAL_TEXT_MAX];
        size_t n = cli_real_text(c.value, CLI_REAL_SQLITE, buf);
        EXPECT_STREQ(buf, c.sqlite) << c.postgres;
        EXPECT_EQ(n, strlen(c.sqlite));
        n = cli_real_text(c.value, CLI_REAL_POSTGRES, buf);
        EXPECT_STREQ(buf, c.postgres);
        EXPECT_EQ(n, strlen(c.postgres));
    }
}

TEST(Reals, FloatsTakeTheShortestTextOfTheFloat) {
    char buf[CLI_REAL_TEXT_MAX];
    cli_real_text_float(0.1f, CLI_REAL_POSTGRES, buf);
    EXPECT_STREQ(buf, "0.1");
    cli_real_text_float(3.4028235e38f, CLI_REAL_POSTGRES, buf);
    EXPECT_STREQ(buf, "3.4028235e+38");
    cli_real_text_float(16777217.0f, CLI_REAL_SQLITE, buf);
    EXPECT_STREQ(buf, "16777216.0");
}

/* Random bit patterns over the whole range: every text reads back as the
 * same double, and where SQLite's 15-digit text is exact too, the SQLite
 * style is that very text. */
TEST(Reals, EveryTextReadsBackAndAgreesWithSQLiteWhereItsTextIsExact) {
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    sqlite3_stmt *st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT CAST(?1 AS TEXT)", -1, &st, nullptr), SQLITE_OK);
    std::mt19937_64 random(20270102);
    int agreed = 0;
    for (int i = 0; i < 200000; i++) {
        uint64_t bits = random();
        /* Half of them short decimals, which SQLite writes exactly. */
        double v;
        if (i % 2) {
            v = (double)(int64_t)(bits % 2000000001) / std::pow(10.0, (double)((bits >> 40) % 12));
        } else {
            memcpy(&v, &bits, sizeof v);
            if (!std::isfinite(v)) continue;
        }
        char buf[CLI_REAL_TEXT_MAX];
        for (cli_real_style style : {CLI_REAL_SQLITE, CLI_REAL_POSTGRES}) {
            size_t n = cli_real_text(v, style, buf);
            ASSERT_EQ(n, strlen(buf));
            ASSERT_EQ(strtod(buf, nullptr), v) << buf;
        }
        cli_real_text(v, CLI_REAL_SQLITE, buf);
        sqlite3_bind_double(st, 1, v);
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        const char *theirs = (const char *)sqlite3_column_text(st, 0);
        /* (Below the normal range a double holds fewer than 15 digits,
         * and SQLite's text may be exact but longer.) */
        if (std::isnormal(v) && strtod(theirs, nullptr) == v) {
            EXPECT_STREQ(buf, theirs);
            agreed++;
        }
        sqlite3_reset(st);
    }
    EXPECT_GT(agreed, 90000);
    sqlite3_finalize(st);
    sqlite3_close(db);
}

} // namespace
