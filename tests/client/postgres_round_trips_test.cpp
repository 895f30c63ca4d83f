/*
 * postgres_round_trips_test.cpp - the round trips the PostgreSQL engine
 * spends, counted through a relay (pg_relay.h): a cursor with values
 * declared in one, COMMIT and disconnect closing everything in one, and
 * each step of a host's loop in the fewest the protocol allows.
 */
#include <functional>

#include "pg_fixture.h"

namespace {

/* A cursor's values travel with its DECLARE: the OPEN of a cursor with
 * values is one round trip, the BEGIN of a new transaction included, and
 * so is opening it again with other values and opening a data-modifying
 * statement with values, which runs there and then. */
TEST_F(Postgres, ACursorWithValuesIsDeclaredInOneRoundTrip) {
    pg_relay relay;
    Session s;
    ASSERT_NO_FATAL_FAILURE(connect_through(relay, s));
    ASSERT_EQ(s.run("CREATE TABLE t AS SELECT g AS a FROM generate_series(1, 1000) AS g"), 0)
        << s.message();
    ASSERT_EQ(s.run("CREATE TABLE log(a INTEGER, tag TEXT)"), 0) << s.message();
    ASSERT_EQ(s.commit(), 0) << s.message();
    uint16_t q = 0;
    Sqlda d(2);
    ASSERT_NO_FATAL_FAILURE(declare_cursor(
        s, "k", "SELECT a, :tag::text FROM t WHERE a > :lo AND a <= :lo + ? ORDER BY a", d, &q));
    uint16_t w = s.compile("INSERT INTO log SELECT a, :tag FROM t WHERE a <= ? RETURNING a, tag");
    ASSERT_NE(w, 0) << s.message();
    ASSERT_EQ(s.declare("w", w), 0);
    struct Open {
        const char *cursor;
        std::vector<const char *> values;
        const char *why;
        int first, rows;
        const char *tag;
    } opens[] = {
        {"k", {"it's", "10", "5"}, "the first OPEN of a transaction, with its BEGIN", 11, 5, "it's"},
        {"k", {"-- no comment", "700", "300"}, "opened again with other values", 701, 300,
         "-- no comment"},
        {"w", {"w", "3"}, "a data-modifying statement with values", 1, 3, "w"},
    };
    for (const Open &o : opens) {
        SCOPED_TRACE(o.why);
        InputDa in(o.values);
        long before = relay.round_trips();
        ASSERT_EQ(s.open(o.cursor, in.get()), 0) << s.message();
        EXPECT_EQ(relay.round_trips() - before, 1);
        for (int i = 0; i < o.rows; i++) {
            ASSERT_EQ(s.fetch(o.cursor, CLI_FETCH_RELATIVE, 1, d.get()), 0) << s.message();
            EXPECT_EQ(d.text(0), std::to_string(o.first + i));
            EXPECT_EQ(d.text(1), o.tag);
        }
        EXPECT_EQ(s.fetch(o.cursor, CLI_FETCH_RELATIVE, 1, d.get()), 100) << s.message();
        /* Back to the first row, a fetch from the server cursor. */
        ASSERT_EQ(s.fetch(o.cursor, CLI_FETCH_ABSOLUTE, 1, d.get()), 0) << s.message();
        EXPECT_EQ(d.text(0), std::to_string(o.first));
        EXPECT_EQ(s.close(o.cursor), 0) << s.message();
    }
    EXPECT_EQ(s.query("SELECT count(*), min(a), max(a), min(tag) FROM log"),
              std::vector<std::string>{"3|1|3|w"});
    EXPECT_EQ(s.free_stmt(q), 0);
    EXPECT_EQ(s.free_stmt(w), 0);
}

TEST_F(Postgres, CommitAndDisconnectCloseEverythingInOneRoundTrip) {
    pg_relay relay;
    Session s;
    ASSERT_NO_FATAL_FAILURE(connect_through(relay, s));
    ASSERT_EQ(s.run("CREATE TABLE t AS SELECT g AS a FROM generate_series(1, 10) AS g"), 0);
    Sqlda d(1);
    const char *names[] = {"k1", "k2", "k3"};
    uint16_t stmts[3];
    /* Three open cursors, each on a row. */
    auto open_all = [&](int count) {
        for (int i = 0; i < count; i++) {
            ASSERT_EQ(s.declare(names[i], stmts[i]), 0);
            ASSERT_EQ(s.open(names[i]), 0) << s.message();
            ASSERT_EQ(s.fetch(names[i], CLI_FETCH_RELATIVE, 1, nullptr), 0) << s.message();
        }
    };
    for (int i = 0; i < 3; i++) {
        stmts[i] = s.compile("SELECT a FROM t WHERE a > " + std::to_string(i));
        ASSERT_NE(stmts[i], 0) << s.message();
    }
    open_all(3);
    long before = relay.round_trips();
    EXPECT_EQ(s.commit(), 0) << s.message();
    EXPECT_EQ(relay.round_trips() - before, 1) << "COMMIT with three open cursors";
    EXPECT_EQ(s.query("SELECT count(*) FROM pg_cursors WHERE name <> ''"),
              std::vector<std::string>{"1"})
        << "only the query's own cursor is open";
    open_all(3);
    before = relay.round_trips();
    EXPECT_EQ(s.rollback(), 0) << s.message();
    EXPECT_EQ(relay.round_trips() - before, 1) << "ROLLBACK with three open cursors";
    /* An explicit CLOSE still closes on the server at once. */
    open_all(1);
    EXPECT_EQ(s.close("k1"), 0);
    EXPECT_EQ(s.query("SELECT count(*) FROM pg_cursors WHERE name <> ''"),
              std::vector<std::string>{"1"});
    open_all(2);
    before = relay.round_trips();
    EXPECT_EQ(s.drop("CURRENT"), 0) << s.message();
    ASSERT_TRUE(relay.wait_closed(1));
    EXPECT_EQ(relay.round_trips() - before, 0) << "disconnect with cursors and statements";
    EXPECT_EQ(relay.terminates(), 1);
}

/* Each step of a host's loop takes the round trips that the protocol
 * needs at least, counted through the relay: the first step of a
 * transaction (BEGIN travels with it) as much as the later ones, and a
 * CLOSE or a FREE travels with the next command.  Every step is checked
 * for its result as well. */
TEST_F(Postgres, EachStepOfAHostsLoopTakesTheFewestRoundTrips) {
    pg_relay relay;
    Session s;
    ASSERT_NO_FATAL_FAILURE(connect_through(relay, s));
    ASSERT_EQ(s.run("CREATE TABLE t(id INTEGER PRIMARY KEY, v INTEGER)"), 0) << s.message();
    ASSERT_EQ(s.run("INSERT INTO t SELECT g, g * 10 FROM generate_series(1, 20) AS g"), 0);
    ASSERT_EQ(s.commit(), 0) << s.message();
    uint16_t update = s.compile("UPDATE t SET v = ? WHERE id = ?");
    ASSERT_NE(update, 0) << s.message();
    Sqlda v(1);
    ASSERT_NO_FATAL_FAILURE(declare_cursor(s, "k", "SELECT v FROM t WHERE id = ?", v));
    int turn = 0;
    /* OPEN k USING :id, FETCH k INTO :v, CLOSE k; v is id * 10 until
     * the updates below change row 20. */
    auto look_up = [&](int id) {
        InputDa in({std::to_string(id).c_str()});
        ASSERT_EQ(s.open("k", in.get()), 0) << s.message();
        ASSERT_EQ(s.fetch("k", CLI_FETCH_RELATIVE, 1, v.get()), 0) << s.message();
        EXPECT_EQ(v.text(0), std::to_string(id * 10));
        ASSERT_EQ(s.close("k"), 0) << s.message();
    };
    struct Case {
        const char *step;
        long trips;
        std::function<void()> run;
    };
    const std::vector<Case> cases = {
        {"EXECUTE IMMEDIATE of an UPDATE", 1,
         [&] { ASSERT_EQ(s.run("UPDATE t SET v = v + 1 WHERE id = 19"), 0) << s.message(); }},
        {"EXECUTE IMMEDIATE + COMMIT", 2,
         [&] {
             ASSERT_EQ(s.run("UPDATE t SET v = v + 1 WHERE id = 19"), 0) << s.message();
             ASSERT_EQ(s.commit(), 0) << s.message();
         }},
        {"EXECUTE s USING :a, :b + COMMIT", 2,
         [&] {
             std::string value = std::to_string(1000 + turn);
             InputDa in({value.c_str(), "20"});
             ASSERT_EQ(s.execute(update, in.get()), 0) << s.message();
             EXPECT_EQ(s.ca.sqlerrd[2], 1);
             ASSERT_EQ(s.commit(), 0) << s.message();
         }},
        {"OPEN k, FETCH k INTO :x (one row), CLOSE k", 1, [&] { look_up(1 + turn % 18); }},
        {"the same + COMMIT", 2,
         [&] {
             look_up(1 + turn % 18);
             ASSERT_EQ(s.commit(), 0) << s.message();
         }},
        {"PREPARE, DECLARE, OPEN, FETCH, CLOSE of a new query", 2,
         [&] {
             /* A text of its own each time: nothing is reused. */
             uint16_t n = s.compile("SELECT v + " + std::to_string(turn) + " FROM t WHERE id = 3");
             ASSERT_NE(n, 0) << s.message();
             ASSERT_EQ(s.declare("n", n), 0) << s.message();
             ASSERT_EQ(s.open("n"), 0) << s.message();
             ASSERT_EQ(s.fetch("n", CLI_FETCH_RELATIVE, 1, v.get()), 0) << s.message();
             EXPECT_EQ(v.text(0), std::to_string(30 + turn));
             ASSERT_EQ(s.close("n"), 0) << s.message();
             ASSERT_EQ(s.free_stmt(n), 0) << s.message();
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.step);
        ASSERT_EQ(s.commit(), 0) << s.message();
        /* The first time starts a transaction; then inside it (or, for
         * the steps with COMMIT, each starts one of its own). */
        for (int i = 0; i < 4; i++, turn++) {
            long before = relay.round_trips();
            c.run();
            if (HasFatalFailure()) return;
            EXPECT_EQ(relay.round_trips() - before, c.trips) << "time " << i + 1;
        }
    }
    /* What was closed and freed is gone from the server, inside the
     * transaction too: the CLOSE and DEALLOCATE that waited went with the
     * next command. */
    look_up(5);
    EXPECT_EQ(s.query("SELECT (SELECT count(*) FROM pg_cursors WHERE name <> ''), "
                      "(SELECT count(*) FROM pg_prepared_statements WHERE name LIKE 'tarv_s%'), "
                      "(SELECT count(*) FROM pg_prepared_statements WHERE name LIKE 'tarv_d%')"),
              std::vector<std::string>{"1|3|2"})
        << "the query's own cursor and statement, the update and the lookup, and the "
           "DECLAREs of the lookup and the query";
    ASSERT_EQ(s.commit(), 0) << s.message();
    EXPECT_EQ(psql("SELECT v FROM t WHERE id IN (19, 20) ORDER BY id"),
              std::to_string(190 + 8) + "\n" + std::to_string(1000 + 11));
}

} // namespace
