/*
 * postgres.cpp - build/tarvsh on the private PostgreSQL server of the run,
 * each test in a schema of its own: one-shot use with a postgresql:// URI
 * (user from -U, password from the password file, or both in the URI,
 * which nothing shows), \d and \d NAME, \import all or nothing, leaving
 * with uncommitted work (a change that returns rows too), Ctrl-C on a
 * long statement, and statements split where PostgreSQL ends them.  psql, a client
 * of its own, checks what the server holds.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pg_relay.h"
#include "pg_server.h"
#include "run_shell.h"

namespace {

struct ShellPostgres : ::testing::Test {
    pg_server srv;
    std::string schema;
    temp_dir dir;
    void SetUp() override {
        TARV_NEED_PG(srv);
        std::string why;
        ASSERT_EQ(tarv_pg_new_schema(srv, &schema, &why), 0) << why;
    }
    /* The URI of the test's schema; with `secret`, user and password in it. */
    std::string uri(bool secret = false) {
        return "postgresql://" + (secret ? srv.user + ":" + srv.password + "@" : std::string()) +
               srv.host + ":" + srv.port + "/" + srv.database +
               "?options=-c%20search_path%3D" + schema;
    }
    std::vector<std::string> env() { return {"PGPASSFILE=" + srv.state_dir + "/pgpass"}; }
    shell_run run(std::vector<std::string> args, const std::string &input = "",
                  const shell_interrupt &interrupt = {"", 0}) {
        std::vector<std::string> all = {"-U", srv.user, uri()};
        all.insert(all.end(), args.begin(), args.end());
        return run_tarvsh(all, input, env(), "", 120, interrupt);
    }
    std::string psql(const std::string &sql) {
        std::string out;
        int rc = tarv_psql(srv, "SET search_path = " + schema + "; " + sql, &out);
        return rc == 0 ? out : "<psql " + std::to_string(rc) + ": " + out + ">";
    }
};

/* \d NAME on PostgreSQL: the server's folding of plain names, quoted and
 * schema-qualified names; indexes, foreign keys and checks; \dt, \dv,
 * \di and \l; an unknown name fails with one line; \timing and -At. */
TEST_F(ShellPostgres, CatalogueOfOneRelationAndTheLists) {
    shell_run r = run({"CREATE TABLE person (id integer PRIMARY KEY, name text UNIQUE)",
                       "CREATE TABLE \"Mixed Case\" (id integer PRIMARY KEY, owner integer "
                       "REFERENCES person (id) ON DELETE CASCADE, price numeric CHECK (price > 0))",
                       "CREATE INDEX mc_price ON \"Mixed Case\" (price) WHERE price > 10",
                       "CREATE VIEW v AS SELECT id FROM person"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string mixed =
        "Table \"" + schema + ".Mixed Case\"\n"
        " column | type    | null     | default\n"
        "--------+---------+----------+---------\n"
        " id     | integer | not null |\n"
        " owner  | integer |          |\n"
        " price  | numeric |          |\n"
        "(3 rows)\n"
        "Indexes:\n"
        " name            | kind        | definition\n"
        "-----------------+-------------+---------------------------------------------\n"
        " Mixed Case_pkey | primary key | btree (id)\n"
        " mc_price        |             | btree (price) WHERE (price > (10)::numeric)\n"
        "(2 rows)\n"
        "Foreign keys:\n"
        " name                  | definition\n"
        "-----------------------+-------------------------------------------------------------\n"
        " Mixed Case_owner_fkey | FOREIGN KEY (owner) REFERENCES person(id) ON DELETE CASCADE\n"
        "(1 row)\n"
        "Checks:\n"
        " name                   | definition\n"
        "------------------------+----------------------------\n"
        " Mixed Case_price_check | CHECK (price > 0::numeric)\n"
        "(1 row)\n";
    struct {
        std::string name;
        std::string out; /* "" for no relation */
    } cases[] = {
        {"\"Mixed Case\"", mixed},
        {schema + ".\"Mixed Case\"", mixed},
        {"\"" + schema + "\".\"Mixed Case\"", mixed},
        {"\"mixed case\"", ""}, /* quoted: the case counts */
        {"Mixed_Case", ""},
        {"PERSON", "Table \"" + schema + ".person\"\n" /* folded, as the server folds it */
                   " column | type    | null     | default\n"
                   "--------+---------+----------+---------\n"
                   " id     | integer | not null |\n"
                   " name   | text    |          |\n"
                   "(2 rows)\n"
                   "Indexes:\n"
                   " name            | kind        | definition\n"
                   "-----------------+-------------+--------------\n"
                   " person_pkey     | primary key | btree (id)\n"
                   " person_name_key | unique      | btree (name)\n"
                   "(2 rows)\n"},
        {"v", "View \"" + schema + ".v\"\n column | type    | null | default\n"
              "--------+---------+------+---------\n id     | integer |      |\n(1 row)\n"},
        {"nosuch", ""},
        {"pg_catalog.nosuch", ""},
        {"x'); DROP TABLE person; --", "usage"},
    };
    for (const auto &c : cases) {
        r = run({"\\d " + c.name});
        if (c.out == "usage") {
            EXPECT_EQ(r.status, 2) << c.name;
        } else if (c.out.empty()) {
            EXPECT_EQ(r.status, 1) << c.name;
            EXPECT_EQ(r.out, "") << c.name;
            EXPECT_TRUE(has(r.err, "\\d: no relation named " + c.name + "\n")) << r.err;
        } else {
            EXPECT_EQ(r.status, 0) << c.name << r.err;
            EXPECT_EQ(r.out, c.out) << c.name;
        }
    }
    /* A name is a value: quotes and SQL in it change no query. */
    r = run({"\\d 'x'''') UNION SELECT 1 --'", "\\d \"x'); DROP TABLE person; --\""});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "no relation named 'x'''') UNION SELECT 1 --'\n")) << r.err;
    EXPECT_EQ(psql("SELECT count(*) FROM person"), "0\n");
    r = run({"-At", "\\dt", "\\dv", "\\di"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, schema + "|Mixed Case|table\n" + schema + "|person|table\n" + schema +
                         "|v|view\n" + schema + "|Mixed Case_pkey|Mixed Case\n" + schema +
                         "|mc_price|Mixed Case\n" + schema + "|person_name_key|person\n" +
                         schema + "|person_pkey|person\n");
    /* Patterns: a plain one folded as the server folds names, a quoted one
     * as written. */
    r = run({"-At", "\\dt MIXED*", "\\dt \"Mixed*\"", "\\dt PERS?N", "\\di person_*"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, schema + "|Mixed Case|table\n" + schema + "|person|table\n" + schema +
                         "|person_name_key|person\n" + schema + "|person_pkey|person\n");
    r = run({"-At", "\\l"});
    EXPECT_TRUE(has(r.out, "\n" + srv.database + "|")) << r.out;
    EXPECT_TRUE(has(r.out, "template1|")) << r.out;
    /* \timing on a server: every statement, a command of the language too. */
    r = run({"-At", "-c", "\\timing on", "SELECT 1", "COMMIT"});
    EXPECT_EQ(r.out, "1\n");
    EXPECT_EQ(r.err.find("Time: "), 0u) << r.err;
    EXPECT_NE(r.err.find("Time: ", 1), std::string::npos) << r.err;
}

/* \c connects to a server from a session on an SQLite file; the file's
 * connection stays and SET CONNECTION goes back to it. */
TEST_F(ShellPostgres, ConnectCommandReachesTheServer) {
    ASSERT_EQ(psql("CREATE TABLE on_server (x integer)"), "");
    std::string with_user = "postgresql://" + srv.user + "@" + srv.host + ":" + srv.port + "/" +
                            srv.database + "?options=-c%20search_path%3D" + schema;
    shell_run r = run_tarvsh({"-At", dir.file("local.db"), "-"},
                             "CREATE TABLE on_file (y);\n\\c " + with_user + "\n\\dt\n"
                             "SET CONNECTION local\n\\dt\n\\c postgresql://" + srv.host + ":1/x\n",
                             env());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "CREATE TABLE\nconnection " + srv.database + ": engine postgresql, server " + srv.host +
                         ":" + srv.port + ", database " + srv.database +
                         "\n2 connections in all\n" + schema + "|on_server|table\non_file\n");
    EXPECT_NE(r.err.find("stdin:6: "), std::string::npos) << r.err;
}

TEST_F(ShellPostgres, OneShotUseCommitsWhatWorked) {
    shell_run r = run({"-v", "AUTOCOMMIT=off", "CREATE TABLE t (id integer PRIMARY KEY, name text)",
                       "INSERT INTO t VALUES (1, 'one'), (2, 'two')"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "CREATE TABLE\n2 rows changed\n");
    EXPECT_EQ(psql("SELECT count(*) FROM t"), "2\n");
    r = run({"-v", "AUTOCOMMIT=off", "SELECT id, name FROM t ORDER BY id"});
    EXPECT_EQ(r.out, " id | name\n----+------\n  1 | one\n  2 | two\n(2 rows)\n") << r.err;
    /* A failure: nothing of the run is kept, the code has its name. */
    r = run({"-v", "AUTOCOMMIT=off", "INSERT INTO t VALUES (3, 'three')", "INSERT INTO t VALUES (1, 'again')"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "-1420 CLI_E_PG_UNIQUE: duplicate key value")) << r.err;
    EXPECT_EQ(psql("SELECT count(*) FROM t"), "2\n");
}

/* The server's position of an error, under the statement's line. */
TEST_F(ShellPostgres, ErrorsShowTheLineAndACaretUnderThePosition) {
    shell_run r = run({"-"}, "SELECT 1,\n  nosuch FROM (SELECT 1) AS x;\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "stdin:1: -1412 CLI_E_PG_NO_COLUMN: column \"nosuch\" does not exist\n"
                           "SQLSTATE: 42703\n"
                           "  LINE 2:   nosuch FROM (SELECT 1) AS x\n"
                           "            ^\n"))
        << r.err;
}

TEST_F(ShellPostgres, APasswordInTheUriIsNeverShown) {
    shell_run r = run_tarvsh({uri(true), "\\conninfo", "SELECT current_user AS me"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "engine postgresql, server " + srv.host + ":" + srv.port +
                               ", database " + srv.database))
        << r.out;
    EXPECT_TRUE(has(r.out, " " + srv.user + "\n(1 row)")) << r.out;
    r = run_tarvsh({}, "\\echo commands\nSTART USING DATABASE '" + uri(true) +
                           "' AS p USER '' IDENTIFIED BY ''\n\\conninfo\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "connection p: engine postgresql")) << r.out;
    EXPECT_FALSE(has(r.out + r.err, srv.password)) << r.out << r.err;
}

TEST_F(ShellPostgres, DescribeTablesAndColumns) {
    shell_run r = run({"CREATE TABLE fruit (id serial PRIMARY KEY, name varchar(20) NOT NULL, "
                       "price numeric(6,2) DEFAULT 0)",
                       "CREATE VIEW cheap AS SELECT * FROM fruit WHERE price < 1", "\\d",
                       "\\d fruit", "\\d nosuch"});
    EXPECT_TRUE(has(r.out, " schema" )) << r.out;
    EXPECT_TRUE(has(r.out, " " + schema + " | cheap | view\n")) << r.out;
    EXPECT_TRUE(has(r.out, " " + schema + " | fruit | table\n")) << r.out;
    EXPECT_TRUE(has(r.out, " name   | character varying(20) | not null |")) << r.out;
    EXPECT_TRUE(has(r.out, " price  | numeric(6,2)          |          | 0\n")) << r.out;
    EXPECT_TRUE(has(r.err, "\\d: no relation named nosuch")) << r.err;
}

TEST_F(ShellPostgres, ImportAllOrNothing) {
    write_file(dir.file("good.csv"), "name,id\n\"a, b\",1\n,2\n");
    write_file(dir.file("bad.csv"), "3,c\n1,dup\n");
    shell_run r = run({"CREATE TABLE t (id integer PRIMARY KEY, name text)", "COMMIT",
                       "\\import " + dir.file("good.csv") + " t",
                       "\\import " + dir.file("bad.csv") + " t"});
    EXPECT_TRUE(has(r.out, "2 rows loaded into t\n")) << r.out << r.err;
    EXPECT_TRUE(has(r.err, dir.file("bad.csv") + ":2: -1420 CLI_E_PG_UNIQUE: duplicate key value")) << r.err;
    EXPECT_EQ(psql("SELECT id, coalesce(name, '~') FROM t ORDER BY id"), "1|a, b\n2|~\n");
}

/* A CSV file of `rows` rows (id, a text with the awkward characters of
 * CSV, a real, a nullable text), row `dup` (0: none) taking row 1's id and
 * row `short_row` (0: none) one field short. */
std::string import_file(int rows, int dup, int short_row) {
    std::string csv;
    for (int i = 1; i <= rows; i++) {
        std::string id = std::to_string(i == dup ? 1 : i);
        if (i == short_row) {
            csv += id + ",x,1.5\n";
            continue;
        }
        csv += id + ",\"t" + std::to_string(i) + ", \"\"q\"\"\"," + std::to_string(i) + ".25," +
               (i % 7 == 0 ? "" : "n" + std::to_string(i)) + "\n";
    }
    return csv;
}

/* \import sends its rows in batches, one statement a batch, inside one
 * transaction: every value arrives as it was in the file (each a bound
 * value), a refused row is told by its own line however the rows were
 * batched and nothing is loaded, a record that cannot be read after a
 * refused row leaves the refused row the one told, and a thousand rows
 * more cost one round trip more. */
TEST_F(ShellPostgres, ImportSendsItsRowsInBatchesAndTellsTheRowRefused) {
    shell_run r = run({"CREATE TABLE t (id integer PRIMARY KEY, s text, r float8, n text)",
                       "COMMIT"});
    ASSERT_EQ(r.status, 0) << r.err;
    struct Case {
        const char *what;
        int rows, dup, short_row;
        std::string told; /* "" : all loaded */
    };
    const Case cases[] = {
        {"all of 2345 rows", 2345, 0, 0, ""},
        {"a refused row inside the second batch", 2345, 1500, 0,
         ":1500: -1420 CLI_E_PG_UNIQUE: duplicate key value"},
        {"a refused row in the last rows", 2345, 2301, 0,
         ":2301: -1420 CLI_E_PG_UNIQUE: duplicate key value"},
        {"a refused row before a record one field short", 2345, 1200, 1900,
         ":1200: -1420 CLI_E_PG_UNIQUE: duplicate key value"},
        {"a record one field short", 2345, 0, 1900, ":1900: 3 fields where 4 are expected"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(dir.file("in.csv"), import_file(c.rows, c.dup, c.short_row));
        r = run({"\\import " + dir.file("in.csv") + " t"});
        if (c.told.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(has(r.out, "2345 rows loaded into t\n")) << r.out << r.err;
            EXPECT_EQ(psql("SELECT count(*), sum(id), sum(r), count(n) FROM t"),
                      "2345|2750685|2751271.25|2010\n");
            EXPECT_EQ(psql("SELECT s, coalesce(n, '~') FROM t WHERE id IN (7, 8) ORDER BY id"),
                      "t7, \"q\"|~\nt8, \"q\"|n8\n");
            EXPECT_EQ(psql("DELETE FROM t"), "");
        } else {
            EXPECT_NE(r.status, 0);
            EXPECT_TRUE(has(r.err, dir.file("in.csv") + c.told)) << r.err;
            EXPECT_TRUE(has(r.err, "nothing loaded")) << r.err;
            EXPECT_EQ(psql("SELECT count(*) FROM t"), "0\n");
        }
    }
    /* Round trips: 3000 rows against 1000, through a relay. */
    pg_relay relay;
    ASSERT_TRUE(relay.start(srv.host, srv.port));
    std::string through = "postgresql://127.0.0.1:" + std::to_string(relay.port) + "/" +
                          srv.database + "?sslmode=disable&gssencmode=disable&options=-c%20"
                          "search_path%3D" + schema;
    long trips[2];
    for (int k = 0; k < 2; k++) {
        write_file(dir.file("in.csv"), import_file(k ? 3000 : 1000, 0, 0));
        long before = relay.round_trips();
        r = run_tarvsh({"-U", srv.user, through, "\\import " + dir.file("in.csv") + " t"}, "",
                       {"PGPASSWORD=" + srv.password}, "", 120, {"", 0});
        EXPECT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(relay.wait_closed(k + 1));
        trips[k] = relay.round_trips() - before;
        EXPECT_EQ(psql("DELETE FROM t"), "");
    }
    EXPECT_EQ(trips[1] - trips[0], 2) << "2000 rows more, in batches of 1000";
}

TEST_F(ShellPostgres, LeavingRollsBackWhatWasNotCommitted) {
    shell_run r = run({"-v", "AUTOCOMMIT=off", "-"},
                      "CREATE TABLE t (v integer);\nCOMMIT\nINSERT INTO t VALUES (1);\n");
    EXPECT_EQ(r.status, 1) << "work was lost: " << r.err;
    EXPECT_TRUE(has(r.err, "connection " + srv.database + " holds uncommitted work: rolling it back"))
        << r.err;
    EXPECT_EQ(psql("SELECT count(*) FROM t"), "0\n");
}

TEST_F(ShellPostgres, CtrlCCancelsALongStatement) {
    shell_run r = run({"-"}, "\\print go\nEXECUTE IMMEDIATE SELECT pg_sleep(120)\n\\print after\n",
                      shell_interrupt{"go\n", 500});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "-1451 CLI_E_PG_CANCELED: canceling statement due to user request"))
        << r.err;
    EXPECT_FALSE(has(r.out, "after"));
}

/* PostgreSQL's quotes and comments hold their ';' (dollar quotes, E''
 * strings with backslash escapes, nested comments), and '#' is its
 * operator, even at the start of a line. */
TEST_F(ShellPostgres, StatementsEndWherePostgresqlEndsThem) {
    shell_run r = run({"-"},
                      "CREATE FUNCTION f() RETURNS text LANGUAGE plpgsql AS $body$\n"
                      "BEGIN\n"
                      "  RETURN 'a;b'; -- ;\n"
                      "END $body$;\n"
                      "SELECT f() AS f, E'c\\';d' AS e /* x /* ; */ y; */, 5\n"
                      "# 3 AS xor;\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "CREATE FUNCTION\n f   | e    | xor\n-----+------+-----\n a;b | c';d |   6\n(1 row)\n")
        << r.err;
}

/* A data-modifying WITH and a change with RETURNING return rows and
 * change data: work to commit. */
TEST_F(ShellPostgres, ChangesThatReturnRowsAreUncommittedWork) {
    ASSERT_EQ(psql("CREATE TABLE t (id integer); INSERT INTO t VALUES (1), (2)"), "");
    for (const char *sql : {"WITH d AS (DELETE FROM t WHERE id = 1 RETURNING id) SELECT id FROM d",
                            "DELETE FROM t WHERE id = 1 RETURNING id"}) {
        SCOPED_TRACE(sql);
        shell_run r = run({"-v", "AUTOCOMMIT=off", "-"}, std::string(sql) + ";\n");
        EXPECT_EQ(r.status, 1) << "work was lost: " << r.err;
        EXPECT_EQ(r.out, " id\n----\n  1\n(1 row)\n");
        EXPECT_TRUE(has(r.err, "connection " + srv.database +
                                   " holds uncommitted work: rolling it back"))
            << r.err;
        EXPECT_EQ(psql("SELECT count(*) FROM t"), "2\n");
    }
    shell_run r = run({"-v", "AUTOCOMMIT=off", "WITH d AS (DELETE FROM t WHERE id = 1 RETURNING id) SELECT id FROM d"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(psql("SELECT count(*) FROM t"), "1\n") << "the one-shot run committed it";
}

} // namespace
