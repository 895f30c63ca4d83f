/*
 * leaving.cpp - the end of a run, build/tarvsh as a process on SQLite
 * files: at the end of input, \q or -e the shell stops every connection,
 * so no -wal or -shm file stays; uncommitted work is named on the error
 * stream before it is rolled back; the exit status says whether a command
 * failed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_shell.h"

namespace {

struct LeavingTest : ::testing::Test {
    temp_dir dir;
    std::string db(const std::string &name = "l.db") { return dir.file(name); }
    std::string connect(const std::string &name, const std::string &file) {
        return "START USING DATABASE sqlite:" + db(file) + " AS " + name +
               " USER u IDENTIFIED BY p\n";
    }
    std::string count(const std::string &file) {
        return capture("sqlite3 '" + db(file) + "' 'SELECT count(*) FROM t' 2>&1");
    }
    void expect_closed(const std::string &file) {
        EXPECT_EQ(access((db(file) + "-wal").c_str(), F_OK), -1) << file;
        EXPECT_EQ(access((db(file) + "-shm").c_str(), F_OK), -1) << file;
    }
};

TEST_F(LeavingTest, EndOfInputStopsEveryConnectionAndNamesUncommittedWork) {
    std::string setup = connect("a", "a.db") + "CREATE TABLE t (i INTEGER);\nCOMMIT\n" +
                        connect("b", "b.db") + "CREATE TABLE t (i INTEGER);\nCOMMIT\n" +
                        connect("c", "c.db") + "CREATE TABLE t (i INTEGER);\nCOMMIT\n";
    /* a: committed; b: uncommitted rows; c: only read. */
    shell_run r = run_tarvsh({"-v", "AUTOCOMMIT=off"}, setup + "SET CONNECTION a\nINSERT INTO t VALUES (1);\nCOMMIT\n"
                                         "SET CONNECTION b\nINSERT INTO t VALUES (2);\n"
                                         "PREPARE s FROM INSERT INTO t VALUES (3)\n"
                                         "EXECUTE s\n"
                                         "SET CONNECTION c\nSELECT count(*) FROM t;\n");
    EXPECT_EQ(r.status, 1) << "work was lost: " << r.err;
    EXPECT_EQ(r.err, "tarvsh: connection b holds uncommitted work: rolling it back\n");
    EXPECT_EQ(count("a.db"), "1\n");
    EXPECT_EQ(count("b.db"), "0\n");
    for (const char *f : {"a.db", "b.db", "c.db"}) expect_closed(f);
}

TEST_F(LeavingTest, QuitAndStopOnErrorLeaveTheSameWay) {
    auto setup = [&](const std::string &file) {
        return connect("a", file) + "CREATE TABLE t (i INTEGER);\nCOMMIT\n"
                                    "INSERT INTO t VALUES (1);\n";
    };
    shell_run r = run_tarvsh({"-v", "AUTOCOMMIT=off"}, setup("a.db") + "\\q\nCOMMIT\n");
    EXPECT_EQ(r.status, 1) << "work was lost: " << r.err;
    EXPECT_TRUE(has(r.err, "connection a holds uncommitted work: rolling it back")) << r.err;
    EXPECT_EQ(count("a.db"), "0\n") << "COMMIT after \\q did not run";
    expect_closed("a.db");

    r = run_tarvsh({"-v", "AUTOCOMMIT=off", "-e"}, setup("e.db") + "INSERT INTO nosuch VALUES (1);\nCOMMIT\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "no such table: nosuch")) << r.err;
    EXPECT_TRUE(has(r.err, "connection a holds uncommitted work: rolling it back")) << r.err;
    EXPECT_EQ(count("e.db"), "0\n");
    expect_closed("e.db");
}

/* STOP USING DATABASE of a connection with uncommitted work rolls it
 * back, as asked; the shell says so.  ROLLBACK and COMMIT leave nothing
 * to say. */
TEST_F(LeavingTest, StoppingAConnectionWithUncommittedWorkIsNamed) {
    shell_run r = run_tarvsh({"-v", "AUTOCOMMIT=off"}, connect("a", "a.db") + "CREATE TABLE t (i INTEGER);\n"
                                                        "STOP USING DATABASE a\n" +
                                     connect("b", "b.db") + "CREATE TABLE t (i INTEGER);\n"
                                                            "ROLLBACK\n");
    EXPECT_EQ(r.err, "stdin:3: connection a was stopped with uncommitted work: it is rolled back\n");
    EXPECT_EQ(r.status, 0);
}

TEST_F(LeavingTest, ExitStatus) {
    struct {
        std::vector<std::string> args;
        const char *input;
        int status;
    } cases[] = {
        {{}, "\\print fine\n", 0},
        {{}, "FETCH nosuch\n\\print goes on\n", 1},           /* a failed command */
        {{}, "FETCH RELATIVE 1\n", 1},                        /* HLI_SYNTAX */
        {{}, "\\frob\n", 2},                                  /* a usage error */
        {{}, "FETCH nosuch\n\\frob\n", 2},                    /* the usage error wins */
        {{"-c", "FETCH nosuch", "-c", "\\print x"}, "", 1},
        {{"-e", "-c", "FETCH nosuch", "-c", "\\frob"}, "", 1}, /* -e stops first */
    };
    for (const auto &c : cases) {
        shell_run r = run_tarvsh(c.args, c.input);
        EXPECT_EQ(r.status, c.status) << c.input << r.err;
    }
}

} // namespace
