/*
 * cursors_test.cpp - declare, open, fetch and close: names, states, the
 * effect of COMMIT and ROLLBACK, a cursor that outlives its statement,
 * data-modifying statements that run once at OPEN, PRAGMA and EXPLAIN
 * as cursors, and an OPEN with values whose every allocation fails in
 * turn, on every engine.
 */
#include <memory>

#include "alloc_sweep.h"
#include "client_fixture.h"
#include "engines.h"
#include "tarvclnt_testing.h"

// Drives cursors through the client calls and checks the row or the code that each step answers.
// SetUp commits a table with the rows 1, 2 and 3, and next() fetches one value as text, so a test
// reads as a list of moves and expected values. A cursor has to be declared over a compiled query
// and opened before it is fetched from; closing it, or ending the transaction, allows it to be
// opened again from the start. Later tests look at what a cursor sees, at values too wide for
// their buffer and at which moves run the query again.
class Cursors : public ::testing::Test {
protected:
    TempDir dir;
    Session s;
    void SetUp() override {
        ASSERT_EQ(s.connect_file(dir.file("c.db")), 0) << s.message();
        ASSERT_EQ(s.run("CREATE TABLE t(n INTEGER); INSERT INTO t VALUES(1); "
                        "INSERT INTO t VALUES(2); INSERT INTO t VALUES(3)"),
                  0);
        // Committed so that a rollback in a test takes back only what the test itself wrote.
        ASSERT_EQ(s.commit(), 0);
    }
    /* The first column of the next row, or "NF"/"ERR n". */
    std::string next(const char *cursor, int32_t orientation = CLI_FETCH_RELATIVE,
                     int32_t offset = 1) {
        // One entry with room for 20 characters is enough for the short values used here. A
        // warning such as truncation is not 0 either, so it would show as "ERR n".
        Sqlda d(1);
        d.give_buffer(0, 20);
        int32_t rc = s.fetch(cursor, orientation, offset, d.get());
        if (rc == 100) return "NF";
        if (rc != 0) return "ERR " + std::to_string(rc);
        return d.text(0);
    }
};

// Freeing a statement does not stop a cursor already open over it; the loss shows only when the
// cursor is closed and opened again.
TEST_F(Cursors, OrphanedCursorKeepsFetchingUntilClosed) {
    uint16_t n = s.compile("SELECT n FROM t ORDER BY n");
    ASSERT_EQ(s.declare("k", n), 0);
    ASSERT_EQ(s.open("k"), 0);
    EXPECT_EQ(next("k"), "1");
    ASSERT_EQ(s.free_stmt(n), 0);
    /* The freed number goes to a new statement: the cursor is not moved onto it. */
    uint16_t other = s.compile("SELECT 'other'");
    // The reuse matters to this test: a cursor that looked its statement up by number would now
    // answer "other".
    EXPECT_EQ(other, n);
    EXPECT_EQ(next("k"), "2");
    EXPECT_EQ(next("k", CLI_FETCH_ABSOLUTE, 1), "1") << "a jump back re-runs its own query";
    // Negative absolute positions count from the end: -1 is the last of the three rows.
    EXPECT_EQ(next("k", CLI_FETCH_ABSOLUTE, -1), "3");
    EXPECT_EQ(next("k"), "NF");
    EXPECT_EQ(s.close("k"), 0);
    EXPECT_EQ(s.open("k"), CLI_E_CURSOR_STATEMENT_GONE) << "declared over a freed statement";
    // Declaring the closed cursor again ties it to a live statement, and it can be opened.
    ASSERT_EQ(s.declare("k", other), 0);
    ASSERT_EQ(s.open("k"), 0);
    EXPECT_EQ(next("k"), "other");
}

// A cursor name is looked up in the current connection only, with the same folding as connection
// names.
TEST_F(Cursors, NamesFoldOnlyAsciiLettersAndBelongToTheConnection) {
    uint16_t n = s.compile("SELECT n FROM t ORDER BY n");
    ASSERT_EQ(s.declare("MyCursor", n), 0);
    ASSERT_EQ(s.open("mycursor"), 0);
    EXPECT_EQ(next("MYCURSOR"), "1");
    EXPECT_EQ(s.fetch("my_cursor", CLI_FETCH_RELATIVE, 1, nullptr), CLI_E_NO_CURSOR);
    EXPECT_NE(s.message().find("my_cursor"), std::string::npos);
    // The bytes are UTF-8 for "Äk", and the open below asks for "äk": the k agrees, but the first
    // letter is not folded.
    ASSERT_EQ(s.declare("\xc3\x84k", n), 0);
    EXPECT_EQ(s.open("\xc3\xa4k"), CLI_E_NO_CURSOR) << "bytes beyond A-Z compare unchanged";
    TempDir other;
    // The new connection becomes current, so the cursor's name is unknown until the first one is
    // selected again.
    ASSERT_EQ(s.connect_file(other.file("o.db"), "two"), 0);
    EXPECT_EQ(s.fetch("mycursor", CLI_FETCH_RELATIVE, 1, nullptr), CLI_E_NO_CURSOR);
    ASSERT_EQ(s.switch_to(nullptr), 0);
    EXPECT_EQ(next("mycursor"), "2") << "the first connection's cursor stayed where it was";
}

// Walks one cursor through undeclared, declared, open and closed, and checks that each call
// refused in a state answers the code for that state.
TEST_F(Cursors, OpenStates) {
    uint16_t n = s.compile("SELECT n FROM t ORDER BY n");
    EXPECT_EQ(s.open("k"), CLI_E_NO_CURSOR);
    ASSERT_EQ(s.declare("k", n), 0);
    EXPECT_EQ(s.fetch("k", CLI_FETCH_RELATIVE, 1, nullptr), CLI_E_CURSOR_NOT_OPEN);
    EXPECT_EQ(s.close("k"), CLI_E_CURSOR_NOT_OPEN);
    ASSERT_EQ(s.open("k"), 0);
    EXPECT_EQ(s.open("k"), CLI_E_CURSOR_OPEN) << "an open cursor is not opened again";
    // An open cursor cannot be given another statement, nor even the same one again; it has to be
    // closed first.
    EXPECT_EQ(s.declare("k", n), CLI_E_CURSOR_OPEN);
    EXPECT_EQ(next("k"), "1");
    EXPECT_EQ(s.fetch("k", 3, 1, nullptr), CLI_E_BAD_ORIENTATION);
    EXPECT_EQ(s.close("k"), 0);
    EXPECT_EQ(s.close("k"), CLI_E_CURSOR_NOT_OPEN);
    ASSERT_EQ(s.open("k"), 0);
    EXPECT_EQ(next("k"), "1") << "a re-opened cursor starts before the first row";
    // Only compiled, never run, so the rows stay. Declare refuses it because it returns no rows.
    uint16_t dml = s.compile("DELETE FROM t");
    EXPECT_EQ(s.declare("d", dml), CLI_E_NOT_A_QUERY);
    uint16_t missing = 999;
    EXPECT_EQ(s.declare("d", missing), CLI_E_NO_STATEMENT);
}

// "k" and "K" are one cursor: while it is closed, the second declare replaces its statement.
TEST_F(Cursors, RedeclareSwitchesTheStatement) {
    uint16_t a = s.compile("SELECT 'a'");
    uint16_t b = s.compile("SELECT 'b'");
    ASSERT_EQ(s.declare("k", a), 0);
    ASSERT_EQ(s.declare("K", b), 0);
    ASSERT_EQ(s.open("k"), 0);
    EXPECT_EQ(next("k"), "b");
}

// A cursor closed by the end of a transaction is not quite like one closed by hand: fetch says why
// it is closed, and one close is still accepted. That spares a program an error when it closes its
// cursors after committing.
TEST_F(Cursors, CommitAndRollbackCloseEveryCursorOfTheConnection) {
    uint16_t n = s.compile("SELECT n FROM t ORDER BY n");
    ASSERT_EQ(s.declare("a", n), 0);
    ASSERT_EQ(s.declare("b", n), 0);
    ASSERT_EQ(s.open("a"), 0);
    ASSERT_EQ(s.open("b"), 0);
    EXPECT_EQ(next("a"), "1");
    ASSERT_EQ(s.commit(), 0);
    EXPECT_EQ(s.fetch("a", CLI_FETCH_RELATIVE, 1, nullptr), CLI_E_CURSOR_NOT_OPEN);
    EXPECT_NE(s.message().find("COMMIT or ROLLBACK"), std::string::npos) << s.message();
    EXPECT_EQ(s.close("a"), 0) << "closing a cursor the commit closed is fine";
    EXPECT_EQ(s.close("a"), CLI_E_CURSOR_NOT_OPEN) << "but only once";
    ASSERT_EQ(s.open("a"), 0);
    EXPECT_EQ(next("a"), "1");
    ASSERT_EQ(s.rollback(), 0);
    EXPECT_EQ(s.fetch("a", CLI_FETCH_RELATIVE, 1, nullptr), CLI_E_CURSOR_NOT_OPEN);
    EXPECT_EQ(s.fetch("b", CLI_FETCH_RELATIVE, 1, nullptr), CLI_E_CURSOR_NOT_OPEN);
    // Cursor b was never closed by hand after the commit; it can be opened straight from that
    // state.
    ASSERT_EQ(s.open("b"), 0);
    EXPECT_EQ(next("b"), "1");
}

// The uncommitted 4 is the last row at first. After the rollback the same declaration is opened
// again and runs its query anew, so the last row is 3.
TEST_F(Cursors, CursorSeesItsOwnTransactionsWrites) {
    ASSERT_EQ(s.run("INSERT INTO t VALUES(4)"), 0);
    uint16_t n = s.compile("SELECT n FROM t ORDER BY n");
    ASSERT_EQ(s.declare("k", n), 0);
    ASSERT_EQ(s.open("k"), 0);
    EXPECT_EQ(next("k", CLI_FETCH_ABSOLUTE, -1), "4");
    ASSERT_EQ(s.rollback(), 0);
    ASSERT_EQ(s.open("k"), 0);
    EXPECT_EQ(next("k", CLI_FETCH_ABSOLUTE, -1), "3");
}

TEST_F(Cursors, RowsWiderThanBuffersAndManyColumns) {
    std::string wide(100000, 'w');
    ASSERT_EQ(s.run("CREATE TABLE big(a TEXT, b TEXT)"), 0);
    ASSERT_EQ(s.run("INSERT INTO big VALUES('" + wide + "', 'small')"), 0);
    std::unique_ptr<Sqlda> d;
    ASSERT_NO_FATAL_FAILURE(open_described(s, "k", "SELECT a, b FROM big", &d));
    EXPECT_EQ(s.fetch("k", CLI_FETCH_RELATIVE, 1, d->get()), CLI_WARN_TRUNCATED);
    EXPECT_EQ(d->text(0), wide.substr(0, 32767));
    EXPECT_EQ(d->ind[0], 32767) << "the full length, as far as 16 bits hold it";
    EXPECT_EQ(d->text(1), "small");
}

/* random() gives new values each time the query runs: rows read again from
 * the window of recent rows keep theirs, rows read after a re-run do not. */
TEST_F(Cursors, StepsBackComeFromRecentRowsJumpsBackReRun) {
    // Sixty rows, so that reading to the last one moves the window of recent rows away from row 1.
    ASSERT_EQ(s.run("CREATE TABLE seq(n INTEGER); WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL "
                    "SELECT n + 1 FROM c WHERE n < 60) INSERT INTO seq SELECT n FROM c"),
              0);
    uint16_t n = s.compile("SELECT n, random() FROM seq ORDER BY n");
    ASSERT_EQ(s.declare("r", n), 0);
    ASSERT_EQ(s.open("r"), 0);
    Sqlda d(2);
    d.give_buffer(0, 20);
    // random() gives a signed 64-bit integer, at most 20 characters with its sign, so 25 never
    // cuts it and each fetch can be expected to answer 0.
    d.give_buffer(1, 25);
    // Indexed by row number from 1; element 0 is not used.
    std::vector<std::string> first(61);
    for (int k = 1; k <= 10; k++) {
        ASSERT_EQ(s.fetch("r", CLI_FETCH_RELATIVE, 1, d.get()), 0);
        ASSERT_EQ(d.text(0), std::to_string(k));
        first[k] = d.text(1);
    }
    // The cursor stands on row 10, so the first step back lands on row 9.
    for (int k = 9; k >= 1; k--) {
        ASSERT_EQ(s.fetch("r", CLI_FETCH_RELATIVE, -1, d.get()), 0);
        EXPECT_EQ(d.text(1), first[k]) << "row " << k << " came from the recent rows";
    }
    ASSERT_EQ(s.fetch("r", CLI_FETCH_ABSOLUTE, 60, d.get()), 0);
    // Row 1 was read long before, and 59 rows lie between it and the current position.
    ASSERT_EQ(s.fetch("r", CLI_FETCH_ABSOLUTE, 1, d.get()), 0);
    EXPECT_EQ(d.text(0), "1");
    EXPECT_NE(d.text(1), first[1]) << "a jump back past the recent rows ran the query again";
    ASSERT_EQ(s.fetch("r", CLI_FETCH_ABSOLUTE, -1, d.get()), 0);
    EXPECT_EQ(d.text(0), "60");
    std::string last = d.text(1);
    // Counted from the end, -5 is row 60 - 5 + 1 = 56, and four steps forward lead back to row 60.
    ASSERT_EQ(s.fetch("r", CLI_FETCH_ABSOLUTE, -5, d.get()), 0);
    EXPECT_EQ(d.text(0), "56");
    ASSERT_EQ(s.fetch("r", CLI_FETCH_RELATIVE, 4, d.get()), 0);
    // The same random value as before proves that neither move ran the query again.
    EXPECT_EQ(d.text(1), last) << "the end's rows are held once it is reached";
}

/* Every row of cursor k, read forward from before the first, its columns
 * joined by '|'. */
static std::vector<std::string> rows_forward(Session &s, const char *k, Sqlda *d) {
    std::vector<std::string> rows;
    int32_t rc;
    while ((rc = s.fetch(k, CLI_FETCH_RELATIVE, 1, d->get())) == 0) {
        std::string r;
        for (int i = 0; i < d->get()->sqln; i++) r += (i ? "|" : "") + d->text(i);
        rows.push_back(r);
    }
    EXPECT_EQ(rc, 100) << s.message();
    return rows;
}

/* Moves cursor k over a result of n rows (n > 16, the rows a read-only
 * cursor holds) in every way a FETCH can, each answer checked against the
 * rows read forward: back over them one by one, jumps back to row 1 past
 * the rows held, positions from the end, past either end and back. */
static void move_every_way(Session &s, const char *k, Sqlda *d,
                           const std::vector<std::string> &rows) {
    const int32_t n = (int32_t)rows.size();
    auto at = [&](int32_t orientation, int32_t offset) {
        int32_t rc = s.fetch(k, orientation, offset, d->get());
        if (rc == 100) return std::string("NF");
        if (rc != 0) return "ERR " + std::to_string(rc);
        std::string r;
        for (int i = 0; i < d->get()->sqln; i++) r += (i ? "|" : "") + d->text(i);
        return r;
    };
    for (int32_t row = n; row >= 1; row--)
        EXPECT_EQ(at(CLI_FETCH_RELATIVE, -1), rows[row - 1]) << "back to row " << row;
    EXPECT_EQ(at(CLI_FETCH_RELATIVE, -1), "NF");
    EXPECT_EQ(at(CLI_FETCH_ABSOLUTE, n), rows[n - 1]);
    EXPECT_EQ(at(CLI_FETCH_ABSOLUTE, 1), rows[0]) << "a jump back past the rows held";
    EXPECT_EQ(at(CLI_FETCH_ABSOLUTE, -1), rows[n - 1]);
    EXPECT_EQ(at(CLI_FETCH_ABSOLUTE, -n), rows[0]);
    EXPECT_EQ(at(CLI_FETCH_RELATIVE, n / 2), rows[n / 2]);
    EXPECT_EQ(at(CLI_FETCH_RELATIVE, 0), rows[n / 2]);
    EXPECT_EQ(at(CLI_FETCH_RELATIVE, n), "NF");
    EXPECT_EQ(at(CLI_FETCH_RELATIVE, -1), rows[n - 1]);
    EXPECT_EQ(at(CLI_FETCH_ABSOLUTE, 0), "NF");
    EXPECT_EQ(at(CLI_FETCH_RELATIVE, 2), rows[1]);
    EXPECT_EQ(at(CLI_FETCH_ABSOLUTE, -(n + 1)), "NF");
    EXPECT_EQ(at(CLI_FETCH_RELATIVE, 1), rows[0]);
}

/* A data-modifying statement with RETURNING runs once, at OPEN, however
 * the cursor then moves: to the end, back to row 1 past the 16 rows a
 * read-only cursor holds (which runs a query again), to the last row from
 * the end.  The table has changed exactly once, and every move reads the
 * rows that the one run returned. */
TEST_F(Cursors, ADataModifyingCursorRunsOnceAtOpenHoweverItMoves) {
    /* log holds the 40 numbers of seq twice over (ids 1 to 80); each
     * statement returns 40 rows, and a second run would change log again. */
    struct Case {
        const char *sql;
        const char *after; /* count(*)|sum(v) of log after the one run */
    } cases[] = {
        {"INSERT INTO log(v) SELECT n FROM seq RETURNING id, v", "120|2460"},
        {"UPDATE log SET v = v + 1000 WHERE id IN (SELECT id FROM log WHERE v < 1000 "
         "ORDER BY id LIMIT 40) RETURNING id, v",
         "80|41640"},
        {"DELETE FROM log WHERE id IN (SELECT id FROM log ORDER BY id LIMIT 40) RETURNING id, v",
         "40|820"},
    };
    ASSERT_EQ(s.run("CREATE TABLE seq(n INTEGER); WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL "
                    "SELECT n + 1 FROM c WHERE n < 40) INSERT INTO seq SELECT n FROM c"),
              0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        ASSERT_EQ(s.run("DROP TABLE IF EXISTS log; CREATE TABLE log(id INTEGER PRIMARY KEY, "
                        "v INTEGER); INSERT INTO log(v) SELECT n FROM seq; "
                        "INSERT INTO log(v) SELECT n FROM seq"),
                  0)
            << s.message();
        const std::vector<std::string> after = {c.after};
        const char *check = "SELECT count(*), sum(v) FROM log";
        uint16_t n = 0;
        std::unique_ptr<Sqlda> d;
        ASSERT_NO_FATAL_FAILURE(open_described(s, "w", c.sql, &d, &n));
        EXPECT_EQ(s.query(check), after) << "OPEN ran it";
        std::vector<std::string> rows = rows_forward(s, "w", d.get());
        ASSERT_EQ(rows.size(), 40u) << "the rows of the one run";
        move_every_way(s, "w", d.get(), rows);
        EXPECT_EQ(s.close("w"), 0);
        EXPECT_EQ(s.query(check), after) << "changed once";
        EXPECT_EQ(s.free_stmt(n), 0);
        EXPECT_EQ(s.commit(), 0);
    }
}

/* PRAGMA and EXPLAIN statements are cursors like any query, in every
 * direction, over results longer than the rows a read-only cursor holds;
 * an EXPLAIN of a write (which SQLite calls not read-only) runs nothing. */
TEST_F(Cursors, PragmaAndExplainCursorsMoveEveryWay) {
    std::string wide = "CREATE TABLE wide(c1 INTEGER";
    for (int i = 2; i <= 24; i++) wide += ", c" + std::to_string(i) + " TEXT";
    ASSERT_EQ(s.run(wide + ")"), 0) << s.message();
    const char *statements[] = {
        "PRAGMA table_info(wide)",
        "SELECT * FROM pragma_table_info('wide') ORDER BY cid DESC",
        "EXPLAIN SELECT n, n * 2 FROM t WHERE n > 1 ORDER BY n DESC",
        "EXPLAIN INSERT INTO t SELECT n + 10 FROM t WHERE n < 3",
        "EXPLAIN QUERY PLAN SELECT a.n FROM t AS a, t AS b, t AS c, t AS d, t AS e, t AS f, "
        "t AS g, t AS h, t AS i, t AS j, t AS k, t AS l, t AS m, t AS o, t AS p, t AS q, "
        "t AS r WHERE a.n = b.n",
    };
    for (const char *sql : statements) {
        SCOPED_TRACE(sql);
        uint16_t n = 0;
        std::unique_ptr<Sqlda> d;
        ASSERT_NO_FATAL_FAILURE(open_described(s, "p", sql, &d, &n));
        std::vector<std::string> rows = rows_forward(s, "p", d.get());
        ASSERT_GT(rows.size(), 16u);
        move_every_way(s, "p", d.get(), rows);
        EXPECT_EQ(s.close("p"), 0);
        EXPECT_EQ(s.free_stmt(n), 0);
    }
    EXPECT_EQ(s.query("SELECT count(*) FROM t"), std::vector<std::string>{"3"});
}

/* Every allocation of an OPEN that holds a data-modifying statement's rows
 * failing in turn: the OPEN answers out of memory and has changed nothing
 * (its savepoint undid the statement), nothing is left allocated, and the
 * one OPEN that succeeds changes the table once. */
TEST_F(Cursors, AFailedOpenOfADataModifyingCursorChangesNothing) {
    ASSERT_EQ(s.run("CREATE TABLE log(id INTEGER PRIMARY KEY, v TEXT)"), 0);
    uint16_t n = s.compile("WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c "
                           "WHERE i < 40) INSERT INTO log(v) SELECT printf('%0100d', i) FROM c "
                           "RETURNING id, v");
    ASSERT_NE(n, 0) << s.message();
    ASSERT_EQ(s.declare("w", n), 0);
    /* What stays allocated between the checks is there before counting:
     * the message of a failure, kept until the next one replaces it, and
     * the cursor that query() declares. */
    ASSERT_EQ(s.close("none"), CLI_E_NO_CURSOR);
    ASSERT_EQ(s.query("SELECT count(*) FROM log"), std::vector<std::string>{"0"});
    long live = cli_test_alloc_live();
    long failures = 0;
    ASSERT_NO_FATAL_FAILURE(failures = tarv_test::alloc_sweep(
        tarv_test::client_heap, 9999, [&] { return s.open("w"); },
        [&](int32_t rc, long at) {
            ASSERT_EQ(rc, CLI_E_NO_MEMORY) << "allocation " << at << ": " << s.message();
            EXPECT_EQ(cli_test_alloc_live(), live) << "allocation " << at;
            EXPECT_EQ(s.query("SELECT count(*) FROM log"), std::vector<std::string>{"0"})
                << "allocation " << at;
        },
        [&](int32_t rc, long) { ASSERT_EQ(rc, 0) << s.message(); }));
    EXPECT_GT(failures, 40) << "a row and its text each take allocations";
    EXPECT_EQ(s.query("SELECT count(*) FROM log"), std::vector<std::string>{"40"});
    EXPECT_EQ(next("w", CLI_FETCH_ABSOLUTE, -1), "40");
    EXPECT_EQ(s.close("w"), 0);
    EXPECT_EQ(cli_test_alloc_live(), live);
    EXPECT_EQ(s.free_stmt(n), 0);
}

/* Every allocation of an OPEN with values failing in turn, on every
 * engine: the OPEN answers out of memory, gives back everything it took
 * (its copy of the values too) and leaves the cursor closed, so a FETCH
 * finds it not open and the next OPEN opens it; the one OPEN that
 * succeeds gives the rows of its values, a jump back that runs the query
 * again included. */
class CursorValues : public EngineSession {};

TEST_P(CursorValues, EveryFailingAllocationOfAnOpenAnswersNoMemoryAndLeavesTheCursorClosed) {
    ASSERT_EQ(s.run("CREATE TABLE seq(n INTEGER, label TEXT)"), 0) << s.message();
    std::string fill = "INSERT INTO seq VALUES ";
    for (int n = 1; n <= 600; n++)
        fill += (n > 1 ? ", (" : "(") + std::to_string(n) + ", 'row " + std::to_string(n) + "')";
    ASSERT_EQ(s.run(fill), 0) << s.message();
    ASSERT_EQ(s.commit(), 0) << s.message();
    uint16_t n = s.compile("SELECT n, label FROM seq WHERE n > :lo AND label <> ? ORDER BY n");
    ASSERT_NE(n, 0) << s.message();
    ASSERT_EQ(s.declare("v", n), 0) << s.message();
    Sqlda d(2);
    ASSERT_EQ(s.describe(n, d.get(), CLI_DESCRIBE_RESULT), 0) << s.message();
    d.give_buffers();
    const std::string unlike(CLI_MAX_TEXT_SIZE, 'q');
    InputDa in({"100", unlike.c_str()});
    /* What stays allocated between the checks is there before counting:
     * the message of a failure, kept until the next one replaces it. */
    ASSERT_EQ(s.close("none"), CLI_E_NO_CURSOR);
    long live = cli_test_alloc_live();
    long failures = 0;
    ASSERT_NO_FATAL_FAILURE(failures = tarv_test::alloc_sweep(
        tarv_test::client_heap, 9999, [&] { return s.open("v", in.get()); },
        [&](int32_t rc, long) {
            ASSERT_EQ(rc, CLI_E_NO_MEMORY) << s.message();
            EXPECT_EQ(cli_test_alloc_live(), live);
            EXPECT_EQ(s.fetch("v", CLI_FETCH_RELATIVE, 1, d.get()), CLI_E_CURSOR_NOT_OPEN)
                << s.message();
        },
        [&](int32_t rc, long) { ASSERT_EQ(rc, 0) << s.message(); }));
    EXPECT_GT(failures, 1) << "the values' copy and the engine's cursor each take allocations";
    for (int k = 101; k <= 600; k++) {
        ASSERT_EQ(s.fetch("v", CLI_FETCH_RELATIVE, 1, d.get()), 0) << k << ": " << s.message();
        ASSERT_EQ(d.text(0), std::to_string(k));
    }
    EXPECT_EQ(s.fetch("v", CLI_FETCH_RELATIVE, 1, d.get()), 100) << s.message();
    ASSERT_EQ(s.fetch("v", CLI_FETCH_ABSOLUTE, 1, d.get()), 0) << s.message();
    EXPECT_EQ(d.text(0), "101");
    EXPECT_EQ(s.close("v"), 0) << s.message();
    EXPECT_EQ(cli_test_alloc_live(), live) << "the values' copy goes with the cursor";
    EXPECT_EQ(s.free_stmt(n), 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, CursorValues, ::testing::ValuesIn(test_engines),
                         engine_test_name);

/* A value that the engine itself had to cut (past the 32767 characters a
 * fetched value holds) is reported cut, with its full length, also in the
 * largest buffer a column can have.  Through the ODBC engine over SQLite's
 * driver, whose VARCHAR(2) holds any text: the engine reads the value
 * whole up to the limit, whatever the driver describes, and cuts it there. */
TEST(CursorsEngineCut, IsReportedWhateverRoomTheBufferHas) {
    TempDir dir;
    std::string params, why;
    if (odbc_sqlite_params(dir, &params, &why) != PG_SERVER_READY) GTEST_SKIP() << why;
    Session s;
    ASSERT_NE(s.connect(params), nullptr) << s.message();
    ASSERT_EQ(s.run("CREATE TABLE v(t VARCHAR(2))"), 0) << s.message();
    ASSERT_EQ(s.run("INSERT INTO v VALUES ('abcdefghijkl'), (substr(hex(zeroblob(20000)), 1, 40000))"),
              0)
        << s.message();
    uint16_t n = s.compile("SELECT t FROM v");
    ASSERT_NE(n, 0) << s.message();
    Sqlda d(1);
    ASSERT_EQ(s.describe(n, d.get(), CLI_DESCRIBE_RESULT), 0) << s.message();
    ASSERT_EQ(d.var(0).sqllen, CLI_MAX_TEXT_SIZE);
    d.give_buffer(0, CLI_MAX_TEXT_SIZE);
    ASSERT_EQ(s.declare("k", n), 0);
    ASSERT_EQ(s.open("k"), 0) << s.message();
    EXPECT_EQ(s.fetch("k", CLI_FETCH_RELATIVE, 1, d.get()), 0) << "a longer value than described";
    EXPECT_EQ(d.text(0), "abcdefghijkl");
    EXPECT_EQ(d.ind[0], 0);
    EXPECT_EQ(s.fetch("k", CLI_FETCH_RELATIVE, 1, d.get()), CLI_WARN_TRUNCATED);
    EXPECT_EQ(d.text(0), std::string(CLI_MAX_TEXT_SIZE, '0'));
    EXPECT_EQ(d.ind[0], CLI_MAX_TEXT_SIZE) << "the full length, as far as 16 bits hold it";
    EXPECT_EQ(s.close("k"), 0);
    EXPECT_EQ(s.free_stmt(n), 0);
}
