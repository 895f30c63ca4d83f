// The embedding hooks that read an open cursor's rows (api/hli_embed.h)
// on a real SQLite file: the type each column was described with, kept
// through OPEN making every entry text; the move to the next row with the
// row read in place (values, NULL, a value FETCH cut, the end); and what
// each answers for a cursor that is not there, never opened, or on no
// connection, with the result kept for tarvlasterror as an export keeps
// it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/hli_embed.h"
#include "retrieval_fixture.h"

namespace {

using tarv_test::exec;

struct embed_rows : tarv_test::retrieval_db {
    void SetUp() override {
        retrieval_db::SetUp();
        load("create table t(i integer, r real, s text, n numeric, b blob);"
             "insert into t values (1, 2.5, 'one', 10, x'41');"
             "insert into t values (NULL, NULL, NULL, NULL, NULL);");
    }
    // The row's values as the hook leaves them: text, or "NULL".
    static std::vector<std::string> values(const SQLDA *d) {
        std::vector<std::string> out;
        for (int i = 0; i < d->sqld; i++) {
            const SQLVAR &v = d->sqlvar[i];
            out.push_back(*v.sqlind < 0 ? "NULL" : std::string(v.sqldata));
        }
        return out;
    }
};

using strings = std::vector<std::string>;

TEST_F(embed_rows, ColumnTypesAreTheDescribedOnesThoughEveryEntryIsText) {
    ASSERT_EQ(HLI_OK, open("k1", "select i, r, s, n, b, i + 1 from t"));
    int16_t types[8] = {0};
    ASSERT_EQ(6, hli_embed_column_types("k1", types, 8));
    EXPECT_EQ((std::vector<int16_t>{CLI_SQLTYPE_INTEGER, CLI_SQLTYPE_REAL, CLI_SQLTYPE_TEXT,
                                    CLI_SQLTYPE_NUMERIC, CLI_SQLTYPE_BLOB,
                                    CLI_SQLTYPE_UNDECLARED}),
              std::vector<int16_t>(types, types + 6));
    // Room for fewer: the count all the same, nothing past the room.
    int16_t two[3] = {-7, -7, -7};
    EXPECT_EQ(6, hli_embed_column_types("k1", two, 2));
    EXPECT_EQ(-7, two[2]);
    // A query opened again with other columns: their types.
    exec("CLOSE k1");
    ASSERT_EQ(HLI_OK, open("k2", "select s, i from t"));
    ASSERT_EQ(2, hli_embed_column_types("k2", types, 8));
    EXPECT_EQ(CLI_SQLTYPE_TEXT, types[0]);
    EXPECT_EQ(CLI_SQLTYPE_INTEGER, types[1]);
}

TEST_F(embed_rows, FetchNextMovesAsFetchDoesAndLeavesTheRowInPlace) {
    ASSERT_EQ(HLI_OK, open("k1", "select i, r, s from t order by i is null"));
    const SQLDA *row = nullptr;
    ASSERT_EQ(HLI_OK, hli_embed_fetch_next("k1", &row));
    ASSERT_NE(nullptr, row);
    EXPECT_EQ((strings{"1", "2.5", "one"}), values(row));
    const SQLDA *same = nullptr;
    EXPECT_EQ(3, hli_embed_cursor_row("k1", &same));
    EXPECT_EQ(row, same);
    ASSERT_EQ(HLI_OK, hli_embed_fetch_next("k1", &row));
    EXPECT_EQ((strings{"NULL", "NULL", "NULL"}), values(row));
    EXPECT_EQ(HLI_NOTFOUND, hli_embed_fetch_next("k1", &row));
    // The FETCH command and the hook move one cursor.
    exec("CLOSE k1");
    ASSERT_EQ(HLI_OK, exec("OPEN k1"));
    ASSERT_EQ(HLI_OK, exec("FETCH k1"));
    ASSERT_EQ(HLI_OK, hli_embed_fetch_next("k1", &row));
    EXPECT_EQ((strings{"NULL", "NULL", "NULL"}), values(row));
}

TEST_F(embed_rows, AValueFetchCutIsSaidByTheResultAndItsIndicator) {
    ASSERT_EQ(HLI_OK, open("k1", "select printf('%.*c', 40000, 'x'), 1"));
    const SQLDA *row = nullptr;
    int32_t r = hli_embed_fetch_next("k1", &row);
    EXPECT_TRUE(r == HLI_TRUNCATED || r == CLI_WARN_TRUNCATED) << r;
    ASSERT_NE(nullptr, row);
    EXPECT_GT(*row->sqlvar[0].sqlind, 0);
    EXPECT_EQ(0, *row->sqlvar[1].sqlind);
}

TEST_F(embed_rows, WhatTheHooksAnswerWithoutAnOpenCursor) {
    ASSERT_EQ(HLI_OK, exec("PREPARE s FROM select i from t"));
    ASSERT_EQ(HLI_OK, exec("DECLARE never CURSOR FOR s"));
    const SQLDA *row = nullptr;
    int16_t types[1];
    for (const char *name : {"nosuch", "never"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(HLI_NO_CURSOR, hli_embed_cursor_row(name, &row));
        EXPECT_EQ(HLI_NO_CURSOR, hli_embed_column_types(name, types, 1));
    }
    EXPECT_EQ(HLI_NO_CURSOR, hli_embed_fetch_next("nosuch", &row));
    EXPECT_EQ(nullptr, row);
    char text[200];
    EXPECT_EQ(HLI_NO_CURSOR, tarvlasterror(text, sizeof text));  // kept as an export keeps it
    EXPECT_LT(hli_embed_fetch_next("never", &row), 0);            // the library's: not open
    EXPECT_EQ(HLI_BAD_ARGUMENT, hli_embed_fetch_next(nullptr, &row));
    ASSERT_EQ(HLI_OK, exec("STOP USING DATABASE ALL"));
    EXPECT_EQ(HLI_NOT_CONNECTED, hli_embed_cursor_row("never", &row));
    EXPECT_EQ(HLI_NOT_CONNECTED, hli_embed_column_types("never", types, 1));
    EXPECT_EQ(HLI_NOT_CONNECTED, hli_embed_fetch_next("never", &row));
}

}  // namespace
