/*
 * scripting.cpp - build/tarvsh in scripts and pipes: -A, -t, -F, -q, -o,
 * -f, \o, \pset tuples_only and fieldsep, \a, \t; and \timing, which
 * times every SQL statement and every command of the language.  The
 * default output stays as it was.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_shell.h"

namespace {

size_t count(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

struct ShellScripting : ::testing::Test {
    temp_dir dir;
    std::string db;
    void SetUp() override {
        db = dir.file("s.db");
        shell_run r = run_tarvsh({db, "CREATE TABLE t (id INTEGER, name TEXT)",
                                  "INSERT INTO t VALUES (1, 'one'), (2, NULL), (3, 'a|b')"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
};

/* The options and commands that shape a query's output, each case the
 * whole of standard output. */
TEST_F(ShellScripting, OutputShapes) {
    const std::string q = "SELECT id, name FROM t ORDER BY id";
    struct {
        std::vector<std::string> args;
        std::string input; /* before the query, on standard input */
        std::string out;
    } cases[] = {
        /* Today's default, unchanged. */
        {{}, "", " id | name\n----+------\n  1 | one\n  2 |\n  3 | a|b\n(3 rows)\n"},
        /* Data alone, for a pipe. */
        {{"-At"}, "", "1|one\n2|\n3|a|b\n"},
        {{"-A", "-t"}, "", "1|one\n2|\n3|a|b\n"},
        {{"-A"}, "", "id|name\n1|one\n2|\n3|a|b\n(3 rows)\n"},
        {{"-t"}, "", "  1 | one\n  2 |\n  3 | a|b\n"},
        {{"-At", "-F", "\t"}, "", "1\tone\n2\t\n3\ta|b\n"},
        {{"-AtF,"}, "", "1,one\n2,\n3,a|b\n"},
        {{}, "\\a\n\\t\n\\pset null (null)\n", "1|one\n2|(null)\n3|a|b\n"},
        {{}, "\\pset format unaligned\n\\pset fieldsep ';'\n", "id;name\n1;one\n2;\n3;a|b\n(3 rows)\n"},
        {{}, "\\pset tuples_only on\n\\pset format csv\n", "1,one\r\n2,\r\n3,a|b\r\n"},
        {{}, "\\t on\n\\x\n", "id   | 1\nname | one\n\nid   | 2\nname |\n\nid   | 3\nname | a|b\n"},
        {{"-At"}, "\\x on\n", "id|1\nname|one\n\nid|2\nname|\n\nid|3\nname|a|b\n"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back(db);
        args.push_back("-");
        shell_run r = run_tarvsh(args, c.input + q + ";\n");
        EXPECT_EQ(r.status, 0) << r.err;
        std::string shown = c.input;
        for (const std::string &a : c.args) shown += " " + a;
        EXPECT_EQ(r.out, c.out) << shown;
    }
    /* The settings show what was chosen. */
    shell_run r = run_tarvsh({"-At", "-F;", "-c", "\\pset"});
    EXPECT_EQ(r.out, "format unaligned\nnull ''\nexpanded off\ntuples_only on\nfieldsep ';'\n");
    r = run_tarvsh({"-c", "\\pset format wide", "-c", "\\pset fieldsep", "-c", "\\t maybe"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(has(r.err, "usage: \\pset format aligned|unaligned|csv|tsv")) << r.err;
    EXPECT_TRUE(has(r.err, "\\pset fieldsep: give the separator")) << r.err;
    EXPECT_TRUE(has(r.err, "usage: \\t [on|off]")) << r.err;
    r = run_tarvsh({"-F", "", db});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(has(r.err, "-F: the field separator cannot be empty")) << r.err;
}

/* -q leaves out what a statement did and keeps the rows; -At with a
 * statement that is no query prints nothing. */
TEST_F(ShellScripting, QuietKeepsTheRowsAlone) {
    shell_run r = run_tarvsh({"-q", db, "INSERT INTO t VALUES (4, 'four')",
                              "CREATE TABLE u (x)", "SELECT count(*) AS n FROM t"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, " n\n---\n 4\n(1 row)\n");
    r = run_tarvsh({"-qAt", db, "SELECT name FROM t WHERE id = 4"});
    EXPECT_EQ(r.out, "four\n");
    write_file(dir.file("in.csv"), "id,name\n9,nine\n");
    r = run_tarvsh({"-q", db, "\\import " + dir.file("in.csv") + " t",
                    "\\export k " + dir.file("never.txt")});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(run_tarvsh({"-At", db, "SELECT name FROM t WHERE id = 9"}).out, "nine\n");
}

/* -f names a script whatever its name, in the order of the other
 * inputs; a missing one is a usage error before anything runs. */
TEST_F(ShellScripting, FileOptionRunsScriptsInOrder) {
    write_file(dir.file("one.sql"), "SELECT 'from one' AS x;\n");
    write_file(dir.file("two.db"), "SELECT 'from two' AS x;\n"); /* a script, for -f */
    shell_run r = run_tarvsh({"-At", "-f", dir.file("one.sql"), "-c", "SELECT 'from c'",
                              "-f" + dir.file("two.db"), db});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "from one\nfrom c\nfrom two\n");
    r = run_tarvsh({"-f", dir.file("nosuch.sql"), "-c", "\\print ran", db});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(has(r.err, "cannot open script " + dir.file("nosuch.sql"))) << r.err;
}

/* -o and \o send results to a file, messages stay on standard error;
 * \o alone comes back to standard output. */
TEST_F(ShellScripting, OutputToAFile) {
    std::string a = dir.file("a.txt"), b = dir.file("b.txt");
    write_file(b, "old text\n");
    shell_run r = run_tarvsh({"-At", "-o", a, db, "-"},
                             "SELECT 1;\nSELECT nosuch;\n\\o " + b + "\nSELECT 2;\n\\o\n"
                             "SELECT 3;\n\\o " + dir.file("no/such/dir.txt") + "\nSELECT 4;\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(a), "1\n");
    EXPECT_EQ(read_file(b), "2\n");
    EXPECT_EQ(r.out, "3\n4\n");
    EXPECT_TRUE(has(r.err, "no such column: nosuch")) << r.err;
    EXPECT_TRUE(has(r.err, "stdin:7: \\o: cannot write " + dir.file("no/such/dir.txt"))) << r.err;
    r = run_tarvsh({"-o", dir.file("no/such/dir.txt"), db, "SELECT 5"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
}

/* \timing: a time for every SQL statement (several on a line each have
 * one, a failed one too) and every command of the language; alone it
 * toggles. */
TEST_F(ShellScripting, TimingShowsEveryStatement) {
    shell_run r = run_tarvsh({db, "-"}, "\\timing\nSELECT 1; SELECT 2;\nSELECT nosuch;\n"
                                        "UPDATE t SET name = name;\n"
                                        "EXECUTE IMMEDIATE DELETE FROM t WHERE id = 99\n"
                                        "\\timing\nSELECT 3;\n\\timing on\nSELECT 4;\n"
                                        "\\timing off\nSELECT 5;\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(count(r.err, "Time: "), 6u) << r.err;
    /* A script's output stays data: the toggle is said on a terminal only. */
    EXPECT_EQ(r.out.find("Timing is"), std::string::npos) << r.out;
    /* A failed statement has its time too, after its message. */
    size_t failed = r.err.find("no such column");
    ASSERT_NE(failed, std::string::npos) << r.err;
    EXPECT_EQ(count(r.err.substr(failed), "Time: "), 4u) << r.err;
    r = run_tarvsh({"-c", "\\timing sometimes"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(has(r.err, "usage: \\timing [on|off]")) << r.err;
}

} // namespace
