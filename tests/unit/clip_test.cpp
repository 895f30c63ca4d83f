// CLIP BOTH, DATA and NAMES through tarvexec on real SQLite data, with a
// receiver installed through the hook of the static library: the text it
// receives, results far larger than the first work buffer, a receiver
// that keeps the block or fails, no receiver at all, and every
// allocation of CLIP failing in turn.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "retrieval_fixture.h"
#include "retrieve/hli_clip.h"

namespace {

using tarv_test::exec;
using tarv_test::own_session;

// What the receiver saw; it answers `answer`.
struct receiver_log {
    std::vector<std::string> texts;
    std::vector<hli_clip_block> kept;  // blocks it took over
    int32_t answer = 0;
};

int32_t receive(void *context, hli_clip_block block, const char *text, int32_t length) {
    receiver_log *log = (receiver_log *)context;
    EXPECT_NE(nullptr, block);
    EXPECT_EQ((size_t)length, strlen(text));
    log->texts.push_back(std::string(text, (size_t)length));
    if (log->answer == HLI_CLIP_TAKEN) log->kept.push_back(block);
    return log->answer;
}

struct clip : tarv_test::retrieval_db {
    receiver_log log;
    void SetUp() override {
        retrieval_db::SetUp();
        load("create table t(a integer, b text);"
             "insert into t values (1, 'one'), (2, NULL), (3, 'three');");
        hli_clip_set_receiver(receive, &log);
    }
    void TearDown() override {
        hli_clip_set_receiver(nullptr, nullptr);
        for (hli_clip_block b : log.kept) hli_clip_block_free(b);
        retrieval_db::TearDown();
    }
    // The one text received since the last call ("<none>" / "<many>").
    std::string received() {
        std::vector<std::string> t;
        t.swap(log.texts);
        if (t.empty()) return "<none>";
        if (t.size() > 1) return "<many>";
        return t[0];
    }
};

TEST_F(clip, BothDataAndNames) {
    ASSERT_EQ(HLI_OK, open("k", "select a, b from t order by a"));
    EXPECT_EQ(HLI_OK, exec("CLIP NAMES k"));
    EXPECT_EQ("a\tb\r\n", received());
    // NAMES does not move the cursor: BOTH then has every row.
    EXPECT_EQ(HLI_OK, exec("CLIP BOTH k"));
    EXPECT_EQ("a\tb\r\n1\tone\r\n2\t\r\n3\tthree\r\n", received());
    // Read to the end: an empty block.
    EXPECT_EQ(HLI_OK, exec("CLIP DATA k"));
    EXPECT_EQ("", received());
    // From the cursor's position on.
    ASSERT_EQ(HLI_OK, exec("FETCH ABSOLUTE 1 k"));
    EXPECT_EQ(HLI_OK, exec("clip d k"));
    EXPECT_EQ("2\t\r\n3\tthree\r\n", received());
    EXPECT_EQ(HLI_NOTFOUND, exec("FETCH k"));
    // The cursor name from a host variable.
    host.put("cn", "k");
    ASSERT_EQ(HLI_OK, exec("FETCH ABSOLUTE 2 k"));
    EXPECT_EQ(HLI_OK, exec("CLIP BOTH :cn"));
    EXPECT_EQ("a\tb\r\n3\tthree\r\n", received());
}

TEST_F(clip, FailuresBeforeAnyText) {
    ASSERT_EQ(HLI_OK, open("k", "select a, b from t"));
    EXPECT_EQ(HLI_SYNTAX, exec("CLIP k"));
    EXPECT_EQ(HLI_NO_CURSOR, exec("CLIP DATA nothing"));
    EXPECT_EQ(HLI_NO_CURSOR, exec("CLIP BOTH nothing"));
    ASSERT_EQ(HLI_OK, exec("CLOSE k"));
    EXPECT_EQ(HLI_NO_CURSOR, exec("CLIP NAMES k"));
    ASSERT_LT(exec("START USING DATABASE " + dir.file("no/such/dir.db") +
                   " USER u IDENTIFIED BY p"),
              0);
    EXPECT_EQ(HLI_NOT_CONNECTED, exec("CLIP NAMES k"));
    EXPECT_EQ("<none>", received());
}

// Far more than the first 1024 bytes: the work buffer grows and every
// row arrives once, in order, with the names row once at the top.
TEST_F(clip, AResultFarLargerThanTheWorkBuffer) {
    const int n = 5000;
    load("create table big(a integer, b text);"
         "with recursive s(i) as (select 1 union all select i + 1 from s where i < " +
         std::to_string(n) + ") insert into big select i, 'row number ' || i from s;");
    std::string rows;
    for (int i = 1; i <= n; i++)
        rows += std::to_string(i) + "\trow number " + std::to_string(i) + "\r\n";
    ASSERT_EQ(HLI_OK, open("k", "select a, b from big order by a"));
    EXPECT_EQ(HLI_OK, exec("CLIP BOTH k"));
    std::string text = received();
    EXPECT_GT(text.size(), 80000u);
    EXPECT_EQ("a\tb\r\n" + rows, text);
    ASSERT_EQ(HLI_OK, exec("CLOSE k"));
    ASSERT_EQ(HLI_OK, exec("OPEN k"));
    EXPECT_EQ(HLI_OK, exec("CLIP DATA k"));
    EXPECT_EQ(rows, received());
}

// A single row longer than the work buffer, and a names row longer than
// it: the buffer grows until each fits, and names are written once.
TEST_F(clip, RowsAndNamesLongerThanTheWorkBuffer) {
    std::string wide(5000, 'w');
    load("create table w(v text); insert into w values ('s'), ('" + wide + "'), ('e');");
    ASSERT_EQ(HLI_OK, open("k", "select v from w order by rowid"));
    EXPECT_EQ(HLI_OK, exec("CLIP BOTH k"));
    EXPECT_EQ("v\r\ns\r\n" + wide + "\r\ne\r\n", received());

    std::string select = "select ", names;
    for (int i = 0; i < 40; i++) {
        std::string name = "c" + std::to_string(100 + i) + std::string(26, 'n');  // 30
        select += (i ? ", " : "") + std::to_string(i) + " as " + name;
        names += (i ? "\t" : "") + name;
    }
    ASSERT_EQ(HLI_OK, open("m", select));
    EXPECT_EQ(HLI_OK, exec("CLIP NAMES m"));
    std::string text = received();
    EXPECT_GT(text.size(), 1024u);
    EXPECT_EQ(names + "\r\n", text);
    std::string values;
    for (int i = 0; i < 40; i++) values += (i ? "\t" : "") + std::to_string(i);
    EXPECT_EQ(HLI_OK, exec("CLIP BOTH m"));
    EXPECT_EQ(names + "\r\n" + values + "\r\n", received());
}

TEST_F(clip, AReceiverMayKeepTheBlockOrFail) {
    ASSERT_EQ(HLI_OK, open("k", "select a from t order by a"));
    log.answer = HLI_CLIP_TAKEN;
    EXPECT_EQ(HLI_OK, exec("CLIP NAMES k"));
    ASSERT_EQ(1u, log.kept.size());
    EXPECT_STREQ("a\r\n", (const char *)log.kept[0]);  // POSIX: the text itself
    EXPECT_EQ("a\r\n", received());
    log.answer = -55;
    EXPECT_EQ(-55, exec("CLIP DATA k"));
    EXPECT_EQ("1\r\n2\r\n3\r\n", received());
    char message[100];
    EXPECT_EQ(-55, tarvlasterror(message, sizeof message));
    // Without a receiver the block is simply released.
    hli_clip_set_receiver(nullptr, &log);
    ASSERT_EQ(HLI_OK, exec("CLOSE k"));
    ASSERT_EQ(HLI_OK, exec("OPEN k"));
    EXPECT_EQ(HLI_OK, exec("CLIP BOTH k"));
    EXPECT_EQ("<none>", received());
    EXPECT_EQ(HLI_NOTFOUND, exec("FETCH k"));  // CLIP read every row
}

// Every allocation of CLIP (work buffer, its growth, the nested FETCH
// commands; the block is the work buffer itself here) fails in turn:
// HLI_NO_MEMORY, nothing reaches the receiver, nothing leaks, and CLIP on
// the same cursor goes on with rows it has not yet passed.
TEST_F(clip, EveryAllocationFailsInTurn) {
    const int n = 200;
    load("create table big(a integer, b text);"
         "with recursive s(i) as (select 1 union all select i + 1 from s where i < " +
         std::to_string(n) + ") insert into big select i, 'value ' || i from s;");
    std::string rows;
    for (int i = 1; i <= n; i++)
        rows += std::to_string(i) + "\tvalue " + std::to_string(i) + "\r\n";
    hli_session *s = own_session();
    long failures = 0;
    ASSERT_NO_FATAL_FAILURE(failures = tarv_test::alloc_sweep(
        tarv_test::interface_heap, 999,
        [&] { ASSERT_EQ(HLI_OK, reopen("k", "select a, b from big order by a")); },
        [&] { return hli_do_clip(s, "k", 1, 1); },
        [&](int32_t result, long) {
            EXPECT_EQ(HLI_NO_MEMORY, result);
            EXPECT_EQ("<none>", received());
            // The cursor still works: the rest is a tail of the rows.
            EXPECT_EQ(HLI_OK, exec("CLIP DATA k"));
            std::string rest = received();
            ASSERT_LE(rest.size(), rows.size());
            EXPECT_EQ(rows.substr(rows.size() - rest.size()), rest);
            EXPECT_TRUE(rest.empty() || rows.size() == rest.size() ||
                        rows[rows.size() - rest.size() - 1] == '\n');
        },
        [&](int32_t result, long) {
            EXPECT_EQ(HLI_OK, result);
            EXPECT_EQ("a\tb\r\n" + rows, received());
        }));
    // Far more than the first work buffer: every FETCH and every growth
    // step had its turn.
    EXPECT_GT(failures, 2 * n);
}

}  // namespace
