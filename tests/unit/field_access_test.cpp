// Field and column-name access through tarvgetfield and tarvgetcolumnname
// on a real SQLite result: the strict fit test around the buffer length,
// a length of 0, NULL and empty values, bad arguments, cursors that
// cannot be read, column numbers, and guard bytes around every buffer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "retrieval_fixture.h"
#include "retrieve/hli_field.h"

namespace {

using tarv_test::cursor_record;
using tarv_test::exec;
using tarv_test::guarded_buffer;

typedef int32_t(TARV_CALL *reader_fn)(const char *, int32_t, int16_t *, char *, int32_t);

struct fields : tarv_test::retrieval_db {
    void SetUp() override {
        retrieval_db::SetUp();
        // Column names of 1, 3 and 30 characters; values of 1, 3, 6 and 30.
        load("create table f(a text, abc text, "
             "c23456789012345678901234567890 text);"
             "insert into f values ('x', 'abc', '" + std::string(30, 'v') + "');"
             "insert into f values ('abcdef', '', NULL);");
        ASSERT_EQ(HLI_OK, open("k1", "select a, abc, c23456789012345678901234567890 from f"));
    }
};

// A text of L characters read with buffer length B: whole and HLI_OK
// only when L < B - 1; else B - 1 characters, out = L, HLI_TRUNCATED.
// Nothing is written past the NUL, nor outside the buffer.
TEST_F(fields, FitTestAroundTheTextLength) {
    ASSERT_EQ(HLI_OK, exec("FETCH k1"));
    struct source {
        const char *what;
        reader_fn read;
        int32_t column;
        std::string text;
    } sources[] = {
        {"value of 1", tarvgetfield, 0, "x"},
        {"value of 3", tarvgetfield, 1, "abc"},
        {"value of 30", tarvgetfield, 2, std::string(30, 'v')},
        {"name of 1", tarvgetcolumnname, 0, "a"},
        {"name of 3", tarvgetcolumnname, 1, "abc"},
        {"name of 30", tarvgetcolumnname, 2, "c23456789012345678901234567890"},
    };
    for (const source &s : sources) {
        const int32_t L = (int32_t)s.text.size();
        struct fit {
            int32_t length;  // buffer length
            int32_t result;
            int16_t out;
            std::string text;
        } fits[] = {
            {L + 2, HLI_OK, 0, s.text},
            {L + 1, HLI_TRUNCATED, (int16_t)L, s.text},
            {L, HLI_TRUNCATED, (int16_t)L, s.text.substr(0, L - 1)},
            {L + 20, HLI_OK, 0, s.text},
        };
        for (const fit &f : fits) {
            SCOPED_TRACE(std::string(s.what) + " into " + std::to_string(f.length));
            guarded_buffer buf(f.length);
            int16_t out = 1234;
            EXPECT_EQ(f.result, s.read("k1", s.column, &out, buf.data(), buf.size()));
            EXPECT_EQ(f.out, out);
            EXPECT_EQ(f.text, buf.text());
            for (int32_t i = (int32_t)f.text.size() + 1; i < f.length; i++)
                EXPECT_EQ(guarded_buffer::fill, buf.at(i)) << "byte " << i;
            EXPECT_TRUE(buf.intact());
        }
        SCOPED_TRACE(std::string(s.what) + " into 0");
        guarded_buffer none(0);
        int16_t out = 1234;
        EXPECT_EQ(HLI_TRUNCATED, s.read("k1", s.column, &out, none.data(), 0));
        EXPECT_EQ(L, out);
        EXPECT_TRUE(none.untouched());
    }
}

TEST_F(fields, NullAndEmptyValues) {
    ASSERT_EQ(HLI_OK, exec("FETCH ABSOLUTE 2 k1"));
    struct c {
        int32_t column;  // 1: empty text, 2: NULL
        int32_t length;
        int32_t result;
        int16_t out;
    } cases[] = {
        {1, 2, HLI_OK, 0},
        {1, 1, HLI_TRUNCATED, 0},
        {2, 1, HLI_OK, -1},
        {2, 50, HLI_OK, -1},
    };
    for (const c &k : cases) {
        SCOPED_TRACE(std::to_string(k.column) + " into " + std::to_string(k.length));
        guarded_buffer buf(k.length);
        int16_t out = 1234;
        EXPECT_EQ(k.result, tarvgetfield("k1", k.column, &out, buf.data(), buf.size()));
        EXPECT_EQ(k.out, out);
        EXPECT_EQ("", buf.text());
        EXPECT_TRUE(buf.intact());
    }
    // A NULL value into a buffer of length 0: HLI_OK, the indicator, and
    // not even the NUL written.
    guarded_buffer none(0);
    int16_t out = 1234;
    EXPECT_EQ(HLI_OK, tarvgetfield("k1", 2, &out, none.data(), 0));
    EXPECT_EQ(-1, out);
    EXPECT_TRUE(none.untouched());
    // An empty value into 0 is a truncation of length 0.
    EXPECT_EQ(HLI_TRUNCATED, tarvgetfield("k1", 1, &out, none.data(), 0));
    EXPECT_EQ(0, out);
    EXPECT_TRUE(none.untouched());
}

TEST_F(fields, BadArgumentsWriteNothing) {
    guarded_buffer buf(10);
    int16_t out = 1234;
    for (reader_fn read : {(reader_fn)tarvgetfield, (reader_fn)tarvgetcolumnname}) {
        EXPECT_EQ(HLI_BAD_ARGUMENT, read(nullptr, 0, &out, buf.data(), buf.size()));
        EXPECT_EQ(HLI_BAD_ARGUMENT, read("k1", -1, &out, buf.data(), buf.size()));
        EXPECT_EQ(HLI_BAD_ARGUMENT, read("k1", 0, nullptr, buf.data(), buf.size()));
        EXPECT_EQ(HLI_BAD_ARGUMENT, read("k1", 0, &out, nullptr, 10));
        EXPECT_EQ(HLI_BAD_ARGUMENT, read("k1", 0, &out, buf.data(), -1));
        // The argument check comes before the lookup.
        EXPECT_EQ(HLI_BAD_ARGUMENT, read("nothing", 0, &out, buf.data(), -5));
    }
    EXPECT_EQ(1234, out);
    EXPECT_TRUE(buf.untouched());
    char text[80];
    EXPECT_EQ(HLI_BAD_ARGUMENT, tarvlasterror(text, sizeof text));
}

TEST_F(fields, ColumnsCountFromZero) {
    ASSERT_EQ(HLI_OK, exec("FETCH k1"));
    guarded_buffer buf(40);
    int16_t out = 1234;
    EXPECT_EQ(HLI_OK, tarvgetfield("k1", 2, &out, buf.data(), buf.size()));
    for (reader_fn read : {(reader_fn)tarvgetfield, (reader_fn)tarvgetcolumnname}) {
        guarded_buffer other(40);
        out = 1234;
        EXPECT_EQ(HLI_NO_SUCH_COLUMN, read("k1", 3, &out, other.data(), other.size()));
        EXPECT_EQ(HLI_NO_SUCH_COLUMN, read("k1", 1000, &out, other.data(), other.size()));
        EXPECT_EQ(1234, out);
        EXPECT_TRUE(other.untouched());
    }
}

TEST_F(fields, CursorsThatCannotBeRead) {
    ASSERT_EQ(HLI_OK, exec("FETCH k1"));
    ASSERT_EQ(HLI_OK, exec("DECLARE k2 CURSOR FOR s_k1"));  // never opened
    guarded_buffer buf(20);
    int16_t out = 1234;
    // Letter case does not matter.
    EXPECT_EQ(HLI_OK, tarvgetfield("K1", 1, &out, buf.data(), buf.size()));
    EXPECT_EQ("abc", buf.text());
    // The same column twice without a FETCH: the same text.
    EXPECT_EQ(HLI_OK, tarvgetfield("k1", 1, &out, buf.data(), buf.size()));
    EXPECT_EQ("abc", buf.text());
    for (reader_fn read : {(reader_fn)tarvgetfield, (reader_fn)tarvgetcolumnname}) {
        guarded_buffer other(20);
        out = 1234;
        EXPECT_EQ(HLI_NO_CURSOR, read("k9", 0, &out, other.data(), other.size()));
        EXPECT_EQ(HLI_NO_CURSOR, read("k2", 0, &out, other.data(), other.size()));
        EXPECT_EQ(1234, out);
        EXPECT_TRUE(other.untouched());
    }
    // A second connection: c1's cursor is not seen; back on c1 it is.
    ASSERT_EQ(HLI_OK, exec("START USING DATABASE " + dir.file("two.db") +
                           " AS c2 USER u IDENTIFIED BY p"));
    EXPECT_EQ(HLI_NO_CURSOR, tarvgetfield("k1", 0, &out, buf.data(), buf.size()));
    // No current connection at all.
    ASSERT_LT(exec("START USING DATABASE " + dir.file("no/such/dir.db") +
                   " USER u IDENTIFIED BY p"),
              0);
    EXPECT_EQ(HLI_NO_CURSOR, tarvgetcolumnname("k1", 0, &out, buf.data(), buf.size()));
    ASSERT_EQ(HLI_OK, exec("SET CONNECTION c1"));
    EXPECT_EQ(HLI_OK, tarvgetcolumnname("k1", 0, &out, buf.data(), buf.size()));
    EXPECT_EQ("a", buf.text());
    // Closed: no descriptor any more.
    ASSERT_EQ(HLI_OK, exec("CLOSE k1"));
    EXPECT_EQ(HLI_NO_CURSOR, tarvgetfield("k1", 0, &out, buf.data(), buf.size()));
}

TEST_F(fields, NamesBeforeTheFirstFetchAndTruncationIsTheSavedResult) {
    // k1 is open and not fetched: names are there, values empty.
    guarded_buffer buf(20);
    int16_t out = 1234;
    EXPECT_EQ(HLI_OK, tarvgetcolumnname("k1", 1, &out, buf.data(), buf.size()));
    EXPECT_EQ("abc", buf.text());
    EXPECT_EQ(HLI_OK, tarvgetfield("k1", 1, &out, buf.data(), buf.size()));
    EXPECT_EQ("", buf.text());
    EXPECT_EQ(0, out);
    EXPECT_EQ(HLI_TRUNCATED, tarvgetcolumnname("k1", 1, &out, buf.data(), 2));
    char text[100];
    EXPECT_EQ(HLI_TRUNCATED, tarvlasterror(text, sizeof text));
}

// A name whose stored length runs past its characters: the copy stops at
// the NUL of the source and fills the counted characters with NULs; the
// bytes after the terminating NUL stay as they were.
TEST_F(fields, CopyStopsAtANulOfTheSource) {
    hli_cursor *k = cursor_record("k1");
    ASSERT_NE(nullptr, k);
    SQLNAME &name = k->result_sqlda->sqlvar[0].sqlname;
    memset(name.data, 0, sizeof name.data);
    memcpy(name.data, "ab", 2);
    name.length = 5;
    guarded_buffer buf(12);
    int16_t out = 1234;
    EXPECT_EQ(HLI_OK, tarvgetcolumnname("k1", 0, &out, buf.data(), buf.size()));
    EXPECT_EQ(0, out);
    EXPECT_EQ('a', buf.at(0));
    EXPECT_EQ('b', buf.at(1));
    for (int i = 2; i <= 5; i++) EXPECT_EQ('\0', buf.at(i)) << i;
    for (int i = 6; i < 12; i++) EXPECT_EQ(guarded_buffer::fill, buf.at(i)) << i;
    // A stored length beyond the 30 characters of the field is held to 30.
    name.length = 200;
    guarded_buffer wide(100);
    EXPECT_EQ(HLI_OK, tarvgetcolumnname("k1", 0, &out, wide.data(), wide.size()));
    EXPECT_EQ(guarded_buffer::fill, wide.at(31));
    EXPECT_TRUE(wide.intact());
}

}  // namespace
