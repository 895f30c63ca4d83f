/*
 * odbc_test.cpp - what is the ODBC engine's own: the connection string and
 * the user and password beside it, failures to connect and their codes,
 * diagnostics by kind, described sizes and values through each driver,
 * values longer than described, texts of several statements in each
 * dialect, transactions the database rolled back, a lost connection, and
 * memory that does not grow with the rows read.  The shared tables
 * (positions_test.cpp, tests/unit/both_engines.cpp) run the rest of the
 * engine on every driver.
 */
#include <signal.h>
#include <string.h>
#include <sys/time.h>

#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "engines.h"
#include "process_threads.h"
#include "tarvclnt_testing.h"

namespace {

/* One ODBC source for a test: its parameter text and, for the checks
 * from outside, what reaches it again. */
struct Source {
    // The complete text for connect, built from the three fields below. Tests that need a
    // variation build their own from those parts.
    std::string params;
    std::string string; /* the connection string, without user or password */
    std::string user, password;
    std::string database;
};

pg_server_status maria_source(maria_server *srv, Source *out, std::string *why) {
    pg_server_status st = tarv_maria_odbc_database(false, srv, &out->database, why);
    if (st != PG_SERVER_READY) return st;
    out->string = tarv_maria_odbc_string(*srv, 1, out->database);
    out->user = srv->user;
    out->password = srv->password;
    out->params = tarv_odbc_params(out->string, out->user, out->password);
    return PG_SERVER_READY;
}

#define NEED_MARIA(srv, source)                                               \
    do {                                                                      \
        std::string why_;                                                     \
        pg_server_status st_ = maria_source(&(srv), &(source), &why_);        \
        if (st_ == PG_SERVER_UNAVAILABLE) GTEST_SKIP() << why_;               \
        ASSERT_EQ(st_, PG_SERVER_READY) << why_;                              \
    } while (0)

/* The first column of every row of sql, through a connection of its own. */
std::string first_value(Session &s, const std::string &sql) {
    // The query runs on s itself, so session functions such as CONNECTION_ID() answer for the
    // connection under test.
    std::vector<std::string> rows = s.query(sql);
    return rows.empty() ? "<none>" : rows[0];
}

TEST(OdbcConnect, UserAndPasswordNeverAddAnAttribute) {
    maria_server srv;
    Source src;
    NEED_MARIA(srv, src);
    /* A user and a password that hold ';', '{' and a blank: braced, they
     * reach the server whole. */
    {
        Session s;
        ASSERT_NE(s.connect(tarv_odbc_params(src.string, srv.odd_user, srv.odd_password)), nullptr)
            << s.message();
        // CURRENT_USER() names the account the server matched, so a user name cut at the ';' or
        // the '{' could not give this answer.
        EXPECT_EQ(first_value(s, "SELECT CURRENT_USER()"), srv.odd_user + "@127.0.0.1");
    }
    /* Through a data source name they go to SQLConnect as arguments. */
    {
        Session s;
        // DBF is a bare data source name here, without DRIVER=. The values are still wrapped for
        // the parameter text, where a plain ';' would end UID or PWD.
        std::string p = "ENG=odbc;DBF=tarv_mariadb1;UID=" + tarv_param_value(srv.odd_user) +
                        ";PWD=" + tarv_param_value(srv.odd_password);
        ASSERT_NE(s.connect(p), nullptr) << s.message();
        EXPECT_EQ(first_value(s, "SELECT CURRENT_USER()"), srv.odd_user + "@127.0.0.1");
        // The parameters name no database, so it comes from the data source: srv.database, not the
        // one made for this test.
        EXPECT_EQ(first_value(s, "SELECT DATABASE()"), srv.database);
    }
    /* A '}' would end a braced value wherever a parser does not double
     * it: refused in a connection string, passed apart with a DSN. */
    const std::string closing = srv.password + "};DATABASE=mysql";
    {
        Session s;
        EXPECT_EQ(s.connect(tarv_odbc_params(src.string, srv.user, closing)), nullptr);
        EXPECT_EQ(s.code(), CLI_E_PARAM_SYNTAX);
        EXPECT_EQ(s.message().find(srv.password), std::string::npos) << s.message();
        // The same rule for the user name, with a good password, so that only the '}' in "a}b" can
        // be the reason for the refusal.
        EXPECT_EQ(s.connect(tarv_odbc_params(src.string, "a}b", srv.password)), nullptr);
        EXPECT_EQ(s.code(), CLI_E_PARAM_SYNTAX);
    }
    {
        Session s;
        std::string p = "ENG=odbc;DBF=tarv_mariadb1;UID=" + srv.user +
                        ";PWD=" + tarv_param_value(closing);
        EXPECT_EQ(s.connect(p), nullptr);
        // An authentication error and not a syntax error: the whole text was taken as the
        // password, and it is a wrong one.
        EXPECT_EQ(s.code(), CLI_E_ODBC_AUTH) << s.message();
        EXPECT_EQ(s.message().find(srv.password), std::string::npos) << s.message();
    }
}

TEST(OdbcConnect, AConnectionStringThatClashesOrWouldSaveThePasswordIsRefused) {
    maria_server srv;
    Source src;
    NEED_MARIA(srv, src);
    TempDir dir;
    // tail is appended to src.string, which holds neither user nor password, so a clash can come
    // only from the tail. The rows vary the spelling ("user = " in lower case with blanks,
    // Password for PWD) and leave the user or the password out, since one of them given twice is
    // enough for a conflict.
    struct Case {
        std::string tail, user, password;
        int32_t code;
    } cases[] = {
        {";UID=someone", srv.user, srv.password, CLI_E_PARAM_CONFLICT},
        {";user = someone", srv.user, "", CLI_E_PARAM_CONFLICT},
        {";PWD={x;y}", srv.user, srv.password, CLI_E_PARAM_CONFLICT},
        {";Password=x", "", srv.password, CLI_E_PARAM_CONFLICT},
        {";SAVEFILE=" + dir.file("saved.dsn"), srv.user, srv.password, CLI_E_PARAM_CONFLICT},
        /* Its own user and password, none beside them: taken. */
        {";UID=" + srv.user + ";PWD=" + srv.password, "", "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tail);
        Session s;
        void *conn = s.connect(tarv_odbc_params(src.string + c.tail, c.user, c.password));
        EXPECT_EQ(s.code(), c.code) << s.message();
        // The handle and the code must agree: a connection exactly when the code is 0.
        EXPECT_EQ(conn != nullptr, c.code == 0);
        if (c.code) {
            EXPECT_EQ(s.message().find(srv.password), std::string::npos) << s.message();
        }
    }
    // SAVEFILE asks the ODBC driver manager to write the attributes of a successful connection to
    // a file, so the refusal has to come before the driver manager sees the string. The file would
    // be in dir, which is still there at this point.
    EXPECT_NE(access(dir.file("saved.dsn").c_str(), F_OK), 0) << "no file was saved";
}

TEST(OdbcConnect, FailuresToConnectTellTheirKindAndNoPassword) {
    maria_server srv;
    Source src;
    NEED_MARIA(srv, src);
    struct Case {
        const char *what;
        std::string params;
        int32_t code;
    } cases[] = {
        {"a wrong password", tarv_odbc_params(src.string, srv.user, srv.password + "x"),
         CLI_E_ODBC_AUTH},
        {"the wrong password in the string itself",
         tarv_odbc_params(src.string + ";UID=" + srv.user + ";PWD=" + srv.password + "x", "", ""),
         CLI_E_ODBC_AUTH},
        {"no such data source", "ENG=odbc;DBF=tarv_no_such_dsn;UID=u;PWD=" + srv.password,
         CLI_E_ODBC_NO_DRIVER},
        {"no such driver",
         tarv_odbc_params("DRIVER=tarv no such driver;SERVER=x", srv.user, srv.password),
         CLI_E_ODBC_NO_DRIVER},
        {"nothing listens on the port",
         tarv_odbc_params(std::string("DRIVER=") + TARV_ODBC_MARIADB +
                              ";SERVER=127.0.0.1;PORT=1;DATABASE=x",
                          srv.user, srv.password),
         CLI_E_ODBC_CONNECT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Session s;
        EXPECT_EQ(s.connect(c.params), nullptr);
        EXPECT_EQ(s.code(), c.code) << s.message();
        std::string m = s.message();
        EXPECT_EQ(m.find(srv.password), std::string::npos) << m;
        char head[71];
        memcpy(head, s.ca.sqlerrmc, 70);
        head[70] = '\0';
        EXPECT_EQ(std::string(head).find(srv.password.substr(0, 8)), std::string::npos);
    }
    /* The server's words stand as it wrote them: a database named after
     * the password is named whole, since nothing is blotted out of a
     * message for looking like the password. */
    Session s;
    std::string echoing = tarv_maria_odbc_string(srv, 1, "tarv" + srv.password);
    EXPECT_EQ(s.connect(tarv_odbc_params(echoing, srv.user, srv.password)), nullptr);
    EXPECT_EQ(s.code(), CLI_E_ODBC_CONNECT) << s.message();
    EXPECT_NE(s.message().find("'tarv" + srv.password + "'"), std::string::npos) << s.message();
}

/* A refused login shows the driver's words unchanged, whatever the
 * password: one that is a letter, the user's name or a piece of the
 * server's address shows nothing of itself by stars in their place. */
TEST(OdbcConnect, ARefusedLoginShowsTheDriversWordsUnchanged) {
    struct Driver {
        std::string string, user, says;
    };
    std::vector<Driver> drivers;
    maria_server msrv;
    Source src;
    std::string why;
    if (maria_source(&msrv, &src, &why) == PG_SERVER_READY)
        drivers.push_back({src.string, msrv.user,
                           "Access denied for user '" + msrv.user + "'@'127.0.0.1'"});
    pg_server psrv;
    if (tarv_odbc_has_driver(TARV_ODBC_POSTGRESQL) && tarv_pg_server(&psrv, &why) == PG_SERVER_READY)
        drivers.push_back({tarv_pg_odbc_string(psrv, "public"), psrv.user,
                           "password authentication failed for user \"" + psrv.user + "\""});
    if (drivers.empty()) GTEST_SKIP() << "no ODBC server to log in to";
    for (const Driver &drv : drivers) {
        for (const std::string &pw : {std::string("e"), drv.user, std::string("0.0.1")}) {
            SCOPED_TRACE(drv.string + " with password " + pw);
            Session s;
            EXPECT_EQ(s.connect(tarv_odbc_params(drv.string, drv.user, pw)), nullptr);
            EXPECT_EQ(s.code(), CLI_E_ODBC_AUTH) << s.message();
            EXPECT_NE(s.message().find(drv.says), std::string::npos) << s.message();
            EXPECT_EQ(s.message().find('*'), std::string::npos) << s.message();
        }
    }
}

/* PostgreSQL's driver decodes '%' and '+' in a plain PWD and keeps the
 * blanks of a braced one: the password goes braced, and logs in. */
TEST(OdbcConnect, APasswordWithPercentPlusOrBlanksLogsInThroughPostgreSQLsDriver) {
    tarv_odbc_environment();
    if (!tarv_odbc_has_driver(TARV_ODBC_POSTGRESQL)) GTEST_SKIP() << "no PostgreSQL ODBC driver";
    pg_server srv;
    TARV_NEED_PG(srv);
    std::string schema, why, out;
    ASSERT_EQ(tarv_pg_new_schema(srv, &schema, &why), 0) << why;
    const std::string role = "o_" + schema;
    for (const std::string &pw : {std::string("p%41+x%zz"), std::string(" pad "),
                                  std::string("a;b={c")}) {
        SCOPED_TRACE("password [" + pw + "]");
        ASSERT_EQ(tarv_psql(srv, "DROP ROLE IF EXISTS " + role + "; CREATE ROLE " + role +
                                     " LOGIN PASSWORD '" + pw + "'",
                            &out),
                  0)
            << out;
        Session s;
        ASSERT_NE(s.connect(tarv_odbc_params(tarv_pg_odbc_string(srv, schema), role, pw)), nullptr)
            << s.message();
        EXPECT_EQ(first_value(s, "SELECT current_user"), role);
    }
    tarv_psql(srv, "DROP ROLE IF EXISTS " + role, &out);
}

/* MariaDB's driver cuts the blanks at the ends of a password, braced or
 * not: through a connection string such a password is refused, naming the
 * way that takes it whole, a data source name; there it logs in. */
TEST(OdbcConnect, APasswordWithBlanksAtItsEndsGoesToMariaDBThroughADataSourceName) {
    maria_server srv;
    Source src;
    NEED_MARIA(srv, src);
    const std::string blank_user = "tarv_blank_" + src.database.substr(4, 12);
    const std::string cut_user = "tarv_cut_" + src.database.substr(4, 12);
    std::string out;
    ASSERT_EQ(tarv_mariadb(srv, 1, "", "CREATE USER '" + blank_user +
                                           "'@'127.0.0.1' IDENTIFIED BY ' pad ';"
                                           "CREATE USER '" + cut_user +
                                           "'@'127.0.0.1' IDENTIFIED BY 'pad';"
                                           "GRANT SELECT ON `tarv%`.* TO '" + blank_user +
                                           "'@'127.0.0.1';"
                                           "GRANT SELECT ON `tarv%`.* TO '" + cut_user +
                                           "'@'127.0.0.1'",
                           &out),
              0)
        << out;
    const std::string by_driver = std::string("DRIVER=") + TARV_ODBC_MARIADB + ";SERVER=" +
                                  srv.host + ";PORT=" + srv.ports[0];
    const std::string by_dsn = "DSN=tarv_mariadb1";
    struct Case {
        const char *what;
        std::string params, user; /* user: who is logged in; "" refused */
    } cases[] = {
        {"a string naming the driver", tarv_odbc_params(by_driver, blank_user, " pad "), ""},
        {"a string naming a data source", tarv_odbc_params(by_dsn, blank_user, " pad "), ""},
        {"a cut password that would log in as another",
         tarv_odbc_params(by_dsn, cut_user, "pad "), ""},
        {"the data source name itself", "ENG=odbc;DBF=tarv_mariadb1;UID=" + blank_user +
                                            ";PWD={ pad }",
         blank_user},
        {"a password without such blanks", tarv_odbc_params(by_dsn, cut_user, "pad"), cut_user},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Session s;
        void *conn = s.connect(c.params);
        if (c.user.empty()) {
            EXPECT_EQ(conn, nullptr);
            EXPECT_EQ(s.code(), CLI_E_ODBC_UNSUPPORTED) << s.message();
            EXPECT_NE(s.message().find("data source name"), std::string::npos) << s.message();
        } else {
            ASSERT_NE(conn, nullptr) << s.message();
            EXPECT_EQ(first_value(s, "SELECT CURRENT_USER()"), c.user + "@127.0.0.1");
        }
    }
    tarv_mariadb(srv, 1, "", "DROP USER '" + blank_user + "'@'127.0.0.1';DROP USER '" + cut_user +
                                 "'@'127.0.0.1'",
                 &out);
}

/* A brace that drivers would read differently is refused before any
 * driver sees the string: one left open would swallow the user and
 * password added after it.  The message names no value. */
TEST(OdbcConnect, AStringWhoseBracesDoNotBalanceIsRefused) {
    const std::string head = std::string("DRIVER={") + TARV_ODBC_SQLITE + "};Database=/tmp/x.db";
    const char *tails[] = {
        ";OPTION={2",          ";OPTION={2;UID=x",  ";SERVER=a}b",       ";SERVER=a{b",
        ";OPTION={2}}x}",      ";OPTION={2} 3",     ";OP{TION=2",         "}",
    };
    for (const char *tail : tails) {
        SCOPED_TRACE(tail);
        Session s;
        EXPECT_EQ(s.connect(tarv_odbc_params(head + tail, "Us9er", "Pw9secret")), nullptr);
        EXPECT_EQ(s.code(), CLI_E_PARAM_SYNTAX) << s.message();
        EXPECT_EQ(s.message().find("Pw9secret"), std::string::npos) << s.message();
        EXPECT_EQ(s.message().find("Us9er"), std::string::npos) << s.message();
        EXPECT_EQ(s.message().find("OPTION"), std::string::npos) << s.message();
    }
    /* Braces that balance, and empty attributes, are taken. */
    tarv_odbc_environment();
    if (!tarv_odbc_has_driver(TARV_ODBC_SQLITE)) return;
    TempDir dir;
    Session s;
    EXPECT_NE(s.connect(tarv_odbc_params(std::string("DRIVER={") + TARV_ODBC_SQLITE +
                                             "};;Database=" + dir.file("b.db") + " ;",
                                         "u", "p")),
              nullptr)
        << s.message();
}

TEST(OdbcConnect, TheDatabaseTextMayBeBracedWhole) {
    tarv_odbc_environment();
    if (!tarv_odbc_has_driver(TARV_ODBC_SQLITE)) GTEST_SKIP() << "no SQLite ODBC driver";
    TempDir dir;
    std::string string = std::string("DRIVER=") + TARV_ODBC_SQLITE + ";Database=" + dir.file("b.db");
    // Both spellings must open the same file. The table is created with IF NOT EXISTS because the
    // second pass finds the one from the first.
    for (const std::string &dbf : {string, "{" + string + "}"}) {
        SCOPED_TRACE(dbf);
        Session s;
        ASSERT_NE(s.connect("ENG=odbc;DBF=" + tarv_param_value(dbf) + ";UID=u;PWD=p"), nullptr)
            << s.message();
        EXPECT_EQ(s.run("CREATE TABLE IF NOT EXISTS t(a); INSERT INTO t VALUES (1)"), 0)
            << s.message();
        // The session ends with this block and the rows are counted from another one, so they have
        // to be committed here.
        EXPECT_EQ(s.commit(), 0);
    }
    Session s;
    ASSERT_EQ(s.connect_file(dir.file("b.db")), 0) << s.message();
    // One row from each pass. Had the braces led to some other file, the count here would be 1.
    EXPECT_EQ(s.query("SELECT count(*) FROM t"), std::vector<std::string>{"2"});
}

/* Interrupts of ODBC statements go through one cancel thread, which
 * lives as long as the process has an ODBC connection. */
TEST(OdbcInterrupt, TheCancelThreadLivesWhileAnOdbcConnectionDoes) {
    tarv_odbc_environment();
    if (!tarv_odbc_has_driver(TARV_ODBC_SQLITE)) GTEST_SKIP() << "no SQLite ODBC driver";
    TempDir dir;
    std::string params = tarv_odbc_params(std::string("DRIVER=") + TARV_ODBC_SQLITE +
                                              ";Database=" + dir.file("c.db"), "", "");
    int before = tarv_test::thread_count();
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        auto *a = new Session;
        auto *b = new Session;
        ASSERT_NE(a->connect(params), nullptr) << a->message();
        EXPECT_EQ(tarv_test::thread_count(), before + 1);
        ASSERT_NE(b->connect(params), nullptr) << b->message();
        EXPECT_EQ(tarv_test::thread_count(), before + 1) << "one for all connections";
        delete a;
        EXPECT_EQ(tarv_test::thread_count(), before + 1);
        delete b;
        EXPECT_EQ(tarv_test::thread_count(), before) << "gone with the last connection";
    }
}

/* ---- every ODBC driver ---- *//* ---- every ODBC driver ---- */

const EngineSetup odbc_engines[] = {
    {"odbc_sqlite", odbc_sqlite_params},
    {"odbc_mariadb", odbc_mariadb_params},
    {"odbc_postgresql", odbc_postgres_params},
};

// The tests below run once for each entry of odbc_engines. Sessions are locals of the test bodies,
// so they are destroyed before dir, which may hold their database file.
class OdbcDrivers : public ::testing::TestWithParam<EngineSetup> {
protected:
    TempDir dir;
    std::string params;
    std::string engine() const { return GetParam().name; }
    // The names must be spelled as in odbc_engines. A wrong one raises no error; the test just
    // takes the branch for another driver.
    bool is(const char *name) const { return engine() == name; }
};

// For use directly in a test body: it fills the fixture's params, and its ASSERT has to return
// from the test itself.
#define CONNECT(s)                                                                \
    do {                                                                          \
        ENGINE_PARAMS(dir, params);                                               \
        ASSERT_NE((s).connect(params), nullptr) << (s).message();                 \
    } while (0)

TEST_P(OdbcDrivers, FailuresComeWithTheirKindAndTheDriversWords) {
    Session s;
    CONNECT(s);
    ASSERT_EQ(s.run("CREATE TABLE k(id INTEGER PRIMARY KEY, v VARCHAR(5))"), 0) << s.message();
    ASSERT_EQ(s.run("INSERT INTO k VALUES (1, 'a')"), 0) << s.message();
    struct Case {
        const char *sql;
        int32_t code;
        // SQLite ignores the length in VARCHAR(5), and both SQLite and MariaDB answer SELECT 1 / 0
        // with NULL, so these cases cannot be errors everywhere. The :: cast is PostgreSQL syntax.
        const char *only; /* the one driver it is for, or NULL */
    } cases[] = {
        {"SELEC 1", CLI_E_ODBC_SYNTAX, NULL},
        {"SELECT * FROM nowhere", CLI_E_ODBC_NO_OBJECT, NULL},
        {"SELECT missing FROM k", CLI_E_ODBC_NO_OBJECT, NULL},
        {"INSERT INTO k VALUES (1, 'b')", CLI_E_ODBC_CONSTRAINT, NULL},
        {"INSERT INTO k VALUES (2, 'abcdefgh')", CLI_E_ODBC_DATA, "odbc_mariadb"},
        {"SELECT 'abc'::integer", CLI_E_ODBC_DATA, "odbc_postgresql"},
        {"SELECT 1 / 0", CLI_E_ODBC_DATA, "odbc_postgresql"},
    };
    for (const Case &c : cases) {
        if (c.only && !is(c.only)) continue;
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(s.run(c.sql), c.code) << s.message();
        EXPECT_NE(s.message().find("\nSQLSTATE: "), std::string::npos) << s.message();
    }
    /* Each failed alone: the row before them is there. */
    EXPECT_EQ(s.query("SELECT id, v FROM k"), std::vector<std::string>{"1|a"});
}

/* A statement that fails undoes only itself, whichever way it ran and
 * whether it began its transaction or ran inside one: what the
 * transaction did before it stays and commits, and the transaction goes
 * on. */
TEST_P(OdbcDrivers, AFailingStatementUndoesOnlyItselfHoweverItRuns) {
    Session s;
    CONNECT(s);
    ASSERT_EQ(s.run("CREATE TABLE t(id INTEGER PRIMARY KEY)"), 0) << s.message();
    ASSERT_EQ(s.run("INSERT INTO t VALUES (1)"), 0) << s.message();
    ASSERT_EQ(s.commit(), 0) << s.message();
    uint16_t insert = s.compile("INSERT INTO t VALUES (?)");
    ASSERT_NE(insert, 0) << s.message();
    /* Fails as it runs, where the server finds two rows for one value.
     * SQLite takes the first; MariaDB's driver (3.1.15) waits for ever
     * after such a failure of a prepared query: PostgreSQL alone. */
    uint16_t two = s.compile("SELECT (SELECT id FROM t) FROM t WHERE id = ?");
    ASSERT_NE(two, 0) << s.message();
    ASSERT_EQ(s.declare("r", two), 0) << s.message();
    InputDa taken({"1"});
    struct Case {
        const char *how;
        std::function<int32_t()> fail;
        int32_t code; /* 0: any failure */
        const char *only; /* the one driver it is for, or NULL */
    } cases[] = {
        {"a text that breaks a key", [&] { return s.run("INSERT INTO t VALUES (1)"); },
         CLI_E_ODBC_CONSTRAINT, NULL},
        {"a text that does not parse", [&] { return s.run("INSERT INTO t VALUES ("); },
         CLI_E_ODBC_SYNTAX, NULL},
        /* SQLite's driver tells nothing at SQLPrepare: the statement fails
         * when it runs. */
        {"a statement that does not prepare",
         [&] {
             uint16_t n = s.compile("INSERT INTO t VALUES (?");
             if (n == 0 || !is("odbc_sqlite")) {
                 EXPECT_EQ(n, 0) << "refused at PREPARE";
                 return s.code();
             }
             int32_t rc = s.execute(n, taken.get());
             s.free_stmt(n);
             return rc;
         },
         CLI_E_ODBC_SYNTAX, NULL},
        {"a prepared statement run with a value that breaks a key",
         [&] { return s.execute(insert, taken.get()); }, CLI_E_ODBC_CONSTRAINT, NULL},
        {"a cursor whose query fails at OPEN", [&] { return s.open("r", taken.get()); }, 0,
         "odbc_postgresql"},
    };
    std::vector<std::string> ids = {"1"};
    int next = 100;
    auto insert_next = [&] {
        std::string id = std::to_string(next++);
        EXPECT_EQ(s.run("INSERT INTO t VALUES (" + id + ")"), 0) << s.message();
        ids.push_back(id);
    };
    auto fails = [&](const Case &c) {
        int32_t rc = c.fail();
        if (c.code) EXPECT_EQ(rc, c.code) << s.message();
        else EXPECT_LT(rc, 0) << s.message();
    };
    for (const Case &c : cases) {
        if (c.only && !is(c.only)) continue;
        SCOPED_TRACE(c.how);
        /* Inside a transaction: the insert before it stays. */
        insert_next();
        fails(c);
        insert_next();
        EXPECT_EQ(s.commit(), 0) << s.message();
        /* The first statement of a transaction: the next one begins it. */
        fails(c);
        insert_next();
        EXPECT_EQ(s.commit(), 0) << s.message();
    }
    EXPECT_EQ(s.rollback(), 0);
    EXPECT_EQ(s.query("SELECT id FROM t ORDER BY id"), ids);
}

/* What describe says and a fetch gives, column by column. */
struct Described {
    int16_t sqltype;
    // The width of the value as text. INTEGER needs 11 for -2147483648, VARCHAR(10) 40 at four
    // bytes a character, DECIMAL(8,3) 10 for eight digits, a sign and a point. Binary counts two
    // hex digits a byte: 8 for VARBINARY(4), 510 for 255 bytes.
    int16_t size;
    const char *value;
};

TEST_P(OdbcDrivers, DescribedSizesHoldEveryValueAndValuesComeAsText) {
    Session s;
    CONNECT(s);
    std::string binary = is("odbc_postgresql") ? "BYTEA" : is("odbc_mariadb") ? "VARBINARY(4)" : "BLOB";
    std::string bytes = is("odbc_postgresql") ? "'\\x0aff'::bytea" : "x'0aff'";
    ASSERT_EQ(s.run("CREATE TABLE v(i INTEGER, t VARCHAR(10), d DECIMAL(8,3), f DOUBLE PRECISION, "
                    "b " + binary + ", dt DATE)"),
              0)
        << s.message();
    ASSERT_EQ(s.run("INSERT INTO v VALUES (-7, 'h\xc3\xa9llo', 12.5, 0.25, " + bytes +
                    ", '2024-02-29')"),
              0)
        << s.message();
    ASSERT_EQ(s.run("INSERT INTO v VALUES (NULL, NULL, NULL, NULL, NULL, NULL)"), 0);
    /* SQLite's driver calls DECIMAL a VARCHAR of its digits, and SQLite
     * keeps no value to its declared type: every column may need 32767,
     * as on the native engine.  MariaDB describes a decimal expression's
     * precision short at times, so its decimals are all as long as 65
     * digits, sign and point; PostgreSQL's driver tells no bound for
     * bytea. */
    static const Described sqlite_want[] = {
        {502, 32767, "-7"},   {501, 32767, "h\xc3\xa9llo"}, {501, 32767, "12.5"},
        {503, 32767, "0.25"}, {505, 32767, "0aff"},        {501, 32767, "2024-02-29"}};
    static const Described mariadb_want[] = {
        {502, 11, "-7"},   {501, 40, "h\xc3\xa9llo"}, {504, 67, "12.500"},
        {503, 25, "0.25"}, {505, 8, "0aff"},          {501, 10, "2024-02-29"}};
    static const Described postgres_want[] = {
        {502, 11, "-7"},   {501, 40, "h\xc3\xa9llo"}, {504, 10, "12.500"},
        {503, 25, "0.25"}, {505, 32767, "0aff"},      {501, 10, "2024-02-29"}};
    const Described *want = is("odbc_sqlite") ? sqlite_want
                            : is("odbc_mariadb") ? mariadb_want
                                                 : postgres_want;
    uint16_t n = s.compile("SELECT i, t, d, f, b, dt FROM v ORDER BY i");
    ASSERT_NE(n, 0) << s.message();
    Sqlda *d = s.describe_new(n, CLI_DESCRIBE_RESULT);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->get()->sqld, 6);
    const char *names[] = {"i", "t", "d", "f", "b", "dt"};
    for (int i = 0; i < 6; i++) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(d->name(i), names[i]);
        EXPECT_EQ(d->var(i).sqltype, want[i].sqltype);
        EXPECT_EQ(d->var(i).sqllen, want[i].size);
    }
    d->give_buffers();
    ASSERT_EQ(s.declare("k", n), 0);
    ASSERT_EQ(s.open("k"), 0) << s.message();
    /* NULLs sort first on SQLite and MariaDB, last on PostgreSQL. */
    bool nulls_first = !is("odbc_postgresql");
    for (int row = 0; row < 2; row++) {
        ASSERT_EQ(s.fetch("k", CLI_FETCH_RELATIVE, 1, d->get()), 0) << s.message();
        bool null_row = (row == 0) == nulls_first;
        for (int i = 0; i < 6; i++) {
            SCOPED_TRACE(std::string(names[i]) + (null_row ? " NULL" : ""));
            if (null_row) {
                EXPECT_EQ(d->ind[i], -1);
                EXPECT_EQ(d->text(i), "");
            } else {
                EXPECT_EQ(d->ind[i], 0);
                EXPECT_EQ(d->text(i), want[i].value);
            }
        }
    }
    EXPECT_EQ(s.fetch("k", CLI_FETCH_RELATIVE, 1, d->get()), 100);
    delete d;
}

TEST_P(OdbcDrivers, LongValuesAreCutWithTheirFullLength) {
    Session s;
    CONNECT(s);
    std::string text_type = is("odbc_mariadb") ? "LONGTEXT" : "TEXT";
    ASSERT_EQ(s.run("CREATE TABLE l(n INTEGER, t " + text_type + ")"), 0) << s.message();
    uint16_t ins = s.compile("INSERT INTO l VALUES (?, ?)");
    ASSERT_NE(ins, 0) << s.message();
    // One length below CLI_MAX_TEXT_SIZE and one above it, so the same buffer must hold the first
    // value whole and cut the second.
    const std::string whole(30000, 'w'), longer(40000, 'x');
    for (const auto &row : {std::make_pair("1", &whole), std::make_pair("2", &longer)}) {
        InputDa in({row.first, row.second->c_str()});
        ASSERT_EQ(s.execute(ins, in.get()), 0) << s.message();
    }
    uint16_t q = s.compile("SELECT t FROM l ORDER BY n");
    ASSERT_NE(q, 0) << s.message();
    Sqlda d(1);
    ASSERT_EQ(s.describe(q, d.get(), CLI_DESCRIBE_RESULT), 0);
    // The column has no bound of its own, so it is described with the largest size the library
    // gives to a text.
    EXPECT_EQ(d.var(0).sqllen, CLI_MAX_TEXT_SIZE);
    d.give_buffers();
    ASSERT_EQ(s.declare("k", q), 0);
    ASSERT_EQ(s.open("k"), 0) << s.message();
    ASSERT_EQ(s.fetch("k", CLI_FETCH_RELATIVE, 1, d.get()), 0) << s.message();
    EXPECT_EQ(d.text(0), whole);
    // A cut value is a warning and not an error: the row counts as fetched and the buffer holds
    // the start of the value.
    EXPECT_EQ(s.fetch("k", CLI_FETCH_RELATIVE, 1, d.get()), CLI_WARN_TRUNCATED);
    EXPECT_EQ(d.text(0), longer.substr(0, CLI_MAX_TEXT_SIZE));
    // The indicator is compared with the limit of 32767 bytes' worth of text the library allows,
    // CLI_MAX_TEXT_SIZE, and not with the 40000 stored.
    EXPECT_EQ(d.ind[0], CLI_MAX_TEXT_SIZE);
}

/* A binary value read apart (a long column) comes whole, in hexadecimal,
 * at the lengths where the reads and the room for what is read apart have
 * their edges: the first read's 256 bytes and the first room of 4096, and
 * a byte either side. */
TEST_P(OdbcDrivers, LongBinaryValuesComeWholeInHexadecimal) {
    Session s;
    CONNECT(s);
    std::string binary = is("odbc_postgresql") ? "BYTEA" : is("odbc_mariadb") ? "LONGBLOB" : "BLOB";
    ASSERT_EQ(s.run("CREATE TABLE lb(n INTEGER, b " + binary + ")"), 0) << s.message();
    static const char hex[] = "0123456789abcdef";
    for (size_t n : {255, 256, 257, 4095, 4096, 4097}) {
        SCOPED_TRACE(n);
        std::string digits;
        for (size_t i = 0; i < n; i++) {
            unsigned char b = (unsigned char)(i * 7 + n);
            digits += hex[b >> 4];
            digits += hex[b & 15];
        }
        std::string literal =
            is("odbc_postgresql") ? "'\\x" + digits + "'::bytea" : "x'" + digits + "'";
        ASSERT_EQ(s.run("INSERT INTO lb VALUES (" + std::to_string(n) + ", " + literal + ")"), 0)
            << s.message();
        EXPECT_EQ(first_value(s, "SELECT b FROM lb WHERE n = " + std::to_string(n)), digits);
    }
}

/* Reals as each driver hands them over.  MariaDB's server and PostgreSQL's
 * write the shortest text that reads back as the same double (or float),
 * each in its own layout, and the engine leaves it so.  SQLite's driver
 * reads every value as SQLite's text of 15 significant digits (as
 * SQL_C_DOUBLE too, which it parses from that text): digits past the 15th
 * are gone before the engine sees them, and what is left is laid out as
 * SQLite's native engine lays it out. */
TEST_P(OdbcDrivers, RealsComeAsTheDriversShortestText) {
    Session s;
    CONNECT(s);
    std::string single = is("odbc_mariadb") ? "FLOAT" : "REAL";
    ASSERT_EQ(s.run("CREATE TABLE f(d DOUBLE PRECISION, s " + single + ")"), 0) << s.message();
    ASSERT_EQ(s.run("INSERT INTO f VALUES (0.1, 0.1)"), 0) << s.message();
    struct Real {
        const char *what;
        std::string sql; /* a SELECT of one real */
        const char *sqlite, *mariadb, *postgres;
    };
    std::string d = is("odbc_postgresql") ? "::float8" : "";
    auto dbl = [&](const char *v) {
        return is("odbc_mariadb") ? std::string("CAST(") + v + " AS DOUBLE)" : std::string(v) + d;
    };
    const Real reals[] = {
        {"0.1 + 0.2", "SELECT " + dbl("0.1") + " + " + dbl("0.2"), "0.3", "0.30000000000000004",
         "0.30000000000000004"},
        {"1 / 3", "SELECT " + dbl("1.0") + " / 3", "0.333333333333333", "0.3333333333333333",
         "0.3333333333333333"},
        {"123456789.12345679", "SELECT " + dbl("123456789.12345679"), "123456789.123457",
         "123456789.12345679", "123456789.12345679"},
        {"1e15", "SELECT " + dbl("1e15"), "1.0e+15", "1e15", "1e+15"},
        {"6.0", "SELECT " + dbl("6.0"), "6.0", "6", "6"},
        {"0.25", "SELECT " + dbl("0.25"), "0.25", "0.25", "0.25"},
        {"a double column's 0.1", "SELECT d FROM f", "0.1", "0.1", "0.1"},
        {"a single-precision column's 0.1", "SELECT s FROM f", "0.1", "0.1", "0.1"},
    };
    for (const Real &r : reals) {
        SCOPED_TRACE(r.what);
        const char *want = is("odbc_sqlite") ? r.sqlite : is("odbc_mariadb") ? r.mariadb : r.postgres;
        EXPECT_EQ(first_value(s, r.sql), want);
    }
}

/* Columns whose values can be longer than the driver describes them:
 * each is described long enough for all of them, and every value comes
 * whole, on a row far past the first block too and after a jump back. */
struct Overlong {
    const char *type;     /* the column's declared type */
    std::string value;    /* a literal of a value longer than described */
    std::string text;     /* its text as fetched */
};

std::vector<Overlong> overlong_columns(const std::string &engine) {
    const std::string decimal = "-12345678901234567890123456789012345.123456789012345678901234567891";
    if (engine == "odbc_sqlite")
        /* SQLite keeps nothing to its declared type; its driver describes
         * the declared size. */
        return {{"VARCHAR(3)", "'" + std::string(100, 'v') + "'", std::string(100, 'v')},
                {"INTEGER", "'a long text in an integer column'", "a long text in an integer column"}};
    if (engine == "odbc_mariadb")
        /* MariaDB's times run to -838:59:59. */
        return {{"DECIMAL(65,30)", decimal, decimal},
                {"TIME", "'-838:59:59'", "-838:59:59"}};
    /* PostgreSQL's driver describes a numeric without precision as
     * numeric(28,6), a varchar without length as 255 characters. */
    return {{"DECIMAL(65,30)", decimal, decimal},
            {"NUMERIC", "1e40", "1" + std::string(40, '0')},
            {"VARCHAR", "'" + std::string(3000, 'p') + "'", std::string(3000, 'p')}};
}

TEST_P(OdbcDrivers, ValuesComeWholeWhateverTheDriverDescribes) {
    Session s;
    CONNECT(s);
    std::vector<Overlong> cols = overlong_columns(engine());
    std::string create = "CREATE TABLE w(n INTEGER", select = "SELECT n";
    for (size_t i = 0; i < cols.size(); i++) {
        create += ", c" + std::to_string(i) + " " + cols[i].type;
        select += ", c" + std::to_string(i);
    }
    ASSERT_EQ(s.run(create + ")"), 0) << s.message();
    /* 600 short rows, the long values on row 400 (the second block) and
     * row 600 (the last). */
    std::string fill = "INSERT INTO w(n) VALUES ";
    for (int i = 1; i <= 600; i++) fill += (i > 1 ? ", (" : "(") + std::to_string(i) + ")";
    ASSERT_EQ(s.run(fill), 0) << s.message();
    for (int row : {400, 600}) {
        std::string set = "UPDATE w SET ";
        for (size_t i = 0; i < cols.size(); i++)
            set += (i ? ", c" : "c") + std::to_string(i) + " = " + cols[i].value;
        ASSERT_EQ(s.run(set + " WHERE n = " + std::to_string(row)), 0) << s.message();
    }
    ASSERT_EQ(s.commit(), 0);
    const char *expression = ", - 92 * - ( - NULLIF ( 46, 58 ) )"; /* MariaDB: 3 digits */
    uint16_t q = s.compile(select + expression + " FROM w ORDER BY n");
    ASSERT_NE(q, 0) << s.message();
    Sqlda *d = s.describe_new(q, CLI_DESCRIBE_RESULT);
    ASSERT_NE(d, nullptr);
    int last = d->get()->sqld - 1;
    d->give_buffers(); /* as the command interface does: describe's sizes */
    ASSERT_EQ(s.declare("k", q), 0);
    ASSERT_EQ(s.open("k"), 0) << s.message();
    auto check_row = [&](int row) {
        SCOPED_TRACE("row " + std::to_string(row));
        EXPECT_EQ(d->text(0), std::to_string(row));
        EXPECT_EQ(d->text(last), "-4232");
        EXPECT_EQ(d->ind[last], 0);
        bool long_row = row == 400 || row == 600;
        for (size_t i = 0; i < cols.size(); i++) {
            SCOPED_TRACE(cols[i].type);
            if (long_row) {
                EXPECT_EQ(d->ind[i + 1], 0);
                EXPECT_EQ(d->text((int)i + 1), cols[i].text);
            } else {
                EXPECT_EQ(d->ind[i + 1], -1);
            }
        }
    };
    for (int row = 1; row <= 600; row++) {
        ASSERT_EQ(s.fetch("k", CLI_FETCH_RELATIVE, 1, d->get()), 0) << s.message();
        if (row == 1 || row == 399 || row == 400 || row == 600) check_row(row);
        if (HasFailure()) break;
    }
    EXPECT_EQ(s.fetch("k", CLI_FETCH_RELATIVE, 1, d->get()), 100);
    /* Back past the rows held, and forward to them again. */
    for (int row : {400, 1, 600, 400}) {
        ASSERT_EQ(s.fetch("k", CLI_FETCH_ABSOLUTE, row, d->get()), 0) << s.message();
        check_row(row);
    }
    delete d;
    EXPECT_EQ(s.close("k"), 0);
}

/* A cursor over a change with RETURNING runs it once, at OPEN, however it
 * moves: its rows (more than two blocks hold) are kept, so a jump back
 * finds them without running the change again. */
TEST_P(OdbcDrivers, AChangeWithReturningRunsOnceHoweverTheCursorMoves) {
    Session s;
    CONNECT(s);
    ASSERT_EQ(s.run("CREATE TABLE x(n INTEGER, t VARCHAR(20))"), 0) << s.message();
    ASSERT_EQ(s.run("CREATE TABLE y(n INTEGER, t VARCHAR(20))"), 0) << s.message();
    const int rows = 600; /* blocks hold at most 256 rows */
    std::string fill = "INSERT INTO x VALUES ";
    for (int i = 1; i <= rows; i++)
        fill += (i > 1 ? ", (" : "(") + std::to_string(i) + ", 'row " + std::to_string(i) + "')";
    ASSERT_EQ(s.run(fill), 0) << s.message();
    ASSERT_EQ(s.commit(), 0);
    struct Move {
        int32_t orientation, offset;
        int row; /* the row it lands on, 1-based; 0: off the end (100) */
    };
    /* Forward to the end, back to row 1, the last, the middle; then a
     * cursor that goes to the end first. */
    const struct {
        const char *sql;
        std::vector<Move> moves;
    } cursors[] = {
        {"INSERT INTO y (n, t) SELECT n, t FROM x RETURNING n, t",
         {{CLI_FETCH_ABSOLUTE, 1, 1}, {CLI_FETCH_ABSOLUTE, -1, rows}, {CLI_FETCH_ABSOLUTE, 300, 300},
          {CLI_FETCH_RELATIVE, -299, 1}}},
        {"DELETE FROM y RETURNING n, t",
         {{CLI_FETCH_ABSOLUTE, -1, rows}, {CLI_FETCH_ABSOLUTE, 1, 1}, {CLI_FETCH_RELATIVE, 1, 2},
          {CLI_FETCH_ABSOLUTE, rows + 1, 0}, {CLI_FETCH_RELATIVE, -rows, 1}}},
    };
    int round = 0;
    for (const auto &c : cursors) {
        SCOPED_TRACE(c.sql);
        uint16_t q = s.compile(c.sql);
        ASSERT_NE(q, 0) << s.message();
        /* MariaDB's and SQLite's drivers tell the columns of a change only
         * once it has run: until OPEN, describe says it returns rows
         * (-1); after, which. */
        Sqlda before(0);
        ASSERT_EQ(s.describe(q, before.get(), CLI_DESCRIBE_RESULT), 0);
        EXPECT_EQ(before.get()->sqld, is("odbc_postgresql") ? 2 : -1);
        ASSERT_EQ(s.declare("k", q), 0) << s.message();
        ASSERT_EQ(s.open("k"), 0) << s.message();
        Sqlda *d = s.describe_new(q, CLI_DESCRIBE_RESULT);
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(d->get()->sqld, 2);
        EXPECT_EQ(d->name(0), "n");
        EXPECT_EQ(d->name(1), "t");
        d->give_buffers();
        /* Each row the first time the cursor reaches it; a later visit
         * must find the same row. */
        std::map<int, std::string> seen;
        if (round == 0) {
            int row = 0;
            while (s.fetch("k", CLI_FETCH_RELATIVE, 1, d->get()) == 0)
                seen[++row] = d->text(0) + "|" + d->text(1);
            EXPECT_EQ(s.code(), 100) << s.message();
            ASSERT_EQ(row, rows);
        }
        for (const Move &m : c.moves) {
            SCOPED_TRACE(std::to_string(m.orientation) + " " + std::to_string(m.offset));
            int32_t rc = s.fetch("k", m.orientation, m.offset, d->get());
            if (m.row == 0) {
                EXPECT_EQ(rc, 100);
                continue;
            }
            ASSERT_EQ(rc, 0) << s.message();
            std::string got = d->text(0) + "|" + d->text(1);
            auto at = seen.find(m.row);
            if (at == seen.end()) {
                seen[m.row] = got;
            } else {
                EXPECT_EQ(got, at->second);
            }
        }
        delete d;
        EXPECT_EQ(s.close("k"), 0);
        s.free_stmt(q);
        round++;
        /* Changed exactly once: every row copied once, then every copy gone. */
        EXPECT_EQ(s.query("SELECT count(*), count(DISTINCT n) FROM y"),
                  std::vector<std::string>{round == 1 ? "600|600" : "0|0"});
    }
    EXPECT_EQ(s.commit(), 0);
    /* Statements that return rows but are no queries move as queries do:
     * to the last row, back to the first, and off the end. */
    std::vector<std::string> others = {"EXPLAIN SELECT * FROM x"};
    if (is("odbc_mariadb")) others.push_back("SHOW TABLES");
    if (is("odbc_postgresql")) others.push_back("SHOW search_path");
    if (is("odbc_sqlite")) others.push_back("PRAGMA table_info(x)");
    for (const std::string &sql : others) {
        SCOPED_TRACE(sql);
        uint16_t q = 0;
        std::unique_ptr<Sqlda> d;
        ASSERT_NO_FATAL_FAILURE(open_described(s, "k", sql, &d, &q));
        ASSERT_EQ(s.fetch("k", CLI_FETCH_RELATIVE, 1, d->get()), 0) << s.message();
        std::string first = d->text(0);
        EXPECT_EQ(s.fetch("k", CLI_FETCH_ABSOLUTE, -1, d->get()), 0) << s.message();
        EXPECT_EQ(s.fetch("k", CLI_FETCH_ABSOLUTE, 1, d->get()), 0) << s.message();
        EXPECT_EQ(d->text(0), first);
        EXPECT_EQ(s.fetch("k", CLI_FETCH_ABSOLUTE, -1, d->get()), 0) << s.message();
        EXPECT_EQ(s.fetch("k", CLI_FETCH_RELATIVE, 1, d->get()), 100);
        EXPECT_EQ(s.close("k"), 0);
        s.free_stmt(q);
    }
}

/* The SQLCA that SIGALRM interrupts (cli_interrupt, on this thread). */
SQLCA *volatile alarmed = nullptr;
void on_alarm(int) {
    if (alarmed) cli_interrupt(alarmed, 1);
}

/* Runs sql with an interrupt 300 ms into it; afterwards the timer is off
 * and a request left pending is withdrawn. */
int32_t run_interrupted(Session &s, const std::string &sql) {
    struct sigaction sa, old;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_alarm;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, &old);
    alarmed = &s.ca;
    itimerval t{};
    t.it_value.tv_usec = 300000;
    setitimer(ITIMER_REAL, &t, nullptr);
    int32_t rc = s.run(sql);
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old, nullptr);
    alarmed = nullptr;
    cli_interrupt(&s.ca, 0);
    return rc;
}

/* A write that an interrupt stops undoes itself alone on MariaDB and
 * PostgreSQL; on SQLite it rolls back the whole transaction (SQLite's
 * rule), which the engine then refuses until ROLLBACK, as for a deadlock,
 * so that nothing runs outside a transaction the driver thinks open. */
TEST_P(OdbcDrivers, AnInterruptedWriteUndoesItselfOrOnSqliteItsTransaction) {
    Session s;
    CONNECT(s);
    ASSERT_EQ(s.run("CREATE TABLE t(i INTEGER)"), 0) << s.message();
    ASSERT_EQ(s.commit(), 0);
    ASSERT_EQ(s.run("INSERT INTO t VALUES (1)"), 0) << s.message();
    std::string write = is("odbc_mariadb")      ? "INSERT INTO t SELECT SLEEP(30)"
                        : is("odbc_postgresql") ? "INSERT INTO t SELECT 1 FROM pg_sleep(30)"
                                                : "INSERT INTO t WITH RECURSIVE c(i) AS (SELECT 1 "
                                                  "UNION ALL SELECT i + 1 FROM c WHERE i < "
                                                  "2000000000) SELECT i FROM c";
    EXPECT_EQ(run_interrupted(s, write), CLI_E_ODBC_CANCELED) << s.message();
    if (is("odbc_sqlite")) {
        EXPECT_EQ(s.message().rfind("interrupted; SQLite rolled back the whole transaction", 0), 0u)
            << s.message();
        EXPECT_EQ(s.run("INSERT INTO t VALUES (2)"), CLI_E_ODBC_ROLLED_BACK);
        EXPECT_EQ(s.rollback(), 0);
        EXPECT_EQ(s.run("INSERT INTO t VALUES (3)"), 0) << s.message();
        EXPECT_EQ(s.commit(), 0) << s.message();
        EXPECT_EQ(s.query("SELECT i FROM t ORDER BY i"), std::vector<std::string>{"3"});
    } else {
        EXPECT_EQ(s.run("INSERT INTO t VALUES (2)"), 0) << s.message();
        EXPECT_EQ(s.commit(), 0) << s.message();
        EXPECT_EQ(s.query("SELECT i FROM t ORDER BY i"), (std::vector<std::string>{"1", "2"}));
    }
}

// Each text puts semicolons where they end no statement. Cutting at one of them would break a
// statement or store a different value, so the rows read back show where the text was split.
TEST_P(OdbcDrivers, TextsOfSeveralStatementsSplitOnlyWhereAStatementEnds) {
    Session s;
    CONNECT(s);
    ASSERT_EQ(s.run("CREATE TABLE s(x VARCHAR(40))"), 0) << s.message();
    std::string text;
    std::vector<std::string> want;
    if (is("odbc_mariadb")) {
        // Covers a backslash escape, both line comments, an empty statement between two semicolons
        // and a literal that looks like a comment. In the procedure, END IF must not be taken for
        // the END of the body; CALL p() then proves that both of its inserts were kept.
        text = "INSERT INTO s VALUES ('a;b'); INSERT INTO s VALUES ('it\\'s;');"
               " -- a comment; still one\n INSERT INTO s VALUES (\"q;\") # and another;\n;"
               " INSERT INTO `s` VALUES ('/*;*/');"
               " CREATE PROCEDURE p() BEGIN INSERT INTO s VALUES ('p1;');"
               " IF 1 THEN INSERT INTO s VALUES ('p2'); END IF; END;"
               " CALL p()";
        // In the order of ORDER BY x, not in the order of insertion; the same goes for the other
        // two lists.
        want = {"/*;*/", "a;b", "it's;", "p1;", "p2", "q;"};
    } else if (is("odbc_postgresql")) {
        text = "INSERT INTO s VALUES ($$a;b$$); INSERT INTO s VALUES (E'it\\'s;');"
               " /* nested /* ; */ still a comment; */ INSERT INTO s VALUES ('c');"
               " CREATE FUNCTION f() RETURNS void AS $body$ INSERT INTO s VALUES ('f;') $body$"
               " LANGUAGE sql; SELECT f()";
        want = {"a;b", "c", "f;", "it's;"};
    } else {
        // The END of the CASE must not close the trigger body. The log is read instead of s: it
        // has its two rows only if the trigger was in place, complete, before the inserts ran.
        text = "CREATE TABLE log(x); CREATE TRIGGER tr AFTER INSERT ON s BEGIN"
               " INSERT INTO log VALUES (CASE WHEN new.x = 'a' THEN 'A;' ELSE 'B;' END); END;"
               " INSERT INTO s VALUES ('a'); INSERT INTO [s] VALUES ('b;')";
        want = {"A;", "B;"};
    }
    ASSERT_EQ(s.run(text), 0) << s.message();
    EXPECT_EQ(s.query(is("odbc_sqlite") ? "SELECT x FROM log ORDER BY x" : "SELECT x FROM s ORDER BY x"),
              want);
    /* A statement to prepare is exactly one. */
    uint16_t n = s.compile("SELECT x FROM s; SELECT 1");
    EXPECT_EQ(n, 0);
    EXPECT_EQ(s.code(), CLI_E_MULTIPLE_STATEMENTS);
    EXPECT_EQ(s.compile(" -- nothing;\n ; "), 0);
    EXPECT_EQ(s.code(), CLI_E_EMPTY_STATEMENT);
    // A final semicolon with blanks after it adds no second statement.
    EXPECT_NE(s.compile("SELECT x FROM s;  "), 0) << s.message();
}

/* Each database's own quoting and comments reach the splitter and the
 * marker rewrite: a ':name' in SQLite's [names] is no marker; MariaDB
 * runs what a slash-star-! comment holds, and a comment may stand between
 * BEGIN and NOT ATOMIC.  (The drivers have limits of their own: SQLite's
 * splits at a ';' in a `name` and counts a '?' in a [name]; PostgreSQL's
 * reads no E'...' continued on another line.) */
TEST_P(OdbcDrivers, EachDatabaseQuotesAndCommentsItsOwnWay) {
    if (is("odbc_postgresql"))
        GTEST_SKIP() << "PostgreSQL's quotes and comments: TextsOfSeveralStatementsSplitOnly"
                        "WhereAStatementEnds";
    Session s;
    CONNECT(s);
    struct {
        const char *engine, *sql;
        std::vector<std::string> rows;
    } cases[] = {
        {"odbc_sqlite", "SELECT 2, [p:q] FROM (SELECT 3 AS [p:q])", {"2|3"}},
        {"odbc_mariadb", "SELECT 1 /*!, 2 */", {"1|2"}},
        {"odbc_mariadb", "SELECT 4 /*! + 1 */", {"5"}},
    };
    for (const auto &c : cases)
        if (is(c.engine)) {
            EXPECT_EQ(s.query(c.sql), c.rows) << c.sql << ": " << s.message();
        }
    if (is("odbc_mariadb")) {
        ASSERT_EQ(s.run("CREATE TABLE b(x INT)"), 0) << s.message();
        EXPECT_EQ(s.run("BEGIN /* a block */ NOT ATOMIC INSERT INTO b VALUES (1);"
                        " INSERT INTO b VALUES (2); END; INSERT INTO b VALUES (3)"),
                  0)
            << s.message();
        EXPECT_EQ(s.query("SELECT x FROM b ORDER BY x"), (std::vector<std::string>{"1", "2", "3"}));
    }
}

TEST_P(OdbcDrivers, MemoryDoesNotGrowWithTheRowsRead) {
    Session s;
    CONNECT(s);
    ASSERT_EQ(s.run("CREATE TABLE m(n INTEGER, t VARCHAR(30))"), 0) << s.message();
    std::string fill = "INSERT INTO m VALUES ";
    // All 3000 rows go into one INSERT, so filling the table takes a single statement.
    for (int i = 1; i <= 3000; i++)
        fill += (i > 1 ? ", (" : "(") + std::to_string(i) + ", 'row " + std::to_string(i) + "')";
    ASSERT_EQ(s.run(fill), 0) << s.message();
    ASSERT_EQ(s.commit(), 0);
    /* The most blocks the library holds while reading all of n rows. */
    auto peak = [&](int rows) {
        uint16_t q = s.compile("SELECT n, t FROM m WHERE n <= " + std::to_string(rows) +
                               " ORDER BY n");
        Sqlda *d = s.describe_new(q, CLI_DESCRIBE_RESULT);
        d->give_buffers();
        s.declare("k", q);
        s.open("k");
        // The highest count seen after any successful fetch. It counts blocks and not bytes.
        long most = 0;
        int got = 0;
        while (s.fetch("k", CLI_FETCH_RELATIVE, 1, d->get()) == 0) {
            got++;
            long live = cli_test_alloc_live();
            if (live > most) most = live;
        }
        // Without this, two loops that stopped at their first fetch could give equal peaks and
        // pass. It is EXPECT because a failing ASSERT returns without a value, which a lambda that
        // returns long cannot do.
        EXPECT_EQ(got, rows);
        /* A jump back past the rows held runs the query again. */
        EXPECT_EQ(s.fetch("k", CLI_FETCH_ABSOLUTE, 1, d->get()), 0);
        EXPECT_EQ(d->text(0), "1");
        // Everything is released before the lambda returns; a block left over from the first call
        // would raise the peak of the second.
        s.close("k");
        s.free_stmt(q);
        delete d;
        return most;
    };
    long small = peak(20);
    long large = peak(3000);
    // Equal, not merely close: with 3000 rows not one block more may be live than with 20.
    EXPECT_EQ(small, large);
}

INSTANTIATE_TEST_SUITE_P(Drivers, OdbcDrivers, ::testing::ValuesIn(odbc_engines),
                         engine_test_name);

/* ---- MariaDB: transactions the database ends ---- */

/* Runs sql on another thread (which waits for a lock) and gives its code. */
struct Background {
    std::thread t;
    // Starts at 1 so that it does not look like success. The thread writes it, and it may be read
    // only after the join in wait().
    int32_t code = 1;
    void run(Session *s, const std::string &sql) {
        // sql is captured by value, as the caller's string may be a temporary that is gone before
        // the thread reads it. The session is captured by pointer: it must outlive the thread and
        // stay untouched by others until wait().
        t = std::thread([this, s, sql] { code = s->run(sql); });
    }
    int32_t wait() {
        // Needed once after each run(): destroying a std::thread that was not joined ends the
        // program.
        t.join();
        return code;
    }
};

TEST(OdbcTransactions, ADeadlockVictimIsRefusedUntilRolledBack) {
    maria_server srv;
    Source src;
    NEED_MARIA(srv, src);
    Session setup;
    ASSERT_NE(setup.connect(src.params), nullptr) << setup.message();
    ASSERT_EQ(setup.run("CREATE TABLE r(id INTEGER PRIMARY KEY, v INTEGER) ENGINE=InnoDB"), 0);
    ASSERT_EQ(setup.run("INSERT INTO r VALUES (1, 0), (2, 0)"), 0);
    // The rows must be committed before a and b can both see and lock them.
    ASSERT_EQ(setup.commit(), 0);
    Session a, b;
    ASSERT_NE(a.connect(src.params), nullptr) << a.message();
    ASSERT_NE(b.connect(src.params), nullptr) << b.message();
    ASSERT_EQ(a.run("UPDATE r SET v = 1 WHERE id = 1"), 0) << a.message();
    // A marker for the work done before the failure: if b is the victim, row 3 must be gone at the
    // end although its insert had succeeded.
    ASSERT_EQ(b.run("INSERT INTO r VALUES (3, 3)"), 0) << b.message();
    ASSERT_EQ(b.run("UPDATE r SET v = 2 WHERE id = 2"), 0) << b.message();
    Background waits;
    waits.run(&a, "UPDATE r SET v = 1 WHERE id = 2"); /* waits for b */
    // Time for the first session to reach its lock wait, which nothing signals. The checks below
    // accept either session as the victim.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int32_t rc = b.run("UPDATE r SET v = 2 WHERE id = 1"); /* closes the circle */
    // Joined before the assertions that follow, since a failing ASSERT would otherwise leave the
    // test with the thread still running.
    int32_t other = waits.wait();
    /* InnoDB picks one; the other goes on. */
    Session &victim = rc == CLI_E_ODBC_DEADLOCK ? b : a;
    Session &winner = rc == CLI_E_ODBC_DEADLOCK ? a : b;
    EXPECT_EQ(rc == CLI_E_ODBC_DEADLOCK ? other : rc, 0);
    ASSERT_EQ(rc == CLI_E_ODBC_DEADLOCK || other == CLI_E_ODBC_DEADLOCK, true)
        << rc << " " << other << " " << b.message();
    EXPECT_EQ(winner.commit(), 0) << winner.message();
    /* The victim's transaction is gone, the work before the failure too:
     * nothing more runs in it, and COMMIT says so rather than succeed. */
    EXPECT_EQ(victim.run("INSERT INTO r VALUES (4, 4)"), CLI_E_ODBC_ROLLED_BACK);
    // The refused COMMIT also ends the state: the next statement starts a new transaction and
    // works.
    EXPECT_EQ(victim.commit(), CLI_E_ODBC_ROLLED_BACK);
    EXPECT_EQ(victim.run("INSERT INTO r VALUES (5, 5)"), 0) << "usable again after it";
    EXPECT_EQ(victim.rollback(), 0);
    std::string out;
    ASSERT_EQ(tarv_mariadb(srv, 1, src.database, "SELECT id, v FROM r ORDER BY id", &out), 0)
        << out;
    // With b as victim both rows have a's value 1 and row 3 is missing; with a as victim both have
    // b's value 2 and row 3 is there. Rows 4 and 5 appear in neither, one refused and the other
    // rolled back.
    EXPECT_EQ(out, &victim == &b ? "1\t1\n2\t1\n" : "1\t2\n2\t2\n3\t3\n");
}

/* MariaDB's failures, each made for real: the kind comes from the
 * server's own number where its SQLSTATE is generic or misleading (an
 * ambiguous column is 23000, the class of constraints), and a failed
 * statement undoes only itself. */
TEST(OdbcKinds, EachMariadbFailureHasItsKind) {
    maria_server srv;
    Source src;
    NEED_MARIA(srv, src);
    Session s;
    ASSERT_NE(s.connect(src.params), nullptr) << s.message();
    ASSERT_EQ(s.run("CREATE TABLE p(id INTEGER PRIMARY KEY, v INTEGER NOT NULL, w VARCHAR(3))"
                    " ENGINE=InnoDB"), 0) << s.message();
    ASSERT_EQ(s.run("CREATE TABLE c(id INTEGER PRIMARY KEY, p INTEGER,"
                    " FOREIGN KEY (p) REFERENCES p(id)) ENGINE=InnoDB"), 0) << s.message();
    ASSERT_EQ(s.run("INSERT INTO p VALUES (1, 1, 'a'), (2, 2, 'b')"), 0) << s.message();
    ASSERT_EQ(s.run("INSERT INTO c VALUES (1, 1)"), 0) << s.message();
    ASSERT_EQ(s.commit(), 0);
    ASSERT_EQ(s.run("INSERT INTO p VALUES (3, 3, 'c')"), 0) << "kept through every failure";
    struct Case {
        const char *sql;
        int native;
        int32_t code;
    } cases[] = {
        {"SELECT id FROM p, c", 1052, CLI_E_ODBC_SYNTAX},
        {"SELECT p.v AS x, c.p AS x FROM p JOIN c ON c.p = p.id GROUP BY p.v, c.p HAVING x > 0",
         1052, CLI_E_ODBC_SYNTAX},
        {"SELECT missing FROM p", 1054, CLI_E_ODBC_NO_OBJECT},
        {"SELECT * FROM nowhere", 1146, CLI_E_ODBC_NO_OBJECT},
        {"INSERT INTO p VALUES (1, 9, 'x')", 1062, CLI_E_ODBC_CONSTRAINT},
        {"DELETE FROM p WHERE id = 1", 1451, CLI_E_ODBC_CONSTRAINT},
        {"INSERT INTO c VALUES (2, 99)", 1452, CLI_E_ODBC_CONSTRAINT},
        {"INSERT INTO p VALUES (4, NULL, 'x')", 1048, CLI_E_ODBC_CONSTRAINT},
        {"INSERT INTO p VALUES (5, 5, 'abcdef')", 1406, CLI_E_ODBC_DATA},
        {"SELEC 1", 1064, CLI_E_ODBC_SYNTAX},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(s.run(c.sql), c.code) << s.message();
        EXPECT_NE(s.message().find("native code " + std::to_string(c.native)), std::string::npos)
            << s.message();
    }
    /* Division by zero is an error only in strict mode with
     * ERROR_FOR_DIVISION_BY_ZERO, and only where a value is stored. */
    ASSERT_EQ(s.run("SET SESSION sql_mode = 'STRICT_ALL_TABLES,ERROR_FOR_DIVISION_BY_ZERO'"), 0);
    EXPECT_EQ(s.run("INSERT INTO p VALUES (6, 1 / 0, 'x')"), CLI_E_ODBC_DATA) << s.message();
    EXPECT_NE(s.message().find("native code 1365"), std::string::npos) << s.message();
    /* None of them ended the transaction. */
    EXPECT_EQ(s.run("INSERT INTO p VALUES (7, 7, 'g')"), 0) << s.message();
    EXPECT_EQ(s.commit(), 0) << s.message();
    std::string out;
    ASSERT_EQ(tarv_mariadb(srv, 1, src.database, "SELECT id FROM p ORDER BY id", &out), 0) << out;
    EXPECT_EQ(out, "1\n2\n3\n7\n");
}

/* A lock wait timeout undoes only the statement that waited: the
 * transaction goes on and commits, unlike a deadlock's. */
TEST(OdbcKinds, ALockWaitTimeoutLeavesTheTransactionGoing) {
    maria_server srv;
    Source src;
    NEED_MARIA(srv, src);
    Session a, b;
    ASSERT_NE(a.connect(src.params), nullptr) << a.message();
    ASSERT_NE(b.connect(src.params), nullptr) << b.message();
    ASSERT_EQ(a.run("CREATE TABLE r(id INTEGER PRIMARY KEY, v INTEGER) ENGINE=InnoDB"), 0);
    ASSERT_EQ(a.run("INSERT INTO r VALUES (1, 0), (2, 0)"), 0);
    ASSERT_EQ(a.commit(), 0);
    ASSERT_EQ(b.run("SET SESSION innodb_lock_wait_timeout = 1"), 0) << b.message();
    ASSERT_EQ(a.run("UPDATE r SET v = 1 WHERE id = 1"), 0) << a.message();
    ASSERT_EQ(b.run("INSERT INTO r VALUES (3, 3)"), 0) << b.message();
    /* Through a text, a prepared statement and a cursor's query alike. */
    EXPECT_EQ(b.run("UPDATE r SET v = 2 WHERE id = 1"), CLI_E_ODBC_LOCK_TIMEOUT) << b.message();
    EXPECT_NE(b.message().find("native code 1205"), std::string::npos) << b.message();
    uint16_t n = b.compile("UPDATE r SET v = 2 WHERE id = 1");
    ASSERT_NE(n, 0) << b.message();
    Sqlda none(0);
    EXPECT_EQ(b.execute(n, none.get()), CLI_E_ODBC_LOCK_TIMEOUT) << b.message();
    uint16_t q = b.compile("SELECT v FROM r WHERE id = 1 FOR UPDATE");
    ASSERT_NE(q, 0) << b.message();
    ASSERT_EQ(b.declare("k", q), 0);
    EXPECT_EQ(b.open("k"), CLI_E_ODBC_LOCK_TIMEOUT) << b.message();
    EXPECT_EQ(b.run("UPDATE r SET v = 2 WHERE id = 2"), 0) << b.message();
    EXPECT_EQ(b.commit(), 0) << b.message();
    EXPECT_EQ(a.commit(), 0) << a.message();
    std::string out;
    ASSERT_EQ(tarv_mariadb(srv, 1, src.database, "SELECT id, v FROM r ORDER BY id", &out), 0)
        << out;
    EXPECT_EQ(out, "1\t1\n2\t2\n3\t3\n");
}

TEST(OdbcTransactions, ALostConnectionFailsEveryCallUntilDropped) {
    maria_server srv;
    Source src;
    NEED_MARIA(srv, src);
    Session s;
    ASSERT_NE(s.connect(src.params), nullptr) << s.message();
    ASSERT_EQ(s.run("CREATE TABLE g(a INTEGER)"), 0);
    ASSERT_EQ(s.commit(), 0);
    // Left uncommitted on purpose: the count at the end shows that the server dropped it with the
    // connection.
    ASSERT_EQ(s.run("INSERT INTO g VALUES (1)"), 0);
    std::string id = first_value(s, "SELECT CONNECTION_ID()");
    // Prepared while the connection is still alive, so that execute and open can be tried on it
    // after the loss.
    uint16_t q = s.compile("SELECT a FROM g");
    ASSERT_NE(q, 0);
    std::string out;
    ASSERT_EQ(tarv_mariadb(srv, 1, srv.database, "KILL CONNECTION " + id, &out), 0) << out;
    EXPECT_EQ(s.run("INSERT INTO g VALUES (2)"), CLI_E_ODBC_LOST) << s.message();
    EXPECT_EQ(s.run("SELECT 1"), CLI_E_ODBC_LOST);
    Sqlda none(0);
    EXPECT_EQ(s.execute(q, none.get()), CLI_E_ODBC_LOST);
    // Declaring a cursor still succeeds; the loss is reported by open, where the query would run.
    EXPECT_EQ(s.declare("k", q), 0);
    EXPECT_EQ(s.open("k"), CLI_E_ODBC_LOST);
    // COMMIT must not succeed, because the insert before the loss can no longer be made permanent.
    EXPECT_EQ(s.commit(), CLI_E_ODBC_LOST);
    // Dropping the dead connection works, and the same Session can then connect again.
    EXPECT_EQ(s.drop("CURRENT"), 0);
    ASSERT_NE(s.connect(src.params), nullptr) << s.message();
    EXPECT_EQ(s.query("SELECT count(*) FROM g"), std::vector<std::string>{"0"});
}

}  // namespace
