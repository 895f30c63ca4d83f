/*
 * transactions_test.cpp - no autocommit: commit and rollback checked from a
 * second connection and from a separate sqlite3 process, rollback on drop
 * and cleanup, WAL for new files, and two contexts on one file at once.
 */
#include <stdio.h>
#include <sys/wait.h>

#include <atomic>
#include <thread>

#include "client_fixture.h"
#include "pg_server.h" /* tarv_run_command */

/* Runs the sqlite3 shell on file with sql; its output (stdout). */
static std::string shell(const std::string &file, const std::string &sql) {
    // The file stands in single quotes and the SQL in double quotes, so SQL passed here may hold
    // 'text' but no double quote, dollar sign or backtick, which the outer shell would interpret.
    // With 2>&1 an error message becomes part of the result, so a failed statement shows up as a
    // mismatch. The .timeout lets the shell wait up to 5 seconds for a lock.
    std::string cmd = "sqlite3 -batch -cmd '.timeout 5000' '" + file + "' \"" + sql + "\" 2>&1";
    std::string out;
    // A negative result counts as "did not run" only when nothing was printed; otherwise the
    // output is returned, and callers compare text, not an exit status.
    if (tarv_run_command(cmd, &out) < 0 && out.empty()) return "<the sqlite3 shell did not run>";
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// SetUp only names the file. Whoever opens it first, a Session or the shell, creates it, and that
// decides which journal mode a test starts from.
class Transactions : public ::testing::Test {
protected:
    TempDir dir;
    std::string db;
    void SetUp() override { db = dir.file("tx.db"); }
};

TEST_F(Transactions, NewFileIsInWalMode) {
    Session s;
    ASSERT_EQ(s.connect_file(db), 0) << s.message();
    EXPECT_EQ(shell(db, "PRAGMA journal_mode;"), "wal");
    EXPECT_EQ(s.query("PRAGMA busy_timeout"), std::vector<std::string>{"10000"});
}

TEST_F(Transactions, ExistingFileKeepsItsJournalMode) {
    // The shell creates the file here, so it gets SQLite's default rollback journal, reported as
    // "delete"; connecting afterwards must not convert it.
    ASSERT_EQ(shell(db, "CREATE TABLE t(a);"), "");
    Session s;
    ASSERT_EQ(s.connect_file(db), 0) << s.message();
    EXPECT_EQ(s.query("PRAGMA journal_mode"), std::vector<std::string>{"delete"});
}

TEST_F(Transactions, CommitIsSeenByOthersAndUncommittedIsNot) {
    Session a, b;
    ASSERT_EQ(a.connect_file(db), 0);
    ASSERT_EQ(a.run("CREATE TABLE t(v TEXT)"), 0);
    ASSERT_EQ(a.commit(), 0);
    ASSERT_EQ(b.connect_file(db), 0);
    ASSERT_EQ(a.run("INSERT INTO t VALUES('one')"), 0);
    // Even this read leaves b inside a transaction on a snapshot with no rows.
    EXPECT_EQ(b.query("SELECT count(*) FROM t"), std::vector<std::string>{"0"});
    EXPECT_EQ(b.rollback(), 0) << "end b's read transaction to see new commits";
    EXPECT_EQ(shell(db, "SELECT count(*) FROM t;"), "0");
    ASSERT_EQ(a.commit(), 0);
    EXPECT_EQ(b.query("SELECT v FROM t"), std::vector<std::string>{"one"});
    EXPECT_EQ(shell(db, "SELECT v FROM t;"), "one");
    ASSERT_EQ(a.run("INSERT INTO t VALUES('two')"), 0);
    ASSERT_EQ(a.rollback(), 0);
    EXPECT_EQ(shell(db, "SELECT group_concat(v) FROM t;"), "one");
    EXPECT_EQ(a.query("SELECT group_concat(v) FROM t"), std::vector<std::string>{"one"});
}

TEST_F(Transactions, CommitWithNothingBegunIsFine) {
    Session s;
    ASSERT_EQ(s.connect_file(db), 0);
    EXPECT_EQ(s.commit(), 0);
    EXPECT_EQ(s.rollback(), 0);
    EXPECT_EQ(s.commit(), 0);
}

TEST_F(Transactions, DropAndCleanupRollBack) {
    {
        Session s;
        ASSERT_EQ(s.connect_file(db), 0);
        ASSERT_EQ(s.run("CREATE TABLE t(v)"), 0);
        ASSERT_EQ(s.commit(), 0);
        ASSERT_EQ(s.run("INSERT INTO t VALUES(1)"), 0);
        // The row with 1 is still uncommitted when the connection is dropped. The same Session
        // then reconnects and leaves the row with 2 uncommitted at the end of the block, so the
        // two zero counts check the two ways out separately.
        ASSERT_EQ(s.drop("CURRENT"), 0);
        EXPECT_EQ(shell(db, "SELECT count(*) FROM t;"), "0");
        ASSERT_EQ(s.connect_file(db), 0);
        ASSERT_EQ(s.run("INSERT INTO t VALUES(2)"), 0);
    } /* cleanup */
    EXPECT_EQ(shell(db, "SELECT count(*) FROM t;"), "0");
}

TEST_F(Transactions, CommittedDataSurvivesAKilledProcess) {
    Session setup;
    ASSERT_EQ(setup.connect_file(db), 0);
    ASSERT_EQ(setup.run("CREATE TABLE t(v)"), 0);
    ASSERT_EQ(setup.commit(), 0);
    // An SQLite connection must not be carried across fork(), so it is dropped first and the child
    // opens its own.
    ASSERT_EQ(setup.drop("ALL"), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        SQLCA ca;
        memset(&ca, 0, sizeof ca);
        cli_startup(&ca);
        std::string p = "DBF={" + db + "}";
        cli_connect(&ca, p.c_str());
        cli_run_text(&ca, &test_module_record, "INSERT INTO t VALUES('kept')", 1);
        cli_commit_work(&ca, &test_module_record, 0);
        cli_run_text(&ca, &test_module_record, "INSERT INTO t VALUES('lost')", 1);
        // _exit skips destructors, including that of the inherited setup object. Status 9 needs a
        // zero sqlcode after the second insert, so finding only "kept" means that "lost" was
        // accepted and then discarded, not refused.
        _exit(ca.sqlcode == 0 ? 9 : 1); /* no cleanup: as if killed */
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 9);
    EXPECT_EQ(shell(db, "SELECT group_concat(v) FROM t;"), "kept");
}

TEST_F(Transactions, WriteFromTheShellWhileAReaderHoldsASnapshot) {
    Session s;
    ASSERT_EQ(s.connect_file(db), 0);
    ASSERT_EQ(s.run("CREATE TABLE t(v)"), 0);
    ASSERT_EQ(s.commit(), 0);
    EXPECT_EQ(s.query("SELECT count(*) FROM t"), std::vector<std::string>{"0"});
    EXPECT_EQ(shell(db, "INSERT INTO t VALUES(1); SELECT count(*) FROM t;"), "1")
        << "a reader does not block the writer";
    EXPECT_EQ(s.query("SELECT count(*) FROM t"), std::vector<std::string>{"0"})
        << "same transaction, same snapshot";
    // Ends the read transaction; the next query takes a new snapshot and sees the shell's row.
    ASSERT_EQ(s.commit(), 0);
    EXPECT_EQ(s.query("SELECT count(*) FROM t"), std::vector<std::string>{"1"});
}

TEST_F(Transactions, TwoContextsOnOneFileAtOnce) {
    {
        Session s;
        ASSERT_EQ(s.connect_file(db), 0);
        ASSERT_EQ(s.run("CREATE TABLE t(who INTEGER, i INTEGER)"), 0);
        ASSERT_EQ(s.commit(), 0);
    }
    const int rounds = 200;
    // Both workers increment this counter, hence the atomic. The error lists need no lock: each
    // worker appends only to errors[who], and they are read after both joins.
    std::atomic<int> failures{0};
    std::vector<std::string> errors[2];
    auto worker = [&](int who) {
        Session s;
        if (s.connect_file(db) != 0) {
            failures++;
            return;
        }
        uint16_t ins = s.compile("INSERT INTO t VALUES(?, ?)");
        uint16_t cnt = s.compile("SELECT count(*) FROM t WHERE who = ?");
        for (int i = 0; i < rounds; i++) {
            std::string w = std::to_string(who), v = std::to_string(i);
            // w and v are named variables so that the pointers handed over stay valid during
            // execute.
            InputDa in({w.c_str(), v.c_str()});
            // A failed execute skips the commit. The round is rolled back and not retried, so its
            // row would also be missing from the final total.
            if (s.execute(ins, in.get()) != 0 || s.commit() != 0) {
                failures++;
                errors[who].push_back(s.message());
                s.rollback();
                continue;
            }
            if (i % 10 == 0) {
                // A failing ASSERT here returns from the lambda only: this worker stops, while the
                // other one runs on.
                ASSERT_EQ(s.declare("c", cnt), 0);
                InputDa mine({w.c_str()});
                ASSERT_EQ(s.open("c", mine.get()), 0);
                Sqlda d(1);
                d.give_buffer(0, 20);
                if (s.fetch("c", CLI_FETCH_RELATIVE, 1, d.get()) != 0) {
                    failures++;
                    errors[who].push_back(s.message());
                }
                s.close("c");
                // Ends the read transaction, so the next insert does not start from a snapshot the
                // other worker may have outdated.
                s.commit();
            }
        }
    };
    std::thread t0(worker, 0), t1(worker, 1);
    t0.join();
    t1.join();
    EXPECT_EQ(failures.load(), 0) << (errors[0].empty() ? "" : errors[0][0])
                                  << (errors[1].empty() ? "" : errors[1][0]);
    // Two workers with 200 rounds each must leave 400 rows.
    EXPECT_EQ(shell(db, "SELECT count(*) FROM t;"), std::to_string(2 * rounds));
}

/* A transaction that has only read, then writes after another writer
 * committed: begun again on the newest data rather than refused. */
TEST_F(Transactions, WriteAfterReadWhileAnotherCommitted) {
    Session a, b;
    ASSERT_EQ(a.connect_file(db), 0);
    ASSERT_EQ(a.run("CREATE TABLE t(v TEXT)"), 0);
    ASSERT_EQ(a.commit(), 0);
    ASSERT_EQ(b.connect_file(db), 0);
    // Pins a to a snapshot with no rows, which b's commit then makes stale. SQLite by itself
    // refuses to turn such a read transaction into a write.
    EXPECT_EQ(a.query("SELECT count(*) FROM t"), std::vector<std::string>{"0"});
    ASSERT_EQ(b.run("INSERT INTO t VALUES('b')"), 0);
    ASSERT_EQ(b.commit(), 0);
    EXPECT_EQ(a.run("INSERT INTO t VALUES('a')"), 0) << a.message();
    // "a,b" shows that the restarted transaction sees b's row beside its own. The inner ORDER BY
    // fixes the order of the joined text.
    EXPECT_EQ(a.query("SELECT group_concat(v, ',') FROM (SELECT v FROM t ORDER BY v)"),
              std::vector<std::string>{"a,b"});
    ASSERT_EQ(a.commit(), 0);
    /* The same from the shell's side, with a prepared statement. */
    EXPECT_EQ(a.query("SELECT count(*) FROM t"), std::vector<std::string>{"2"});
    ASSERT_EQ(shell(db, "INSERT INTO t VALUES('shell');"), "");
    uint16_t ins = a.compile("INSERT INTO t VALUES(?)");
    InputDa in({"again"});
    EXPECT_EQ(a.execute(ins, in.get()), 0) << a.message();
    ASSERT_EQ(a.commit(), 0);
    // The four rows are b, a, shell and again.
    EXPECT_EQ(shell(db, "SELECT count(*) FROM t;"), "4");
}

/* Once the transaction has written, or a cursor reads from its snapshot,
 * beginning again would lose something: the busy error is reported. */
TEST_F(Transactions, StaleSnapshotWithACursorOrAWriteIsReported) {
    Session a;
    ASSERT_EQ(a.connect_file(db), 0);
    ASSERT_EQ(a.run("CREATE TABLE t(v TEXT); INSERT INTO t VALUES('x')"), 0);
    ASSERT_EQ(a.commit(), 0);
    uint16_t sel = a.compile("SELECT v FROM t");
    ASSERT_EQ(a.declare("k", sel), 0);
    ASSERT_EQ(a.open("k"), 0);
    // With a row fetched and the cursor left open, the transaction is tied to the snapshot taken
    // before the shell's insert.
    ASSERT_EQ(a.fetch("k", CLI_FETCH_RELATIVE, 1, nullptr), 0);
    ASSERT_EQ(shell(db, "INSERT INTO t VALUES('shell');"), "");
    // 5 is SQLITE_BUSY, reported as an offset below the engine base code.
    EXPECT_EQ(a.run("INSERT INTO t VALUES('a')"), CLI_E_ENGINE_BASE - 5);
    EXPECT_EQ(a.fetch("k", CLI_FETCH_ABSOLUTE, 1, nullptr), 0) << "the cursor still reads";
    ASSERT_EQ(a.rollback(), 0);
    EXPECT_EQ(a.run("INSERT INTO t VALUES('a')"), 0) << "a new transaction writes";
    ASSERT_EQ(a.commit(), 0);
    // x, shell and the second a make 3; the refused insert left nothing behind.
    EXPECT_EQ(shell(db, "SELECT count(*) FROM t;"), "3");
}
