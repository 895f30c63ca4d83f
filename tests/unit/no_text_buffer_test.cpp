// A result column for which the client library reports a text size of 0
// gets no text buffer at OPEN.  FETCH, field access, query to memory and
// CLIP read it as the empty text with its indicator and never read
// through the absent buffer.  The text size is taken from a stand-in for
// cli_column_text_size that answers 0 for columns named "nobuf..." and
// asks the client library for every other column.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "retrieval_fixture.h"
#include "retrieve/hli_clip.h"

extern "C" int32_t CLI_CALL cli_column_text_size(const SQLDA *da, int32_t entry) {
    typedef int32_t(CLI_CALL * size_fn)(const SQLDA *, int32_t);
    static size_fn real = (size_fn)dlsym(RTLD_NEXT, "cli_column_text_size");
    const SQLNAME &name = da->sqlvar[entry].sqlname;
    if (name.length >= 5 && memcmp(name.data, "nobuf", 5) == 0) return 0;
    return real(da, entry);
}

namespace {

using tarv_test::cursor_record;
using tarv_test::exec;
using tarv_test::guarded_buffer;

struct no_buffer : tarv_test::retrieval_db {
    void SetUp() override {
        retrieval_db::SetUp();
        load("create table t(a text, nobuf_b text, c text);"
             "insert into t values ('1', 'hidden', 'x'), ('2', NULL, 'y');");
        ASSERT_EQ(HLI_OK, open("k", "select a, nobuf_b, c from t order by a"));
    }
};

TEST_F(no_buffer, OpenGivesTheColumnNoBuffer) {
    SQLDA *d = cursor_record("k")->result_sqlda;
    ASSERT_NE(nullptr, d);
    ASSERT_EQ(3, d->sqld);
    EXPECT_EQ(nullptr, d->sqlvar[1].sqldata);
    EXPECT_NE(SQL_TYPE_STRING, d->sqlvar[1].sqltype);  // as described
    EXPECT_GT(d->sqlvar[1].sqllen, 0);                 // not a buffer size
    EXPECT_NE(nullptr, d->sqlvar[0].sqldata);
    EXPECT_NE(nullptr, d->sqlvar[2].sqldata);
}

TEST_F(no_buffer, FetchHandsOverTheEmptyTextWithTheIndicator) {
    ASSERT_EQ(HLI_OK, exec("FETCH k INTO :a, :b:bi, :c"));
    ASSERT_EQ(4u, host.sets.size());
    EXPECT_EQ("b", host.sets[1].name);
    EXPECT_EQ("", host.sets[1].value);
    EXPECT_EQ(0, host.sets[1].length);
    EXPECT_EQ(0, host.sets[1].indicator);
    EXPECT_EQ("0", host.value_of("bi"));
    EXPECT_EQ("x", host.value_of("c"));
    host.clear_calls();
    ASSERT_EQ(HLI_OK, exec("FETCH k INTO :a, :b:bi, :c"));
    EXPECT_EQ(-1, host.sets[1].indicator);
    EXPECT_EQ("", host.sets[1].value);
    EXPECT_EQ("-1", host.value_of("bi"));
}

TEST_F(no_buffer, FieldAccessReadsTheEmptyText) {
    ASSERT_EQ(HLI_OK, exec("FETCH k"));
    guarded_buffer buf(10);
    int16_t out = 1234;
    EXPECT_EQ(HLI_OK, tarvgetfield("k", 1, &out, buf.data(), buf.size()));
    EXPECT_EQ(0, out);
    EXPECT_EQ("", buf.text());
    guarded_buffer one(1);
    EXPECT_EQ(HLI_TRUNCATED, tarvgetfield("k", 1, &out, one.data(), 1));
    EXPECT_EQ(0, out);
    EXPECT_EQ("", one.text());
    EXPECT_TRUE(one.intact());
    EXPECT_EQ(HLI_OK, tarvgetcolumnname("k", 1, &out, buf.data(), buf.size()));
    EXPECT_EQ("nobuf_b", buf.text());
    ASSERT_EQ(HLI_OK, exec("FETCH k"));
    EXPECT_EQ(HLI_OK, tarvgetfield("k", 1, &out, buf.data(), buf.size()));
    EXPECT_EQ(-1, out);
}

int32_t keep_text(void *context, hli_clip_block, const char *text, int32_t length) {
    ((std::string *)context)->assign(text, (size_t)length);
    return 0;
}

TEST_F(no_buffer, QueryToMemoryAndClipWriteNothingForIt) {
    guarded_buffer buf(100);
    EXPECT_EQ(HLI_OK, tarvquerytomem("k", buf.data(), buf.size(), 1, 1));
    EXPECT_EQ("a\tnobuf_b\tc\r\n1\t\tx\r\n2\t\ty\r\n", buf.text());
    EXPECT_TRUE(buf.intact());
    std::string clipped;
    hli_clip_set_receiver(keep_text, &clipped);
    ASSERT_EQ(HLI_OK, exec("FETCH ABSOLUTE 1 k"));
    EXPECT_EQ(HLI_OK, exec("CLIP BOTH k"));
    hli_clip_set_receiver(nullptr, nullptr);
    EXPECT_EQ("a\tnobuf_b\tc\r\n2\t\ty\r\n", clipped);
}

}  // namespace
