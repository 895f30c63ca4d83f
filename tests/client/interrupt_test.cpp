/*
 * interrupt_test.cpp - cli_interrupt: from a signal handler (SIGALRM, on
 * the context's own thread) it stops a long statement on either engine and
 * leaves the context usable; a request that finds nothing running stops
 * the next fetch or statement and no more; withdrawing it undoes that;
 * COMMIT and CLOSE are never stopped; an open cursor on the connection
 * does not keep the interrupt in effect for later work.
 */
#include <signal.h>
#include <sys/time.h>

#include "client_fixture.h"
#include "engines.h"

namespace {

/* The SQLCA the alarm handler interrupts. */
SQLCA *volatile alarmed_ca = nullptr;
volatile sig_atomic_t alarms = 0;

void on_alarm(int) {
    if (alarmed_ca) cli_interrupt(alarmed_ca, 1);
    alarms = alarms + 1;
}

/* While alive: one SIGALRM after `first_ms` calls cli_interrupt on ca
 * (from the handler, on this thread).  Afterwards the timer is off and a
 * request still pending is withdrawn. */
struct AlarmInterrupts {
    SQLCA *ca;
    struct sigaction old;
    AlarmInterrupts(SQLCA *c, int first_ms) : ca(c) {
        alarms = 0;
        alarmed_ca = c;
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = on_alarm;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGALRM, &sa, &old);
        itimerval t{};
        t.it_value.tv_sec = first_ms / 1000;
        t.it_value.tv_usec = (first_ms % 1000) * 1000;
        setitimer(ITIMER_REAL, &t, nullptr);
    }
    ~AlarmInterrupts() {
        itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &old, nullptr);
        alarmed_ca = nullptr;
        cli_interrupt(ca, 0);
    }
};

/* A statement that runs for minutes unless it is stopped. */
const char *kLongSqlite =
    "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 2000000000) "
    "SELECT count(*) FROM c";

class InterruptBothEngines : public ::testing::TestWithParam<EngineSetup> {
protected:
    TempDir dir;
    Session s;
    void SetUp() override {
        std::string params;
        ENGINE_PARAMS(dir, params);
        ASSERT_NE(s.connect(params), nullptr) << s.message();
        ASSERT_EQ(s.run("CREATE TABLE n (i INTEGER)"), 0) << s.message();
        ASSERT_EQ(s.run("INSERT INTO n VALUES (1), (2), (3)"), 0) << s.message();
        ASSERT_EQ(s.commit(), 0);
    }
    bool is(const char *name) const { return std::string(GetParam().name) == name; }
    bool postgres() const { return is("postgresql"); }
    bool odbc() const { return std::string(GetParam().name).rfind("odbc_", 0) == 0; }
    /* Every engine stops a running statement: the ODBC engine through
     * SQLCancel on each driver (SQLite's driver interrupts SQLite). */
    bool stops_a_running_statement() const { return true; }
    std::string long_statement() const {
        if (is("odbc_postgresql")) return "SELECT pg_sleep(30)";
        if (is("odbc_mariadb")) return "SELECT SLEEP(30)";
        return postgres() ? "SELECT pg_sleep(120)" : kLongSqlite;
    }
    int32_t stopped_code() const {
        if (odbc()) return CLI_E_ODBC_CANCELED;
        return postgres() ? CLI_E_PG_CANCELED : CLI_E_ENGINE_BASE - 9;
    }
};

TEST_P(InterruptBothEngines, StopsALongStatementAndTheTransactionGoesOn) {
    if (!stops_a_running_statement())
        GTEST_SKIP() << "the engine cannot stop a statement while it runs";
    ASSERT_EQ(s.run("INSERT INTO n VALUES (4)"), 0);
    int32_t rc;
    std::vector<std::string> after;
    {
        AlarmInterrupts alarm(&s.ca, 300);
        rc = s.run(long_statement());
        /* The statement's own failure ended the request, so what follows
         * runs: asked before the fixture withdraws a request left pending. */
        after = s.query("SELECT count(*) FROM n");
    }
    EXPECT_EQ(rc, stopped_code()) << s.message();
    EXPECT_GE(alarms, 1);
    /* A read that was stopped undoes nothing: the insert before it stays
     * in the open transaction and commits. */
    EXPECT_EQ(after, std::vector<std::string>{"4"});
    EXPECT_EQ(s.commit(), 0);
    EXPECT_EQ(s.query("SELECT max(i) FROM n"), std::vector<std::string>{"4"});
}

TEST_P(InterruptBothEngines, AnOpenCursorDoesNotKeepTheInterruptInEffect) {
    if (!stops_a_running_statement())
        GTEST_SKIP() << "the engine cannot stop a statement while it runs";
    uint16_t n = 0;
    std::unique_ptr<Sqlda> d;
    ASSERT_NO_FATAL_FAILURE(open_described(s, "k", "SELECT i FROM n ORDER BY i", &d, &n));
    ASSERT_EQ(s.fetch("k", CLI_FETCH_RELATIVE, 1, d->get()), 0);
    int32_t rc, next;
    {
        AlarmInterrupts alarm(&s.ca, 300);
        rc = s.run(long_statement());
        next = s.fetch("k", CLI_FETCH_RELATIVE, 1, d->get()); /* before any withdrawal */
    }
    EXPECT_EQ(rc, stopped_code()) << s.message();
    /* The cursor, mid-result all along, goes on; later statements run. */
    EXPECT_EQ(next, 0) << s.message();
    EXPECT_EQ(d->text(0), "2");
    EXPECT_EQ(s.query("SELECT count(*) FROM n"), std::vector<std::string>{"3"});
    EXPECT_EQ(s.fetch("k", CLI_FETCH_RELATIVE, 1, d->get()), 0) << s.message();
    EXPECT_EQ(d->text(0), "3");
    EXPECT_EQ(s.close("k"), 0);
    s.free_stmt(n);
}

TEST_P(InterruptBothEngines, APendingRequestStopsTheNextOperationOnly) {
    uint16_t n = 0;
    std::unique_ptr<Sqlda> d;
    ASSERT_NO_FATAL_FAILURE(open_described(s, "k", "SELECT i FROM n ORDER BY i", &d, &n));
    /* Nothing runs: the request waits for the next fetch, which does
     * nothing (the cursor stays before its first row); then it is over. */
    ASSERT_EQ(cli_interrupt(&s.ca, 1), 0);
    EXPECT_EQ(s.fetch("k", CLI_FETCH_RELATIVE, 1, d->get()), CLI_E_INTERRUPTED);
    EXPECT_EQ(s.message(), "interrupted");
    EXPECT_EQ(s.fetch("k", CLI_FETCH_RELATIVE, 1, d->get()), 0);
    EXPECT_EQ(d->text(0), "1");
    /* Statements and cursor opens are refused the same way. */
    ASSERT_EQ(cli_interrupt(&s.ca, 1), 0);
    EXPECT_EQ(s.run("INSERT INTO n VALUES (9)"), CLI_E_INTERRUPTED);
    EXPECT_EQ(s.run("INSERT INTO n VALUES (5)"), 0);
    ASSERT_EQ(cli_interrupt(&s.ca, 1), 0);
    EXPECT_EQ(s.close("k"), 0) << "CLOSE is never stopped";
    EXPECT_EQ(s.open("k"), CLI_E_INTERRUPTED);
    EXPECT_EQ(s.open("k"), 0);
    /* COMMIT is never stopped, and leaves the request for the next one. */
    ASSERT_EQ(cli_interrupt(&s.ca, 1), 0);
    EXPECT_EQ(s.commit(), 0);
    EXPECT_EQ(s.run("INSERT INTO n VALUES (9)"), CLI_E_INTERRUPTED);
    /* A withdrawn request stops nothing. */
    ASSERT_EQ(cli_interrupt(&s.ca, 1), 0);
    ASSERT_EQ(cli_interrupt(&s.ca, 0), 0);
    EXPECT_EQ(s.run("INSERT INTO n VALUES (6)"), 0);
    EXPECT_EQ(s.commit(), 0);
    EXPECT_EQ(s.query("SELECT i FROM n ORDER BY i"),
              (std::vector<std::string>{"1", "2", "3", "5", "6"}));
    s.free_stmt(n);
}

/* On PostgreSQL a query that has shown short results is run by OPEN
 * itself: a run stopped there is OPEN's failure, the query is not run
 * again (declared) behind the user's back, and the transaction goes on. */
TEST_P(InterruptBothEngines, AQueryRunAtOpenIsStoppedThereAndNotRunAgain) {
    if (!postgres()) GTEST_SKIP() << "only PostgreSQL's OPEN runs a query itself";
    ASSERT_EQ(s.run("INSERT INTO n VALUES (4)"), 0) << s.message();
    uint16_t n = s.compile("SELECT pg_sleep(?::float8), count(*) FROM n");
    ASSERT_NE(n, 0) << s.message();
    ASSERT_EQ(s.declare("k", n), 0);
    for (int i = 0; i < 8; i++) {
        InputDa none({"0"});
        ASSERT_EQ(s.open("k", none.get()), 0) << s.message();
        ASSERT_EQ(s.fetch("k", CLI_FETCH_RELATIVE, 1, nullptr), 0) << s.message();
        ASSERT_EQ(s.close("k"), 0);
    }
    int32_t rc;
    {
        InputDa long_sleep({"120"});
        AlarmInterrupts alarm(&s.ca, 300);
        rc = s.open("k", long_sleep.get());
    }
    EXPECT_EQ(rc, CLI_E_PG_CANCELED) << s.message();
    EXPECT_EQ(s.fetch("k", CLI_FETCH_RELATIVE, 1, nullptr), CLI_E_CURSOR_NOT_OPEN);
    EXPECT_EQ(s.query("SELECT count(*) FROM n"), std::vector<std::string>{"4"});
    EXPECT_EQ(s.commit(), 0) << s.message();
    s.free_stmt(n);
}

INSTANTIATE_TEST_SUITE_P(Engines, InterruptBothEngines, ::testing::ValuesIn(test_engines),
                         engine_test_name);

/* SQLite's own rule: an interrupted write rolls back the whole transaction.
 * The message says so and the next statement starts a new transaction. */
TEST(InterruptSqlite, AnInterruptedWriteSaysTheTransactionIsGone) {
    TempDir dir;
    Session s;
    ASSERT_EQ(s.connect_file(dir.file("w.db")), 0);
    ASSERT_EQ(s.run("CREATE TABLE t (i INTEGER)"), 0);
    ASSERT_EQ(s.commit(), 0);
    ASSERT_EQ(s.run("INSERT INTO t VALUES (1)"), 0);
    int32_t rc;
    std::string message;
    std::vector<std::string> after;
    {
        AlarmInterrupts alarm(&s.ca, 300);
        rc = s.run(std::string("INSERT INTO t ") + kLongSqlite);
        message = s.message();
        after = s.query("SELECT count(*) FROM t"); /* before any withdrawal */
    }
    EXPECT_EQ(rc, CLI_E_ENGINE_BASE - 9);
    EXPECT_EQ(message, "interrupted; SQLite rolled back the whole transaction\nSQLSTATE: 57014");
    EXPECT_EQ(after, std::vector<std::string>{"0"});
    EXPECT_EQ(s.run("INSERT INTO t VALUES (2)"), 0);
    EXPECT_EQ(s.commit(), 0);
    EXPECT_EQ(s.query("SELECT i FROM t"), std::vector<std::string>{"2"});
}

TEST(InterruptSqlite, WithoutAContext) {
    EXPECT_EQ(cli_interrupt(nullptr, 1), CLI_E_BAD_ARGUMENT);
    SQLCA none;
    memset(&none, 0, sizeof none);
    EXPECT_EQ(cli_interrupt(&none, 1), CLI_E_NOT_STARTED);
    EXPECT_EQ(none.sqlcode, 0) << "the SQLCA is not written";
    Session s;
    EXPECT_EQ(cli_interrupt(&s.ca, 1), 0) << "no connection: only the request";
    cli_interrupt(&s.ca, 0);
}

} // namespace
