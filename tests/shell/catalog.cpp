/*
 * catalog.cpp - looking around on SQLite files: \d lists tables and views,
 * \d NAME a table's columns (a name with a quote stays a name), \conninfo
 * the current connection, and \i runs a script as if typed (nested, with
 * a limit, a missing file a usage error).
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_shell.h"

namespace {

bool has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

TEST(ShellCatalog, TablesColumnsAndTheConnection) {
    temp_dir dir;
    std::string db = dir.file("c.db");
    shell_run r = run_tarvsh(
        {db, "CREATE TABLE fruit (id INTEGER PRIMARY KEY, name TEXT NOT NULL DEFAULT 'x')",
         "CREATE VIEW red AS SELECT * FROM fruit", "CREATE TABLE \"it's\" (a)", "\\d",
         "\\d fruit", "\\d 'it''s'", "\\d 'x'') UNION SELECT 1,2,3,4,5 --'", "\\conninfo"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(has(r.out, " name  | type\n-------+-------\n fruit | table\n it's  | table\n"
                           " red   | view\n(3 rows)\n"))
        << r.out;
    EXPECT_TRUE(has(r.out, " column | type    | null     | default | key\n"
                           "--------+---------+----------+---------+-------------\n"
                           " id     | INTEGER |          |         | primary key\n"
                           " name   | TEXT    | not null | 'x'     |\n(2 rows)\n"))
        << r.out;
    EXPECT_TRUE(has(r.out, " a      |      |      |         |\n(1 row)\n")) << r.out;
    /* A name is a name: the quotes the shell doubles keep it one. */
    EXPECT_TRUE(has(r.err, "\\d: no table or view named x') UNION SELECT 1,2,3,4,5 --")) << r.err;
    EXPECT_TRUE(has(r.out, "connection c: engine sqlite, file " + db + "\n"))
        << r.out;
    r = run_tarvsh({"-c", "\\conninfo", "-c", "\\d"});
    EXPECT_EQ(r.out, "not connected\n");
    EXPECT_TRUE(has(r.err, "\\d: not connected")) << r.err;
}

TEST(ShellCatalog, IncludeRunsAScriptAsIfTyped) {
    temp_dir dir;
    write_file(dir.file("inner.tsql"), "\\set depth inner\nSELECT :depth AS never;\n"
                                       "\\print in inner\n");
    write_file(dir.file("outer.tsql"), "\\print in outer\n\\i " + dir.file("inner.tsql") +
                                           "\n\\print back in outer\nFETCH\n");
    write_file(dir.file("loop.tsql"), "\\i " + dir.file("loop.tsql") + "\n");
    shell_run r = run_tarvsh({}, "\\i " + dir.file("outer.tsql") + "\n\\echo fetch\n\\vars\n"
                                 "\\i " + dir.file("nosuch.tsql") + "\n");
    EXPECT_TRUE(has(r.out, "in outer\nin inner\nback in outer\n")) << r.out;
    EXPECT_TRUE(has(r.out, " depth | inner ")) << r.out;
    /* Messages name the included script and its line. */
    EXPECT_TRUE(has(r.err, dir.file("inner.tsql") + ":2: -101 HLI_NOT_CONNECTED")) << r.err;
    EXPECT_TRUE(has(r.err, dir.file("outer.tsql") + ":4: -400 HLI_SYNTAX")) << r.err;
    EXPECT_TRUE(has(r.err, "stdin:4: \\i: cannot open " + dir.file("nosuch.tsql"))) << r.err;
    EXPECT_EQ(r.status, 2);
    r = run_tarvsh({}, "\\i " + dir.file("loop.tsql") + "\n\\print still here\n");
    EXPECT_TRUE(has(r.err, "more than 16 deep")) << r.err;
    EXPECT_EQ(r.out, "still here\n");
}

} // namespace
