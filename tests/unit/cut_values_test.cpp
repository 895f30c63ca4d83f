// Values and their length limits end to end, through the exports on real
// SQLite files: a declared type cuts no value (an INTEGER or REAL column
// of an ordinary table may hold a long text), and a value longer than a
// result buffer can hold (32767 characters), which FETCH cuts, is never
// handed out with a plain success: field access answers HLI_TRUNCATED
// with the full length, query to memory and CLIP answer HLI_TRUNCATED at
// the end of the result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "retrieval_fixture.h"
#include "retrieve/hli_clip.h"

namespace {

using tarv_test::cursor_record;
using tarv_test::exec;

int32_t keep_text(void *context, hli_clip_block, const char *text, int32_t length) {
    static_cast<std::vector<std::string> *>(context)->push_back(std::string(text, length));
    return 0;
}

struct cut_values : tarv_test::retrieval_db {
    std::vector<std::string> clipped;
    void SetUp() override {
        retrieval_db::SetUp();
        hli_clip_set_receiver(keep_text, &clipped);
    }
    void TearDown() override {
        hli_clip_set_receiver(nullptr, nullptr);
        retrieval_db::TearDown();
    }
    // tarvgetfield into a buffer of `size`: "<result>/<out>/<text length>".
    std::string read(const char *cursor, int32_t column, size_t size, std::string *text) {
        std::vector<char> buf(size);
        int16_t out = 1234;
        int32_t r = tarvgetfield(cursor, column, &out, buf.data(), (int32_t)size);
        *text = buf.data();
        return std::to_string(r) + "/" + std::to_string(out) + "/" +
               std::to_string(text->size());
    }
    // Pages of query to memory (names on the first) through a buffer of
    // `size` until an answer other than HLI_BUFFER_FULL; the answers and
    // the text of all pages joined.
    std::vector<int32_t> pages(const char *cursor, size_t size, std::string *text) {
        std::vector<int32_t> answers;
        std::vector<char> buf(size);
        text->clear();
        for (int names = 1; answers.size() < 100; names = 0) {
            int32_t r = tarvquerytomem(cursor, buf.data(), (int32_t)size, 1, names);
            answers.push_back(r);
            *text += buf.data();
            if (r != HLI_BUFFER_FULL) break;
        }
        return answers;
    }
};

// A 42-character text in columns declared INTEGER, REAL, NUMERIC and
// DOUBLE reaches the host whole by every road; the integers and reals of
// a STRICT table, which SQLite keeps to their types, have the short
// buffers that their texts need, and fit them.
TEST_F(cut_values, ADeclaredTypeCutsNoValue) {
    const std::string t42(42, 'x');
    load("create table plain(i integer, r real, n numeric, d double);"
         "insert into plain values ('" + t42 + "', '" + t42 + "', '" + t42 + "', '" + t42 +
         "');"
         "create table st(i integer, r real) strict;"
         "insert into st values (-9223372036854775808, -1.7976931348623157e308);");
    const std::string row = t42 + "\t" + t42 + "\t" + t42 + "\t" + t42 + "\r\n";
    ASSERT_EQ(HLI_OK, open("k", "select i, r, n, d from plain"));

    EXPECT_EQ(HLI_OK, exec("FETCH k INTO :i:ii, :r, :n, :d"));
    for (const char *v : {"i", "r", "n", "d"}) EXPECT_EQ(t42, host.value_of(v)) << v;
    EXPECT_EQ("0", host.value_of("ii"));
    for (int32_t column = 0; column < 4; column++) {
        std::string text;
        EXPECT_EQ("0/0/42", read("k", column, 64, &text)) << column;
        EXPECT_EQ(t42, text);
    }

    std::vector<char> buf(1024);
    ASSERT_EQ(HLI_OK, exec("CLOSE k"));
    ASSERT_EQ(HLI_OK, exec("OPEN k"));
    EXPECT_EQ(HLI_OK, tarvquerytomem("k", buf.data(), (int32_t)buf.size(), 1, 0));
    EXPECT_EQ(row, std::string(buf.data()));
    ASSERT_EQ(HLI_OK, exec("CLOSE k"));
    ASSERT_EQ(HLI_OK, exec("OPEN k"));
    EXPECT_EQ(HLI_OK, exec("CLIP DATA k"));
    EXPECT_EQ(std::vector<std::string>{row}, clipped);

    ASSERT_EQ(HLI_OK, open("s", "select i, r from st"));
    const SQLDA *d = cursor_record("s")->result_sqlda;
    EXPECT_EQ(20, d->sqlvar[0].sqllen);
    EXPECT_EQ(25, d->sqlvar[1].sqllen);
    EXPECT_EQ(HLI_OK, tarvquerytomem("s", buf.data(), (int32_t)buf.size(), 1, 0));
    EXPECT_EQ("-9223372036854775808\t-1.7976931348623157e+308\r\n", std::string(buf.data()));
}

// Values of 32767 characters fit a result buffer; longer ones are cut by
// FETCH (its warning) to 32767 with the full length in the indicator, as
// far as 16 bits hold it.  Field access answers HLI_TRUNCATED with that
// length for such a value however large the host's buffer, and as ever
// for a buffer that is too small.
TEST_F(cut_values, FieldAccessTellsAValueThatFetchCut) {
    load("create table w(v text, s text);"
         "insert into w values (printf('%.*c', 32767, 'e'), 'one'),"
         " (printf('%.*c', 32768, 'f'), 'two'), (printf('%.*c', 40000, 'g'), NULL),"
         " (NULL, 'four');");
    ASSERT_EQ(HLI_OK, open("k", "select v, s from w order by rowid"));
    struct row_case {
        int32_t fetch;     // FETCH k's answer
        std::string wide;  // column 0 into a buffer of 40002
        std::string narrow; // column 0 into a buffer of 10
        std::string second; // column 1 into a buffer of 64
    } rows[] = {
        {0, "0/0/32767", "101/32767/9", "0/0/3"},
        {CLI_WARN_TRUNCATED, "101/32767/32767", "101/32767/9", "0/0/3"},
        {CLI_WARN_TRUNCATED, "101/32767/32767", "101/32767/9", "0/-1/0"},
        {0, "0/-1/0", "0/-1/0", "0/0/4"},
    };
    int n = 0;
    for (const row_case &r : rows) {
        SCOPED_TRACE("row " + std::to_string(++n));
        ASSERT_EQ(r.fetch, exec("FETCH k"));
        std::string text;
        EXPECT_EQ(r.wide, read("k", 0, 40002, &text));
        EXPECT_EQ(std::string(text.size(), text.empty() ? '-' : text[0]), text);
        EXPECT_EQ(r.narrow, read("k", 0, 10, &text));
        EXPECT_EQ(r.second, read("k", 1, 64, &text));
    }
    // Reading again gives the same answer; the last error is the cut.
    ASSERT_EQ(CLI_WARN_TRUNCATED, exec("FETCH ABSOLUTE 3 k"));
    std::string text;
    EXPECT_EQ("101/32767/32767", read("k", 0, 40002, &text));
    EXPECT_EQ("101/32767/32767", read("k", 0, 40002, &text));
    char message[128];
    EXPECT_EQ(HLI_TRUNCATED, tarvlasterror(message, sizeof message));
}

// A result whose second row holds a value that FETCH cut: query to
// memory writes it as cut and goes on; the pages before the end answer
// HLI_BUFFER_FULL as ever, and the call that reaches the end answers
// HLI_TRUNCATED in place of HLI_OK, once.  CLIP hands the whole text over
// and answers HLI_TRUNCATED.  A fresh OPEN forgets a cut not yet
// reported.
TEST_F(cut_values, QueryToMemoryAndClipAnswerTruncatedForACutValue) {
    load("create table w(id integer, v text);"
         "insert into w values (1, 'a'), (2, printf('%.*c', 40000, 'g'));"
         "with recursive c(i) as (select 3 union all select i + 1 from c where i < 40)"
         " insert into w select i, 'x' from c;");
    std::string whole = "id\tv\r\n1\ta\r\n2\t" + std::string(32767, 'g') + "\r\n";
    for (int i = 3; i <= 40; i++) whole += std::to_string(i) + "\tx\r\n";
    ASSERT_EQ(HLI_OK, open("k", "select id, v from w order by id"));

    std::string text;
    EXPECT_EQ(std::vector<int32_t>{HLI_TRUNCATED}, pages("k", 40000, &text));
    EXPECT_EQ(whole, text);
    EXPECT_EQ(std::vector<int32_t>{HLI_OK}, pages("k", 40000, &text)) << "reported once";
    EXPECT_EQ("id\tv\r\n", text);

    // The cut row lies on a page that fills; the last page reports it.
    ASSERT_EQ(HLI_OK, exec("CLOSE k"));
    ASSERT_EQ(HLI_OK, exec("OPEN k"));
    std::vector<int32_t> answers = pages("k", 32800, &text);
    ASSERT_EQ(2u, answers.size());
    EXPECT_EQ(HLI_BUFFER_FULL, answers[0]);
    EXPECT_EQ(HLI_TRUNCATED, answers[1]);
    EXPECT_EQ(whole, text);

    // A page with the cut value, then a fresh OPEN: rows without one.
    ASSERT_EQ(HLI_OK, exec("CLOSE k"));
    ASSERT_EQ(HLI_OK, exec("OPEN k"));
    std::vector<char> buf(32800);
    ASSERT_EQ(HLI_BUFFER_FULL, tarvquerytomem("k", buf.data(), (int32_t)buf.size(), 1, 0));
    ASSERT_EQ(HLI_OK, exec("CLOSE k"));
    ASSERT_EQ(HLI_OK, exec("OPEN k"));
    ASSERT_EQ(CLI_WARN_TRUNCATED, exec("FETCH ABSOLUTE 2 k"));
    EXPECT_EQ(HLI_OK, tarvquerytomem("k", buf.data(), (int32_t)buf.size(), 1, 0));

    ASSERT_EQ(HLI_OK, exec("CLOSE k"));
    ASSERT_EQ(HLI_OK, exec("OPEN k"));
    EXPECT_EQ(HLI_TRUNCATED, exec("CLIP BOTH k"));
    EXPECT_EQ(std::vector<std::string>{whole}, clipped);
    EXPECT_EQ(HLI_OK, exec("CLIP NAMES k"));
}

}  // namespace
