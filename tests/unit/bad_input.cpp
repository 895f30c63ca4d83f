// Bad input at every export: NULL pointers, negative, zero and huge
// lengths, texts whose NUL is the last readable byte before an
// inaccessible page, host answers that lie about their length or stop at
// such a page, and buffers exactly as large as the library may write,
// with guard bytes before them.  Every call must give a clear code,
// write nothing past (or before) its buffer and read nothing past a
// string: any stray access faults at the guard page in every build.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/hli_session.h"
#include "client/tarvclnt.h"
#include "guard_memory.h"
#include "tarvcalt.h"

namespace {

using tarv_test::guarded_block;
using tarv_test::guarded_text;

// ---- a host whose answers live in guarded memory -------------------------

struct answer {
    const char *text = nullptr;  // what GET hands out (may be NULL)
    int32_t length = 0;          // what GET reports
    int32_t result = 0;
};

struct set_seen {
    std::string name;
    int32_t indicator;
    size_t text_length;  // strlen of the value as passed
    int32_t length;      // the length passed with it
};

std::map<std::string, answer> answers;
std::vector<set_seen> sets;
// Run from inside each callback when set (a host that breaks the rule
// that callbacks run no commands); the answers are kept.
std::function<void()> inside_callback;
int inside_depth = 0;

void run_inside() {
    if (!inside_callback || inside_depth > 0) return;
    inside_depth++;
    inside_callback();
    inside_depth--;
}

int32_t TARV_CALL get_var(const char *name, int16_t *indicator, const char **value,
                          int32_t *length) {
    run_inside();
    auto it = answers.find(name);
    if (it == answers.end()) return -1;
    *indicator = 0;
    *value = it->second.text;
    *length = it->second.length;
    return it->second.result;
}

int32_t TARV_CALL set_var(const char *name, int32_t indicator, const char *value,
                          int32_t length) {
    sets.push_back({name, indicator, strlen(value), length});
    run_inside();
    return 0;
}

struct bad_input : ::testing::Test {
    std::vector<std::unique_ptr<guarded_block>> keep;  // texts the host hands out

    void SetUp() override {
        answers.clear();
        sets.clear();
        inside_callback = nullptr;
        ASSERT_EQ(HLI_OK, tarvregisterfuncs(set_var, get_var));
        run_ok("START USING DATABASE sqlite::memory: AS c USER u IDENTIFIED BY p");
        run_ok("EXECUTE IMMEDIATE CREATE TABLE t (a INTEGER, b TEXT)");
        run_ok("EXECUTE IMMEDIATE INSERT INTO t VALUES (1, 'abc'), (NULL, 'a longer value')");
        run_ok("PREPARE q FROM SELECT a, b FROM t ORDER BY rowid");
        run_ok("PREPARE ins FROM INSERT INTO t VALUES (:a, :b)");
        run_ok("DECLARE k CURSOR FOR q");
        run_ok("OPEN k");
        run_ok("FETCH k");  // the current row is (1, 'abc')
    }
    void TearDown() override {
        inside_callback = nullptr;
        hli_session *s = nullptr;
        ASSERT_EQ(HLI_OK, hli_session_get(&s));
        if (s->client_started) {
            tarvexec("STOP USING DATABASE ALL");
            if (hli_session_released()) return;
            cli_cleanup(&s->sqlca);
        }
        hli_session_release();
    }
    static void run_ok(const char *command) { ASSERT_EQ(HLI_OK, tarvexec(command)) << command; }

    // GET of name answers `bytes` (exactly these, at the end of a page)
    // and reports `length`.
    void host_text(const std::string &name, const std::string &bytes, int32_t length,
                   bool with_nul = true) {
        if (with_nul)
            keep.push_back(std::make_unique<guarded_text>(bytes));
        else
            keep.push_back(std::make_unique<guarded_block>(bytes.data(), bytes.size()));
        answers[name] = {keep.back()->data, length, 0};
    }
    void host_text(const std::string &name, const std::string &bytes) {
        host_text(name, bytes, (int32_t)bytes.size());
    }
};

// ---- commands ------------------------------------------------------------

TEST_F(bad_input, NullCommand) {
    EXPECT_EQ(HLI_BAD_ARGUMENT, tarvexec(nullptr));
    EXPECT_EQ(HLI_BAD_ARGUMENT, tarvdbs(nullptr));
    char text[80];
    EXPECT_EQ(HLI_BAD_ARGUMENT, tarvlasterror(text, sizeof text));
}

// Each command text ends at an inaccessible page: its NUL is the last
// byte that may be read.  The scanner's quoted strings, references,
// integers and rest-of-command reads all run up to the end.
TEST_F(bad_input, CommandsThatEndAtAGuardPage) {
    host_text("v", "SELECT 2");
    const std::string n5000(5000, 'n');
    struct {
        std::string command;
        int32_t expect;
    } cases[] = {
        {"", HLI_SYNTAX},
        {"   \t", HLI_SYNTAX},
        {"\xff\xfe", HLI_SYNTAX},
        {":", HLI_SYNTAX},
        {"P", HLI_SYNTAX},
        {"PREPARE s", HLI_SYNTAX},
        {"PREPARE s FROM", HLI_SYNTAX},
        {"PREPARE s FROM 'SELECT 1", HLI_OK},         // no closing quote: runs to the end
        {"PREPARE s FROM \"SELECT 'x'", HLI_OK},
        {"PREPARE s FROM :v:", HLI_OK},               // empty indicator
        {"PREPARE s FROM :v", HLI_OK},
        {"EXECUTE IMMEDIATE", HLI_SYNTAX},
        {"EXECUTE ins USING :a,", HLI_BAD_HOSTVAR},  // the comma promises another
        {"EXECUTE ins USING :a:", -1},               // a is read: the host knows no a
        {"EXECUTE ins USING", HLI_BAD_HOSTVAR},
        {"FETCH ABSOLUTE", HLI_SYNTAX},
        {"FETCH ABSOLUTE 123456789012345", HLI_SYNTAX},  // an integer, then no cursor
        {"FETCH ABSOLUTE 1234567890123456 k", HLI_SYNTAX},
        {"FETCH RELATIVE -", HLI_SYNTAX},
        {"FETCH ABSOLUTE 1 k INTO :", HLI_SYNTAX},   // no reference: refused, unmoved
        {"FETCH ABSOLUTE 1 k INTO :a:ai,", HLI_SYNTAX},
        {"DECLARE k2 CURSOR FOR", HLI_SYNTAX},
        {"DROP STATEMENT", HLI_SYNTAX},
        {"CLOSE 'unterminated", HLI_NO_CURSOR},
        {"CLOSE " + n5000, HLI_SYNTAX},
        {"CLOSE '" + n5000, HLI_SYNTAX},              // too long, quoted or not
        {"CLOSE :" + n5000, HLI_SYNTAX},              // a name too long to be a reference
        {"START USING DATABASE AS", HLI_SYNTAX},
        {"START USING DATABASE d AS c USER u IDENTIFIED BY", HLI_SYNTAX},
        {"START USING DATABASE " + n5000, HLI_SYNTAX},
        {"STOP USING DATABASE '" + n5000, HLI_SYNTAX},
        {"SET CONNECTION 'c", HLI_OK},
        {"CLIP BOTH", HLI_SYNTAX},
        {"COMMIT", HLI_OK},
    };
    for (const auto &c : cases) {
        for (auto run : {tarvexec, tarvdbs}) {
            guarded_text text(c.command);
            EXPECT_EQ(c.expect, run(text.c_str())) << c.command.substr(0, 60);
            EXPECT_TRUE(text.front_intact()) << c.command.substr(0, 60);
        }
    }
}

// ---- host answers --------------------------------------------------------

// Every caller of the GET callback, with answers at the end of a page:
// no read goes past the NUL, nor past the reported length when the text
// stops at the page with no NUL at all.
TEST_F(bad_input, HostAnswersAtAGuardPage) {
    const std::string x30(30, 'x'), x31(31, 'x');
    struct {
        const char *what;
        std::string bytes;
        int32_t length;
        bool with_nul;
        std::string command;
        int32_t expect;
    } cases[] = {
        // A name argument: at most 30 characters are read.
        {"name of 30, no NUL", x30, 30, false, "DROP STATEMENT :v", HLI_NO_STATEMENT},
        {"name of 31, no NUL", x31, 31, false, "DROP STATEMENT :v", HLI_VALUE_TOO_LONG},
        {"name reported longer", "abc", 100, true, "DROP STATEMENT :v", HLI_VALUE_TOO_LONG},
        {"NUL before the length", "abc", 10, true, "DROP STATEMENT :v", HLI_BAD_HOSTVALUE},
        {"negative length", "abc", -1, true, "DROP STATEMENT :v", HLI_BAD_HOSTVALUE},
        {"huge length", "abc", INT32_MAX, true, "DROP STATEMENT :v", HLI_VALUE_TOO_LONG},
        {"shorter length", "q and more", 1, false, "DECLARE k3 CURSOR FOR :v", HLI_OK},
        // An integer argument.
        {"row number, no NUL", "2", 1, false, "FETCH ABSOLUTE :v k", HLI_OK},
        {"row number of 15", "000000000000002", 15, false, "FETCH ABSOLUTE :v k",
         HLI_SYNTAX},
        // Statement texts and EXECUTE's values follow the same rule: the
        // reported characters, no more, and no NUL among them.
        {"statement text", "SELECT b FROM t", 15, true, "PREPARE s FROM :v", HLI_OK},
        {"statement text, no NUL", "SELECT b FROM t", 15, false, "PREPARE s FROM :v", HLI_OK},
        {"statement text, lying length", "SELECT 1", 9999, true, "PREPARE s FROM :v",
         HLI_BAD_HOSTVALUE},
        {"immediate text, no NUL", "UPDATE t SET a = a", 18, false, "EXECUTE IMMEDIATE :v",
         HLI_OK},
        {"immediate text, negative length", "UPDATE t SET a = a", -1, true,
         "EXECUTE IMMEDIATE :v", HLI_BAD_HOSTVALUE},
        {"parameter, no NUL", "7", 1, false, "EXECUTE ins USING :v, :v", HLI_OK},
        {"parameter, lying length", "7", 5000, true, "EXECUTE ins USING :v, :v",
         HLI_BAD_HOSTVALUE},
        {"parameter, negative length", "8", -5, true, "EXECUTE ins USING :v, :v",
         HLI_BAD_HOSTVALUE},
    };
    for (const auto &c : cases) {
        host_text("v", c.bytes, c.length, c.with_nul);
        EXPECT_EQ(c.expect, tarvexec(c.command.c_str())) << c.what;
        EXPECT_TRUE(keep.back()->front_intact()) << c.what;
    }
    // A value pointer left NULL on success, for each caller that cannot
    // take one.
    answers["v"] = {nullptr, 3, 0};
    for (const char *command : {"DROP STATEMENT :v", "FETCH ABSOLUTE :v k"}) {
        int32_t rc = tarvexec(command);
        EXPECT_TRUE(rc == HLI_BAD_HOSTVALUE || rc == HLI_SYNTAX) << command << " " << rc;
    }
    EXPECT_LT(tarvexec("PREPARE s FROM :v"), 0);
    EXPECT_LT(tarvexec("EXECUTE IMMEDIATE :v"), 0);
}

// What FETCH hands to the SET callback is NUL-terminated at the length
// it reports, NULL columns and indicator texts included.
TEST_F(bad_input, SetCallbackTextsEndAtTheirLength) {
    ASSERT_EQ(HLI_OK, tarvexec("FETCH k INTO :a:ai, :b:bi"));
    ASSERT_EQ(4u, sets.size());
    EXPECT_EQ("a", sets[0].name);
    EXPECT_GT(0, sets[0].indicator);  // the second row's a is NULL
    EXPECT_EQ("ai", sets[1].name);
    EXPECT_EQ(0, sets[1].indicator);
    for (const auto &s : sets) EXPECT_EQ(s.text_length, (size_t)s.length) << s.name;
}

// A callback that runs commands (which the host must not do) is refused
// with HLI_NESTED_CALL, and the command that called the host goes on as
// if nothing had happened: no cursor closed under FETCH, no statement
// dropped under EXECUTE, no session released under either.  Reading the
// fetched row with field access from inside the SET callback works.
TEST_F(bad_input, CallbacksThatRunCommands) {
    std::vector<int32_t> nested;
    std::string field;
    inside_callback = [&] {
        nested.push_back(tarvexec("CLOSE k"));
        nested.push_back(tarvdbs("DROP STATEMENT ins"));
        nested.push_back(tarvexec("STOP USING DATABASE ALL"));
        char buf[64];
        nested.push_back(tarvquerytomem("k", buf, sizeof buf, 1, 1));
        nested.push_back(tarvquerytomemdelim("k", buf, sizeof buf, 1, 1, ",", ";"));
        int16_t ind;
        if (tarvgetfield("k", 1, &ind, buf, sizeof buf) == HLI_OK) field = buf;
    };
    EXPECT_EQ(HLI_OK, tarvexec("FETCH k INTO :a:ai, :b:bi"));
    ASSERT_EQ(4u, sets.size());  // every column and indicator delivered
    EXPECT_EQ(std::vector<int32_t>(4 * 5, HLI_NESTED_CALL), nested);  // 4 SET calls
    EXPECT_EQ("a longer value", field);  // the row FETCH has just read

    nested.clear();
    answers["x"] = {"5", 1, 0};
    EXPECT_EQ(HLI_OK, tarvexec("EXECUTE ins USING :x, :x"));
    EXPECT_EQ(std::vector<int32_t>(2 * 5, HLI_NESTED_CALL), nested);  // 2 GET calls
    inside_callback = nullptr;
    // Everything is still there: the cursor, the statement, the session.
    EXPECT_EQ(HLI_OK, tarvexec("FETCH ABSOLUTE 1 k"));
    EXPECT_EQ(HLI_OK, tarvexec("EXECUTE ins USING :x, :x"));
    EXPECT_FALSE(hli_session_released());
    // The refusals were not saved as this thread's last error.
    char text[128];
    EXPECT_EQ(HLI_OK, tarvexec("COMMIT"));
    EXPECT_NE(HLI_NESTED_CALL, tarvlasterror(text, sizeof text));
}

// ---- field and column-name access ----------------------------------------

TEST_F(bad_input, FieldAndColumnNameArguments) {
    struct {
        const char *what;
        const char *cursor;  // "" stands for a NULL pointer
        int32_t column;
        bool null_out;
        bool null_buffer;
        int32_t length;    // passed
        size_t real;       // bytes really there (at the end of a page)
        int32_t expect_field, expect_name;
        const char *field_text = nullptr;  // expected in the buffer, or nullptr
        const char *name_text = nullptr;
    } cases[] = {
        {"null cursor", "", 0, false, false, 8, 8, HLI_BAD_ARGUMENT, HLI_BAD_ARGUMENT},
        {"column -1", "k", -1, false, false, 8, 8, HLI_BAD_ARGUMENT, HLI_BAD_ARGUMENT},
        {"column INT_MIN", "k", INT32_MIN, false, false, 8, 8, HLI_BAD_ARGUMENT,
         HLI_BAD_ARGUMENT},
        {"column INT_MAX", "k", INT32_MAX, false, false, 8, 8, HLI_NO_SUCH_COLUMN,
         HLI_NO_SUCH_COLUMN},
        {"null out", "k", 0, true, false, 8, 8, HLI_BAD_ARGUMENT, HLI_BAD_ARGUMENT},
        {"null buffer", "k", 0, false, true, 8, 0, HLI_BAD_ARGUMENT, HLI_BAD_ARGUMENT},
        {"length -1", "k", 1, false, false, -1, 8, HLI_BAD_ARGUMENT, HLI_BAD_ARGUMENT},
        {"length INT_MIN", "k", 1, false, false, INT32_MIN, 8, HLI_BAD_ARGUMENT,
         HLI_BAD_ARGUMENT},
        {"length 0, no bytes", "k", 1, false, false, 0, 0, HLI_TRUNCATED, HLI_TRUNCATED},
        {"cut to the buffer", "k", 1, false, false, 3, 3, HLI_TRUNCATED, HLI_OK, "ab", "b"},
        {"exactly the text", "k", 1, false, false, 4, 4, HLI_TRUNCATED, HLI_OK, "abc", "b"},
        // A huge length over a buffer just big enough: nothing past the NUL.
        {"huge length", "k", 1, false, false, INT32_MAX, 4, HLI_OK, HLI_OK, "abc", "b"},
        {"unknown cursor", "nosuch", 0, false, false, 8, 8, HLI_NO_CURSOR, HLI_NO_CURSOR},
    };
    for (const auto &c : cases) {
        for (bool names : {false, true}) {
            guarded_text cursor_text(c.cursor);
            const char *cursor = *c.cursor ? cursor_text.c_str() : nullptr;
            guarded_block buffer(c.real);
            int16_t out = 0x5A5A;
            int32_t rc = names ? tarvgetcolumnname(cursor, c.column, c.null_out ? nullptr : &out,
                                                   c.null_buffer ? nullptr : buffer.data, c.length)
                               : tarvgetfield(cursor, c.column, c.null_out ? nullptr : &out,
                                              c.null_buffer ? nullptr : buffer.data, c.length);
            std::string what = std::string(c.what) + (names ? " (name)" : " (field)");
            EXPECT_EQ(names ? c.expect_name : c.expect_field, rc) << what;
            EXPECT_TRUE(buffer.front_intact()) << what;
            const char *text = names ? c.name_text : c.field_text;
            if (text) {
                EXPECT_STREQ(text, buffer.data) << what;
            } else if (rc != HLI_TRUNCATED) {
                EXPECT_TRUE(buffer.untouched()) << what;
                EXPECT_EQ(0x5A5A, out) << what;
            }
        }
    }
}

TEST_F(bad_input, CursorNamesAtAGuardPage) {
    for (const std::string &name : {std::string("k"), std::string("K"), std::string(30, 'k'),
                                    std::string(31, 'k'), std::string(5000, 'k')}) {
        guarded_text cursor(name);
        char buf[16];
        int16_t out;
        int32_t want = name.size() == 1 ? HLI_OK : HLI_NO_CURSOR;
        EXPECT_EQ(want, tarvgetfield(cursor.c_str(), 0, &out, buf, sizeof buf)) << name.size();
        EXPECT_EQ(want, tarvgetcolumnname(cursor.c_str(), 0, &out, buf, sizeof buf));
        EXPECT_EQ(name.size() == 1 ? HLI_OK : HLI_NO_CURSOR,
                  tarvquerytomem(cursor.c_str(), buf, sizeof buf, 0, 1));
        // With rows: the FETCH command that query to memory builds.
        char rows[64];
        EXPECT_EQ(name.size() == 1 ? HLI_OK : HLI_NO_CURSOR,
                  tarvquerytomemdelim(cursor.c_str(), rows, sizeof rows, 1, 0, "", ""));
    }
}

// ---- query to memory -------------------------------------------------------

TEST_F(bad_input, QueryToMemoryArguments) {
    guarded_text cursor("k");
    guarded_block small(16);
    EXPECT_EQ(HLI_BAD_ARGUMENT, tarvquerytomem(cursor.c_str(), nullptr, 16, 1, 1));
    EXPECT_EQ(HLI_BAD_ARGUMENT, tarvquerytomem(nullptr, small.data, 16, 1, 1));
    EXPECT_EQ(HLI_BAD_ARGUMENT, tarvquerytomem(cursor.c_str(), small.data, -1, 1, 1));
    EXPECT_EQ(HLI_BAD_ARGUMENT,
              tarvquerytomemdelim(cursor.c_str(), small.data, INT32_MIN, 1, 1, "\t", "\n"));
    EXPECT_TRUE(small.untouched());

    // No bytes at all: nothing is written, not even a NUL.
    guarded_block none(0);
    EXPECT_EQ(HLI_BUFFER_FULL, tarvquerytomem(cursor.c_str(), none.data, 0, 1, 1));
    EXPECT_EQ(HLI_BUFFER_FULL, tarvquerytomem(cursor.c_str(), none.data, 0, 1, 0));
    EXPECT_EQ(HLI_OK, tarvquerytomem(cursor.c_str(), none.data, 0, 0, 0));
    EXPECT_TRUE(none.front_intact());

    // A column delimiter far longer than the buffer: the row does not fit.
    std::string wide(300, ',');
    guarded_text col(wide), row("\n");
    guarded_block b(64);
    EXPECT_EQ(HLI_BUFFER_FULL,
              tarvquerytomemdelim(cursor.c_str(), b.data, 64, 1, 1, col.c_str(), row.c_str()));
    EXPECT_STREQ("", b.data);
    EXPECT_TRUE(b.front_intact());
    // NULL delimiters count as empty ones.
    guarded_block c(64);
    EXPECT_EQ(HLI_OK, tarvquerytomemdelim(cursor.c_str(), c.data, 64, 0, 1, nullptr, nullptr));
    EXPECT_STREQ("ab", c.data);
}

// A huge size over a buffer exactly as long as the text: the library
// writes the text and its NUL and not a byte more.
TEST_F(bad_input, QueryToMemoryWithAHugeSize) {
    run_ok("CLOSE k");
    run_ok("OPEN k");
    char whole[256];
    ASSERT_EQ(HLI_OK, tarvquerytomem("k", whole, sizeof whole, 1, 1));
    std::string expected = whole;
    ASSERT_EQ("a\tb\r\n1\tabc\r\n\ta longer value\r\n", expected);
    run_ok("CLOSE k");
    run_ok("OPEN k");
    guarded_text cursor("k"), col("\t"), row("\r\n");
    guarded_block exact(expected.size() + 1);
    EXPECT_EQ(HLI_OK, tarvquerytomemdelim(cursor.c_str(), exact.data, INT32_MAX, 1, 1,
                                          col.c_str(), row.c_str()));
    EXPECT_EQ(expected, std::string(exact.data));
    EXPECT_TRUE(exact.front_intact());
}

// ---- the last error --------------------------------------------------------

TEST_F(bad_input, LastErrorBuffers) {
    EXPECT_EQ(HLI_NO_STATEMENT, tarvexec("EXECUTE nosuch"));
    char whole[512];
    ASSERT_EQ(HLI_NO_STATEMENT, tarvlasterror(whole, sizeof whole));
    std::string text = whole;
    ASSERT_FALSE(text.empty());

    guarded_block small(8);
    EXPECT_EQ(HLI_BAD_ARGUMENT, tarvlasterror(nullptr, 8));
    EXPECT_EQ(HLI_BAD_ARGUMENT, tarvlasterror(small.data, -1));
    EXPECT_EQ(HLI_BAD_ARGUMENT, tarvlasterror(small.data, INT32_MIN));
    EXPECT_TRUE(small.untouched());
    // The refusals are now the saved error.
    EXPECT_EQ(HLI_BAD_ARGUMENT, tarvlasterror(whole, sizeof whole));

    EXPECT_EQ(HLI_NO_STATEMENT, tarvexec("EXECUTE nosuch"));
    guarded_block none(0);
    EXPECT_EQ(HLI_NO_STATEMENT, tarvlasterror(none.data, 0));
    guarded_block one(1);
    EXPECT_EQ(HLI_NO_STATEMENT, tarvlasterror(one.data, 1));
    EXPECT_EQ('\0', one.data[0]);
    guarded_block cut(5);
    EXPECT_EQ(HLI_NO_STATEMENT, tarvlasterror(cut.data, 5));
    EXPECT_EQ(text.substr(0, 4), std::string(cut.data));
    // A huge length over a buffer just big enough for the text.
    guarded_block exact(text.size() + 1);
    EXPECT_EQ(HLI_NO_STATEMENT, tarvlasterror(exact.data, INT32_MAX));
    EXPECT_EQ(text, std::string(exact.data));
    for (guarded_block *b : {&none, &one, &cut, &exact}) EXPECT_TRUE(b->front_intact());
}

TEST_F(bad_input, NoCallbacksAtAll) {
    ASSERT_EQ(HLI_OK, tarvregisterfuncs(nullptr, nullptr));
    EXPECT_EQ(HLI_NO_CALLBACK, tarvexec("CLOSE :k"));
    EXPECT_EQ(HLI_NO_CALLBACK, tarvexec("FETCH k INTO :a"));
    EXPECT_EQ(HLI_SYNTAX, tarvexec("FETCH ABSOLUTE :n k"));
    EXPECT_EQ(HLI_NO_CALLBACK, tarvexec("PREPARE s FROM :v"));
    EXPECT_EQ(HLI_NO_CALLBACK, tarvexec("EXECUTE ins"));
}

}  // namespace
