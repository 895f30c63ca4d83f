/*
 * sql.cpp - build/tarvsh on SQLite files with plain SQL: queries shown as
 * tables, other statements' effects, statements over several lines up to
 * their ';', a ';' after a command of the language, the shell's own names
 * beside the user's, the output formats (\x, \pset), alignment by display
 * width, error positions under the statement's line, the names of client
 * library codes, one-shot use from the command line, a row wider than
 * the shell's first buffer, literals of several lines that reach SQLite
 * unchanged, and changes with RETURNING counted as uncommitted work.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_shell.h"

namespace {

std::string connect_line(const temp_dir &dir) {
    return "START USING DATABASE sqlite:" + dir.file("s.db") + " AS c1 USER u IDENTIFIED BY p\n";
}

TEST(ShellSql, QueriesAreTablesAndOtherStatementsSayWhatTheyDid) {
    temp_dir dir;
    shell_run r = run_tarvsh({}, connect_line(dir) +
                                     "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT);\n"
                                     "INSERT INTO t (name) VALUES ('a'), ('b'), ('c');\n"
                                     "UPDATE t SET name = upper(name) WHERE id > 1;\n"
                                     "DELETE FROM t WHERE id = 99;\n"
                                     "SELECT id, name\n"
                                     "  FROM t\n"
                                     "  ORDER BY id;\n"
                                     "COMMIT;\n"
                                     "select count(*) AS n from t\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "CREATE TABLE\n3 rows changed\n2 rows changed\n0 rows changed\n"
              " id | name\n----+------\n  1 | a\n  2 | B\n  3 | C\n(3 rows)\n"
              " n\n---\n 3\n(1 row)\n");
    EXPECT_EQ(r.err, "") << "the last statement, without its ';', ran at the end of input";
}

/* Several statements on a line run in order and stop at the first that
 * fails; a ';' inside quotes, comments or a trigger's body ends nothing. */
TEST(ShellSql, StatementsEndAtTheirOwnSemicolon) {
    temp_dir dir;
    shell_run r = run_tarvsh(
        {}, connect_line(dir) +
                "CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('x;y'); -- a ; in a comment\n"
                "CREATE TABLE log (v TEXT);\n"
                "CREATE TRIGGER keep AFTER INSERT ON t BEGIN\n"
                "  INSERT INTO log VALUES (new.v);\n"
                "  INSERT INTO log VALUES ('twice');\n"
                "END;\n"
                "INSERT INTO t VALUES ('z'); SELECT nosuch FROM t; SELECT 'not reached';\n"
                "SELECT count(*) AS logged FROM log; SELECT v FROM t ORDER BY v;\n");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(has(r.out, "CREATE TRIGGER\n1 row changed\n")) << r.out;
    EXPECT_FALSE(has(r.out, "not reached")) << r.out;
    EXPECT_TRUE(has(r.out, " logged\n--------\n      2\n(1 row)\n v\n-----\n x;y\n z\n(2 rows)\n"))
        << r.out;
    EXPECT_TRUE(has(r.err, "no such column: nosuch")) << r.err;
}

/* The library's commands may end in ';' too; the shell's statement and
 * cursor never take the place of the user's of a like name. */
TEST(ShellSql, CommandsOfTheLanguageAndTheUsersNamesStayAsTheyAre) {
    temp_dir dir;
    shell_run r = run_tarvsh(
        {"-v", "AUTOCOMMIT=off"}, connect_line(dir) +
                "EXECUTE IMMEDIATE CREATE TABLE t (i INTEGER);\n"
                "COMMIT;\n"
                "PREPARE tarvsh FROM SELECT 'mine' AS who;\n"
                "DECLARE rows CURSOR FOR tarvsh ;\n"
                "OPEN rows;\n"
                "INSERT INTO t VALUES (1);\n"
                "SELECT i FROM t;\n"
                "FETCH rows INTO :who;\n"
                "\\echo fetch\n"
                "FETCH ABSOLUTE 1 rows INTO :who;\n"
                "CLOSE rows;\n"
                "ROLLBACK;\n"
                "SELECT count(*) AS n FROM t;\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "1 row changed\n i\n---\n 1\n(1 row)\n:who = mine\n")) << r.out;
    EXPECT_TRUE(has(r.out, " n\n---\n 0\n(1 row)\n")) << "ROLLBACK went to the library: " << r.out;
}

/* ROLLBACK TO a savepoint is SQL: it undoes what came after the
 * savepoint and keeps the rest of the transaction, which the language's
 * ROLLBACK would throw away whole. */
TEST(ShellSql, RollbackToASavepointKeepsWhatCameBefore) {
    temp_dir dir;
    shell_run r = run_tarvsh({}, connect_line(dir) +
                                     "CREATE TABLE t (v TEXT);\n"
                                     "BEGIN;\n"
                                     "INSERT INTO t VALUES ('kept');\n"
                                     "SAVEPOINT a;\n"
                                     "INSERT INTO t VALUES ('undone');\n"
                                     "ROLLBACK TO SAVEPOINT a;\n"
                                     "COMMIT;\n"
                                     "SELECT v FROM t;\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, " kept\n(1 row)\n")) << r.out;
    EXPECT_FALSE(has(r.out, "undone")) << r.out;
}

/* Parameters of a statement that is no query come from the user's
 * variables by name. */
TEST(ShellSql, ParametersAreTheUsersVariables) {
    temp_dir dir;
    shell_run r = run_tarvsh({}, connect_line(dir) +
                                     "CREATE TABLE t (k INTEGER, v TEXT);\n"
                                     "\\set k 7\n\\set v 'it''s; here'\n"
                                     "INSERT INTO t VALUES (:k, :v);\n"
                                     "INSERT INTO t VALUES (:nosuch, 1);\n"
                                     "SELECT k, v FROM t;\n"
                                     "SELECT v FROM t WHERE k = :k;\n");
    EXPECT_TRUE(has(r.out, " k | v\n---+------------\n 7 | it's; here\n(1 row)\n")) << r.out;
    EXPECT_TRUE(has(r.err, "-30001 TSH_UNSET_VARIABLE: variable :nosuch is not set")) << r.err;
    /* A query's parameters are the variables too, bound as values. */
    EXPECT_TRUE(has(r.out, " v\n------------\n it's; here\n(1 row)\n")) << r.out;
    EXPECT_FALSE(has(r.err, "NULL")) << r.err;
}

TEST(ShellSql, ErrorsShowTheLineAndACaretUnderThePosition) {
    temp_dir dir;
    shell_run r = run_tarvsh(
        {}, connect_line(dir) + "CREATE TABLE t (a INTEGER NOT NULL);\n"
                                "SELECT a,\n"
                                "  \xe6\x97\xa5\xe6\x9c\xac, nosuch FROM t;\n"
                                "PREPARE s FROM SELECT * FORM t\n"
                                "\\set q 'SELECT 1 +'\n"
                                "EXECUTE IMMEDIATE :q\n"
                                "INSERT INTO t VALUES (NULL);\n"
                                "DECLARE k CURSOR FOR s\n");
    EXPECT_EQ(r.status, 1);
    /* The caret stands under the byte the engine named, the two-column
     * characters before it counted twice. */
    EXPECT_TRUE(has(r.err, "stdin:3: -1101 SQLITE_ERROR: no such column: \xe6\x97\xa5\xe6\x9c\xac\n"
                           "SQLSTATE: 42S22\n"
                           "  LINE 2:   \xe6\x97\xa5\xe6\x9c\xac, nosuch FROM t\n"
                           "            ^\n"))
        << r.err;
    EXPECT_TRUE(has(r.err, "stdin:5: -1101 SQLITE_ERROR: near \"FORM\": syntax error\n"
                           "SQLSTATE: 42000\n"
                           "  LINE 1: SELECT * FORM t\n"
                           "                   ^\n"))
        << r.err;
    EXPECT_TRUE(has(r.err, "stdin:7: -1101 SQLITE_ERROR: incomplete input\nSQLSTATE: 42000\n"))
        << r.err;
    /* An error of no position: the message alone. */
    EXPECT_TRUE(has(r.err, "stdin:8: -1119 SQLITE_CONSTRAINT: NOT NULL constraint failed: t.a\n"
                           "SQLSTATE: 23502\n"
                           "stdin:9:"))
        << r.err;
    /* Client library codes print with their names. */
    EXPECT_TRUE(has(r.err, "stdin:9: -402 HLI_NO_STATEMENT")) << r.err;
}

TEST(ShellSql, OutputFormats) {
    const std::string setup = "CREATE TABLE t (id INTEGER, name TEXT, note TEXT);\n"
                              "INSERT INTO t VALUES (1, 'a,b', NULL), (2, '', 'tab\there');\n";
    struct {
        const char *settings;
        const char *out;
    } cases[] = {
        {"", " id | name | note\n----+------+-----------\n  1 | a,b  |\n  2 |      | tab\\there\n"
             "(2 rows)\n"},
        {"\\pset null (null)\n",
         " id | name | note\n----+------+-----------\n  1 | a,b  | (null)\n  2 |      | tab\\there\n"
         "(2 rows)\n"},
        {"\\x\n", "-[ RECORD 1 ]---\nid   | 1\nname | a,b\nnote |\n-[ RECORD 2 ]---\n"
                  "id   | 2\nname |\nnote | tab\\there\n(2 rows)\n"},
        {"\\pset format csv\n", "id,name,note\r\n1,\"a,b\",\r\n2,\"\",tab\there\r\n"},
        {"\\pset format tsv\n\\pset null \\N\n", "id\tname\tnote\n1\ta,b\t\\N\n2\t\ttab\\there\n"},
    };
    for (const auto &c : cases) {
        temp_dir dir; /* each case its own file: the rows are committed */
        shell_run r = run_tarvsh({}, connect_line(dir) + setup + c.settings +
                                         "SELECT * FROM t ORDER BY id;\n");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, std::string("CREATE TABLE\n2 rows changed\n") + c.out) << c.settings;
    }
}

/* CJK and emoji take two columns, a combining mark none. */
TEST(ShellSql, AlignedByDisplayWidth) {
    temp_dir dir;
    shell_run r = run_tarvsh(
        {}, connect_line(dir) +
                "SELECT '\xe6\x97\xa5\xe6\x9c\xac' AS w UNION ALL SELECT '\xf0\x9f\x98\x80x' "
                "UNION ALL SELECT 'e\xcc\x81te' UNION ALL SELECT 'ab' ORDER BY 1;\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              " w\n------\n ab\n e\xcc\x81te\n \xe6\x97\xa5\xe6\x9c\xac\n \xf0\x9f\x98\x80x\n"
              "(4 rows)\n");
}

/* Query to memory answers HLI_BUFFER_FULL with nothing written for as
 * long as a row cannot fit; the shell reads field by field into a buffer
 * that grows to each value, so no width is too wide. */
TEST(ShellSql, ARowWiderThanTheFirstBufferComesWhole) {
    temp_dir dir;
    shell_run r = run_tarvsh({}, connect_line(dir) +
                                     "PREPARE s FROM SELECT 1 AS n, printf('%.*c', 20000, 'x') AS a, "
                                     "printf('%.*c', 30000, 'y') AS b\n"
                                     "DECLARE k CURSOR FOR s\nOPEN k\n\\table k\n"
                                     "CLOSE k\nOPEN k\n\\export k - --no-header\n"
                                     "\\pset format csv\n"
                                     "SELECT length(a) + length(b) AS total, a FROM (SELECT "
                                     "printf('%.*c', 9000, 'z') AS a, printf('%.*c', 9000, 'w') AS b);\n");
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 300);
    std::string a(20000, 'x'), b(30000, 'y');
    EXPECT_TRUE(has(r.out, " 1 | " + a + " | " + b + "\n(1 row)\n")) << r.out.size();
    EXPECT_TRUE(has(r.out, "\n1\t" + a + "\t" + b + "\n")) << "\\export whole";
    EXPECT_TRUE(has(r.out, "total,a\r\n18000," + std::string(9000, 'z') + "\r\n"));
}

/* tarvsh DB SQL from a Unix shell: it connects, prints, commits what the
 * commands did when none failed, and leaves no -wal or -shm file. */
TEST(ShellSql, OneShotUse) {
    temp_dir dir;
    std::string db = dir.file("app.db");
    shell_run r = run_tarvsh({"-v", "AUTOCOMMIT=off", db, "CREATE TABLE t (i INTEGER)", "INSERT INTO t VALUES (1), (2)"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "CREATE TABLE\n2 rows changed\n");
    r = run_tarvsh({"-v", "AUTOCOMMIT=off", db, "SELECT count(*) FROM t"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, " count(*)\n----------\n        2\n(1 row)\n");
    r = run_tarvsh({"-v", "AUTOCOMMIT=off", "-d", "sqlite:" + db, "-c", "SELECT sum(i) AS s FROM t;", "-c", "\\conninfo"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, " s\n---\n 3\n(1 row)\nconnection app: engine sqlite, file " + db + "\n");
    /* A failed command: nothing of the run is committed, and it says so. */
    r = run_tarvsh({"-v", "AUTOCOMMIT=off", db, "INSERT INTO t VALUES (3)", "INSERT INTO nosuch VALUES (4)"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "no such table: nosuch")) << r.err;
    EXPECT_TRUE(has(r.err, "the work on connection app is rolled back")) << r.err;
    r = run_tarvsh({"-v", "AUTOCOMMIT=off", db, "SELECT count(*) AS n FROM t"});
    EXPECT_EQ(r.out, " n\n---\n 2\n(1 row)\n");
    EXPECT_EQ(access((db + "-wal").c_str(), F_OK), -1);
    EXPECT_EQ(access((db + "-shm").c_str(), F_OK), -1);
    /* After a database, a file is a script and anything else a command. */
    write_file(dir.file("q.sql"), "SELECT 40 + 2 AS answer;\n");
    r = run_tarvsh({"-v", "AUTOCOMMIT=off", db, dir.file("q.sql")});
    EXPECT_EQ(r.out, " answer\n--------\n     42\n(1 row)\n") << r.err;
    r = run_tarvsh({"-v", "AUTOCOMMIT=off", "-U", "x"});
    EXPECT_EQ(r.status, 2) << "-U without a database";
}

/* A literal reaches the engine byte for byte however it is given: its
 * empty lines, its lines that start with "#", "--" or a backslash, its
 * trailing blanks and a CR LF line end stay in it, from a script, from
 * \i and from -c; on SQLite "#" outside it is no comment. */
TEST(ShellSql, AMultiLineLiteralReachesTheEngineUnchanged) {
    temp_dir dir;
    const std::string literal = "first  \n\n# not a comment; \n-- nor this\n\\print no command\n"
                                "last\t \r\n";
    const std::string insert = "INSERT INTO t VALUES (1, '" + literal + "'); \r\n";
    write_file(dir.file("lit.sql"), insert);
    shell_run r = run_tarvsh({}, connect_line(dir) +
                                     "CREATE TABLE t (id INTEGER, v TEXT);\n" + insert +
                                     "\\i " + dir.file("lit.sql") + "\n"
                                     "COMMIT\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "CREATE TABLE\n1 row changed\n1 row changed\n");
    r = run_tarvsh({dir.file("s.db"), insert});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string hex;
    for (unsigned char c : literal) {
        char b[3];
        snprintf(b, sizeof b, "%02X", c);
        hex += b;
    }
    EXPECT_EQ(capture("sqlite3 '" + dir.file("s.db") + "' 'SELECT hex(v) FROM t'"),
              hex + "\n" + hex + "\n" + hex + "\n");
    r = run_tarvsh({dir.file("s.db"), "SELECT 1 # 2;"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "SQLITE_ERROR: unrecognized token: \"#\"")) << r.err;
}

/* INSERT, UPDATE and DELETE ... RETURNING print their rows and are work
 * to commit: a script's end names it and rolls it back, a command-line
 * run commits it. */
TEST(ShellSql, ReturningIsUncommittedWork) {
    temp_dir dir;
    std::string db = dir.file("s.db");
    shell_run r = run_tarvsh({"-v", "AUTOCOMMIT=off", db, "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_tarvsh({"-v", "AUTOCOMMIT=off"},
                   connect_line(dir) + "INSERT INTO t (v) VALUES ('a') RETURNING id;\n");
    EXPECT_EQ(r.status, 1) << "work was lost: " << r.err;
    EXPECT_EQ(r.out, " id\n----\n  1\n(1 row)\n");
    EXPECT_EQ(r.err, "tarvsh: connection c1 holds uncommitted work: rolling it back\n");
    EXPECT_EQ(capture("sqlite3 '" + db + "' 'SELECT count(*) FROM t'"), "0\n");

    r = run_tarvsh({"-v", "AUTOCOMMIT=off", db, "INSERT INTO t (v) VALUES ('a'), ('b') RETURNING id, v"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, " id | v\n----+---\n  1 | a\n  2 | b\n(2 rows)\n");
    r = run_tarvsh({"-v", "AUTOCOMMIT=off", db, "UPDATE t SET v = upper(v) WHERE id = 2 RETURNING v",
                    "DELETE FROM t WHERE id = 1 RETURNING id"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(capture("sqlite3 '" + db + "' 'SELECT id, v FROM t'"), "2|B\n");

    /* The same through a cursor of the user's: its OPEN makes the change. */
    r = run_tarvsh({"-v", "AUTOCOMMIT=off"}, connect_line(dir) + "PREPARE s FROM DELETE FROM t RETURNING id\n"
                                           "DECLARE k CURSOR FOR s\nOPEN k\n\\table k\n");
    EXPECT_EQ(r.status, 1) << "work was lost: " << r.err;
    EXPECT_TRUE(has(r.out, "  2\n(1 row)\n")) << r.out;
    EXPECT_EQ(r.err, "tarvsh: connection c1 holds uncommitted work: rolling it back\n");
    /* A query is none. */
    r = run_tarvsh({"-v", "AUTOCOMMIT=off"}, connect_line(dir) + "SELECT v FROM t;\nPREPARE s FROM SELECT v FROM t\n"
                                           "DECLARE k CURSOR FOR s\nOPEN k\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(capture("sqlite3 '" + db + "' 'SELECT id, v FROM t'"), "2|B\n");
}

} // namespace
