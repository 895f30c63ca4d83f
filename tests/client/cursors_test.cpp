/*
 * cursors_test.cpp - declare, open, fetch and close: names, states, the
 * effect of COMMIT and ROLLBACK, and a cursor that outlives its statement.
 */
#include "client_fixture.h"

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
    // Far more than the 32767 characters that a 16-bit sqllen can describe, so the first column
    // must be cut.
    std::string wide(100000, 'w');
    ASSERT_EQ(s.run("CREATE TABLE big(a TEXT, b TEXT)"), 0);
    ASSERT_EQ(s.run("INSERT INTO big VALUES('" + wide + "', 'small')"), 0);
    uint16_t n = s.compile("SELECT a, b FROM big");
    ASSERT_EQ(s.declare("k", n), 0);
    ASSERT_EQ(s.open("k"), 0);
    Sqlda *d = s.describe_new(n, CLI_DESCRIBE_RESULT);
    ASSERT_NE(d, nullptr);
    d->give_buffers();
    // The warning does not hold the row back: the first column arrives cut and the second, whose
    // buffer is large enough, arrives whole.
    EXPECT_EQ(s.fetch("k", CLI_FETCH_RELATIVE, 1, d->get()), CLI_WARN_TRUNCATED);
    EXPECT_EQ(d->text(0), wide.substr(0, 32767));
    EXPECT_EQ(d->ind[0], 32767) << "the full length, as far as 16 bits hold it";
    EXPECT_EQ(d->text(1), "small");
    delete d;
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
