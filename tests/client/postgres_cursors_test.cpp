/*
 * postgres_cursors_test.cpp - the PostgreSQL engine's cursors: server-side
 * scroll cursors, opened with their values or refused without them, a
 * value the server refuses, failures while fetching and ahead of the
 * scan, the growing blocks of a scan forward, and cursors of one query.
 */
#include "pg_fixture.h"

namespace {

TEST_F(Postgres, CursorsAreServerSideScrollCursors) {
    Session s;
    ASSERT_NE(s.connect(params), nullptr) << s.message();
    uint16_t n = 0;
    Sqlda d(1);
    ASSERT_NO_FATAL_FAILURE(
        open_cursor(s, "big", "SELECT g FROM generate_series(1, 10) AS g", d, &n));
    ASSERT_EQ(s.fetch("big", CLI_FETCH_ABSOLUTE, -1, d.get()), 0) << s.message();
    EXPECT_EQ(d.text(0), "10");
    /* The server holds the cursor (query() adds one of its own). */
    EXPECT_EQ(s.query("SELECT count(*), bool_and(is_scrollable) FROM pg_cursors WHERE name <> ''"),
              std::vector<std::string>{"2|t"});
    /* A statement freed under an open cursor leaves the cursor working. */
    EXPECT_EQ(s.free_stmt(n), 0);
    ASSERT_EQ(s.fetch("big", CLI_FETCH_ABSOLUTE, 3, d.get()), 0) << s.message();
    EXPECT_EQ(d.text(0), "3");
    EXPECT_EQ(s.close("big"), 0);
    EXPECT_EQ(s.query("SELECT count(*) FROM pg_cursors WHERE name <> ''"), std::vector<std::string>{"1"});
    /* COMMIT closes every cursor: FETCH says so, CLOSE answers 0 once. */
    n = s.compile("SELECT 1");
    ASSERT_EQ(s.declare("c1", n), 0);
    ASSERT_EQ(s.open("c1"), 0);
    ASSERT_EQ(s.commit(), 0);
    EXPECT_EQ(s.fetch("c1", CLI_FETCH_RELATIVE, 1, d.get()), CLI_E_CURSOR_NOT_OPEN);
    EXPECT_EQ(s.close("c1"), 0);
    EXPECT_EQ(s.close("c1"), CLI_E_CURSOR_NOT_OPEN);
    EXPECT_EQ(s.query("SELECT count(*) FROM pg_cursors WHERE name <> ''"), std::vector<std::string>{"1"});
}

TEST_F(Postgres, ACursorOpensWithItsParameterValuesOrRefusesWithoutThem) {
    Session s;
    ASSERT_NE(s.connect(params), nullptr) << s.message();
    const char *text = "SELECT $1::integer IS NULL, coalesce($2, 'none')";
    EXPECT_EQ(s.query(text, {nullptr, nullptr}), std::vector<std::string>{"t|none"});
    EXPECT_EQ(s.query(text, {"7", "it's -- a value"}),
              std::vector<std::string>{"f|it's -- a value"});
    EXPECT_EQ(s.query(text), std::vector<std::string>{"<open " + std::to_string(CLI_E_BAD_INPUT) + ">"});
}

/* A value that the server refuses fails the OPEN alone: the cursor stays
 * closed, the transaction goes on with what it had done, and the next
 * OPEN with a good value opens it; a data-modifying statement that a
 * value fails has changed nothing. */
TEST_F(Postgres, AValueTheServerRefusesFailsTheOpenAloneAndLeavesTheCursorClosed) {
    Session s;
    ASSERT_NE(s.connect(params), nullptr) << s.message();
    ASSERT_EQ(s.run("CREATE TABLE t(a INTEGER)"), 0) << s.message();
    ASSERT_EQ(s.run("INSERT INTO t VALUES (1), (2), (3)"), 0) << s.message();
    uint16_t q = s.compile("SELECT a FROM t WHERE a >= ? ORDER BY a");
    uint16_t w = s.compile("INSERT INTO t SELECT a + ? FROM t RETURNING a");
    ASSERT_NE(q, 0) << s.message();
    ASSERT_NE(w, 0) << s.message();
    ASSERT_EQ(s.declare("k", q), 0);
    ASSERT_EQ(s.declare("w", w), 0);
    Sqlda d(1);
    d.give_buffer(0, 20);
    for (const char *cursor : {"k", "w"}) {
        SCOPED_TRACE(cursor);
        InputDa bad({"two"});
        EXPECT_EQ(s.open(cursor, bad.get()), CLI_E_PG_BAD_VALUE) << s.message();
        EXPECT_EQ(s.fetch(cursor, CLI_FETCH_RELATIVE, 1, d.get()), CLI_E_CURSOR_NOT_OPEN);
        EXPECT_EQ(s.close(cursor), CLI_E_CURSOR_NOT_OPEN);
        EXPECT_EQ(s.query("SELECT count(*) FROM t"), std::vector<std::string>{"3"});
    }
    InputDa two({"2"});
    ASSERT_EQ(s.open("k", two.get()), 0) << s.message();
    ASSERT_EQ(s.fetch("k", CLI_FETCH_RELATIVE, 1, d.get()), 0) << s.message();
    EXPECT_EQ(d.text(0), "2");
    EXPECT_EQ(s.close("k"), 0);
    InputDa ten({"10"});
    ASSERT_EQ(s.open("w", ten.get()), 0) << s.message();
    EXPECT_EQ(s.close("w"), 0);
    EXPECT_EQ(s.commit(), 0) << s.message();
    EXPECT_EQ(psql("SELECT string_agg(a::text, ',' ORDER BY a) FROM t"), "1,2,3,11,12,13");
    EXPECT_EQ(s.free_stmt(q), 0);
    EXPECT_EQ(s.free_stmt(w), 0);
}

TEST_F(Postgres, AnErrorWhileFetchingIsReportedAndTheTransactionGoesOn) {
    Session s;
    ASSERT_NE(s.connect(params), nullptr) << s.message();
    ASSERT_EQ(s.run("CREATE TABLE t(a INTEGER)"), 0);
    ASSERT_EQ(s.run("INSERT INTO t VALUES (1)"), 0);
    /* Row 300 divides by zero: the first block of rows is fine, the second
     * fails on the server. */
    Sqlda d(1);
    ASSERT_NO_FATAL_FAILURE(
        open_cursor(s, "k", "SELECT 1 / (300 - g) FROM generate_series(1, 400) AS g", d));
    EXPECT_EQ(s.fetch("k", CLI_FETCH_ABSOLUTE, 10, d.get()), 0) << s.message();
    EXPECT_EQ(s.fetch("k", CLI_FETCH_ABSOLUTE, 350, d.get()), CLI_E_PG_DIVISION);
    EXPECT_EQ(s.close("k"), 0);
    ASSERT_EQ(s.run("INSERT INTO t VALUES (2)"), 0) << s.message();
    EXPECT_EQ(s.commit(), 0) << s.message();
    EXPECT_EQ(psql("SELECT count(*) FROM t"), "2");
}

/* A scan forward reads the server cursor in blocks that grow, the next
 * one asked for while the client reads the one it has, so that twenty
 * thousand rows take a handful of round trips; every row arrives in its
 * place whatever runs in between: a statement on the same connection
 * while a block is on its way, a step back over a block's first row (as
 * query to memory steps back), a jump back and the scan on from there. */
TEST_F(Postgres, AScanForwardReadsGrowingBlocksAndTheNextAhead) {
    pg_relay relay;
    Session s;
    ASSERT_NO_FATAL_FAILURE(connect_through(relay, s));
    const int rows = 20000;
    ASSERT_EQ(s.run("CREATE TABLE side(a INTEGER)"), 0);
    Sqlda d(2);
    ASSERT_NO_FATAL_FAILURE(open_cursor(
        s, "k", "SELECT g, 'v' || g FROM generate_series(1, " + std::to_string(rows) +
                    ") AS g ORDER BY g",
        d));
    auto expect_row = [&](int32_t rc, int g) {
        ASSERT_EQ(rc, 0) << "row " << g << ": " << s.message();
        ASSERT_EQ(d.text(0), std::to_string(g));
        ASSERT_EQ(d.text(1), "v" + std::to_string(g));
    };
    long before = relay.round_trips();
    for (int g = 1; g <= rows; g++) expect_row(s.fetch("k", CLI_FETCH_RELATIVE, 1, d.get()), g);
    EXPECT_EQ(s.fetch("k", CLI_FETCH_RELATIVE, 1, d.get()), 100);
    EXPECT_LE(relay.round_trips() - before, 12) << "a block of 256 rows each would take 79";

    /* Once more, with everything else in between. */
    ASSERT_EQ(s.fetch("k", CLI_FETCH_ABSOLUTE, 0, d.get()), 100);
    for (int g = 1; g <= rows; g++) {
        expect_row(s.fetch("k", CLI_FETCH_RELATIVE, 1, d.get()), g);
        if (g % 997 == 0) {
            ASSERT_EQ(s.run("INSERT INTO side VALUES (" + std::to_string(g) + ")"), 0);
        }
        if (g == 256 + 1 || g == 768 + 1 || g == 1792 + 1 || g % 1500 == 0) {
            expect_row(s.fetch("k", CLI_FETCH_RELATIVE, -1, d.get()), g - 1);
            expect_row(s.fetch("k", CLI_FETCH_RELATIVE, 1, d.get()), g);
        }
        if (g == 9000) {
            expect_row(s.fetch("k", CLI_FETCH_ABSOLUTE, 5, d.get()), 5);
            for (int h = 6; h <= g; h++) expect_row(s.fetch("k", CLI_FETCH_RELATIVE, 1, d.get()), h);
        }
    }
    EXPECT_EQ(s.query("SELECT count(*) FROM side"), std::vector<std::string>{"20"});
    /* A COMMIT while the next block is on its way closes the cursor. */
    ASSERT_EQ(s.fetch("k", CLI_FETCH_ABSOLUTE, 0, d.get()), 100);
    for (int g = 1; g <= 2000; g++) expect_row(s.fetch("k", CLI_FETCH_RELATIVE, 1, d.get()), g);
    EXPECT_EQ(s.commit(), 0) << s.message();
    EXPECT_EQ(s.fetch("k", CLI_FETCH_RELATIVE, 1, d.get()), CLI_E_CURSOR_NOT_OPEN);
    EXPECT_EQ(psql("SELECT count(*) FROM side"), "20");
}

/* A block asked for ahead that fails on the server is the answer of the
 * FETCH that gets there, not of an earlier one, and the transaction goes
 * on; so is a connection lost while a block is on its way. */
TEST_F(Postgres, AFailureAheadIsToldWhereTheScanGetsThere) {
    Session s;
    ASSERT_NE(s.connect(params), nullptr) << s.message();
    ASSERT_EQ(s.run("CREATE TABLE t(a INTEGER)"), 0);
    Sqlda d(1);
    ASSERT_NO_FATAL_FAILURE(
        open_cursor(s, "k", "SELECT 1 / (15000 - g) FROM generate_series(1, 20000) AS g", d));
    int g = 1;
    int32_t rc = 0;
    for (; g <= 20000; g++) {
        rc = s.fetch("k", CLI_FETCH_RELATIVE, 1, d.get());
        if (rc != 0) break;
        ASSERT_EQ(d.text(0), g < 15000 ? "0" : "-1") << g;
        if (g % 2000 == 0) {
            ASSERT_EQ(s.run("INSERT INTO t VALUES (1)"), 0) << s.message();
        }
    }
    EXPECT_EQ(rc, CLI_E_PG_DIVISION) << s.message();
    /* The failing block (the one after 4096 rows of growing blocks) came
     * while the rows before it were read; they all arrive first. */
    EXPECT_GT(g, 4096);
    EXPECT_LE(g, 15000);
    EXPECT_EQ(s.close("k"), 0);
    ASSERT_EQ(s.run("INSERT INTO t VALUES (2)"), 0) << s.message();
    EXPECT_EQ(s.commit(), 0) << s.message();
    EXPECT_EQ(psql("SELECT count(*) FROM t"), std::to_string((g - 1) / 2000 + 1));

    /* The connection goes while a block is on its way. */
    std::vector<std::string> pid = s.query("SELECT pg_backend_pid()");
    ASSERT_EQ(pid.size(), 1u);
    Sqlda e(1);
    ASSERT_NO_FATAL_FAILURE(
        open_cursor(s, "k2", "SELECT g FROM generate_series(1, 100000) AS g", e));
    for (int h = 1; h <= 1000; h++) ASSERT_EQ(s.fetch("k2", CLI_FETCH_RELATIVE, 1, e.get()), 0);
    end_backend(pid[0]);
    EXPECT_EQ(s.fetch("k2", CLI_FETCH_RELATIVE, 1, e.get()), CLI_E_PG_CONNECT) << s.message();
    EXPECT_EQ(s.run("SELECT 1"), CLI_E_PG_CONNECT) << s.message();
    EXPECT_EQ(s.close("k2"), 0);
}

/* A query's first open cursor takes the statement's own name and a
 * prepared DECLARE, so that an OPEN again parses nothing; a second cursor
 * open on it at the same time, a cursor that outlives its statement, a
 * DEALLOCATE ALL of the user's and a CLOSE ALL between OPENs change
 * nothing of what the cursors read. */
TEST_F(Postgres, CursorsOfOneQueryReadTheirOwnRowsHoweverTheyAreDeclared) {
    Session s;
    ASSERT_NE(s.connect(params), nullptr) << s.message();
    ASSERT_EQ(s.run("CREATE TABLE t AS SELECT g AS a FROM generate_series(1, 600) AS g"), 0);
    uint16_t q = 0;
    Sqlda d(1);
    ASSERT_NO_FATAL_FAILURE(
        declare_cursor(s, "k1", "SELECT a FROM t WHERE a >= ? ORDER BY a", d, &q));
    ASSERT_EQ(s.declare("k2", q), 0) << s.message();
    auto row = [&](const char *k, int32_t how, int32_t n) {
        int32_t rc = s.fetch(k, how, n, d.get());
        return rc == 0 ? d.text(0) : "<" + std::to_string(rc) + " " + s.message() + ">";
    };
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        InputDa from1({"100"}), from2({"500"});
        ASSERT_EQ(s.open("k1", from1.get()), 0) << s.message();
        ASSERT_EQ(s.open("k2", from2.get()), 0) << s.message();
        EXPECT_EQ(row("k1", CLI_FETCH_RELATIVE, 1), "100");
        EXPECT_EQ(row("k2", CLI_FETCH_RELATIVE, 1), "500");
        EXPECT_EQ(row("k1", CLI_FETCH_ABSOLUTE, 400), "499");
        EXPECT_EQ(row("k2", CLI_FETCH_ABSOLUTE, -1), "600");
        EXPECT_EQ(row("k1", CLI_FETCH_ABSOLUTE, 2), "101");
        EXPECT_EQ(s.close("k1"), 0) << s.message();
        EXPECT_EQ(s.close("k2"), 0) << s.message();
        /* What the user does between two OPENs. */
        const char *between = round == 0 ? "DEALLOCATE ALL" : "CLOSE ALL";
        if (round < 2) {
            ASSERT_EQ(s.run(between), 0) << s.message();
        }
    }
    /* A cursor outlives its statement; the statement's next text is new. */
    InputDa from({"590"});
    ASSERT_EQ(s.open("k1", from.get()), 0) << s.message();
    EXPECT_EQ(s.free_stmt(q), 0) << s.message();
    EXPECT_EQ(row("k1", CLI_FETCH_RELATIVE, 1), "590");
    EXPECT_EQ(row("k1", CLI_FETCH_ABSOLUTE, -1), "600");
    EXPECT_EQ(s.close("k1"), 0) << s.message();
    EXPECT_EQ(s.commit(), 0) << s.message();
}

/* OPEN fetches the first block in its round trip, but a row that the
 * query cannot make fails the FETCH that needs it, never OPEN, and that
 * failure undoes only itself, as when the FETCH asked the server itself. */
TEST_F(Postgres, ARowTheQueryCannotMakeFailsItsFetchNotOpen) {
    Session s;
    ASSERT_NE(s.connect(params), nullptr) << s.message();
    ASSERT_EQ(s.run("CREATE TABLE t(a INTEGER)"), 0) << s.message();
    ASSERT_EQ(s.commit(), 0) << s.message();
    Sqlda d(1);
    ASSERT_NO_FATAL_FAILURE(
        declare_cursor(s, "k", "SELECT 10 / (g - 2) FROM generate_series(1, 3) AS g", d));
    /* OPEN first in its transaction (BEGIN travels with it), then after
     * a statement of the transaction. */
    for (int after = 0; after <= 1; after++) {
        SCOPED_TRACE(after ? "after a statement" : "first in its transaction");
        int a = after * 10;
        if (after) {
            ASSERT_EQ(s.run("INSERT INTO t VALUES (" + std::to_string(a) + ")"), 0);
        }
        EXPECT_EQ(s.open("k"), 0) << s.message();
        /* Something else runs before the first FETCH: it is not failed. */
        EXPECT_EQ(s.run("INSERT INTO t VALUES (" + std::to_string(a + 1) + ")"), 0)
            << s.message();
        EXPECT_EQ(s.fetch("k", CLI_FETCH_RELATIVE, 1, d.get()), CLI_E_PG_DIVISION)
            << s.message();
        EXPECT_EQ(s.close("k"), 0) << s.message();
        EXPECT_EQ(s.run("INSERT INTO t VALUES (" + std::to_string(a + 2) + ")"), 0)
            << s.message();
        EXPECT_EQ(s.commit(), 0) << s.message();
    }
    EXPECT_EQ(psql("SELECT string_agg(a::text, ',' ORDER BY a) FROM t"), "1,2,10,11,12");
}

} // namespace

/* What a cursor gives, as a transcript: for each move its code and, on
 * a row, the row's columns; the message of a failure but for one that
 * names the server's cursor, whose name differs from one to the next. */
std::string moves(Session &s, const char *k, Sqlda &d) {
    static const struct {
        int32_t how, n;
    } script[] = {{CLI_FETCH_RELATIVE, 1},   {CLI_FETCH_RELATIVE, 1},  {CLI_FETCH_ABSOLUTE, -1},
                  {CLI_FETCH_RELATIVE, -2},  {CLI_FETCH_RELATIVE, 0},  {CLI_FETCH_ABSOLUTE, 0},
                  {CLI_FETCH_ABSOLUTE, 257}, {CLI_FETCH_RELATIVE, 1},  {CLI_FETCH_ABSOLUTE, 256},
                  {CLI_FETCH_ABSOLUTE, 3},   {CLI_FETCH_ABSOLUTE, -300}, {CLI_FETCH_RELATIVE, 1}};
    std::string out;
    for (const auto &m : script) {
        int32_t rc = s.fetch(k, m.how, m.n, d.get());
        out += std::to_string(rc);
        if (rc == 0) out += " " + d.text(0) + "|" + d.text(1);
        if (rc < 0 && s.message().find("tarv_") == std::string::npos) out += " " + s.message();
        out += "; ";
    }
    return out;
}

/* A query opened again and again is run by OPEN itself once it has shown
 * short results, and its rows are held by the client: whatever it gives
 * then (no row, one, a block's worth, more, a row it cannot make at once
 * or later, a value the server refuses) the cursor answers every move as
 * the cursor declared for a text compiled anew does, and the transaction
 * goes on after each. */
TEST_F(Postgres, AQueryRunAtOpenAnswersAsADeclaredCursorDoes) {
    Session s;
    ASSERT_NE(s.connect(params), nullptr) << s.message();
    ASSERT_EQ(s.run("CREATE TABLE t(a INTEGER)"), 0) << s.message();
    const std::string text =
        "SELECT g, 100 / (g - ?::integer) FROM generate_series(1, ?::integer) AS g";
    const struct {
        const char *zero_at, *rows;
    } cases[] = {{"0", "0"},   {"0", "1"},   {"0", "255"}, {"0", "256"}, {"0", "257"},
                 {"0", "3000"}, {"1", "5"},  {"3", "5"},   {"300", "400"}, {"x", "5"}};
    uint16_t q = 0;
    Sqlda d(2);
    ASSERT_NO_FATAL_FAILURE(declare_cursor(s, "k", text, d, &q));
    /* The statement shows short results. */
    auto warm = [&] {
        for (int i = 0; i < 8; i++) {
            InputDa in({"0", "2"});
            ASSERT_EQ(s.open("k", in.get()), 0) << s.message();
            ASSERT_EQ(s.fetch("k", CLI_FETCH_ABSOLUTE, -1, d.get()), 0) << s.message();
            ASSERT_EQ(s.close("k"), 0) << s.message();
        }
    };
    int a = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("zero at ") + c.zero_at + ", rows " + c.rows);
        InputDa in({c.zero_at, c.rows});
        /* Declared: a text compiled anew is opened once. */
        Sqlda e(2);
        ASSERT_NO_FATAL_FAILURE(declare_cursor(s, "fresh", text, e));
        ASSERT_EQ(s.run("INSERT INTO t VALUES (" + std::to_string(++a) + ")"), 0);
        int32_t declared_open = s.open("fresh", in.get());
        std::string declared = std::to_string(declared_open) + ": ";
        if (declared_open == 0) declared += moves(s, "fresh", e);
        s.close("fresh");
        ASSERT_EQ(s.run("INSERT INTO t VALUES (" + std::to_string(++a) + ")"), 0) << s.message();
        /* Run at OPEN. */
        ASSERT_NO_FATAL_FAILURE(warm());
        int32_t run_open = s.open("k", in.get());
        std::string run = std::to_string(run_open) + ": ";
        if (run_open == 0 && std::atoi(c.rows) <= 256 && c.zero_at[0] == '0') {
            EXPECT_EQ(s.query("SELECT count(*) FROM pg_cursors WHERE name <> ''"),
                      std::vector<std::string>{"1"})
                << "no server cursor but query()'s own";
        }
        if (run_open == 0) run += moves(s, "k", d);
        s.close("k");
        ASSERT_EQ(s.run("INSERT INTO t VALUES (" + std::to_string(++a) + ")"), 0) << s.message();
        EXPECT_EQ(run, declared);
    }
    ASSERT_EQ(s.commit(), 0) << s.message();
    EXPECT_EQ(psql("SELECT count(*), sum(a) FROM t"),
              std::to_string(a) + "|" + std::to_string(a * (a + 1) / 2));
    EXPECT_EQ(s.free_stmt(q), 0);
}

/* A run at OPEN that finds more rows than a block is undone whole before
 * the query is declared, however far it got (to its end, or stopped by a
 * cancel request when the rows go on), so that no row is made twice: each
 * call of a function that writes stays once.  It costs its OPEN two round
 * trips more (the run, its undo, the DECLARE); a run that fits is one. */
TEST_F(Postgres, ARunAtOpenWithMoreRowsThanABlockIsUndoneBeforeTheQueryIsDeclared) {
    pg_relay relay;
    Session through, s;
    ASSERT_NO_FATAL_FAILURE(connect_through(relay, through));
    ASSERT_NE(s.connect(params), nullptr) << s.message();
    ASSERT_EQ(s.run("CREATE TABLE made(tag TEXT, g INTEGER)"), 0) << s.message();
    ASSERT_EQ(s.run("CREATE FUNCTION make(tag TEXT, g INTEGER) RETURNS INTEGER LANGUAGE sql "
                    "VOLATILE AS 'INSERT INTO made VALUES (tag, g) RETURNING g'"),
              0)
        << s.message();
    ASSERT_EQ(s.commit(), 0) << s.message();
    const std::string text = "SELECT make(?, g) FROM generate_series(1, ?::integer) AS g";
    struct Open {
        Session *session;
        const char *tag, *rows;
        bool first_of_transaction;
        long trips; /* through the relay; -1: not counted */
    } opens[] = {
        /* 2000 rows end before the last of them is read. */
        {&through, "after", "2000", false, 3},
        {&through, "first", "2000", true, 3},
        /* Past a block and the rows read after it: a cancel request. */
        {&s, "long", "100000", false, -1},
    };
    int befores = 0;
    for (const Open &o : opens) {
        SCOPED_TRACE(o.tag);
        Session &x = *o.session;
        uint16_t q = 0;
        Sqlda d(1);
        ASSERT_NO_FATAL_FAILURE(declare_cursor(x, "k", text, d, &q));
        for (int i = 0; i < 8; i++) {
            InputDa in({"short", "2"});
            long before = relay.round_trips();
            ASSERT_EQ(x.open("k", in.get()), 0) << x.message();
            if (i == 7 && o.trips >= 0) {
                EXPECT_EQ(relay.round_trips() - before, 1) << "a run that fits";
            }
            ASSERT_EQ(x.fetch("k", CLI_FETCH_ABSOLUTE, -1, d.get()), 0) << x.message();
            ASSERT_EQ(x.close("k"), 0) << x.message();
        }
        ASSERT_EQ(x.commit(), 0) << x.message();
        if (!o.first_of_transaction) {
            ASSERT_EQ(x.run("INSERT INTO made VALUES ('before', 0)"), 0) << x.message();
        }
        InputDa in({o.tag, o.rows});
        long before = relay.round_trips();
        ASSERT_EQ(x.open("k", in.get()), 0) << x.message();
        if (o.trips >= 0) {
            EXPECT_EQ(relay.round_trips() - before, o.trips);
        }
        int read = std::atoi(o.rows) > 5000 ? 300 : std::atoi(o.rows);
        for (int g = 1; g <= read; g++) {
            ASSERT_EQ(x.fetch("k", CLI_FETCH_RELATIVE, 1, d.get()), 0) << x.message();
            ASSERT_EQ(d.text(0), std::to_string(g));
        }
        ASSERT_EQ(x.close("k"), 0) << x.message();
        ASSERT_EQ(x.commit(), 0) << x.message();
        /* All 2000 rows were read; of the long query, the blocks of a
         * scan that has read 300 rows (the undone run made 16640 and more). */
        std::string made = psql("SELECT count(*) = count(DISTINCT g), count(*) " +
                                std::string(read == 300 ? "< 4096" : "= 2000") +
                                " FROM made WHERE tag = '" + o.tag + "'");
        EXPECT_EQ(made, "t|t") << "each row made once, and no more than were fetched";
        if (!o.first_of_transaction) befores++;
        EXPECT_EQ(psql("SELECT count(*) FROM made WHERE tag = 'before'"), std::to_string(befores));
        EXPECT_EQ(x.free_stmt(q), 0);
    }
}

/* The guards runs at OPEN leave travel released with the next command:
 * the user's savepoints, a failing statement, a text of several
 * statements, COMMIT and ROLLBACK after such an OPEN do what they do
 * after any other, and the cursor is closed by COMMIT and ROLLBACK. */
TEST_F(Postgres, AfterARunAtOpenTheTransactionGoesOnAsAfterAnyStatement) {
    Session s;
    ASSERT_NE(s.connect(params), nullptr) << s.message();
    ASSERT_EQ(s.run("CREATE TABLE t(a INTEGER PRIMARY KEY)"), 0) << s.message();
    ASSERT_EQ(s.commit(), 0) << s.message();
    uint16_t q = 0;
    Sqlda d(1);
    ASSERT_NO_FATAL_FAILURE(declare_cursor(s, "k", "SELECT count(*) FROM t WHERE a <> ?", d, &q));
    auto look = [&]() -> std::string {
        InputDa in({"-1"});
        int32_t rc = s.open("k", in.get());
        if (rc != 0) return "<open " + std::to_string(rc) + " " + s.message() + ">";
        rc = s.fetch("k", CLI_FETCH_RELATIVE, 1, d.get());
        std::string out = rc == 0 ? d.text(0) : "<fetch " + std::to_string(rc) + ">";
        s.close("k");
        return out;
    };
    for (int i = 0; i < 8; i++) ASSERT_EQ(look(), "0");
    ASSERT_EQ(s.commit(), 0) << s.message();
    const struct {
        const char *step;
        int32_t rc;
    } steps[] = {
        {"INSERT INTO t VALUES (1)", 0},
        {"SAVEPOINT a", 0},
        {"INSERT INTO t VALUES (2)", 0},
        {"ROLLBACK TO SAVEPOINT a", 0},
        {"INSERT INTO t VALUES (1)", CLI_E_PG_UNIQUE},
        {"INSERT INTO t VALUES (3)", 0},
        {"RELEASE SAVEPOINT a", 0},
        {"INSERT INTO t VALUES (4); INSERT INTO t VALUES (5)", 0},
        {"INSERT INTO t VALUES (6); INSERT INTO t VALUES (6)", CLI_E_PG_UNIQUE},
        {"SAVEPOINT b", 0},
        {"INSERT INTO t VALUES (7)", 0},
    };
    int count = 0;
    for (const auto &st : steps) {
        SCOPED_TRACE(st.step);
        /* Lookups in a row leave their savepoints one inside the other,
         * more of them than stay at once. */
        for (int i = 0; i < 20; i++) ASSERT_EQ(look(), std::to_string(count)) << "lookup " << i;
        EXPECT_EQ(s.run(st.step), st.rc) << s.message();
        count = std::stoi(s.query("SELECT count(*) FROM t")[0]);
    }
    EXPECT_EQ(count, 5);
    /* COMMIT and ROLLBACK close a cursor that holds its rows. */
    for (int commit = 1; commit >= 0; commit--) {
        InputDa in({"-1"});
        ASSERT_EQ(s.open("k", in.get()), 0) << s.message();
        EXPECT_EQ(s.query("SELECT count(*) FROM pg_cursors WHERE name <> ''"),
                  std::vector<std::string>{"1"});
        EXPECT_EQ(commit ? s.commit() : s.rollback(), 0) << s.message();
        EXPECT_EQ(s.fetch("k", CLI_FETCH_RELATIVE, 1, d.get()), CLI_E_CURSOR_NOT_OPEN);
        EXPECT_EQ(s.close("k"), 0);
        EXPECT_EQ(s.close("k"), CLI_E_CURSOR_NOT_OPEN);
    }
    EXPECT_EQ(psql("SELECT string_agg(a::text, ',' ORDER BY a) FROM t"), "1,3,4,5,7");
    EXPECT_EQ(s.free_stmt(q), 0);
}
