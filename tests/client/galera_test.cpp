/*
 * galera_test.cpp - the ODBC engine on a Galera cluster of three MariaDB
 * nodes (the private cluster of the run, on loopback ports): a row
 * committed through one node is read at once through the others, two
 * sessions that change one row on two nodes end with one commit and one
 * clear certification failure, and a node killed in the middle of a
 * transaction fails its connection at once while the others go on, and
 * rejoins with every committed row and nothing uncommitted.
 *
 * The tests run one at a time (they kill a node); ctest holds a lock for
 * them.
 */
#include "client_fixture.h"
#include "odbc_sources.h"

namespace {

struct Galera : ::testing::Test {
    maria_server srv;
    std::string db;

    void SetUp() override {
        std::string why;
        pg_server_status st = tarv_maria_odbc_database(true, &srv, &db, &why);
        if (st == PG_SERVER_UNAVAILABLE) GTEST_SKIP() << why;
        ASSERT_EQ(st, PG_SERVER_READY) << why;
        ASSERT_EQ(srv.ports.size(), 3u);
        std::string out;
        ASSERT_EQ(tarv_mariadb(srv, 1, db,
                               "CREATE TABLE r(id INTEGER PRIMARY KEY, v VARCHAR(20)) "
                               "ENGINE=InnoDB",
                               &out),
                  0)
            << out;
    }
    std::string params(int node) {
        return tarv_odbc_params(tarv_maria_odbc_string(srv, node, db), srv.user, srv.password);
    }
    /* The rows of r as node n's own client reads them: "id=v" joined by ' '. */
    std::string rows_on(int node) {
        std::string out, rows;
        if (tarv_mariadb(srv, node, db, "SELECT id, v FROM r ORDER BY id", &out) != 0)
            return "<" + out + ">";
        for (char c : out) rows += c == '\t' ? '=' : c == '\n' ? ' ' : c;
        return rows;
    }
};

TEST_F(Galera, ACommitThroughOneNodeIsReadAtOnceThroughTheOthers) {
    Session writer, second, third;
    ASSERT_NE(writer.connect(params(1)), nullptr) << writer.message();
    ASSERT_NE(second.connect(params(2)), nullptr) << second.message();
    ASSERT_NE(third.connect(params(3)), nullptr) << third.message();
    uint16_t ins = writer.compile("INSERT INTO r VALUES (?, ?)");
    ASSERT_NE(ins, 0) << writer.message();
    for (int i = 1; i <= 20; i++) {
        SCOPED_TRACE(i);
        std::string id = std::to_string(i), v = "row " + id;
        InputDa in({id.c_str(), v.c_str()});
        ASSERT_EQ(writer.execute(ins, in.get()), 0) << writer.message();
        ASSERT_EQ(writer.commit(), 0) << writer.message();
        /* Each read is a transaction of its own, begun after the commit. */
        for (Session *reader : {&second, &third}) {
            EXPECT_EQ(reader->query("SELECT v FROM r WHERE id = " + id),
                      std::vector<std::string>{v});
            EXPECT_EQ(reader->rollback(), 0);
        }
    }
}

TEST_F(Galera, OneRowChangedOnTwoNodesCommitsOnceAndFailsCertificationOnce) {
    std::string out;
    ASSERT_EQ(tarv_mariadb(srv, 1, db, "INSERT INTO r VALUES (1, 'start')", &out), 0) << out;
    Session one, two;
    ASSERT_NE(one.connect(params(1)), nullptr) << one.message();
    ASSERT_NE(two.connect(params(2)), nullptr) << two.message();
    ASSERT_EQ(two.run("UPDATE r SET v = 'from two' WHERE id = 1"), 0) << two.message();
    ASSERT_EQ(one.run("UPDATE r SET v = 'from one' WHERE id = 1"), 0) << one.message();
    EXPECT_EQ(one.commit(), 0) << one.message();
    /* Node 1's commit reaches node 2 and aborts the local transaction
     * there: its COMMIT (or, should it come first, its next statement)
     * fails with the certification failure. */
    int32_t rc = two.commit();
    EXPECT_EQ(rc, CLI_E_ODBC_DEADLOCK) << two.message();
    EXPECT_NE(two.message().find("SQLSTATE: 40001"), std::string::npos) << two.message();
    /* The session goes on: the next transaction sees the winner's row. */
    EXPECT_EQ(two.query("SELECT v FROM r WHERE id = 1"), std::vector<std::string>{"from one"});
    EXPECT_EQ(two.run("INSERT INTO r VALUES (2, 'after')"), 0) << two.message();
    EXPECT_EQ(two.commit(), 0) << two.message();
    for (int node = 1; node <= 3; node++) EXPECT_EQ(rows_on(node), "1=from one 2=after ") << node;
}

TEST_F(Galera, AKilledNodeFailsItsConnectionAndRejoinsWithEveryCommittedRow) {
    Session one, two;
    ASSERT_NE(one.connect(params(1)), nullptr) << one.message();
    ASSERT_NE(two.connect(params(2)), nullptr) << two.message();
    ASSERT_EQ(two.run("INSERT INTO r VALUES (1, 'committed on 2')"), 0) << two.message();
    ASSERT_EQ(two.commit(), 0) << two.message();
    ASSERT_EQ(two.run("INSERT INTO r VALUES (2, 'never committed')"), 0) << two.message();

    ASSERT_EQ(tarv_maria_node(srv, "kill", 2), 0);
    EXPECT_EQ(two.run("INSERT INTO r VALUES (3, 'after the kill')"), CLI_E_ODBC_LOST)
        << two.message();
    EXPECT_EQ(two.commit(), CLI_E_ODBC_LOST);
    EXPECT_EQ(two.drop("CURRENT"), 0);

    /* Nodes 1 and 3 go on without it. */
    ASSERT_EQ(one.run("INSERT INTO r VALUES (4, 'committed on 1')"), 0) << one.message();
    ASSERT_EQ(one.commit(), 0) << one.message();
    Session three;
    ASSERT_NE(three.connect(params(3)), nullptr) << three.message();
    EXPECT_EQ(three.query("SELECT v FROM r ORDER BY id"),
              (std::vector<std::string>{"committed on 2", "committed on 1"}));
    ASSERT_EQ(three.run("INSERT INTO r VALUES (5, 'committed on 3')"), 0) << three.message();
    ASSERT_EQ(three.commit(), 0) << three.message();

    ASSERT_EQ(tarv_maria_node(srv, "restart", 2), 0);
    const char *all = "1=committed on 2 4=committed on 1 5=committed on 3 ";
    for (int node = 1; node <= 3; node++) EXPECT_EQ(rows_on(node), all) << node;
    Session again;
    ASSERT_NE(again.connect(params(2)), nullptr) << again.message();
    EXPECT_EQ(again.query("SELECT count(*) FROM r"), std::vector<std::string>{"3"});
}

}  // namespace
