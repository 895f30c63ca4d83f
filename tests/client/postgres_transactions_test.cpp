/*
 * postgres_transactions_test.cpp - transactions of the PostgreSQL engine:
 * a failing statement undoes only itself (the first of a transaction as
 * much as a later one), a COMMIT of a transaction the server failed is an
 * error, what psql sees of COMMIT and ROLLBACK, and a waiting CLOSE or
 * free of what is gone fails nothing.
 */
#include <functional>

#include "pg_fixture.h"

namespace {

TEST_F(Postgres, AFailingStatementUndoesOnlyItself) {
    Session s;
    ASSERT_NE(s.connect(params), nullptr) << s.message();
    ASSERT_EQ(s.run("CREATE TABLE t(id INTEGER PRIMARY KEY)"), 0) << s.message();
    ASSERT_EQ(s.commit(), 0);
    ASSERT_EQ(s.run("INSERT INTO t VALUES (1)"), 0);
    /* Row 2 goes in before the duplicate fails the statement: it must go too. */
    EXPECT_EQ(s.run("INSERT INTO t VALUES (2), (1)"), CLI_E_PG_UNIQUE);
    uint16_t ins = s.compile("INSERT INTO t VALUES ($1::integer)");
    ASSERT_NE(ins, 0) << s.message();
    InputDa dup({"1"}), three({"3"}), bad({"three"});
    EXPECT_EQ(s.execute(ins, dup.get()), CLI_E_PG_UNIQUE);
    EXPECT_EQ(s.execute(ins, bad.get()), CLI_E_PG_BAD_VALUE);
    EXPECT_EQ(s.execute(ins, three.get()), 0) << s.message();
    EXPECT_EQ(s.ca.sqlerrd[2], 1) << "rows changed";
    /* Several statements in one text: the failure stops the text and undoes
     * all of it, as one statement. */
    EXPECT_EQ(s.run("INSERT INTO t VALUES (4); INSERT INTO t VALUES (1); INSERT INTO t VALUES (5)"),
              CLI_E_PG_UNIQUE);
    EXPECT_EQ(psql("SELECT count(*) FROM t"), "0") << "nothing committed yet";
    EXPECT_EQ(s.commit(), 0) << s.message();
    EXPECT_EQ(psql("SELECT string_agg(id::text, ',' ORDER BY id) FROM t"), "1,3");
}

TEST_F(Postgres, CommitOfATransactionTheServerFailedIsAnError) {
    Session s;
    ASSERT_NE(s.connect(params), nullptr) << s.message();
    ASSERT_EQ(s.run("CREATE TABLE t(id INTEGER)"), 0);
    ASSERT_EQ(s.commit(), 0);
    ASSERT_EQ(s.run("INSERT INTO t VALUES (1)"), 0);
    ASSERT_EQ(s.run("SAVEPOINT a"), 0) << s.message();
    /* A text that releases a savepoint made before it releases the
     * library's own, made after that one, too; failing afterwards, it
     * leaves nothing to roll back to: the server has failed the whole
     * transaction, and COMMIT must not report success. */
    EXPECT_EQ(s.run("RELEASE SAVEPOINT a; SELECT 1/0"), CLI_E_PG_DIVISION);
    EXPECT_EQ(s.run("INSERT INTO t VALUES (2)"), CLI_E_PG_TRANSACTION);
    EXPECT_NE(s.message().find("current transaction is aborted"), std::string::npos)
        << s.message();
    EXPECT_EQ(s.commit(), CLI_E_PG_ROLLED_BACK);
    EXPECT_NE(s.message().find("rolled back"), std::string::npos);
    EXPECT_EQ(psql("SELECT count(*) FROM t"), "0");
    /* The connection goes on with a new transaction. */
    ASSERT_EQ(s.run("INSERT INTO t VALUES (3)"), 0) << s.message();
    EXPECT_EQ(s.commit(), 0);
    EXPECT_EQ(psql("SELECT id FROM t"), "3");
}

TEST_F(Postgres, TransactionsSeenFromPsql) {
    {
        Session s;
        ASSERT_NE(s.connect(params), nullptr) << s.message();
        ASSERT_EQ(s.run("CREATE TABLE t(v TEXT)"), 0);
        EXPECT_EQ(psql("SELECT count(*) FROM pg_tables WHERE tablename = 't' AND schemaname = '" +
                       schema + "'"),
                  "0")
            << "even DDL waits for COMMIT";
        ASSERT_EQ(s.commit(), 0);
        ASSERT_EQ(s.run("INSERT INTO t VALUES ('one')"), 0);
        EXPECT_EQ(psql("SELECT count(*) FROM t"), "0");
        ASSERT_EQ(s.commit(), 0);
        EXPECT_EQ(psql("SELECT v FROM t"), "one");
        ASSERT_EQ(s.run("INSERT INTO t VALUES ('two')"), 0);
        ASSERT_EQ(s.rollback(), 0);
        EXPECT_EQ(psql("SELECT string_agg(v, ',') FROM t"), "one");
        /* Commit and rollback with nothing begun are fine. */
        EXPECT_EQ(s.commit(), 0);
        EXPECT_EQ(s.rollback(), 0);
        /* Writes of psql are seen by the next transaction. */
        EXPECT_EQ(psql("INSERT INTO t VALUES ('psql')"), "");
        EXPECT_EQ(s.query("SELECT count(*) FROM t"), std::vector<std::string>{"2"});
        ASSERT_EQ(s.run("INSERT INTO t VALUES ('dropped')"), 0);
        EXPECT_EQ(s.drop("CURRENT"), 0) << s.message();
        EXPECT_EQ(psql("SELECT count(*) FROM t WHERE v = 'dropped'"), "0");
        ASSERT_NE(s.connect(params), nullptr);
        ASSERT_EQ(s.run("INSERT INTO t VALUES ('cleanup')"), 0);
    }
    EXPECT_EQ(psql("SELECT count(*) FROM t WHERE v = 'cleanup'"), "0")
        << "cli_cleanup rolls back";
}

/* The statement that begins a transaction travels with its BEGIN and no
 * savepoint: when it fails, the transaction (which holds nothing else) is
 * undone and begins again with the next statement, so that only the
 * failing statement is undone, whatever it was; and a SET TRANSACTION
 * that comes first is the transaction's first statement indeed. */
TEST_F(Postgres, TheFirstStatementOfATransactionUndoesOnlyItselfWhenItFails) {
    Session s;
    ASSERT_NE(s.connect(params), nullptr) << s.message();
    ASSERT_EQ(s.run("CREATE TABLE t(a INTEGER PRIMARY KEY)"), 0) << s.message();
    ASSERT_EQ(s.commit(), 0) << s.message();
    uint16_t twice = s.compile("INSERT INTO t VALUES (?), (?)");
    uint16_t missing = s.compile("SELECT 1 / ? FROM t");
    ASSERT_NE(twice, 0) << s.message();
    ASSERT_NE(missing, 0) << s.message();
    ASSERT_EQ(s.declare("k", missing), 0) << s.message();
    struct Case {
        const char *what;
        std::function<int32_t()> first;
        int32_t code;
    };
    InputDa same({"7", "7"}), bad({"x"});
    const std::vector<Case> cases = {
        {"a text", [&] { return s.run("INSERT INTO t VALUES (1), (1)"); }, CLI_E_PG_UNIQUE},
        {"a prepared statement", [&] { return s.execute(twice, same.get()); }, CLI_E_PG_UNIQUE},
        {"a cursor's open", [&] { return s.open("k", bad.get()); }, CLI_E_PG_BAD_VALUE},
    };
    int a = 10;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.first(), c.code) << s.message();
        ++a;
        EXPECT_EQ(s.run("INSERT INTO t VALUES (" + std::to_string(a) + ")"), 0) << s.message();
        EXPECT_EQ(s.commit(), 0) << s.message();
    }
    EXPECT_EQ(psql("SELECT string_agg(a::text, ',' ORDER BY a) FROM t"), "11,12,13");
    EXPECT_EQ(s.run("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ"), 0) << s.message();
    EXPECT_EQ(s.query("SHOW transaction_isolation"),
              std::vector<std::string>{"repeatable read"});
    EXPECT_EQ(s.commit(), 0) << s.message();
}

/* A CLOSE or DEALLOCATE that waits for the next round trip never fails
 * the statement it travels with, when its cursor or statement is gone
 * already (a ROLLBACK TO of the user's, CLOSE ALL, DEALLOCATE ALL): that
 * statement runs, and undoes only itself when it fails on its own. */
TEST_F(Postgres, AWaitingCloseOrFreeOfWhatIsGoneFailsNothing) {
    Session s;
    ASSERT_NE(s.connect(params), nullptr) << s.message();
    ASSERT_EQ(s.run("CREATE TABLE t(a INTEGER PRIMARY KEY)"), 0) << s.message();
    uint16_t q = s.compile("SELECT a FROM t");
    ASSERT_NE(q, 0) << s.message();
    struct Case {
        const char *what;
        const char *gone_by; /* what takes the cursor or the statement away */
        bool statement;      /* a statement freed, not a cursor closed */
    };
    const Case cases[] = {
        {"a cursor the user's ROLLBACK TO closed", "ROLLBACK TO SAVEPOINT a", false},
        {"a cursor the user's CLOSE ALL closed", "CLOSE ALL", false},
        {"a statement the user's DEALLOCATE ALL freed", "DEALLOCATE ALL", true},
    };
    int a = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(s.run("SAVEPOINT a"), 0) << s.message();
        uint16_t n = 0;
        if (c.statement) {
            n = s.compile("SELECT 1");
            ASSERT_NE(n, 0) << s.message();
        } else {
            ASSERT_EQ(s.declare("k", q), 0) << s.message();
            ASSERT_EQ(s.open("k"), 0) << s.message();
        }
        ASSERT_EQ(s.run(c.gone_by), 0) << s.message();
        if (c.statement) {
            EXPECT_EQ(s.free_stmt(n), 0) << s.message();
        } else {
            EXPECT_EQ(s.close("k"), 0) << s.message();
        }
        /* The next statement fails on its own: only it is undone. */
        EXPECT_EQ(s.run("INSERT INTO t VALUES (1), (1)"), CLI_E_PG_UNIQUE) << s.message();
        ++a;
        EXPECT_EQ(s.run("INSERT INTO t VALUES (" + std::to_string(a) + ")"), 0) << s.message();
        if (c.statement) {
            /* DEALLOCATE ALL took the prepared query too: prepared anew. */
            q = s.compile("SELECT a FROM t");
            ASSERT_NE(q, 0) << s.message();
        }
    }
    EXPECT_EQ(s.commit(), 0) << s.message();
    EXPECT_EQ(psql("SELECT string_agg(a::text, ',' ORDER BY a) FROM t"), "1,2,3");
}

} // namespace
