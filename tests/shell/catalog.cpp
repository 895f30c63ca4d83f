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
    EXPECT_TRUE(has(r.err, "\\d: no relation named 'x'') UNION SELECT 1,2,3,4,5 --'")) << r.err;
    EXPECT_TRUE(has(r.out, "connection c: engine sqlite, file " + db + "\n"))
        << r.out;
    r = run_tarvsh({"-c", "\\conninfo", "-c", "\\d"});
    EXPECT_EQ(r.out, "not connected\n");
    EXPECT_TRUE(has(r.err, "\\d: not connected")) << r.err;
}

/* \d NAME on SQLite: columns, then indexes, foreign keys and checks (read
 * from the CREATE statement, a ')' or "check" in a literal or comment
 * read as text); quoted, mixed-case and schema-qualified names; an
 * unknown name fails with one line and prints no table. */
TEST(ShellCatalog, DescribeShowsIndexesForeignKeysAndChecks) {
    temp_dir dir;
    std::string db = dir.file("k.db");
    shell_run r = run_tarvsh(
        {db, "CREATE TABLE person (id INTEGER PRIMARY KEY, name TEXT UNIQUE)",
         "CREATE TABLE \"Mixed Case\" (id INTEGER PRIMARY KEY, owner INTEGER REFERENCES "
         "person(id) ON DELETE CASCADE, price REAL CHECK (price > 0), note TEXT, -- check (no)\n"
         "CONSTRAINT two CHECK (note <> ')' AND note <> 'check (x)'))",
         "CREATE INDEX mc_note ON \"Mixed Case\" (note, price)",
         "CREATE VIEW v AS SELECT id FROM person"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string mixed =
        "Table \"main.Mixed Case\"\n"
        " column | type    | null | default | key\n"
        "--------+---------+------+---------+-------------\n"
        " id     | INTEGER |      |         | primary key\n"
        " owner  | INTEGER |      |         |\n"
        " price  | REAL    |      |         |\n"
        " note   | TEXT    |      |         |\n"
        "(4 rows)\n"
        "Indexes:\n"
        " name    | kind | definition\n"
        "---------+------+---------------\n"
        " mc_note |      | (note, price)\n"
        "(1 row)\n"
        "Foreign keys:\n"
        " definition\n"
        "-------------------------------------------------------------\n"
        " FOREIGN KEY (owner) REFERENCES person(id) ON DELETE CASCADE\n"
        "(1 row)\n"
        "Checks:\n"
        " definition\n"
        "---------------------------------------------\n"
        " CHECK (price > 0)\n"
        " CHECK (note <> ')' AND note <> 'check (x)')\n"
        "(2 rows)\n";
    struct {
        std::string name;
        std::string out; /* the whole of standard output; "" for no relation */
    } cases[] = {
        {"\"Mixed Case\"", mixed},
        {"main.\"Mixed Case\"", mixed},
        {"'Mixed Case'", mixed},
        {"MAIN.\"mixed case\"", mixed}, /* SQLite's names know no case */
        {"person", "Table \"main.person\"\n"
                   " column | type    | null | default | key\n"
                   "--------+---------+------+---------+-------------\n"
                   " id     | INTEGER |      |         | primary key\n"
                   " name   | TEXT    |      |         |\n"
                   "(2 rows)\n"
                   "Indexes:\n"
                   " name                      | kind   | definition\n"
                   "---------------------------+--------+------------\n"
                   " sqlite_autoindex_person_1 | unique | (name)\n"
                   "(1 row)\n"},
        {"v", "View \"main.v\"\n column | type    | null | default | key\n"
              "--------+---------+------+---------+-----\n id     | INTEGER |      |         |\n"
              "(1 row)\n"},
        {"nosuch", ""},
        {"other.person", ""},
        {"\"Mixed", "usage"},
        {"a b", "usage"},
    };
    for (const auto &c : cases) {
        r = run_tarvsh({db, "\\d " + c.name});
        if (c.out == "usage") {
            EXPECT_EQ(r.status, 2) << c.name;
            EXPECT_EQ(r.out, "") << c.name;
        } else if (c.out.empty()) {
            EXPECT_EQ(r.status, 1) << c.name;
            EXPECT_EQ(r.out, "") << c.name;
            EXPECT_TRUE(has(r.err, "-c: \\d: no relation named " + c.name + "\n")) << r.err;
        } else {
            EXPECT_EQ(r.status, 0) << c.name << r.err;
            EXPECT_EQ(r.out, c.out) << c.name;
        }
    }
    /* -e stops at the unknown name. */
    r = run_tarvsh({"-e", db, "\\d nosuch", "\\print never"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    /* An attached file is a schema; \l lists the files. */
    std::string other = dir.file("other.db");
    r = run_tarvsh({db, "ATTACH DATABASE '" + other + "' AS other", "CREATE TABLE other.w (z TEXT)",
                    "\\d other.w", "\\l"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "Table \"other.w\"\n column | type | null | default | key\n")) << r.out;
    EXPECT_TRUE(has(r.out, " name  | file\n")) << r.out;
    EXPECT_TRUE(has(r.out, " main  | " + db + "\n")) << r.out;
    EXPECT_TRUE(has(r.out, " other | " + other + "\n")) << r.out;
    /* A temporary table comes first, as SQLite finds it, checks and all. */
    r = run_tarvsh({db, "CREATE TEMP TABLE person (a INTEGER CHECK (a > 0))", "\\d person"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "Table \"temp.person\"\n")) << r.out;
    EXPECT_TRUE(has(r.out, "Checks:\n definition\n---------------\n CHECK (a > 0)\n(1 row)\n"))
        << r.out;
}

/* \dt, \dv, \di list one kind each; -At gives the names alone; \c opens
 * another file and makes it current. */
TEST(ShellCatalog, ListsAndConnecting) {
    temp_dir dir;
    std::string db = dir.file("l.db"), two = dir.file("two.db");
    shell_run r = run_tarvsh({db, "CREATE TABLE b (x UNIQUE)", "CREATE TABLE a (y)",
                              "CREATE INDEX a_y ON a (y)", "CREATE VIEW c AS SELECT 1"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_tarvsh({"-At", db, "\\dt", "\\dv", "\\di"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "a\nb\nc\na_y|a\nsqlite_autoindex_b_1|b\n");
    r = run_tarvsh({db, "\\dt"});
    EXPECT_EQ(r.out, " name\n------\n a\n b\n(2 rows)\n");
    /* A pattern: * any text, ? one character, the rest itself ('_' too). */
    r = run_tarvsh({"-At", db, "CREATE TABLE a_b (z)", "CREATE TABLE axb (z)", "\\dt a_b",
                    "\\dt a?b", "\\dt A*", "\\di *_y", "\\dv nosuch*", "\\l m*"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "CREATE TABLE\nCREATE TABLE\na_b\na_b\naxb\na\na_b\naxb\na_y|a\nmain|" + db +
                         "\n");
    r = run_tarvsh({db, "\\dt a b"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(has(r.err, "usage: \\dt [PATTERN]")) << r.err;
    r = run_tarvsh({db, "-"}, "\\c sqlite:" + two + "\nCREATE TABLE only_in_two (q);\n\\dt\n"
                             "SET CONNECTION l\n\\dt\n\\c\n");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(has(r.out, "connection two: engine sqlite, file " + two + "\n2 connections in all\n"))
        << r.out;
    EXPECT_TRUE(has(r.out, " name\n-------------\n only_in_two\n(1 row)\n")) << r.out;
    EXPECT_TRUE(has(r.out, " name\n------\n a\n a_b\n axb\n b\n(4 rows)\n")) << r.out;
    EXPECT_TRUE(has(r.err, "usage: \\c DB")) << r.err;
    r = run_tarvsh({"-c", "\\dt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "\\dt: not connected")) << r.err;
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
