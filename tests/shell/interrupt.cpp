/*
 * interrupt.cpp - Ctrl-C (SIGINT) to build/tarvsh running a script on an
 * SQLite file of a million rows: a long single statement, \table,
 * \export, CLIP and \import each stop (each would run for seconds or
 * minutes otherwise), the run stops after the interrupted command (none
 * of a script's commands after it runs, from the input or through \i, and
 * a Ctrl-C between two commands stops it as well), and the shell still
 * leaves properly (the file closed, uncommitted work rolled back).  On a terminal the session goes on: see pty.cpp.
 */
#include <gtest/gtest.h>

#include <fcntl.h>

#include <string>
#include <vector>

#include "run_shell.h"

namespace {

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
    /* Runs body after connecting, with SIGINT 300 ms after "go" shows;
     * the statements of a script are one transaction (AUTOCOMMIT off). */
    shell_run interrupted(const std::string &body) {
        std::string script = "START USING DATABASE sqlite:" + db + " AS big USER u IDENTIFIED BY p\n" +
                             body + "\\print after\n";
        return run_tarvsh({"-v", "AUTOCOMMIT=off", "-"}, script, {}, "", 120,
                          shell_interrupt{"go\n", 300});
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
 * fetch.  A million rows are gathered in about a third of a second, so
 * the CLIP reads each of them eight times over (a join with eight rows),
 * to be still running when the interrupt comes. */
TEST_F(InterruptTest, ClipOfAMillionRowsStops) {
    shell_run r = interrupted("PREPARE q FROM SELECT i, word FROM n, (SELECT 1 UNION ALL SELECT 2 "
                              "UNION ALL SELECT 3 UNION ALL SELECT 4 UNION ALL SELECT 5 UNION ALL "
                              "SELECT 6 UNION ALL SELECT 7 UNION ALL SELECT 8)\n"
                              "DECLARE k CURSOR FOR q\nOPEN k\n\\print go\nCLIP DATA k\n");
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

/* A script of forty statements whose twenty-second is a long write: the
 * write is interrupted, SQLite rolls back the whole transaction with it,
 * and none of the statements after it runs, nor does the COMMIT after
 * the script, whether the script is the input, comes through \i or is
 * named on the command line. */
TEST_F(InterruptTest, CtrlCStopsTheWholeScript) {
    std::string script;
    for (int i = 1; i <= 40; i++) {
        if (i == 22) {
            script += "\\print go\nINSERT INTO n SELECT n.i, n.word FROM n, n AS m;\n";
            continue;
        }
        script += "INSERT INTO n VALUES (-" + std::to_string(i) + ", 'mine');\n";
    }
    write_file(dir.file("forty.sql"), script);
    write_file(dir.file("whole.sql"), "START USING DATABASE sqlite:" + db +
                                          " AS big USER u IDENTIFIED BY p\n" + script +
                                          "COMMIT\n\\print after\n");
    for (int how = 0; how < 3; how++) {
        shell_run r = how == 0 ? interrupted(script + "COMMIT\n")
                    : how == 1 ? interrupted("\\i " + dir.file("forty.sql") + "\nCOMMIT\n")
                               : run_tarvsh({"-v", "AUTOCOMMIT=off", dir.file("whole.sql")}, "", {}, "", 120,
                                            shell_interrupt{"go\n", 300});
        expect_stopped(r);
        EXPECT_TRUE(has(r.err, "SQLite rolled back the whole transaction")) << r.err;
        size_t said = r.err.find("interrupted: the rest");
        EXPECT_EQ(r.err.find("interrupted: the rest", said + 1), std::string::npos)
            << "said once: " << r.err;
        EXPECT_EQ(capture("sqlite3 '" + db + "' 'SELECT count(*) FROM n WHERE i < 0'"), "0\n");
        EXPECT_EQ(capture("sqlite3 '" + db + "' 'SELECT count(*) FROM n'"), std::to_string(kRows) + "\n");
    }
}

/* tarvsh reading a script from a pipe: the first part arrives, Ctrl-C
 * comes while the shell waits for the next line, then the rest arrives.
 * None of the rest runs. */
TEST_F(InterruptTest, ACtrlCBetweenTwoCommandsStopsTheScript) {
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    std::string out = dir.file("out"), err = dir.file("err");
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(o, 1);
        dup2(e, 2);
        close(in[0]);
        close(in[1]);
        execl(tarvsh_path().c_str(), "tarvsh", db.c_str(), "-", (char *)nullptr);
        _exit(127);
    }
    close(in[0]);
    auto say = [&](const std::string &text) {
        ASSERT_EQ(write(in[1], text.data(), text.size()), (ssize_t)text.size());
    };
    say("INSERT INTO n VALUES (-1, 'first');\nCOMMIT\n\\print waiting\n");
    bool waiting = false;
    for (int i = 0; i < 600 && !waiting; i++) {
        waiting = has(read_file(out), "waiting\n");
        if (!waiting) usleep(50 * 1000);
    }
    ASSERT_TRUE(waiting) << read_file(err);
    usleep(100 * 1000);
    kill(pid, SIGINT);
    usleep(300 * 1000);
    say("INSERT INTO n VALUES (-2, 'second');\nCOMMIT\n\\print after\n");
    close(in[1]);
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 1);
    EXPECT_TRUE(has(read_file(err), "interrupted: the rest of the input does not run"))
        << read_file(err);
    EXPECT_FALSE(has(read_file(out), "after"));
    EXPECT_EQ(capture("sqlite3 '" + db + "' 'SELECT word FROM n WHERE i < 0'"), "first\n");
}

} // namespace
