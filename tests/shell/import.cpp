/*
 * import.cpp - \import FILE TABLE on SQLite files: RFC 4180 records with
 * quotes, line ends and NULLs, a header row matched to the table's columns
 * (or told not to be one), all rows or none (a record of the wrong length
 * names its line; a refused row, a malformed file), names the shell will
 * not write into SQL, and an export read back by import.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_shell.h"

namespace {

struct ImportTest : ::testing::Test {
    temp_dir dir;
    std::string start() {
        return "START USING DATABASE sqlite:" + dir.file("i.db") + " AS c1 USER u IDENTIFIED BY p\n"
               "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT NOT NULL, note TEXT);\n"
               "COMMIT\n";
    }
    /* The table's rows as sqlite3 sees them in the file: NULL as ~. */
    std::string rows() {
        return capture("sqlite3 -separator '|' -nullvalue '~' '" + dir.file("i.db") +
                       "' 'SELECT id, name, note FROM t ORDER BY id'");
    }
};

TEST_F(ImportTest, LoadsRecordsWithTheirQuotesLineEndsAndNulls) {
    write_file(dir.file("in.csv"),
               "id,name,note\r\n"
               "1,plain,\r\n"
               "2,\"comma, here\",\"\"\r\n"
               "3,\"say \"\"hi\"\"\",\"two\nlines\"\n"
               "\n"
               "4,\xc3\xa6\xc3\xb8\xc3\xa5,last");
    shell_run r = run_tarvsh({}, start() + "\\import " + dir.file("in.csv") + " t\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "CREATE TABLE\n4 rows loaded into t\n");
    EXPECT_EQ(rows(), "1|plain|~\n2|comma, here|\n3|say \"hi\"|two\nlines\n4|\xc3\xa6\xc3\xb8\xc3\xa5|last\n");
    /* Committed: another process sees them, and the shell had no work left. */
    EXPECT_FALSE(has(r.err, "uncommitted")) << r.err;
}

TEST_F(ImportTest, AHeaderMapsColumnsByNameInAnyOrder) {
    write_file(dir.file("h.csv"), "NOTE,Id,name\nn1,10,ten\n,11,eleven\n");
    write_file(dir.file("d.csv"), "20,twenty,x\n");
    write_file(dir.file("nh.csv"), "id,name,note\n");
    shell_run r = run_tarvsh({}, start() + "\\import " + dir.file("h.csv") + " t\n" +
                                     "\\import " + dir.file("d.csv") + " t\n" +
                                     "\\import " + dir.file("d.csv") + " t --header\n" +
                                     /* told it is data, a header row is a row */
                                     "\\import " + dir.file("nh.csv") + " t --no-header\n");
    EXPECT_EQ(rows(), "10|ten|n1\n11|eleven|~\n20|twenty|x\n");
    EXPECT_TRUE(has(r.out, "2 rows loaded into t\n1 row loaded into t\n")) << r.out;
    EXPECT_TRUE(has(r.err, "line 1: the header names no columns of t; nothing loaded")) << r.err;
    EXPECT_TRUE(has(r.err, "datatype mismatch")) << r.err;
    EXPECT_EQ(r.status, 1);
}

/* Any failure rolls the whole file back and names the line. */
TEST_F(ImportTest, AllOrNothing) {
    struct {
        const char *file;
        const char *says;
    } cases[] = {
        {"1,a,x\n2,b\n3,c,z\n", ":2: 2 fields where 3 are expected; nothing loaded"},
        {"1,a,x\n2,b,y,extra\n", ":2: 4 fields where 3 are expected; nothing loaded"},
        {"1,a,x\n2,,y\n",
         ":2: -1119 SQLITE_CONSTRAINT: NOT NULL constraint failed: t.name\nSQLSTATE: 23502; "
         "nothing loaded"},
        {"1,a,x\n1,b,y\n",
         ":2: -1119 SQLITE_CONSTRAINT: UNIQUE constraint failed: t.id\nSQLSTATE: 23505; "
         "nothing loaded"},
        {"1,a,x\n2,\"open\n3,c,z\n", ":2: a quoted field is not closed; nothing loaded"},
        {"1,a,x\n2,\"b\"c,y\n", ":2: a quote inside a quoted field must be doubled"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        write_file(dir.file("bad.csv"), c.file);
        shell_run r = run_tarvsh({}, start() + "\\import " + dir.file("bad.csv") + " t\n"
                                               "SELECT count(*) AS n FROM t;\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(has(r.err, dir.file("bad.csv") + c.says)) << r.err;
        EXPECT_TRUE(has(r.out, " n\n---\n 0\n(1 row)\n")) << r.out;
        EXPECT_EQ(rows(), "");
        std::remove(dir.file("i.db").c_str());
    }
}

TEST_F(ImportTest, RefusesWhatItCannotDoSafely) {
    write_file(dir.file("in.csv"), "1,a,x\n");
    shell_run r = run_tarvsh(
        {}, start() + "\\import " + dir.file("in.csv") + " 't; DROP TABLE t'\n" +
                "\\import " + dir.file("in.csv") + " nosuch\n" +
                "\\import " + dir.file("none.csv") + " t\n" +
                "BEGIN;\nINSERT INTO t VALUES (9, 'mine', NULL);\n" +
                "\\import " + dir.file("in.csv") + " t\n" + "COMMIT\n");
    EXPECT_TRUE(has(r.err, "is not a plain table name")) << r.err;
    EXPECT_TRUE(has(r.err, "no such table: nosuch")) << r.err;
    EXPECT_TRUE(has(r.err, "cannot read " + dir.file("none.csv"))) << r.err;
    EXPECT_TRUE(has(r.err, "holds uncommitted work; COMMIT or ROLLBACK first")) << r.err;
    EXPECT_EQ(rows(), "9|mine|~\n") << "the user's own work is the user's to commit";
    EXPECT_EQ(r.status, 2) << "a usage error";
}

/* What \export --csv writes, \import reads back the same, NULL and empty
 * text apart. */
TEST_F(ImportTest, ReadsBackWhatExportWrote) {
    std::string csv = dir.file("out.csv");
    shell_run r = run_tarvsh(
        {}, start() + "INSERT INTO t VALUES (1, 'a\"b', NULL), (2, '', 'x,\ny'), (3, ' s ', '');\n"
                      "COMMIT\n"
                      "PREPARE q FROM SELECT id, name, note FROM t ORDER BY id\n"
                      "DECLARE k CURSOR FOR q\nOPEN k\n\\export k " + csv + " --csv\nCLOSE k\n"
                      "CREATE TABLE t2 (id INTEGER, name TEXT, note TEXT);\nCOMMIT\n"
                      "\\import " + csv + " t2\n"
                      "SELECT count(*) AS differ FROM (SELECT * FROM t EXCEPT SELECT * FROM t2);\n"
                      "SELECT count(*) AS nulls FROM t2 WHERE note IS NULL;\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "3 rows loaded into t2\n differ\n--------\n      0\n(1 row)\n"
                           " nulls\n-------\n     1\n(1 row)\n"))
        << r.out;
}

/* A value that starts with a byte order mark, first in a file written
 * without a header, reads back with its mark: the mark is the value's,
 * not the file's. */
TEST_F(ImportTest, AValueThatStartsWithAByteOrderMarkReadsBack) {
    std::string csv = dir.file("bom.csv");
    shell_run r = run_tarvsh(
        {}, start() + "INSERT INTO t VALUES (1, char(65279) || 'x', 'n');\nCOMMIT\n"
                      "PREPARE q FROM SELECT name, note FROM t\n"
                      "DECLARE k CURSOR FOR q\nOPEN k\n\\export k " + csv + " --csv --no-header\n"
                      "CLOSE k\nCREATE TABLE t2 (name TEXT, note TEXT);\nCOMMIT\n"
                      "\\import " + csv + " t2\n"
                      "SELECT hex(name) AS h FROM t2;\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "1 row loaded into t2\n h\n----------\n EFBBBF78\n(1 row)\n")) << r.out;
}

} // namespace
