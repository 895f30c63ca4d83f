/*
 * pg_kinds_test.cpp - the PostgreSQL engine with statements of the kinds
 * that need more than a plain run: the user's own savepoints (SAVEPOINT,
 * RELEASE, ROLLBACK TO) among the engine's, COPY to or from the client,
 * which the library cannot serve, cursors over statements that return
 * rows but are no plain queries, a COMMIT cut off by a lost connection,
 * and a text that the server reads otherwise than the marker rewrite.
 * What the server holds is checked from psql, a client of its own.
 */
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "pg_fixture.h"
#include "tarvclnt_testing.h"

namespace {

/* ---- savepoints ---- */

struct Step {
    const char *sql;
    int32_t code; /* what it answers */
};

struct SavepointCase {
    const char *what;
    std::vector<Step> steps;
    const char *rows;  /* the ids of t after COMMIT, joined by ',' */
    bool text_only;    /* a step holds several statements */
};

const std::vector<SavepointCase> &savepoint_cases() {
    static const std::vector<SavepointCase> cases = {
        {"what users hit: BEGIN, a savepoint rolled back to, COMMIT",
         {{"BEGIN", 0},
          {"INSERT INTO t VALUES (1)", 0},
          {"SAVEPOINT a", 0},
          {"INSERT INTO t VALUES (2)", 0},
          {"ROLLBACK TO SAVEPOINT a", 0},
          {"INSERT INTO t VALUES (3)", 0}},
         "1,3", false},
        {"nested savepoints in every spelling the server takes",
         {{"INSERT INTO t VALUES (1)", 0},
          {"savepoint a", 0},
          {"INSERT INTO t VALUES (2)", 0},
          {"/* inner */ SAVEPOINT b", 0},
          {"INSERT INTO t VALUES (3)", 0},
          {"rollback work to a", 0},
          {"INSERT INTO t VALUES (4)", 0},
          {"-- once more\nROLLBACK TRANSACTION TO SAVEPOINT a", 0},
          {"INSERT INTO t VALUES (5)", 0},
          {"RELEASE a", 0},
          {"INSERT INTO t VALUES (6)", 0}},
         "1,5,6", false},
        {"a name made twice: the newer one first, then the older",
         {{"INSERT INTO t VALUES (1)", 0},
          {"SAVEPOINT a", 0},
          {"INSERT INTO t VALUES (2)", 0},
          {"SAVEPOINT a", 0},
          {"INSERT INTO t VALUES (3)", 0},
          {"ROLLBACK TO SAVEPOINT a", 0},
          {"RELEASE SAVEPOINT a", 0},
          {"ROLLBACK TO SAVEPOINT a", 0},
          {"INSERT INTO t VALUES (4)", 0}},
         "1,4", false},
        {"a failing statement after a savepoint undoes only itself",
         {{"INSERT INTO t VALUES (1)", 0},
          {"SAVEPOINT a", 0},
          {"INSERT INTO t VALUES (2)", 0},
          {"INSERT INTO t VALUES (7), (2)", CLI_E_PG_UNIQUE},
          {"INSERT INTO t VALUES (8)", 0},
          {"ROLLBACK TO SAVEPOINT a", 0},
          {"INSERT INTO t VALUES (3)", 0}},
         "1,3", false},
        {"savepoints that are not there: the command fails alone",
         {{"INSERT INTO t VALUES (1)", 0},
          {"ROLLBACK TO SAVEPOINT nosuch", CLI_E_PG_OTHER},
          {"RELEASE SAVEPOINT nosuch", CLI_E_PG_OTHER},
          {"INSERT INTO t VALUES (2)", 0},
          {"SAVEPOINT a", 0},
          {"INSERT INTO t VALUES (3)", 0},
          {"RELEASE a", 0},
          {"RELEASE a", CLI_E_PG_OTHER},
          {"ROLLBACK TO a", CLI_E_PG_OTHER},
          {"INSERT INTO t VALUES (4)", 0}},
         "1,2,3,4", false},
        {"a text with a savepoint that fails is undone with its savepoint",
         {{"INSERT INTO t VALUES (1)", 0},
          {"SAVEPOINT b; INSERT INTO t VALUES (9); INSERT INTO t VALUES (1)", CLI_E_PG_UNIQUE},
          {"ROLLBACK TO SAVEPOINT b", CLI_E_PG_OTHER},
          {"INSERT INTO t VALUES (2); SAVEPOINT c; INSERT INTO t VALUES (3)", 0},
          {"ROLLBACK TO c; INSERT INTO t VALUES (4)", 0}},
         "1,2,4", true},
    };
    return cases;
}

enum How { TEXT_EACH, PREPARED_EACH, ONE_TEXT };

TEST_F(Postgres, TheUsersSavepointsBehaveAsPostgresqlDefinesThem) {
    Session s;
    ASSERT_NE(s.connect(params), nullptr) << s.message();
    ASSERT_EQ(s.run("CREATE TABLE t(id INTEGER PRIMARY KEY)"), 0) << s.message();
    ASSERT_EQ(s.commit(), 0);
    for (const SavepointCase &c : savepoint_cases()) {
        for (How how : {TEXT_EACH, PREPARED_EACH, ONE_TEXT}) {
            bool fails = false;
            for (const Step &st : c.steps) fails |= st.code != 0;
            if ((how == PREPARED_EACH && c.text_only) || (how == ONE_TEXT && fails)) continue;
            SCOPED_TRACE(std::string(c.what) + (how == TEXT_EACH       ? ", texts"
                                                : how == PREPARED_EACH ? ", prepared"
                                                                       : ", one text"));
            ASSERT_EQ(s.run("DELETE FROM t"), 0) << s.message();
            ASSERT_EQ(s.commit(), 0) << s.message();
            if (how == ONE_TEXT) {
                std::string text;
                for (const Step &st : c.steps) text += std::string(text.empty() ? "" : ";\n") + st.sql;
                EXPECT_EQ(s.run(text), 0) << s.message();
            }
            for (const Step &st : c.steps) {
                if (how == ONE_TEXT) break;
                SCOPED_TRACE(st.sql);
                if (how == TEXT_EACH) {
                    EXPECT_EQ(s.run(st.sql), st.code) << s.message();
                } else {
                    uint16_t n = s.compile(st.sql);
                    ASSERT_NE(n, 0) << s.message();
                    EXPECT_EQ(s.execute(n, nullptr), st.code) << s.message();
                    EXPECT_EQ(s.free_stmt(n), 0);
                }
            }
            EXPECT_EQ(s.commit(), 0) << s.message();
            EXPECT_EQ(psql("SELECT string_agg(id::text, ',' ORDER BY id) FROM t"), c.rows);
        }
    }
}

/* A savepoint command travels like any statement: a prepared one in one
 * round trip, a text in no more than any other text. */
TEST_F(Postgres, SavepointCommandsTakeNoMoreRoundTripsThanOtherStatements) {
    pg_relay relay;
    ASSERT_TRUE(relay.start(srv.host, srv.port));
    Session s;
    ASSERT_NE(s.connect(params_through(relay.port)), nullptr) << s.message();
    ASSERT_EQ(s.run("CREATE TABLE t(id INTEGER)"), 0) << s.message();
    uint16_t ins = s.compile("INSERT INTO t VALUES (1)");
    uint16_t sp = s.compile("SAVEPOINT a");
    uint16_t back = s.compile("ROLLBACK TO SAVEPOINT a");
    ASSERT_TRUE(ins && sp && back) << s.message();
    for (uint16_t n : {ins, sp, ins, back}) {
        long before = relay.round_trips();
        EXPECT_EQ(s.execute(n, nullptr), 0) << s.message();
        EXPECT_EQ(relay.round_trips() - before, 1);
    }
    long before = relay.round_trips();
    ASSERT_EQ(s.run("INSERT INTO t VALUES (2)"), 0) << s.message();
    long plain = relay.round_trips() - before;
    for (const char *text : {"SAVEPOINT b", "RELEASE SAVEPOINT b"}) {
        SCOPED_TRACE(text);
        before = relay.round_trips();
        EXPECT_EQ(s.run(text), 0) << s.message();
        EXPECT_LE(relay.round_trips() - before, plain);
    }
    EXPECT_EQ(s.commit(), 0);
    EXPECT_EQ(psql("SELECT string_agg(id::text, ',') FROM t"), "1,2");
}

/* ---- COPY ---- */

/* The last line of a message, "" when there is one line only. */
std::string last_line(const std::string &text) {
    size_t nl = text.rfind('\n');
    return nl == std::string::npos ? "" : text.substr(nl + 1);
}

/* A COPY to or from the client is refused at once, before it is sent, and
 * the connection and the transaction go on: prepared (EXECUTE), as a text
 * of its own or among other statements (nothing of that text runs), and
 * under a cursor.  A COPY of a server file is no copy to the client: the
 * server answers it, here with its refusal of a role without the right. */
TEST_F(Postgres, CopyToOrFromTheClientIsRefusedAtOnceAndTheConnectionGoesOn) {
    pg_relay relay;
    ASSERT_TRUE(relay.start(srv.host, srv.port));
    Session s;
    ASSERT_NE(s.connect(params_through(relay.port)), nullptr) << s.message();
    ASSERT_EQ(s.run("CREATE TABLE t(a INTEGER, b TEXT)"), 0) << s.message();
    ASSERT_EQ(s.run("INSERT INTO t VALUES (1, 'one')"), 0) << s.message();
    const struct {
        const char *sql;
        size_t at; /* where the COPY starts, from 1 */
    } copies[] = {
        {"COPY t TO STDOUT", 1},
        {"copy t from stdin", 1},
        {"COPY t (a, b) FROM STDIN WITH (FORMAT csv)", 1},
        {"COPY (SELECT a FROM t WHERE b <> 'from') TO STDOUT", 1},
        {"/* c */ COPY BINARY t TO stdout", 9},
        {"COPY t FROM STDOUT", 1},
        {"\n  COPY \"t\" TO STDIN", 4},
    };
    for (const auto &c : copies) {
        SCOPED_TRACE(c.sql);
        uint16_t n = s.compile(c.sql);
        ASSERT_NE(n, 0) << s.message();
        long before = relay.round_trips();
        EXPECT_EQ(s.execute(n, nullptr), CLI_E_PG_UNSUPPORTED);
        EXPECT_NE(s.message().find("COPY to or from the client"), std::string::npos)
            << s.message();
        EXPECT_NE(s.message().find("the transaction goes on"), std::string::npos) << s.message();
        EXPECT_EQ(relay.round_trips() - before, 0) << "refused before it is sent";
        EXPECT_EQ(s.declare("k", n), CLI_E_NOT_A_QUERY);
        EXPECT_EQ(s.free_stmt(n), 0);
        EXPECT_EQ(s.run(c.sql), CLI_E_PG_UNSUPPORTED) << s.message();
        EXPECT_EQ(last_line(s.message()), "POSITION: " + std::to_string(c.at));
    }
    /* Among other statements: nothing of the text runs, before it or after. */
    const std::string text = "INSERT INTO t VALUES (2, 'before'); COPY t FROM STDIN; "
                             "INSERT INTO t VALUES (3, 'after')";
    EXPECT_EQ(s.run(text), CLI_E_PG_UNSUPPORTED);
    EXPECT_NE(s.message().find("nothing of the text was run"), std::string::npos) << s.message();
    EXPECT_EQ(last_line(s.message()), "POSITION: " + std::to_string(text.find("COPY") + 1));
    EXPECT_EQ(s.query("SELECT string_agg(a::text, ',' ORDER BY a) FROM t"),
              std::vector<std::string>{"1"});
    /* A pending interrupt stops the EXECUTE first, and is not lost on it
     * (on a connection of its own: the relay serves one at a time, and
     * the cancel request is one more). */
    {
        Session direct;
        ASSERT_NE(direct.connect(params), nullptr) << direct.message();
        uint16_t n = direct.compile("COPY t TO STDOUT");
        ASSERT_NE(n, 0) << direct.message();
        ASSERT_EQ(cli_interrupt(&direct.ca, 1), 0);
        EXPECT_EQ(direct.execute(n, nullptr), CLI_E_INTERRUPTED);
        EXPECT_EQ(direct.execute(n, nullptr), CLI_E_PG_UNSUPPORTED);
        EXPECT_EQ(direct.query("SELECT 1"), std::vector<std::string>{"1"});
    }
    /* A server file: the server's own answer, and the transaction goes on. */
    uint16_t n;
    for (const char *sql : {"COPY t TO '/tmp/tarv_no_such_copy'", "COPY t FROM PROGRAM 'true'"}) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(s.run(sql), CLI_E_PG_PRIVILEGE) << s.message();
        n = s.compile(sql);
        ASSERT_NE(n, 0) << s.message();
        EXPECT_EQ(s.execute(n, nullptr), CLI_E_PG_PRIVILEGE) << s.message();
        EXPECT_EQ(s.free_stmt(n), 0);
    }
    ASSERT_EQ(s.run("INSERT INTO t VALUES (4, 'four')"), 0) << s.message();
    EXPECT_EQ(s.commit(), 0) << s.message();
    EXPECT_EQ(psql("SELECT string_agg(a::text, ',' ORDER BY a) FROM t"), "1,4");
}

/* With the refusal turned off (a test switch) the server begins the copy,
 * as it would for a COPY the library did not see coming; the engine ends
 * it, never waits on it, and says what became of the statement: a text is
 * undone whole, what ran after the copy too; a prepared COPY TO STDOUT has
 * run to its end in the pipeline, its guard released, and stays done; an
 * interrupt stops a long one; a prepared COPY FROM STDIN inside a
 * transaction costs the connection (the server meets the pipelined
 * commands where it waits for copy data), and says so. */
TEST_F(Postgres, ACopyTheServerBeginsAllTheSameIsEndedAndSaysWhatBecameOfIt) {
    struct RefuseAgain {
        ~RefuseAgain() { cli_test_pg_refuse_copies(1); }
    } refuse_again;
    cli_test_pg_refuse_copies(0);
    Session s;
    ASSERT_NE(s.connect(params), nullptr) << s.message();
    ASSERT_EQ(s.run("CREATE TABLE t(a INTEGER)"), 0) << s.message();
    ASSERT_EQ(s.run("INSERT INTO t VALUES (1), (2)"), 0) << s.message();
    auto rows = [&]() { return s.query("SELECT string_agg(a::text, ',' ORDER BY a) FROM t"); };
    EXPECT_EQ(s.run("INSERT INTO t VALUES (3); COPY t TO STDOUT; INSERT INTO t VALUES (4)"),
              CLI_E_PG_UNSUPPORTED);
    EXPECT_NE(s.message().find("the text is undone"), std::string::npos) << s.message();
    EXPECT_EQ(rows(), std::vector<std::string>{"1,2"});
    EXPECT_EQ(s.run("INSERT INTO t VALUES (3); COPY t FROM STDIN; INSERT INTO t VALUES (4)"),
              CLI_E_PG_UNSUPPORTED);
    EXPECT_EQ(rows(), std::vector<std::string>{"1,2"});
    uint16_t n = s.compile("COPY (DELETE FROM t WHERE a = 1 RETURNING a) TO STDOUT");
    ASSERT_NE(n, 0) << s.message();
    EXPECT_EQ(s.execute(n, nullptr), CLI_E_PG_UNSUPPORTED);
    EXPECT_NE(s.message().find("what it sent was dropped, and the statement stays done"),
              std::string::npos)
        << s.message();
    EXPECT_EQ(rows(), std::vector<std::string>{"2"});
    EXPECT_EQ(s.free_stmt(n), 0);
    /* A copy that would run for minutes, stopped by an interrupt. */
    const std::string endless = "COPY (SELECT g FROM generate_series(1, 1000000000) AS g) TO STDOUT";
    n = s.compile(endless);
    ASSERT_NE(n, 0) << s.message();
    for (int prepared = 1; prepared >= 0; prepared--) {
        SCOPED_TRACE(prepared ? "prepared" : "text");
        std::thread stopper([&s] {
            usleep(300000);
            cli_interrupt(&s.ca, 1);
        });
        auto start = std::chrono::steady_clock::now();
        int32_t rc = prepared ? s.execute(n, nullptr) : s.run(endless);
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        stopper.join();
        EXPECT_EQ(rc, CLI_E_PG_UNSUPPORTED) << s.message();
        EXPECT_LT(took, 10.0);
        EXPECT_NE(s.message().find("undone"), std::string::npos) << s.message();
        cli_interrupt(&s.ca, 0);
    }
    EXPECT_EQ(s.free_stmt(n), 0);
    ASSERT_EQ(s.run("INSERT INTO t VALUES (5)"), 0) << s.message();
    EXPECT_EQ(s.commit(), 0) << s.message();
    EXPECT_EQ(psql("SELECT string_agg(a::text, ',' ORDER BY a) FROM t"), "2,5");
    n = s.compile("COPY t FROM STDIN");
    ASSERT_NE(n, 0) << s.message();
    /* As the first statement of a transaction nothing is pipelined after
     * it: the copy is failed, the transaction is undone (it held nothing
     * else), and the connection stays. */
    EXPECT_EQ(s.execute(n, nullptr), CLI_E_PG_UNSUPPORTED);
    EXPECT_NE(s.message().find("the statement is undone"), std::string::npos) << s.message();
    ASSERT_EQ(s.run("INSERT INTO t VALUES (6)"), 0) << s.message();
    EXPECT_EQ(s.execute(n, nullptr), CLI_E_PG_CONNECT);
    EXPECT_NE(s.message().find("COPY"), std::string::npos) << s.message();
    EXPECT_EQ(s.run("SELECT 1"), CLI_E_PG_CONNECT);
}

/* ---- markers the server reads otherwise ---- */

/* "表" in Shift JIS: its second byte is a backslash.  The server reads
 * the text converted from the client encoding, where it is no backslash;
 * so does the library. */
const char kSjisTable[] = "\x95\x5c";

TEST_F(Postgres, TextsInAClientEncodingWhoseCharactersHoldBackslashesAreReadAsTheServerReadsThem) {
    Session s;
    ASSERT_NE(s.connect(params), nullptr) << s.message();
    ASSERT_EQ(s.run("CREATE TABLE t(a INTEGER)"), 0) << s.message();
    ASSERT_EQ(s.run("SET client_encoding = 'SJIS'"), 0) << s.message();
    uint16_t n = s.compile(std::string("SELECT E'") + kSjisTable + "' AS t, '?' AS q, ?::text AS p");
    ASSERT_NE(n, 0) << s.message();
    Sqlda *in = s.describe_new(n, CLI_DESCRIBE_INPUT);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->get()->sqld, 1);
    delete in;
    EXPECT_EQ(s.free_stmt(n), 0);
    EXPECT_EQ(s.query(std::string("SELECT E'") + kSjisTable + "', '?', :p::text", {nullptr}),
              std::vector<std::string>{std::string(kSjisTable) + "|?|~"});
    /* A COPY after such a character is seen and refused. */
    const std::string copy =
        std::string("COPY (SELECT E'") + kSjisTable + "' FROM t) TO STDOUT";
    n = s.compile(copy);
    ASSERT_NE(n, 0) << s.message();
    EXPECT_EQ(s.execute(n, nullptr), CLI_E_PG_UNSUPPORTED) << s.message();
    EXPECT_NE(s.message().find("the transaction goes on"), std::string::npos) << s.message();
    EXPECT_EQ(s.free_stmt(n), 0);
    EXPECT_EQ(s.run("INSERT INTO t VALUES (1); " + copy + "; INSERT INTO t VALUES (2)"),
              CLI_E_PG_UNSUPPORTED);
    EXPECT_EQ(s.query("SELECT count(*) FROM t"), std::vector<std::string>{"0"});
}

/* Where the rewrite turned ? or :name into $n, the server must find as
 * many parameters as the rewrite made; else the two read the statement's
 * parameters differently (a body of its own, a statement that takes none)
 * and running it would give the $n another meaning: refused, and nothing
 * is left prepared on the server.  PostgreSQL's own $n, left as written,
 * are the server's business. */
TEST_F(Postgres, AStatementWhoseParametersTheServerCountsOtherwiseIsRefused) {
    Session s;
    ASSERT_NE(s.connect(params), nullptr) << s.message();
    const char *refused[] = {
        "CREATE FUNCTION plus(x INTEGER) RETURNS INTEGER LANGUAGE sql "
        "BEGIN ATOMIC SELECT ? + 1; END",
        "PREPARE twice AS SELECT :v::integer * 2",
        "COPY (SELECT ?::integer) TO '/tmp/tarv_no_such_copy'",
    };
    for (const char *sql : refused) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(s.compile(sql), 0);
        EXPECT_EQ(s.code(), CLI_E_BAD_MARKER) << s.message();
        EXPECT_NE(s.message().find("finds 0 parameters in the statement where its ? and :name "
                                   "markers make 1"),
                  std::string::npos)
            << s.message();
        EXPECT_EQ(s.query("SELECT count(*) FROM pg_prepared_statements "
                          "WHERE name NOT LIKE 'tarv_d%'"),
                  std::vector<std::string>{"1"})
            << "only the query's own (beside the DECLARE of its cursor)";
    }
    uint16_t n = s.compile("PREPARE twice AS SELECT $1::integer * 2");
    ASSERT_NE(n, 0) << s.message();
    EXPECT_EQ(s.execute(n, nullptr), 0) << s.message();
    EXPECT_EQ(s.query("EXECUTE twice(21)"), std::vector<std::string>{"42"});
    EXPECT_EQ(s.query("SELECT to_regproc('plus') IS NULL"), std::vector<std::string>{"t"});
}

/* The literal of an E'...' string continued on the next line is the one
 * the server reads: a DELETE removes the row it names, not another. */
TEST_F(Postgres, AnEStringContinuedOnTheNextLineKeepsItsMarkersOutside) {
    Session s;
    ASSERT_NE(s.connect(params), nullptr) << s.message();
    ASSERT_EQ(s.run("CREATE TABLE t(id INTEGER, v TEXT)"), 0) << s.message();
    ASSERT_EQ(s.run("INSERT INTO t VALUES (1, 'x'' ?'), (2, 'x'' $1'), (3, 'y')"), 0)
        << s.message();
    uint16_t n = s.compile("DELETE FROM t WHERE v = E'x'\n    '\\' ?' OR id = ?");
    ASSERT_NE(n, 0) << s.message();
    Sqlda *in = s.describe_new(n, CLI_DESCRIBE_INPUT);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->get()->sqld, 1);
    delete in;
    InputDa three({"3"});
    EXPECT_EQ(s.execute(n, three.get()), 0) << s.message();
    EXPECT_EQ(s.ca.sqlerrd[2], 2);
    EXPECT_EQ(s.commit(), 0) << s.message();
    EXPECT_EQ(psql("SELECT string_agg(id::text, ',') FROM t"), "2");
}

/* ---- cursors over statements that are no plain queries ---- */

/* Every statement that returns rows can be a cursor; one that changes
 * data runs once, at OPEN, and every move after it is served from its
 * rows without a round trip. */
TEST_F(Postgres, EveryStatementThatReturnsRowsIsACursor) {
    pg_relay relay;
    ASSERT_TRUE(relay.start(srv.host, srv.port));
    Session s;
    ASSERT_NE(s.connect(params_through(relay.port)), nullptr) << s.message();
    ASSERT_EQ(s.run("CREATE TABLE t(a INTEGER PRIMARY KEY, b TEXT)"), 0) << s.message();
    ASSERT_EQ(s.run("INSERT INTO t SELECT g, 'r' || g FROM generate_series(1, 10) AS g"), 0);
    ASSERT_EQ(s.run("CREATE PROCEDURE twice(x INTEGER, INOUT y INTEGER) LANGUAGE plpgsql "
                    "AS $$ BEGIN y := 2 * x; END $$"),
              0)
        << s.message();
    ASSERT_EQ(s.commit(), 0);
    struct Case {
        const char *sql;
        std::vector<std::string> rows; /* every row, columns joined by '|' ("" any) */
        const char *after;             /* what psql then sees in t (a list of a) */
    };
    const std::string all = "1,2,3,4,5,6,7,8,9,10";
    const Case cases[] = {
        {"EXPLAIN SELECT * FROM t", {""}, nullptr},
        {"SHOW search_path", {schema}, nullptr},
        {"VALUES (1, 'x'), (2, 'y')", {"1|x", "2|y"}, nullptr},
        {"CALL twice(21, NULL)", {"42"}, nullptr},
        {"INSERT INTO t SELECT g, 'n' FROM generate_series(11, 13) AS g RETURNING a, b",
         {"11|n", "12|n", "13|n"}, "1,2,3,4,5,6,7,8,9,10,11,12,13"},
        {"UPDATE t SET a = a + 100 WHERE a > 10 RETURNING a", {"111", "112", "113"},
         "1,2,3,4,5,6,7,8,9,10,111,112,113"},
        {"DELETE FROM t WHERE a > 100 RETURNING a", {"111", "112", "113"}, nullptr},
        {"WITH n AS (SELECT 20 AS v) INSERT INTO t SELECT v, 'w' FROM n RETURNING a",
         {"20"}, "1,2,3,4,5,6,7,8,9,10,20"},
        {"WITH d AS (DELETE FROM t WHERE a = 20 RETURNING a) SELECT a * 2 FROM d", {"40"},
         nullptr},
        {"SELECT a FROM t WHERE a <= 2 ORDER BY a FOR UPDATE", {"1", "2"}, nullptr},
        {"EXPLAIN ANALYZE INSERT INTO t VALUES (30, 'e')", {""}, "1,2,3,4,5,6,7,8,9,10,30"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        uint16_t n = s.compile(c.sql);
        ASSERT_NE(n, 0) << s.message();
        ASSERT_EQ(s.declare("k", n), 0) << s.message();
        ASSERT_EQ(s.open("k"), 0) << s.message();
        Sqlda *d = s.describe_new(n, CLI_DESCRIBE_RESULT);
        ASSERT_NE(d, nullptr);
        d->give_buffers();
        auto row = [&]() {
            std::string r;
            for (int i = 0; i < d->get()->sqln; i++) r += (i ? "|" : "") + d->text(i);
            return r;
        };
        std::vector<std::string> got;
        while (s.fetch("k", CLI_FETCH_RELATIVE, 1, d->get()) == 0) got.push_back(row());
        EXPECT_EQ(s.code(), 100) << s.message();
        ASSERT_GE(got.size(), c.rows.size());
        if (c.rows[0].empty()) {
            EXPECT_FALSE(got[0].empty());
        } else {
            EXPECT_EQ(got, c.rows);
        }
        /* Back and forth: every move lands on the row the scan saw. */
        long before = relay.round_trips();
        const int last = (int)got.size();
        const struct {
            int32_t orientation, offset, row;
        } moves[] = {{CLI_FETCH_ABSOLUTE, 1, 1},      {CLI_FETCH_ABSOLUTE, -1, last},
                     {CLI_FETCH_RELATIVE, 1, 0},      {CLI_FETCH_ABSOLUTE, 1, 1},
                     {CLI_FETCH_RELATIVE, -1, 0},     {CLI_FETCH_RELATIVE, last, last},
                     {CLI_FETCH_ABSOLUTE, -last, 1},  {CLI_FETCH_RELATIVE, 0, 1}};
        for (const auto &m : moves) {
            int32_t rc = s.fetch("k", m.orientation, m.offset, d->get());
            if (m.row == 0) {
                EXPECT_EQ(rc, 100);
            } else {
                ASSERT_EQ(rc, 0) << s.message();
                EXPECT_EQ(row(), got[(size_t)m.row - 1]);
            }
        }
        /* A held result is whole, and a short query's first block holds
         * all of its rows: no move asks the server again. */
        EXPECT_EQ(relay.round_trips() - before, 0);
        EXPECT_EQ(s.close("k"), 0);
        delete d;
        EXPECT_EQ(s.free_stmt(n), 0);
        EXPECT_EQ(s.commit(), 0) << s.message();
        EXPECT_EQ(psql("SELECT string_agg(a::text, ',' ORDER BY a) FROM t"),
                  c.after ? c.after : all)
            << "changed exactly once";
    }
    /* A held statement's failure at OPEN is OPEN's, with its place in
     * the text as written, and the transaction goes on. */
    ASSERT_EQ(s.run("CREATE TABLE gone(a INTEGER)"), 0) << s.message();
    const std::string text = "INSERT INTO gone VALUES (:v) RETURNING a";
    uint16_t n = s.compile(text);
    ASSERT_NE(n, 0) << s.message();
    ASSERT_EQ(s.run("DROP TABLE gone"), 0) << s.message();
    ASSERT_EQ(s.declare("k", n), 0);
    InputDa v({"1"});
    EXPECT_EQ(s.open("k", v.get()), CLI_E_PG_NO_TABLE) << s.message();
    EXPECT_EQ(last_line(s.message()), "POSITION: " + std::to_string(text.find("gone") + 1))
        << s.message();
    EXPECT_EQ(s.free_stmt(n), 0);
    ASSERT_EQ(s.run("INSERT INTO t VALUES (40, 'f')"), 0) << s.message();
    EXPECT_EQ(s.commit(), 0) << s.message();
    EXPECT_EQ(psql("SELECT count(*) FROM t WHERE a = 40"), "1");
}

/* ---- COMMIT cut off ---- */

/* A COMMIT whose connection is lost before its answer may or may not
 * have committed: it answers CLI_E_PG_COMMIT_UNKNOWN, never the plain
 * lost connection that says to run the transaction again.  The relay
 * cuts the connection with the COMMIT on its way (not committed) or once
 * the server has answered (committed): the same answer for both. */
TEST_F(Postgres, ACommitCutOffByALostConnectionHasAnUnknownOutcome) {
    struct Case {
        const char *what;
        bool after_answer;
        bool as_text; /* COMMIT as a statement text, not cli_commit_work */
        const char *committed;
    };
    const Case cases[] = {
        {"cut before the server has it", false, false, "0"},
        {"cut once the server has committed", true, false, "1"},
        {"a COMMIT of the user's own, cut once committed", true, true, "1"},
    };
    ASSERT_EQ(psql("CREATE TABLE t(id INTEGER)"), "");
    int id = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        pg_relay relay;
        relay.cut_at("COMMIT", c.after_answer);
        ASSERT_TRUE(relay.start(srv.host, srv.port));
        Session s;
        ASSERT_NE(s.connect(params_through(relay.port)), nullptr) << s.message();
        ++id;
        ASSERT_EQ(s.run("INSERT INTO t VALUES (" + std::to_string(id) + ")"), 0) << s.message();
        int32_t rc = c.as_text ? s.run("COMMIT") : s.commit();
        EXPECT_TRUE(relay.cut());
        EXPECT_EQ(rc, CLI_E_PG_COMMIT_UNKNOWN) << s.message();
        EXPECT_NE(s.message().find("the connection was lost during COMMIT: whether the "
                                   "transaction was committed is not known"),
                  std::string::npos)
            << s.message();
        /* Afterwards the connection is the plain lost one. */
        EXPECT_EQ(s.run("SELECT 1"), CLI_E_PG_CONNECT) << s.message();
        EXPECT_EQ(s.commit(), CLI_E_PG_CONNECT) << s.message();
        EXPECT_EQ(s.drop("CURRENT"), 0);
        /* How a host finds out: look for what the transaction wrote. */
        EXPECT_EQ(psql("SELECT count(*) FROM t WHERE id = " + std::to_string(id)), c.committed);
    }
}

} // namespace
