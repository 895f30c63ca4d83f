/*
 * odbc_round_trips_test.cpp - the turns the ODBC engine takes for the
 * steps of a host's loop, counted by a relay between the driver and the
 * server (turn_relay.h), whether the step starts the transaction or runs
 * inside one.  On MariaDB's driver each step is at the least its protocol
 * needs, and a cursor's query is sent to the server once, at PREPARE,
 * never again at OPEN.  On PostgreSQL's driver the turns are the
 * driver's own, each figure below exact:
 *
 *   - describing a statement (PREPARE, and the check that a text parses
 *     before EXECUTE IMMEDIATE runs it) is three: its savepoint (or BEGIN),
 *     a Parse, a Describe;
 *   - with its server-side statements (the driver's default, which the
 *     engine keeps: values travel apart from the text) a run takes a turn
 *     for its savepoint and one for itself, and a statement prepared
 *     again one to deallocate; with UseServerSidePrepare=0 (the user's
 *     choice: the driver writes the values into the text as literals) a
 *     run is one turn with the savepoint in it;
 *   - with UseDeclareFetch=1 (a server cursor, memory flat) a cursor's
 *     close is a turn of its own; without, a lookup is one turn.
 *
 * Then, on every ODBC driver, what a cursor that runs on its statement's
 * prepared handle must leave as it was: a second cursor of the statement,
 * the statement run while its cursor is open, the statement freed under
 * its open cursor.
 */
#include <functional>

#include "engines.h"
#include "turn_relay.h"

namespace {

/* One driver's server, reached through a relay. */
struct Through {
    turn_relay relay;
    std::string params;
};

typedef pg_server_status (*through_fn)(Through *t, std::string *why);

pg_server_status maria_through(Through *t, std::string *why) {
    maria_server srv;
    std::string db;
    pg_server_status st = tarv_maria_odbc_database(false, &srv, &db, why);
    if (st != PG_SERVER_READY) return st;
    if (!t->relay.start(srv.host, srv.ports[0], TURN_MARIADB)) return PG_SERVER_BROKEN;
    maria_server via = srv;
    via.host = "127.0.0.1";
    via.ports[0] = std::to_string(t->relay.port);
    t->params = tarv_odbc_params(tarv_maria_odbc_string(via, 1, db), srv.user, srv.password);
    return PG_SERVER_READY;
}

/* PostgreSQL's driver through the relay, with `settings` added to the
 * connection string of the tests. */
pg_server_status pg_through(Through *t, const char *settings, std::string *why) {
    pg_server srv;
    std::string schema;
    pg_server_status st = odbc_postgres_schema(&srv, &schema, why);
    if (st != PG_SERVER_READY) return st;
    if (!t->relay.start(srv.host, srv.port, TURN_POSTGRESQL)) return PG_SERVER_BROKEN;
    pg_server via = srv;
    via.host = "127.0.0.1";
    via.port = std::to_string(t->relay.port);
    t->params = tarv_odbc_params(tarv_pg_odbc_string(via, schema) + settings, srv.user,
                                 srv.password);
    return PG_SERVER_READY;
}

/* The tests' string: UseDeclareFetch=1, the driver's server-side
 * statements. */
pg_server_status pg_cursors_through(Through *t, std::string *why) { return pg_through(t, "", why); }
pg_server_status pg_values_in_text_through(Through *t, std::string *why) {
    return pg_through(t, ";UseServerSidePrepare=0", why);
}
pg_server_status pg_whole_through(Through *t, std::string *why) {
    return pg_through(t, ";UseServerSidePrepare=0;UseDeclareFetch=0", why);
}

/* The steps of a host's loop, in the order of the test's table. */
enum { IMMEDIATE, IMMEDIATE_COMMIT, EXECUTE_COMMIT, LOOKUP, LOOKUP_COMMIT, NEW_QUERY, STEPS };

struct Driver {
    const char *name;
    through_fn reach;
    long turns[STEPS]; /* what each step takes through this driver */
};

void PrintTo(const Driver &d, std::ostream *os) { *os << d.name; }

const Driver drivers[] = {
    {"mariadb", maria_through, {1, 2, 2, 1, 2, 2}},
    {"postgresql", pg_cursors_through, {6, 7, 3, 2, 3, 5}},
    {"postgresql_values_in_text", pg_values_in_text_through, {4, 5, 2, 2, 3, 5}},
    {"postgresql_values_in_text_whole_results", pg_whole_through, {4, 5, 2, 1, 2, 4}},
};

class OdbcRoundTrips : public ::testing::TestWithParam<Driver> {
  protected:
    Through t;
    Session s;
    void SetUp() override {
        std::string why;
        pg_server_status st = GetParam().reach(&t, &why);
        if (st == PG_SERVER_UNAVAILABLE) GTEST_SKIP() << why;
        ASSERT_EQ(st, PG_SERVER_READY) << why;
        ASSERT_NE(s.connect(t.params), nullptr) << s.message();
        ASSERT_EQ(s.run("CREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER)"), 0) << s.message();
        ASSERT_EQ(s.run("INSERT INTO t VALUES (1, 10), (2, 20), (3, 30)"), 0) << s.message();
        ASSERT_EQ(s.commit(), 0) << s.message();
    }
    /* Turns that step takes. */
    long turns(const std::function<void()> &step) {
        long before = t.relay.turns();
        step();
        return t.relay.turns() - before;
    }
};

TEST_P(OdbcRoundTrips, EachStepOfAHostsLoopTakesTheTurnsCountedForItsDriver) {
    uint16_t u = s.compile("UPDATE t SET v = ? WHERE id = ?");
    ASSERT_NE(u, 0) << s.message();
    uint16_t q = s.compile("SELECT v FROM t WHERE id = ?");
    ASSERT_NE(q, 0) << s.message();
    ASSERT_EQ(s.declare("k", q), 0) << s.message();
    InputDa update({"11", "1"}), id({"2"});
    Sqlda row(1);
    row.give_buffer(0, 20);
    auto immediate = [&] { EXPECT_EQ(s.run("UPDATE t SET v = v + 1 WHERE id = 3"), 0) << s.message(); };
    auto commit = [&] { EXPECT_EQ(s.commit(), 0) << s.message(); };
    auto execute = [&] { EXPECT_EQ(s.execute(u, update.get()), 0) << s.message(); };
    auto lookup = [&] {
        EXPECT_EQ(s.open("k", id.get()), 0) << s.message();
        EXPECT_EQ(s.fetch("k", CLI_FETCH_RELATIVE, 1, row.get()), 0) << s.message();
        EXPECT_EQ(row.text(0), "20");
        EXPECT_EQ(s.close("k"), 0) << s.message();
    };
    auto new_query = [&] {
        uint16_t n = s.compile("SELECT v + 1 FROM t WHERE id = ?");
        EXPECT_NE(n, 0) << s.message();
        EXPECT_EQ(s.declare("n", n), 0) << s.message();
        EXPECT_EQ(s.open("n", id.get()), 0) << s.message();
        EXPECT_EQ(s.fetch("n", CLI_FETCH_RELATIVE, 1, row.get()), 0) << s.message();
        EXPECT_EQ(row.text(0), "21");
        EXPECT_EQ(s.close("n"), 0) << s.message();
        s.free_stmt(n);
    };
    struct Case {
        int step;
        const char *what;
        std::function<void()> run;
        long least; /* what the protocol needs */
    } cases[] = {
        {IMMEDIATE, "EXECUTE IMMEDIATE of an UPDATE", immediate, 1},
        {IMMEDIATE_COMMIT, "EXECUTE IMMEDIATE + COMMIT", [&] { immediate(); commit(); }, 2},
        {EXECUTE_COMMIT, "EXECUTE u USING :a, :b + COMMIT", [&] { execute(); commit(); }, 2},
        {LOOKUP, "OPEN, FETCH INTO, CLOSE", lookup, 1},
        {LOOKUP_COMMIT, "OPEN, FETCH INTO, CLOSE + COMMIT", [&] { lookup(); commit(); }, 2},
        {NEW_QUERY, "PREPARE, DECLARE, OPEN, FETCH, CLOSE of a new query", new_query, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        long expected = GetParam().turns[c.step];
        EXPECT_GE(expected, c.least);
        /* The step as the first of a transaction (whatever begins the
         * transaction travels with it), then again inside the one it began
         * (the turns of a COMMIT left in the transaction before it are
         * not counted).  The transcript (PostgreSQL's) shows a difference. */
        commit();
        t.relay.transcript();
        EXPECT_EQ(turns(c.run), expected) << "first statement of a transaction\n"
                                          << t.relay.transcript();
        immediate();
        t.relay.transcript();
        EXPECT_EQ(turns(c.run), expected) << "inside a transaction\n" << t.relay.transcript();
    }
    commit();
}

/* Messages are counted in MariaDB's protocol (PostgreSQL's driver sends a
 * cursor's query with its values at every OPEN: its transcripts above). */
class OdbcMariadbMessages : public OdbcRoundTrips {};

TEST_P(OdbcMariadbMessages, ALookupSendsOneMessageAndAQueryIsPreparedOnce) {
    uint16_t q = s.compile("SELECT v FROM t WHERE id = ?");
    ASSERT_NE(q, 0) << s.message();
    ASSERT_EQ(s.declare("k", q), 0) << s.message();
    InputDa id({"3"});
    Sqlda row(1);
    row.give_buffer(0, 20);
    long before = t.relay.messages();
    for (int i = 0; i < 10; i++) {
        ASSERT_EQ(s.open("k", id.get()), 0) << s.message();
        ASSERT_EQ(s.fetch("k", CLI_FETCH_RELATIVE, 1, row.get()), 0) << s.message();
        EXPECT_EQ(row.text(0), "30");
        ASSERT_EQ(s.close("k"), 0) << s.message();
    }
    EXPECT_EQ(t.relay.messages() - before, 10) << "the query's run alone, once a lookup";
    /* A new query: prepared, run, and closed once when it is freed. */
    before = t.relay.messages();
    uint16_t n = s.compile("SELECT v * 2 FROM t WHERE id = ?");
    ASSERT_NE(n, 0) << s.message();
    ASSERT_EQ(s.declare("n", n), 0) << s.message();
    ASSERT_EQ(s.open("n", id.get()), 0) << s.message();
    ASSERT_EQ(s.fetch("n", CLI_FETCH_RELATIVE, 1, row.get()), 0) << s.message();
    EXPECT_EQ(row.text(0), "60");
    ASSERT_EQ(s.close("n"), 0) << s.message();
    ASSERT_EQ(s.free_stmt(n), 0) << s.message();
    ASSERT_EQ(s.commit(), 0) << s.message();
    EXPECT_EQ(t.relay.messages() - before, 4) << "prepare, run, close, COMMIT";
}

std::string driver_name(const ::testing::TestParamInfo<Driver> &i) {
    return std::string(i.param.name);
}

INSTANTIATE_TEST_SUITE_P(Drivers, OdbcRoundTrips, ::testing::ValuesIn(drivers), driver_name);
INSTANTIATE_TEST_SUITE_P(Drivers, OdbcMariadbMessages, ::testing::Values(drivers[0]),
                         driver_name);

/* A cursor runs on its statement's prepared handle while no other
 * cursor of the statement does; whatever else needs the statement then
 * works as before. */
class OdbcSharedHandle : public EngineSession {};

const EngineSetup odbc_engines[] = {
    {"odbc_sqlite", odbc_sqlite_params},
    {"odbc_mariadb", odbc_mariadb_params},
    {"odbc_postgresql", odbc_postgres_params},
};

/* The rows left of cursor `name` (one column), ~ for NULL. */
std::string rest_of(Session &s, const char *name) {
    Sqlda row(1);
    row.give_buffer(0, 20);
    std::string got;
    while (s.fetch(name, CLI_FETCH_RELATIVE, 1, row.get()) == 0)
        got += (got.empty() ? "" : ",") + (row.ind[0] < 0 ? std::string("~") : row.text(0));
    if (s.code() != 100) got += "<" + std::to_string(s.code()) + ">";
    return got;
}

TEST_P(OdbcSharedHandle, CursorsRunsAndFreesOfOneStatementKeepTheirRows) {
    ASSERT_EQ(s.run("CREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER)"), 0) << s.message();
    ASSERT_EQ(s.run("INSERT INTO t VALUES (1, 10), (2, 20), (3, 30), (4, 40)"), 0);
    ASSERT_EQ(s.commit(), 0) << s.message();
    uint16_t q = s.compile("SELECT v FROM t WHERE id > ? ORDER BY id");
    ASSERT_NE(q, 0) << s.message();
    ASSERT_EQ(s.declare("a", q), 0) << s.message();
    ASSERT_EQ(s.declare("b", q), 0) << s.message();
    InputDa one({"1"}), two({"2"});
    Sqlda row(1);
    row.give_buffer(0, 20);

    /* Two cursors of the statement open at once, each with its values. */
    ASSERT_EQ(s.open("a", one.get()), 0) << s.message();
    ASSERT_EQ(s.fetch("a", CLI_FETCH_RELATIVE, 1, row.get()), 0) << s.message();
    EXPECT_EQ(row.text(0), "20");
    ASSERT_EQ(s.open("b", two.get()), 0) << s.message();
    EXPECT_EQ(rest_of(s, "b"), "30,40");
    /* The statement run while its cursor is open: the cursor reads on,
     * and moves back. */
    EXPECT_EQ(s.execute(q, two.get()), 0) << s.message();
    EXPECT_EQ(rest_of(s, "a"), "30,40");
    ASSERT_EQ(s.fetch("a", CLI_FETCH_ABSOLUTE, 1, row.get()), 0) << s.message();
    EXPECT_EQ(row.text(0), "20");
    ASSERT_EQ(s.close("a"), 0) << s.message();
    ASSERT_EQ(s.close("b"), 0) << s.message();

    /* Closed, the handle is the statement's again: its next cursor and
     * its runs see no values or rows of the last one. */
    ASSERT_EQ(s.open("b", two.get()), 0) << s.message();
    EXPECT_EQ(rest_of(s, "b"), "30,40");
    ASSERT_EQ(s.close("b"), 0) << s.message();
    EXPECT_EQ(s.execute(q, one.get()), 0) << s.message();
    ASSERT_EQ(s.open("a", one.get()), 0) << s.message();
    EXPECT_EQ(rest_of(s, "a"), "20,30,40");
    ASSERT_EQ(s.close("a"), 0) << s.message();

    /* The statement freed under its open cursor: the cursor keeps the
     * handle and reads to its end, and back. */
    ASSERT_EQ(s.open("a", one.get()), 0) << s.message();
    ASSERT_EQ(s.fetch("a", CLI_FETCH_RELATIVE, 1, row.get()), 0) << s.message();
    ASSERT_EQ(s.free_stmt(q), 0) << s.message();
    EXPECT_EQ(rest_of(s, "a"), "30,40");
    ASSERT_EQ(s.fetch("a", CLI_FETCH_ABSOLUTE, 1, row.get()), 0) << s.message();
    EXPECT_EQ(row.text(0), "20");
    ASSERT_EQ(s.close("a"), 0) << s.message();
    ASSERT_EQ(s.commit(), 0) << s.message();
}

INSTANTIATE_TEST_SUITE_P(Drivers, OdbcSharedHandle, ::testing::ValuesIn(odbc_engines),
                         engine_test_name);

} // namespace
