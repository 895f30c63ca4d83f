/*
 * odbc.cpp - build/tarvsh through the ODBC engine, on a fresh database of
 * the private MariaDB server (through MariaDB's driver), on a fresh schema
 * of the private PostgreSQL server and on an SQLite file (through their
 * drivers): \import loads the file, and on MariaDB plain SQL is split
 * into statements by MariaDB's rules (# and "-- " comments, backticks,
 * backslash escapes) with its literals unchanged, a query's :name is
 * bound from the variables, and each statement is committed.  MariaDB's own client
 * checks what the database holds.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "odbc_sources.h"
#include "run_shell.h"

namespace {

/* The private PostgreSQL server and a new schema on it; false when the
 * server's binaries are not installed (the case is passed over) or, with
 * the failure recorded, when it does not answer. */
bool pg_schema(pg_server *srv, std::string *schema) {
    std::string why;
    pg_server_status st = tarv_pg_server(srv, &why);
    if (st == PG_SERVER_UNAVAILABLE) return false;
    EXPECT_EQ(st, PG_SERVER_READY) << why;
    if (st != PG_SERVER_READY) return false;
    int made = tarv_pg_new_schema(*srv, schema, &why);
    EXPECT_EQ(made, 0) << why;
    return made == 0;
}

struct ShellMariadb : ::testing::Test {
    maria_server srv;
    std::string database;
    temp_dir dir;
    void SetUp() override {
        std::string why;
        pg_server_status st = tarv_maria_odbc_database(false, &srv, &database, &why);
        if (st == PG_SERVER_UNAVAILABLE) GTEST_SKIP() << why;
        ASSERT_EQ(st, PG_SERVER_READY) << why;
    }
    /* Runs input after connecting as c (the database text, user and
     * password from variables). */
    shell_run run(const std::string &input, std::vector<std::string> args = {}) {
        std::vector<std::string> all = {"-v", "db=odbc:" + tarv_maria_odbc_string(srv, 1, database),
                                        "-v", "user=" + srv.user, "-v", "pw=" + srv.password};
        all.insert(all.end(), args.begin(), args.end());
        return run_tarvsh(all, "START USING DATABASE :db AS c USER :user IDENTIFIED BY :pw\n" + input);
    }
    /* What MariaDB's own client finds: rows, tab between columns. */
    std::string query(const std::string &sql) {
        std::string out;
        int rc = tarv_mariadb(srv, 1, database, sql, &out);
        return rc == 0 ? out : "<mariadb " + std::to_string(rc) + ": " + out + ">";
    }
};

TEST_F(ShellMariadb, ImportLoadsTheFile) {
    ASSERT_EQ(query("CREATE TABLE t (id INT PRIMARY KEY, name VARCHAR(40), note TEXT)"), "");
    write_file(dir.file("in.csv"), "NAME,id,note\n\"a, b\",1,\"two\nlines\"\n,2,\"\"\nc,3,x\n");
    write_file(dir.file("bad.csv"), "4,d,y\n1,dup,z\n");
    shell_run r = run("\\import " + dir.file("in.csv") + " t\n\\import " + dir.file("bad.csv") +
                      " t\n");
    EXPECT_TRUE(has(r.out, "3 rows loaded into t\n")) << r.out << r.err;
    EXPECT_TRUE(has(r.err, dir.file("bad.csv") + ":2: -1520 CLI_E_ODBC_CONSTRAINT: ")) << r.err;
    EXPECT_EQ(query("SELECT id, coalesce(name, '~'), replace(note, '\\n', '|') FROM t ORDER BY id"),
              "1\ta, b\ttwo|lines\n2\t~\t\n3\tc\tx\n");
}

/* The catalogue through ODBC on MariaDB: \d NAME with columns, indexes,
 * foreign keys and checks (a backquoted and a schema-qualified name, a
 * name with a quote bound as a value), \dt, \dv, \di, \l; an unknown
 * name fails with one line. */
TEST_F(ShellMariadb, CatalogueOfOneRelationAndTheLists) {
    ASSERT_EQ(query("CREATE TABLE person (id INT PRIMARY KEY, name VARCHAR(20) UNIQUE)"), "");
    ASSERT_EQ(query("CREATE TABLE `Mixed Case` (id INT PRIMARY KEY, owner INT, price INT, "
                    "CONSTRAINT mc_owner FOREIGN KEY (owner) REFERENCES person (id) "
                    "ON DELETE CASCADE, CONSTRAINT positive CHECK (price > 0), "
                    "INDEX mc_price (price, owner))"),
              "");
    ASSERT_EQ(query("CREATE VIEW v AS SELECT id FROM person"), "");
    shell_run r = run("\\d `Mixed Case`\n\\d " + database + ".\"Mixed Case\"\n\\d nosuch\n"
                      "\\d 'x'' OR ''1''=''1'\n");
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string mixed =
        "Table \"" + database + ".Mixed Case\"\n"
        " column | type    | null     | default | key\n"
        "--------+---------+----------+---------+-------------\n"
        " id     | int(11) | not null |         | primary key\n"
        " owner  | int(11) |          | NULL    |\n"
        " price  | int(11) |          | NULL    |\n"
        "(3 rows)\n"
        "Indexes:\n"
        " name     | kind        | definition\n"
        "----------+-------------+----------------------\n"
        " PRIMARY  | primary key | btree (id)\n"
        " mc_owner |             | btree (owner)\n"
        " mc_price |             | btree (price, owner)\n"
        "(3 rows)\n"
        "Foreign keys:\n"
        " name     | definition\n"
        "----------+-------------------------------------------------------------\n"
        " mc_owner | FOREIGN KEY (owner) REFERENCES person(id) ON DELETE CASCADE\n"
        "(1 row)\n"
        "Checks:\n"
        " name     | definition\n"
        "----------+---------------------\n"
        " positive | CHECK (`price` > 0)\n"
        "(1 row)\n";
    EXPECT_EQ(r.out, mixed + mixed) << r.out;
    EXPECT_TRUE(has(r.err, "stdin:4: \\d: no relation named nosuch\n")) << r.err;
    EXPECT_TRUE(has(r.err, "stdin:5: \\d: no relation named 'x'' OR ''1''=''1'\n")) << r.err;
    r = run("\\dt\n\\dv\n\\di\n\\l\n", {"-At"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "Mixed Case\nperson\nv\nmc_owner|Mixed Case\nmc_price|Mixed Case\n"
                           "PRIMARY|Mixed Case\nname|person\nPRIMARY|person\n"))
        << r.out;
    EXPECT_TRUE(has(r.out, "\n" + database + "|")) << r.out;
    r = run("\\dt pers*\n\\di mc?price\n", {"-At"});
    EXPECT_EQ(r.out, "person\nmc_price|Mixed Case\n") << r.err;
}

/* Through ODBC too: a query's :name is the variable, bound (a value with
 * quotes and "--" finds only its own row); each statement is committed,
 * BEGIN ... ROLLBACK undoes, and another client sees the rows at once. */
TEST_F(ShellMariadb, ValuesAreBoundAndStatementsCommitted) {
    shell_run r = run("CREATE TABLE t (id INT, s VARCHAR(40));\n"
                      "INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, ''' OR 1=1 --');\n"
                      "\\set id 2\n\\set evil ''' OR 1=1 --'\n"
                      "SELECT s FROM t WHERE id = :id;\n"
                      "SELECT id FROM t WHERE s = :evil;\n"
                      "BEGIN;\nDELETE FROM t;\nROLLBACK\n"
                      "SELECT s FROM t WHERE id = :nosuch;\n");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(has(r.out, " s\n---\n b\n(1 row)\n id\n----\n  3\n(1 row)\nBEGIN\n3 rows changed\n"))
        << r.out;
    EXPECT_TRUE(has(r.err, "variable :nosuch is not set")) << r.err;
    EXPECT_FALSE(has(r.err, "uncommitted")) << r.err;
    EXPECT_EQ(query("SELECT count(*) FROM t"), "3\n");
}

/* MariaDB's comments and quotes hold their ';': a DELETE whose comment
 * names a ';' deletes only the row its WHERE names.  "--" before anything
 * but a blank is two minus signs, and the ';' after it ends the query. */
TEST_F(ShellMariadb, StatementsEndWhereMariadbEndsThem) {
    ASSERT_EQ(query("CREATE TABLE t (id INT PRIMARY KEY, note TEXT)"), "");
    ASSERT_EQ(query("INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c'), (4, 'd')"), "");
    shell_run r = run("DELETE FROM t # the old row; see ticket 7\n"
                      "WHERE id = 1;\n"
                      "DELETE FROM t -- the next one; and\n"
                      "WHERE id = 2;\n"
                      "UPDATE t SET note = 'x;\\'y' /* a ; here */ WHERE `id` = 3;\n"
                      "UPDATE t SET note = \"q;\\\"r\" WHERE id = 4; SELECT 5 --1 AS six;\n"
                      "COMMIT\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1 row changed\n1 row changed\n1 row changed\n1 row changed\n"
                     " six\n-----\n   6\n(1 row)\n")
        << r.err;
    EXPECT_EQ(query("SELECT id, note FROM t ORDER BY id"), "3\tx;'y\n4\tq;\"r\n");
}

/* A literal of several lines reaches MariaDB byte for byte: its blank
 * lines, its lines that start with '#' or '--', its trailing blanks and
 * its backslash escapes. */
TEST_F(ShellMariadb, AMultiLineLiteralArrivesWhole) {
    ASSERT_EQ(query("CREATE TABLE t (id INT PRIMARY KEY, note TEXT)"), "");
    shell_run r = run("INSERT INTO t VALUES (1, 'one  \n"
                      "\n"
                      "# not a comment;\n"
                      "-- nor this;\n"
                      "tab\\there  ');\n"
                      "COMMIT\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(query("SELECT hex(note) FROM t"),
              "6F6E6520200A0A23206E6F74206120636F6D6D656E743B0A2D2D206E6F7220746869733B0A74"
              "616209686572652020\n");
}

/* \import through the other drivers: SQLite's and PostgreSQL's. */
TEST(ShellOdbc, ImportLoadsThroughSqlitesAndPostgresqlsDrivers) {
    tarv_odbc_environment();
    temp_dir dir;
    write_file(dir.file("in.csv"), "name,id\n\"a, b\",1\n,2\n");
    std::string script = "START USING DATABASE :db AS c USER :user IDENTIFIED BY :pw\n"
                         "\\import " + dir.file("in.csv") + " t\n"
                         "SELECT id, coalesce(name, '~') AS name FROM t ORDER BY id;\n";
    const std::string rows = "2 rows loaded into t\n id | name\n----+------\n  1 | a, b\n  2 | ~\n(2 rows)\n";
    if (tarv_odbc_has_driver(TARV_ODBC_SQLITE)) {
        std::string db = dir.file("o.db");
        ASSERT_EQ(capture("sqlite3 '" + db + "' 'CREATE TABLE t (id INTEGER, name TEXT)' 2>&1"), "");
        shell_run r = run_tarvsh({"-v", std::string("db=odbc:DRIVER=") + TARV_ODBC_SQLITE +
                                            ";Database=" + db,
                                  "-v", "user=u", "-v", "pw=p"},
                                 script);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, rows) << r.err;
    }
    if (tarv_odbc_has_driver(TARV_ODBC_POSTGRESQL)) {
        pg_server srv;
        std::string schema, out;
        if (!pg_schema(&srv, &schema)) return;
        ASSERT_EQ(tarv_psql(srv, "CREATE TABLE " + schema + ".t (id integer, name text)", &out), 0)
            << out;
        shell_run r = run_tarvsh({"-v", "db=odbc:" + tarv_pg_odbc_string(srv, schema), "-v",
                                  "user=" + srv.user, "-v", "pw=" + srv.password},
                                 script);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, rows) << r.err;
    }
}

}  // namespace

namespace {

/* The catalogue through the other drivers: behind ODBC the shell reads
 * SQLite's catalogue and PostgreSQL's, told apart by the database's
 * quotes and comments. */
TEST(ShellOdbc, CatalogueThroughSqlitesAndPostgresqlsDrivers) {
    tarv_odbc_environment();
    temp_dir dir;
    std::string script = "START USING DATABASE :db AS c USER :user IDENTIFIED BY :pw\n"
                         "\\d \"Odd Name\"\n\\d nosuch\n\\dt\n";
    if (tarv_odbc_has_driver(TARV_ODBC_SQLITE)) {
        std::string db = dir.file("o.db");
        ASSERT_EQ(capture("sqlite3 '" + db + "' 'CREATE TABLE \"Odd Name\" (id INTEGER PRIMARY KEY, "
                          "v INTEGER CHECK (v > 1) UNIQUE)' 2>&1"),
                  "");
        shell_run r = run_tarvsh({"-v", std::string("db=odbc:DRIVER=") + TARV_ODBC_SQLITE +
                                            ";Database=" + db,
                                  "-v", "user=u", "-v", "pw=p"},
                                 script);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, "Table \"main.Odd Name\"\n"
                         " column | type    | null | default | key\n"
                         "--------+---------+------+---------+-------------\n"
                         " id     | INTEGER |      |         | primary key\n"
                         " v      | INTEGER |      |         |\n"
                         "(2 rows)\n"
                         "Indexes:\n"
                         " name                        | kind   | definition\n"
                         "-----------------------------+--------+------------\n"
                         " sqlite_autoindex_Odd Name_1 | unique | (v)\n"
                         "(1 row)\n"
                         "Checks:\n"
                         " definition\n"
                         "---------------\n"
                         " CHECK (v > 1)\n"
                         "(1 row)\n"
                         " name\n----------\n Odd Name\n(1 row)\n")
            << r.err;
        EXPECT_NE(r.err.find("stdin:3: \\d: no relation named nosuch\n"), std::string::npos) << r.err;
    }
    if (tarv_odbc_has_driver(TARV_ODBC_POSTGRESQL)) {
        pg_server srv;
        std::string schema, out;
        if (!pg_schema(&srv, &schema)) return;
        ASSERT_EQ(tarv_psql(srv, "CREATE TABLE " + schema + ".\"Odd Name\" (id integer PRIMARY KEY, "
                                 "v integer CHECK (v > 1))", &out),
                  0)
            << out;
        shell_run r = run_tarvsh({"-v", "db=odbc:" + tarv_pg_odbc_string(srv, schema), "-v",
                                  "user=" + srv.user, "-v", "pw=" + srv.password},
                                 script);
        EXPECT_EQ(r.status, 1) << r.err;
        size_t w = schema.size() > 6 ? schema.size() : 6; /* the width of \dt's first column */
        EXPECT_EQ(r.out, "Table \"" + schema + ".Odd Name\"\n"
                         " column | type    | null     | default\n"
                         "--------+---------+----------+---------\n"
                         " id     | integer | not null |\n"
                         " v      | integer |          |\n"
                         "(2 rows)\n"
                         "Indexes:\n"
                         " name          | kind        | definition\n"
                         "---------------+-------------+------------\n"
                         " Odd Name_pkey | primary key | btree (id)\n"
                         "(1 row)\n"
                         "Checks:\n"
                         " name             | definition\n"
                         "------------------+---------------\n"
                         " Odd Name_v_check | CHECK (v > 1)\n"
                         "(1 row)\n"
                         " schema" + std::string(w - 6, ' ') + " | name     | type\n" +
                         std::string(w + 2, '-') + "+----------+-------\n " + schema +
                         std::string(w - schema.size(), ' ') + " | Odd Name | table\n(1 row)\n")
            << r.err;
        EXPECT_NE(r.err.find("stdin:3: \\d: no relation named nosuch\n"), std::string::npos) << r.err;
    }
}

}  // namespace
