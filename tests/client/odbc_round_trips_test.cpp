/*
 * odbc_round_trips_test.cpp - the turns the ODBC engine takes on MariaDB's
 * driver for the steps of a host's loop, counted by a relay between the
 * driver and the server (turn_relay.h): each step at the least its
 * protocol needs, whether it starts the transaction or runs inside one,
 * and a cursor's query sent to the server once, at PREPARE, never again at
 * OPEN.  Then, on every ODBC driver, what a cursor that runs on its
 * statement's prepared handle must leave as it was: a second cursor of the
 * statement, the statement run while its cursor is open, the statement
 * freed under its open cursor.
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
    if (!t->relay.start(srv.host, srv.ports[0], true)) return PG_SERVER_BROKEN;
    maria_server via = srv;
    via.host = "127.0.0.1";
    via.ports[0] = std::to_string(t->relay.port);
    t->params = tarv_odbc_params(tarv_maria_odbc_string(via, 1, db), srv.user, srv.password);
    return PG_SERVER_READY;
}

struct Driver {
    const char *name;
    through_fn reach;
};

void PrintTo(const Driver &d, std::ostream *os) { *os << d.name; }

const Driver drivers[] = {
    {"mariadb", maria_through},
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

TEST_P(OdbcRoundTrips, EachStepOfAHostsLoopTakesTheTurnsItsProtocolNeeds) {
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
        const char *step;
        std::function<void()> run;
        long least;
    } cases[] = {
        {"EXECUTE IMMEDIATE of an UPDATE", immediate, 1},
        {"EXECUTE IMMEDIATE + COMMIT", [&] { immediate(); commit(); }, 2},
        {"EXECUTE u USING :a, :b + COMMIT", [&] { execute(); commit(); }, 2},
        {"OPEN, FETCH INTO, CLOSE", lookup, 1},
        {"OPEN, FETCH INTO, CLOSE + COMMIT", [&] { lookup(); commit(); }, 2},
        {"PREPARE, DECLARE, OPEN, FETCH, CLOSE of a new query", new_query, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.step);
        /* The step as the first of a transaction (whatever begins the
         * transaction travels with it), then again inside the one it began
         * (the turns of a COMMIT left in the transaction before it are
         * not counted). */
        commit();
        EXPECT_EQ(turns(c.run), c.least) << "first statement of a transaction";
        immediate();
        EXPECT_EQ(turns(c.run), c.least) << "inside a transaction";
    }
    commit();
}

TEST_P(OdbcRoundTrips, ALookupSendsOneMessageAndAQueryIsPreparedOnce) {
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

INSTANTIATE_TEST_SUITE_P(Drivers, OdbcRoundTrips, ::testing::ValuesIn(drivers),
                         [](const ::testing::TestParamInfo<Driver> &i) {
                             return std::string(i.param.name);
                         });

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
