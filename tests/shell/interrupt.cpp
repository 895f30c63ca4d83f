/*
 * interrupt.cpp - Ctrl-C (SIGINT) to build/tarvsh running a script on an
 * SQLite file of a million rows: a long single statement, \table,
 * \export, CLIP and \import each stop (each would run for seconds or
 * minutes otherwise), the run stops after the interrupted command, and
 * the shell still leaves properly (the file closed, uncommitted work
 * rolled back).  On a terminal the session goes on: see pty.cpp.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_shell.h"

namespace {

bool has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

const int kRows = 1000000;

struct InterruptTest : ::testing::Test {
    temp_dir dir;
    std::string db;
    void SetUp() override {
        db = dir.file("big.db");
        int st = -1;
        std::string out = capture(
            "sqlite3 '" + db + "' 'CREATE TABLE n (i INTEGER, word TEXT); "
            "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " +
                std::to_string(kRows) + ") INSERT INTO n SELECT i, printf(\"w%08d\", i) FROM c;' 2>&1",
            &st);
        ASSERT_EQ(st, 0) << out;
    }
    /* Runs body after connecting, with SIGINT 300 ms after "go" shows. */
    shell_run interrupted(const std::string &body) {
        std::string script = "START USING DATABASE sqlite:" + db + " AS big USER u IDENTIFIED BY p\n" +
                             body + "\\print after\n";
        return run_tarvsh({"-"}, script, {}, "", 120, shell_interrupt{"go\n", 300});
    }
    void expect_stopped(const shell_run &r) {
        EXPECT_EQ(r.signal_no, 0);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(has(r.err, "interrupted: the rest of the input does not run")) << r.err;
        EXPECT_FALSE(has(r.out, "after\n"));
        EXPECT_EQ(access((db + "-wal").c_str(), F_OK), -1) << "the shell left properly";
    }
};

TEST_F(InterruptTest, ALongStatementStops) {
    shell_run r = interrupted(
        "\\print go\n"
        "EXECUTE IMMEDIATE WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c "
        "WHERE i < 2000000000) SELECT count(*) FROM c\n");
    expect_stopped(r);
    EXPECT_TRUE(has(r.err, "stdin:3: -1109 SQLITE_INTERRUPT: interrupted\n")) << r.err;
}

/* A write that SQLite interrupts takes its whole transaction with it. */
TEST_F(InterruptTest, AnInterruptedWriteSaysItsTransactionIsGone) {
    shell_run r = interrupted("INSERT INTO n VALUES (0, 'mine');\n\\print go\n"
                              "INSERT INTO n SELECT n.i, n.word FROM n, n AS m;\n");
    expect_stopped(r);
    EXPECT_TRUE(has(r.err, "-1109 SQLITE_INTERRUPT: interrupted; SQLite rolled back the whole "
                           "transaction"))
        << r.err;
    EXPECT_FALSE(has(r.err, "uncommitted")) << "nothing is left to roll back: " << r.err;
    EXPECT_EQ(capture("sqlite3 '" + db + "' 'SELECT count(*) FROM n'"), std::to_string(kRows) + "\n");
}

TEST_F(InterruptTest, TableStopsBetweenRows) {
    shell_run r = interrupted("PREPARE q FROM SELECT i, word FROM n\nDECLARE k CURSOR FOR q\n"
                              "OPEN k\n\\print go\n\\table k\n");
    expect_stopped(r);
    EXPECT_TRUE(has(r.err, "stdin:6: interrupted after ")) << r.err;
    EXPECT_FALSE(has(r.out, "(" + std::to_string(kRows) + " rows)"));
}

TEST_F(InterruptTest, ExportStopsAndWritesNothing) {
    std::string file = dir.file("out.txt");
    shell_run r = interrupted("PREPARE q FROM SELECT i, word FROM n\nDECLARE k CURSOR FOR q\n"
                              "OPEN k\n\\print go\n\\export k " + file + "\n");
    expect_stopped(r);
    EXPECT_TRUE(has(r.err, "\\export: interrupted after ")) << r.err;
    EXPECT_EQ(access(file.c_str(), F_OK), -1);
}

/* CLIP runs inside one library call: the pending request stops its next
 * fetch. */
TEST_F(InterruptTest, ClipOfAMillionRowsStops) {
    shell_run r = interrupted("PREPARE q FROM SELECT i, word FROM n\nDECLARE k CURSOR FOR q\n"
                              "OPEN k\n\\print go\nCLIP DATA k\n");
    expect_stopped(r);
    EXPECT_TRUE(has(r.err, "stdin:6: -1060 CLI_E_INTERRUPTED: interrupted\n") ||
                has(r.err, "stdin:6: -1109 SQLITE_INTERRUPT: interrupted\n"))
        << r.err;
}

TEST_F(InterruptTest, ImportStopsAndLoadsNothing) {
    std::string csv = dir.file("in.csv");
    int st = -1;
    capture("sqlite3 -csv '" + db + "' 'SELECT i + " + std::to_string(kRows) +
                ", word FROM n' > '" + csv + "'",
            &st);
    ASSERT_EQ(st, 0);
    shell_run r = interrupted("\\print go\n\\import " + csv + " n\n");
    expect_stopped(r);
    EXPECT_TRUE(has(r.err, "\\import: interrupted at line ")) << r.err;
    EXPECT_EQ(capture("sqlite3 '" + db + "' 'SELECT count(*) FROM n'"), std::to_string(kRows) + "\n");
}

} // namespace
