// tarvlasterror with the real client library's texts: the saved code
// comes back with a text, never written past the host's length; a result
// that the interface made itself comes back with its reason: a host
// callback's own code names the callback and the variable, a value cut
// by field access, query to memory or CLIP says why it was cut and how
// long it is, as FETCH's own warning does.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "odbc_sources.h"
#include "retrieval_fixture.h"
#include "retrieve/hli_clip.h"
#include "tarvcalt.h"

namespace {

using tarv_test::exec;

/* tarvlasterror's code and text, "code: text". */
std::string last_error() {
    char buf[512];
    int32_t rc = tarvlasterror(buf, sizeof buf);
    return std::to_string(rc) + ": " + buf;
}

// Checks that a failed command leaves a code and a text which tarvlasterror hands back. Each test
// body runs on a thread of its own, so that it starts without an error saved by an earlier test;
// the join makes its checks finish before the test ends.
template <typename F>
void on_new_thread(F f) {
    std::thread t(f);
    t.join();
}

TEST(LastError, SyntaxErrorComesBackWithAText) {
    on_new_thread([] {
        char buf[256];
        EXPECT_EQ(tarvexec("frobnicate"), HLI_SYNTAX);
        EXPECT_EQ(tarvlasterror(buf, sizeof buf), HLI_SYNTAX);
        EXPECT_GT(strlen(buf), 0u);
        std::string first = buf;
        EXPECT_EQ(tarvexec("START DATABASE MANAGER"), HLI_OK);
        // Neither the first reading nor the successful command in between clears the saved error.
        EXPECT_EQ(tarvlasterror(buf, sizeof buf), HLI_SYNTAX);
        EXPECT_EQ(first, buf);
    });
}

TEST(LastError, TextStaysWithinTheLength) {
    on_new_thread([] {
        EXPECT_EQ(tarvexec("CLOSE"), HLI_SYNTAX);
        char buf[32];
        // Length 0 allows no write at all, 1 leaves room for the NUL alone, and 5 for at most four
        // characters and the NUL.
        for (int32_t length : {0, 1, 5}) {
            memset(buf, '#', sizeof buf);
            EXPECT_EQ(tarvlasterror(buf, length), HLI_SYNTAX);
            for (size_t i = (size_t)length; i < sizeof buf; i++)
                ASSERT_EQ(buf[i], '#') << "length " << length << " byte " << i;
            if (length > 0) {
                EXPECT_NE(memchr(buf, '\0', (size_t)length), nullptr);
            }
        }
    });
}

TEST(LastError, NothingSavedIsZero) {
    on_new_thread([] {
        char buf[64];
        EXPECT_EQ(tarvlasterror(buf, sizeof buf), HLI_OK);
        EXPECT_EQ(tarvlasterror(buf, sizeof buf), HLI_OK);
    });
}

struct callback_texts : tarv_test::retrieval_db {};

// Each callback that answers a code of its own: the text names the
// callback, its answer and the variable, whatever the SQLCA still holds
// of an earlier failure and whatever the code means elsewhere; a command
// that answers a code of its own for that failure (an integer argument
// answers HLI_SYNTAX) keeps its own text.
TEST_F(callback_texts, NameTheCallbackItsAnswerAndTheVariable) {
    load("create table t(a integer, b text); insert into t values (1, 'one');");
    ASSERT_EQ(HLI_OK, open("k", "select a, b from t"));
    ASSERT_EQ(HLI_OK, exec("PREPARE ins FROM insert into t values (:a, :b)"));
    host.put("a", "2");
    host.put("b", "two").result = -77;
    host.put("cur", "k").result = HLI_NO_CURSOR;
    host.put("n", "1").result = -5;
    host.set_results["y"] = -9;
    host.set_results["yi"] = 4;
    struct text_case {
        const char *command;
        std::string text;
    } cases[] = {
        {"EXECUTE ins USING :a, :b", "-77: the host's GET callback answered -77 for :b"},
        {"CLOSE :cur", "-401: the host's GET callback answered -401 for :cur"},
        {"FETCH k INTO :x, :y", "-9: the host's SET callback answered -9 for :y"},
        {"FETCH ABSOLUTE 1 k INTO :x, :b:yi", "4: the host's SET callback answered 4 for :yi"},
        {"FETCH ABSOLUTE :n k", "-400: the command could not be read"},
    };
    for (const text_case &c : cases) {
        SCOPED_TRACE(c.command);
        // An engine's failure first, whose message the SQLCA then holds.
        EXPECT_GT(0, exec("EXECUTE IMMEDIATE select nosuch from t"));
        EXPECT_NE(HLI_OK, exec(c.command));
        EXPECT_EQ(c.text, last_error());
        EXPECT_EQ(c.text, last_error()) << "asked again";
    }
    // Another failure replaces the note with its own text.
    EXPECT_EQ(HLI_NO_CURSOR, exec("FETCH nosuch"));
    EXPECT_EQ("-401: no cursor of that name, or one without a result descriptor", last_error());
}

// A GET that fails before any connection, when the client library has not
// been started for the session: the same text.
TEST(CallbackTexts, BeforeAnyConnection) {
    on_new_thread([] {
        tarv_test::fake_host host;
        host.put("db", "x.db").result = -12;
        ASSERT_EQ(HLI_OK, host.install());
        EXPECT_EQ(-12, exec("START USING DATABASE :db AS c1 USER u IDENTIFIED BY p"));
        EXPECT_EQ("-12: the host's GET callback answered -12 for :db", last_error());
        tarv_test::release_own_session();
    });
}

int32_t keep_nothing(void *, hli_clip_block, const char *, int32_t) { return 0; }

struct cut_texts : tarv_test::retrieval_db {
    void SetUp() override {
        retrieval_db::SetUp();
        load("create table w(id integer, v text, name_of_twenty_chars text);"
             "insert into w values (1, printf('%.*c', 40000, 'g'), 'abcdefghij');");
        hli_clip_set_receiver(keep_nothing, nullptr);
    }
    void TearDown() override {
        hli_clip_set_receiver(nullptr, nullptr);
        retrieval_db::TearDown();
    }
    std::string get_field(int32_t column, int32_t size) {
        std::vector<char> buf((size_t)size + 1);
        int16_t ind = 0;
        EXPECT_EQ(HLI_TRUNCATED, tarvgetfield("k", column, &ind, buf.data(), size));
        return last_error();
    }
};

// Every 101 and FETCH's own warning say why a value was cut and how long
// it is: the host's buffer (and the buffer that would hold it), or FETCH's
// cut at the 32767 characters a fetched value holds.
TEST_F(cut_texts, SayWhyAValueWasCutAndHowLongItIs) {
    ASSERT_EQ(HLI_OK, open("k", "select id, v, name_of_twenty_chars from w"));
    EXPECT_EQ(CLI_WARN_TRUNCATED, exec("FETCH k"));
    EXPECT_EQ("1001: FETCH cut the value of column 2 (v) at 32767 characters, the most a "
              "fetched value holds (it has 40000)",
              last_error());
    EXPECT_EQ("101: the value of column 2 (name_of_twenty_chars), 10 characters, was cut to "
              "the host's buffer of 5 characters; a buffer of 12 holds it",
              get_field(2, 5));
    EXPECT_EQ("101: the value of column 2 (name_of_twenty_chars), 10 characters, was cut to "
              "the host's buffer of 11 characters; a buffer of 12 holds it",
              get_field(2, 11));
    EXPECT_EQ("101: FETCH had cut the value of column 1 (v) at 32767 characters (it has more "
              "than 32767)",
              get_field(1, 40002));
    EXPECT_EQ("101: FETCH had cut the value of column 1 (v) at 32767 characters (it has more "
              "than 32767); the host's buffer of 10 characters holds 9 of them",
              get_field(1, 10));
    char name[8];
    int16_t ind = 0;
    EXPECT_EQ(HLI_TRUNCATED, tarvgetcolumnname("k", 2, &ind, name, sizeof name));
    EXPECT_EQ("101: the name of column 2, 20 characters, was cut to the host's buffer of 8 "
              "characters; a buffer of 22 holds it",
              last_error());

    // Query to memory and CLIP: the first value in the text that FETCH cut.
    const std::string text = "101: the text holds a value that FETCH had cut: column 2 (v) of "
                             "its row, at 32767 characters (it has more than 32767)";
    std::vector<char> buf(40000);
    ASSERT_EQ(HLI_OK, exec("CLOSE k"));
    ASSERT_EQ(HLI_OK, exec("OPEN k"));
    EXPECT_EQ(HLI_TRUNCATED, tarvquerytomem("k", buf.data(), (int32_t)buf.size(), 1, 1));
    EXPECT_EQ(text, last_error());
    ASSERT_EQ(HLI_OK, exec("CLOSE k"));
    ASSERT_EQ(HLI_OK, exec("OPEN k"));
    EXPECT_EQ(HLI_TRUNCATED, exec("CLIP BOTH k"));
    EXPECT_EQ(text, last_error());
}

// Through the ODBC engine, which reads a value whole whatever size its
// column is described with (SQLite's driver: VARCHAR(2) is 8 characters,
// and SQLite keeps a longer text in it) and cuts it only past 32767: no
// warning for the longer text, FETCH's own for the one past the limit.
TEST_F(cut_texts, ThroughOdbcOnlyTheLimitCutsAValue) {
    tarv_odbc_environment();
    if (!tarv_odbc_has_driver(TARV_ODBC_SQLITE)) GTEST_SKIP() << "no SQLite ODBC driver";
    load("create table v(t varchar(2)); insert into v values ('abcdefghijkl'), "
         "(substr(hex(zeroblob(20000)), 1, 40000));");
    host.put("odbc", std::string("odbc:DRIVER=") + TARV_ODBC_SQLITE + ";Database=" + file);
    ASSERT_EQ(HLI_OK, exec("START USING DATABASE :odbc AS o USER u IDENTIFIED BY p"));
    ASSERT_EQ(HLI_OK, open("k", "select t from v"));
    EXPECT_EQ(HLI_OK, exec("FETCH k"));
    EXPECT_EQ(CLI_WARN_TRUNCATED, exec("FETCH k"));
    EXPECT_EQ("1001: FETCH cut the value of column 1 (t) at 32767 characters, the most a "
              "fetched value holds (it has 40000)",
              last_error());
    EXPECT_EQ("101: FETCH had cut the value of column 0 (t) at 32767 characters (it has more "
              "than 32767)",
              get_field(0, 40002));
}

}  // namespace
