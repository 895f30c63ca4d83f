/*
 * postgres_positions_test.cpp - the texts the PostgreSQL engine sends:
 * the markers rewritten to $n outside literals, comments and bodies, and
 * error positions counted in bytes of the text as the host wrote it.
 */
#include "pg_fixture.h"

namespace {

TEST_F(Postgres, MarkersOfSqliteAreRewrittenOutsideLiteralsAndBodies) {
    Session s;
    ASSERT_NE(s.connect(params), nullptr) << s.message();
    ASSERT_EQ(s.run("CREATE TABLE t(a INTEGER, b TEXT, c TEXT)"), 0) << s.message();
    uint16_t ins = s.compile("INSERT INTO t VALUES (:a, :b || $$?:x$$ || E'\\'?', ?) -- :c ?");
    ASSERT_NE(ins, 0) << s.message();
    Sqlda *in = s.describe_new(ins, CLI_DESCRIBE_INPUT);
    ASSERT_NE(in, nullptr);
    ASSERT_EQ(in->get()->sqld, 3);
    EXPECT_EQ(in->name(0), "a");
    EXPECT_EQ(in->name(1), "b");
    EXPECT_EQ(in->name(2), "");
    EXPECT_EQ(in->var(0).sqltype, CLI_SQLTYPE_INTEGER);
    delete in;
    InputDa row({"1", "x", "y"});
    ASSERT_EQ(s.execute(ins, row.get()), 0) << s.message();
    EXPECT_EQ(s.ca.sqlerrd[2], 1);
    /* A name used twice is one parameter; a cast stays a cast. */
    uint16_t upd = s.compile("UPDATE t SET c = :c::text || ':' || ? WHERE a = :a OR a = :a + 100");
    ASSERT_NE(upd, 0) << s.message();
    in = s.describe_new(upd, CLI_DESCRIBE_INPUT);
    ASSERT_NE(in, nullptr);
    ASSERT_EQ(in->get()->sqld, 3);
    EXPECT_EQ(in->name(0), "c");
    EXPECT_EQ(in->name(2), "a");
    delete in;
    InputDa change({"z", "w", "1"});
    ASSERT_EQ(s.execute(upd, change.get()), 0) << s.message();
    EXPECT_EQ(s.ca.sqlerrd[2], 1);
    EXPECT_EQ(s.query("SELECT a, b, c FROM t"), std::vector<std::string>{"1|x?:x'?|z:w"});
    /* A cursor opens the rewritten text with its values; a name written
     * twice is one parameter. */
    EXPECT_EQ(s.query("SELECT a FROM t WHERE a = :a OR :a IS NULL", {nullptr}),
              std::vector<std::string>{"1"});
    EXPECT_EQ(s.query("SELECT a FROM t WHERE a = :a AND :a IS NOT NULL", {"2"}),
              std::vector<std::string>{});
    /* PostgreSQL's own $n stay what they are. */
    EXPECT_EQ(s.query("SELECT $1::integer IS NULL", {nullptr}), std::vector<std::string>{"t"});
    EXPECT_EQ(s.compile("SELECT 1, ?0"), 0);
    EXPECT_EQ(s.code(), CLI_E_BAD_MARKER);
    EXPECT_NE(s.message().find("\nPOSITION: 11"), std::string::npos) << s.message();
}

/* The last line of a message, "" when there is one line only. */
std::string last_line(const std::string &text) {
    size_t nl = text.rfind('\n');
    return nl == std::string::npos ? "" : text.substr(nl + 1);
}

TEST_F(Postgres, ErrorPositionsCountBytesOfTheTextAsWritten) {
    Session s;
    ASSERT_NE(s.connect(params), nullptr) << s.message();
    ASSERT_EQ(s.run("CREATE TABLE t(a INTEGER)"), 0) << s.message();
    enum How { COMPILE, RUN_TEXT, OPEN_AFTER_DROP };
    struct Case {
        const char *what;
        std::string text;
        How how;
        std::string token; /* the position is its first byte; "": the end */
    };
    const Case cases[] = {
        {"a name after a long marker", "SELECT :longer_name, nosuch FROM t", COMPILE, "nosuch"},
        {"characters of several bytes and markers before it",
         "SELECT '\xc3\xa9\xc3\xa9\xe2\x82\xac', :x, ?, nosuch FROM t", COMPILE, "nosuch"},
        {"a syntax error at the start", "SELEC :a", COMPILE, "SELEC"},
        {"the end of the text", "SELECT :name +", COMPILE, ""},
        {"a text run at once", "SELECT 1; SELECT '\xc3\xa9', nosuch FROM t", RUN_TEXT, "nosuch"},
        {"a cursor whose table went away", "SELECT a, :p FROM gone", OPEN_AFTER_DROP, "gone"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        size_t want = c.token.empty() ? c.text.size() + 1 : c.text.find(c.token) + 1;
        uint16_t n = 0;
        if (c.how == COMPILE) {
            EXPECT_EQ(s.compile(c.text), 0);
        } else if (c.how == RUN_TEXT) {
            EXPECT_LT(s.run(c.text), 0);
        } else {
            ASSERT_EQ(s.run("CREATE TABLE gone(a INTEGER)"), 0) << s.message();
            n = s.compile(c.text);
            ASSERT_NE(n, 0) << s.message();
            ASSERT_EQ(s.run("DROP TABLE gone"), 0) << s.message();
            ASSERT_EQ(s.declare("k", n), 0);
            InputDa p({"1"});
            EXPECT_EQ(s.open("k", p.get()), CLI_E_PG_NO_TABLE) << s.message();
        }
        EXPECT_LT(s.code(), 0);
        EXPECT_EQ(last_line(s.message()), "POSITION: " + std::to_string(want)) << s.message();
        if (n) {
            EXPECT_EQ(s.free_stmt(n), 0);
        }
    }
    /* An error without a place in the text has no such line. */
    EXPECT_EQ(s.run("SELECT 1/0"), CLI_E_PG_DIVISION);
    EXPECT_EQ(s.message().find("POSITION:"), std::string::npos) << s.message();
}

} // namespace
