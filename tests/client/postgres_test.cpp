/*
 * postgres_test.cpp - the PostgreSQL engine against the private server of
 * the run: connect and its failures, error codes and texts from SQLSTATEs,
 * a failing statement that undoes only itself, describe from types and
 * type modifiers, values and NULLs as text, server-side scroll cursors,
 * and transactions checked from psql, a client of its own.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

#include "pg_fixture.h"

namespace {

/* A loopback port that nothing listens on (just released by the kernel). */
int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, (sockaddr *)&a, sizeof a) != 0 ||
        getsockname(fd, (sockaddr *)&a, &len) != 0) {
        if (fd >= 0) close(fd);
        return 1;
    }
    int port = ntohs(a.sin_port);
    close(fd);
    return port;
}

TEST_F(Postgres, ConnectsUnderBothEngineNamesAndRefusesAWrongDatabaseText) {
    for (const char *eng : {"postgresql", "postgres", "PostgreSQL"}) {
        Session s;
        std::string p = params;
        p.replace(p.find("postgresql"), strlen("postgresql"), eng);
        ASSERT_NE(s.connect(p), nullptr) << eng << ": " << s.message();
        EXPECT_EQ(s.query("SELECT current_user, current_schema()"),
                  std::vector<std::string>{srv.user + "|" + schema});
    }
    Session s;
    EXPECT_EQ(s.connect("ENG=postgresql;DBF=localhost/app;UID=u;PWD=p"), nullptr);
    EXPECT_EQ(s.code(), CLI_E_PARAM_SYNTAX);
    EXPECT_NE(s.message().find("//host:port/dbname"), std::string::npos) << s.message();
}

TEST_F(Postgres, ConnectFailuresGiveClearCodesAndNeverThePassword) {
    struct Case {
        const char *what;
        std::string params;
        int32_t code;
        const char *text;
        std::string secret;
    };
    const std::string uri = "//" + srv.host + ":" + srv.port + "/" + srv.database;
    const std::string wrong = "Wr0ngPassw0rd";
    const std::vector<Case> cases = {
        {"wrong password", "ENG=postgresql;DBF=" + uri + ";UID=" + srv.user + ";PWD=" + wrong,
         CLI_E_PG_AUTH, "password authentication failed", wrong},
        {"unknown user", "ENG=postgresql;DBF=" + uri + ";UID=nobody_here;PWD=" + wrong,
         CLI_E_PG_AUTH, "password authentication failed", wrong},
        {"wrong password inside the URI", "ENG=postgresql;DBF=//" + srv.user + ":UriSecret77@" +
                                              srv.host + ":" + srv.port + "/" + srv.database,
         CLI_E_PG_AUTH, "password authentication failed", "UriSecret77"},
        {"no database of that name",
         "ENG=postgresql;DBF=//" + srv.host + ":" + srv.port + "/no_such_db;UID=" + srv.user +
             ";PWD=" + srv.password,
         CLI_E_PG_NO_DATABASE, "does not exist", srv.password},
        {"nothing listens on the port",
         "ENG=postgresql;DBF=//127.0.0.1:" + std::to_string(free_port()) + "/x;UID=u;PWD=" + wrong,
         CLI_E_PG_CONNECT, "Connection refused", wrong},
        /* A password that would add keywords if it were spliced into a
         * connection string: here it is only a wrong password. */
        {"password that looks like more keywords",
         "ENG=postgresql;DBF=" + uri + ";UID=" + srv.user + ";PWD={x' host=192.0.2.1 port=1 '}",
         CLI_E_PG_AUTH, "password authentication failed", "host=192.0.2.1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Session s;
        EXPECT_EQ(s.connect(c.params), nullptr);
        EXPECT_EQ(s.code(), c.code) << s.message();
        std::string text = s.message();
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
        EXPECT_EQ(text.find(c.secret), std::string::npos) << text;
        EXPECT_EQ(sqlerrmc(s).find(c.secret), std::string::npos);
        EXPECT_EQ(text.compare(0, (size_t)s.ca.sqlerrml, sqlerrmc(s)), 0)
            << "sqlerrmc is the head of the full text";
        /* No connection is current after a failed connect. */
        EXPECT_NE(s.run("SELECT 1"), 0);
    }
}

TEST_F(Postgres, PasswordWithEveryAwkwardCharacterIsPassedAsItIs) {
    const std::string role = "r_" + schema;
    const std::string password = "a'b;c,d{e}}f\\g h=\"i\" ";
    std::string quoted;
    for (char ch : password) quoted += ch == '\'' ? std::string("''") : std::string(1, ch);
    ASSERT_EQ(psql("CREATE ROLE " + role + " LOGIN PASSWORD '" + quoted + "'"), "");
    std::string uri = "//" + srv.host + ":" + srv.port + "/" + srv.database;
    Session s;
    ASSERT_NE(s.connect("ENG=postgresql;DBF=" + uri + ";UID=" + role + ";PWD=" +
                        tarv_param_value(password)),
              nullptr)
        << s.message();
    EXPECT_EQ(s.query("SELECT current_user"), std::vector<std::string>{role});
}

TEST_F(Postgres, StatementErrorsMapFromSqlstateWithTheServersFullMessage) {
    Session s;
    ASSERT_NE(s.connect(params), nullptr) << s.message();
    ASSERT_EQ(s.run("CREATE TABLE t(id INTEGER PRIMARY KEY, v VARCHAR(3) NOT NULL CHECK (v <> 'x'))"), 0)
        << s.message();
    ASSERT_EQ(s.run("INSERT INTO t VALUES (1, 'a')"), 0) << s.message();
    struct Case {
        const char *sql;
        int32_t code;
        const char *primary;
        const char *more; /* detail, hint or SQLSTATE line expected too */
    };
    const Case cases[] = {
        {"SELEC 1", CLI_E_PG_SYNTAX, "syntax error at or near \"SELEC\"", "SQLSTATE: 42601"},
        {"SELECT * FROM missing", CLI_E_PG_NO_TABLE, "relation \"missing\" does not exist",
         "SQLSTATE: 42P01"},
        {"SELECT nope FROM t", CLI_E_PG_NO_COLUMN, "column \"nope\" does not exist",
         "SQLSTATE: 42703"},
        {"INSERT INTO t VALUES (1, 'b')", CLI_E_PG_UNIQUE,
         "duplicate key value violates unique constraint \"t_pkey\"",
         "DETAIL: Key (id)=(1) already exists."},
        {"INSERT INTO t VALUES (2, NULL)", CLI_E_PG_NOT_NULL, "null value in column \"v\"",
         "SQLSTATE: 23502"},
        {"INSERT INTO t VALUES (2, 'x')", CLI_E_PG_CHECK,
         "new row for relation \"t\" violates check constraint \"t_v_check\"",
         "SQLSTATE: 23514"},
        {"INSERT INTO t VALUES (2, 'abcd')", CLI_E_PG_TOO_LONG, "value too long",
         "SQLSTATE: 22001"},
        {"SELECT 1/0", CLI_E_PG_DIVISION, "division by zero", "SQLSTATE: 22012"},
        {"SELECT 'abc'::integer", CLI_E_PG_BAD_VALUE, "invalid input syntax for type integer",
         "SQLSTATE: 22P02"},
        {"SELECT no_such_function(1)", CLI_E_PG_NO_FUNCTION,
         "function no_such_function(integer) does not exist",
         "HINT: No function matches"},
        {"CREATE TABLE t(a INTEGER)", CLI_E_PG_DUPLICATE, "relation \"t\" already exists",
         "SQLSTATE: 42P07"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(s.run(c.sql), c.code);
        std::string text = s.message();
        EXPECT_EQ(text.compare(0, strlen(c.primary), c.primary), 0) << text;
        EXPECT_NE(text.find(c.more), std::string::npos) << text;
        EXPECT_EQ(sqlerrmc(s), text.substr(0, 70));
        /* The same statement prepared and run fails the same way. */
        uint16_t n = s.compile(c.sql);
        if (n) {
            EXPECT_EQ(s.execute(n, nullptr), c.code);
            EXPECT_EQ(s.free_stmt(n), 0);
        } else {
            EXPECT_EQ(s.code(), c.code) << s.message();
        }
    }
    /* None of the failures broke the transaction. */
    EXPECT_EQ(s.query("SELECT id, v FROM t"), std::vector<std::string>{"1|a"});
    EXPECT_EQ(s.commit(), 0);
    EXPECT_EQ(psql("SELECT id, v FROM t"), "1|a");
}

TEST_F(Postgres, AFailingStatementUndoesOnlyItself) {
    Session s;
    ASSERT_NE(s.connect(params), nullptr) << s.message();
    ASSERT_EQ(s.run("CREATE TABLE t(id INTEGER PRIMARY KEY)"), 0) << s.message();
    ASSERT_EQ(s.commit(), 0);
    ASSERT_EQ(s.run("INSERT INTO t VALUES (1)"), 0);
    /* Row 2 goes in before the duplicate fails the statement: it must go too. */
    EXPECT_EQ(s.run("INSERT INTO t VALUES (2), (1)"), CLI_E_PG_UNIQUE);
    uint16_t ins = s.compile("INSERT INTO t VALUES ($1::integer)");
    ASSERT_NE(ins, 0) << s.message();
    InputDa dup({"1"}), three({"3"}), bad({"three"});
    EXPECT_EQ(s.execute(ins, dup.get()), CLI_E_PG_UNIQUE);
    EXPECT_EQ(s.execute(ins, bad.get()), CLI_E_PG_BAD_VALUE);
    EXPECT_EQ(s.execute(ins, three.get()), 0) << s.message();
    EXPECT_EQ(s.ca.sqlerrd[2], 1) << "rows changed";
    /* Several statements in one text: the failure stops the text and undoes
     * all of it, as one statement. */
    EXPECT_EQ(s.run("INSERT INTO t VALUES (4); INSERT INTO t VALUES (1); INSERT INTO t VALUES (5)"),
              CLI_E_PG_UNIQUE);
    EXPECT_EQ(psql("SELECT count(*) FROM t"), "0") << "nothing committed yet";
    EXPECT_EQ(s.commit(), 0) << s.message();
    EXPECT_EQ(psql("SELECT string_agg(id::text, ',' ORDER BY id) FROM t"), "1,3");
}

TEST_F(Postgres, CommitOfATransactionTheServerFailedIsAnError) {
    Session s;
    ASSERT_NE(s.connect(params), nullptr) << s.message();
    ASSERT_EQ(s.run("CREATE TABLE t(id INTEGER)"), 0);
    ASSERT_EQ(s.commit(), 0);
    ASSERT_EQ(s.run("INSERT INTO t VALUES (1)"), 0);
    ASSERT_EQ(s.run("SAVEPOINT a"), 0) << s.message();
    /* A text that releases a savepoint made before it releases the
     * library's own, made after that one, too; failing afterwards, it
     * leaves nothing to roll back to: the server has failed the whole
     * transaction, and COMMIT must not report success. */
    EXPECT_EQ(s.run("RELEASE SAVEPOINT a; SELECT 1/0"), CLI_E_PG_DIVISION);
    EXPECT_EQ(s.run("INSERT INTO t VALUES (2)"), CLI_E_PG_TRANSACTION);
    EXPECT_NE(s.message().find("current transaction is aborted"), std::string::npos)
        << s.message();
    EXPECT_EQ(s.commit(), CLI_E_PG_ROLLED_BACK);
    EXPECT_NE(s.message().find("rolled back"), std::string::npos);
    EXPECT_EQ(psql("SELECT count(*) FROM t"), "0");
    /* The connection goes on with a new transaction. */
    ASSERT_EQ(s.run("INSERT INTO t VALUES (3)"), 0) << s.message();
    EXPECT_EQ(s.commit(), 0);
    EXPECT_EQ(psql("SELECT id FROM t"), "3");
}

TEST_F(Postgres, TransactionsSeenFromPsql) {
    {
        Session s;
        ASSERT_NE(s.connect(params), nullptr) << s.message();
        ASSERT_EQ(s.run("CREATE TABLE t(v TEXT)"), 0);
        EXPECT_EQ(psql("SELECT count(*) FROM pg_tables WHERE tablename = 't' AND schemaname = '" +
                       schema + "'"),
                  "0")
            << "even DDL waits for COMMIT";
        ASSERT_EQ(s.commit(), 0);
        ASSERT_EQ(s.run("INSERT INTO t VALUES ('one')"), 0);
        EXPECT_EQ(psql("SELECT count(*) FROM t"), "0");
        ASSERT_EQ(s.commit(), 0);
        EXPECT_EQ(psql("SELECT v FROM t"), "one");
        ASSERT_EQ(s.run("INSERT INTO t VALUES ('two')"), 0);
        ASSERT_EQ(s.rollback(), 0);
        EXPECT_EQ(psql("SELECT string_agg(v, ',') FROM t"), "one");
        /* Commit and rollback with nothing begun are fine. */
        EXPECT_EQ(s.commit(), 0);
        EXPECT_EQ(s.rollback(), 0);
        /* Writes of psql are seen by the next transaction. */
        EXPECT_EQ(psql("INSERT INTO t VALUES ('psql')"), "");
        EXPECT_EQ(s.query("SELECT count(*) FROM t"), std::vector<std::string>{"2"});
        ASSERT_EQ(s.run("INSERT INTO t VALUES ('dropped')"), 0);
        EXPECT_EQ(s.drop("CURRENT"), 0) << s.message();
        EXPECT_EQ(psql("SELECT count(*) FROM t WHERE v = 'dropped'"), "0");
        ASSERT_NE(s.connect(params), nullptr);
        ASSERT_EQ(s.run("INSERT INTO t VALUES ('cleanup')"), 0);
    }
    EXPECT_EQ(psql("SELECT count(*) FROM t WHERE v = 'cleanup'"), "0")
        << "cli_cleanup rolls back";
}

TEST_F(Postgres, DescribeGivesNamesTypesAndTextSizesFromTypeModifiers) {
    Session s;
    ASSERT_NE(s.connect(params), nullptr) << s.message();
    ASSERT_EQ(s.run("CREATE TABLE t(a SMALLINT, b INTEGER, c BIGINT, d NUMERIC(10,2), "
                    "e NUMERIC, f NUMERIC(3,-2), g REAL, h DOUBLE PRECISION, i VARCHAR(10), "
                    "j CHAR(5), k TEXT, l BOOLEAN, m DATE, n BYTEA, o UUID, p NUMERIC(4,6))"),
              0)
        << s.message();
    uint16_t n = s.compile("SELECT *, 1 AS one, 'x' AS lit FROM t");
    ASSERT_NE(n, 0) << s.message();
    Sqlda *d = s.describe_new(n, CLI_DESCRIBE_RESULT);
    ASSERT_NE(d, nullptr) << s.message();
    struct Col {
        const char *name;
        int16_t type;
        int16_t size;
    };
    /* Sizes in bytes of the client encoding, UTF8 here: 4 a character. */
    const Col want[] = {
        {"a", CLI_SQLTYPE_INTEGER, 6},     {"b", CLI_SQLTYPE_INTEGER, 11},
        {"c", CLI_SQLTYPE_INTEGER, 20},    {"d", CLI_SQLTYPE_NUMERIC, 12},
        {"e", CLI_SQLTYPE_NUMERIC, 32767}, {"f", CLI_SQLTYPE_NUMERIC, 6},
        {"g", CLI_SQLTYPE_REAL, 15},       {"h", CLI_SQLTYPE_REAL, 25},
        {"i", CLI_SQLTYPE_TEXT, 40},       {"j", CLI_SQLTYPE_TEXT, 20},
        {"k", CLI_SQLTYPE_TEXT, 32767},    {"l", CLI_SQLTYPE_TEXT, 1},
        {"m", CLI_SQLTYPE_TEXT, 16},       {"n", CLI_SQLTYPE_BLOB, 32767},
        {"o", CLI_SQLTYPE_TEXT, 36},       {"p", CLI_SQLTYPE_NUMERIC, 9},
        {"one", CLI_SQLTYPE_INTEGER, 11},  {"lit", CLI_SQLTYPE_TEXT, 32767},
    };
    ASSERT_EQ(d->get()->sqld, (int16_t)(sizeof want / sizeof want[0]));
    for (int i = 0; i < d->get()->sqld; i++) {
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(d->name(i), want[i].name);
        EXPECT_EQ(d->var(i).sqltype, want[i].type);
        EXPECT_EQ(d->var(i).sqllen, want[i].size);
        EXPECT_EQ(cli_column_text_size(d->get(), i), want[i].size);
    }
    delete d;
    /* The widest values of the bounded types fit their sizes. */
    ASSERT_EQ(s.run("INSERT INTO t(a, b, c, d, f, g, h, i, j, p) VALUES (-32768, -2147483648, "
                    "-9223372036854775808, -99999999.99, -99900, -3.4028235e38, "
                    "-2.2250738585072014e-308, 'ééééééééé€', '€€€€€', -0.009999)"),
              0)
        << s.message();
    ASSERT_EQ(s.declare("k", n), 0);
    ASSERT_EQ(s.open("k"), 0) << s.message();
    d = s.describe_new(n, CLI_DESCRIBE_RESULT);
    d->give_buffers();
    EXPECT_EQ(s.fetch("k", CLI_FETCH_RELATIVE, 1, d->get()), 0) << s.message();
    EXPECT_EQ(d->text(0), "-32768");
    EXPECT_EQ(d->text(3), "-99999999.99");
    EXPECT_EQ(d->text(5), "-99900");
    EXPECT_EQ(d->text(8), "ééééééééé€");
    EXPECT_EQ(d->text(15), "-0.009999");
    delete d;
    EXPECT_EQ(s.close("k"), 0);

    /* Parameters: $1, $2 have no names; their types come from the context. */
    uint16_t p = s.compile("SELECT a FROM t WHERE b = $1 AND i = $2");
    ASSERT_NE(p, 0) << s.message();
    Sqlda *in = s.describe_new(p, CLI_DESCRIBE_INPUT);
    ASSERT_NE(in, nullptr);
    ASSERT_EQ(in->get()->sqld, 2);
    EXPECT_EQ(in->name(0), "");
    EXPECT_EQ(in->name(1), "");
    EXPECT_EQ(in->var(0).sqltype, CLI_SQLTYPE_INTEGER);
    EXPECT_EQ(in->var(1).sqltype, CLI_SQLTYPE_TEXT);
    delete in;
}

TEST_F(Postgres, ValuesAndNullsGoBothWaysAsText) {
    Session s;
    ASSERT_NE(s.connect(params), nullptr) << s.message();
    ASSERT_EQ(s.run("CREATE TABLE t(id INTEGER, b BOOLEAN, n NUMERIC(6,2), x BYTEA, v TEXT)"), 0);
    uint16_t ins = s.compile("INSERT INTO t VALUES ($1, $2, $3, $4, $5)");
    ASSERT_NE(ins, 0) << s.message();
    InputDa full({"1", "true", "1.5", "\\x0aff", "tab\there"});
    InputDa nulls({"2", nullptr, nullptr, nullptr, nullptr});
    InputDa empty({"3", "f", "0", "", ""});
    ASSERT_EQ(s.execute(ins, full.get()), 0) << s.message();
    ASSERT_EQ(s.execute(ins, nulls.get()), 0) << s.message();
    ASSERT_EQ(s.execute(ins, empty.get()), 0) << s.message();
    EXPECT_EQ(s.query("SELECT * FROM t ORDER BY id"),
              (std::vector<std::string>{"1|t|1.50|\\x0aff|tab\there", "2|~|~|~|~", "3|f|0.00|\\x|"}));
    /* The empty text is a value, not NULL. */
    EXPECT_EQ(s.query("SELECT count(*) FROM t WHERE v = ''"), std::vector<std::string>{"1"});
    /* An UPDATE reports the rows it changed. */
    ASSERT_EQ(s.run("UPDATE t SET v = 'u' WHERE id < 3"), 0);
    EXPECT_EQ(s.ca.sqlerrd[2], 2);
}

TEST_F(Postgres, EmptyAndMultipleStatementTextsAreRefusedLikeOnSqlite) {
    Session s;
    ASSERT_NE(s.connect(params), nullptr) << s.message();
    EXPECT_EQ(s.compile("  ; "), 0);
    EXPECT_EQ(s.code(), CLI_E_EMPTY_STATEMENT);
    ASSERT_EQ(s.run("CREATE TABLE t(a INTEGER)"), 0);
    EXPECT_EQ(s.compile("SELECT 1; DROP TABLE t"), 0);
    EXPECT_EQ(s.code(), CLI_E_MULTIPLE_STATEMENTS);
    EXPECT_EQ(s.query("SELECT count(*) FROM t"), std::vector<std::string>{"0"});
}

TEST_F(Postgres, CursorsAreServerSideScrollCursors) {
    Session s;
    ASSERT_NE(s.connect(params), nullptr) << s.message();
    uint16_t n = s.compile("SELECT g FROM generate_series(1, 10) AS g");
    ASSERT_NE(n, 0) << s.message();
    ASSERT_EQ(s.declare("big", n), 0);
    ASSERT_EQ(s.open("big"), 0) << s.message();
    Sqlda d(1);
    ASSERT_EQ(s.describe(n, d.get(), CLI_DESCRIBE_RESULT), 0);
    d.give_buffers();
    ASSERT_EQ(s.fetch("big", CLI_FETCH_ABSOLUTE, -1, d.get()), 0) << s.message();
    EXPECT_EQ(d.text(0), "10");
    /* The server holds the cursor (query() adds one of its own). */
    EXPECT_EQ(s.query("SELECT count(*), bool_and(is_scrollable) FROM pg_cursors WHERE name <> ''"),
              std::vector<std::string>{"2|t"});
    /* A statement freed under an open cursor leaves the cursor working. */
    EXPECT_EQ(s.free_stmt(n), 0);
    ASSERT_EQ(s.fetch("big", CLI_FETCH_ABSOLUTE, 3, d.get()), 0) << s.message();
    EXPECT_EQ(d.text(0), "3");
    EXPECT_EQ(s.close("big"), 0);
    EXPECT_EQ(s.query("SELECT count(*) FROM pg_cursors WHERE name <> ''"), std::vector<std::string>{"1"});
    /* COMMIT closes every cursor: FETCH says so, CLOSE answers 0 once. */
    n = s.compile("SELECT 1");
    ASSERT_EQ(s.declare("c1", n), 0);
    ASSERT_EQ(s.open("c1"), 0);
    ASSERT_EQ(s.commit(), 0);
    EXPECT_EQ(s.fetch("c1", CLI_FETCH_RELATIVE, 1, d.get()), CLI_E_CURSOR_NOT_OPEN);
    EXPECT_EQ(s.close("c1"), 0);
    EXPECT_EQ(s.close("c1"), CLI_E_CURSOR_NOT_OPEN);
    EXPECT_EQ(s.query("SELECT count(*) FROM pg_cursors WHERE name <> ''"), std::vector<std::string>{"1"});
}

TEST_F(Postgres, ACursorOpensWithItsParameterValuesOrRefusesWithoutThem) {
    Session s;
    ASSERT_NE(s.connect(params), nullptr) << s.message();
    const char *text = "SELECT $1::integer IS NULL, coalesce($2, 'none')";
    EXPECT_EQ(s.query(text, {nullptr, nullptr}), std::vector<std::string>{"t|none"});
    EXPECT_EQ(s.query(text, {"7", "it's -- a value"}),
              std::vector<std::string>{"f|it's -- a value"});
    EXPECT_EQ(s.query(text), std::vector<std::string>{"<open " + std::to_string(CLI_E_BAD_INPUT) + ">"});
}

/* A cursor's values travel with its DECLARE: the OPEN of a cursor with
 * values is one round trip, the BEGIN of a new transaction included, and
 * so is opening it again with other values and opening a data-modifying
 * statement with values, which runs there and then. */
TEST_F(Postgres, ACursorWithValuesIsDeclaredInOneRoundTrip) {
    pg_relay relay;
    ASSERT_TRUE(relay.start(srv.host, srv.port));
    Session s;
    ASSERT_NE(s.connect(params_through(relay.port)), nullptr) << s.message();
    ASSERT_EQ(s.run("CREATE TABLE t AS SELECT g AS a FROM generate_series(1, 1000) AS g"), 0)
        << s.message();
    ASSERT_EQ(s.run("CREATE TABLE log(a INTEGER, tag TEXT)"), 0) << s.message();
    ASSERT_EQ(s.commit(), 0) << s.message();
    uint16_t q = s.compile("SELECT a, :tag::text FROM t WHERE a > :lo AND a <= :lo + ? ORDER BY a");
    ASSERT_NE(q, 0) << s.message();
    uint16_t w = s.compile("INSERT INTO log SELECT a, :tag FROM t WHERE a <= ? RETURNING a, tag");
    ASSERT_NE(w, 0) << s.message();
    ASSERT_EQ(s.declare("k", q), 0);
    ASSERT_EQ(s.declare("w", w), 0);
    Sqlda d(2);
    ASSERT_EQ(s.describe(q, d.get(), CLI_DESCRIBE_RESULT), 0);
    d.give_buffers();
    struct Open {
        const char *cursor;
        std::vector<const char *> values;
        const char *why;
        int first, rows;
        const char *tag;
    } opens[] = {
        {"k", {"it's", "10", "5"}, "the first OPEN of a transaction, with its BEGIN", 11, 5, "it's"},
        {"k", {"-- no comment", "700", "300"}, "opened again with other values", 701, 300,
         "-- no comment"},
        {"w", {"w", "3"}, "a data-modifying statement with values", 1, 3, "w"},
    };
    for (const Open &o : opens) {
        SCOPED_TRACE(o.why);
        InputDa in(o.values);
        long before = relay.round_trips();
        ASSERT_EQ(s.open(o.cursor, in.get()), 0) << s.message();
        EXPECT_EQ(relay.round_trips() - before, 1);
        for (int i = 0; i < o.rows; i++) {
            ASSERT_EQ(s.fetch(o.cursor, CLI_FETCH_RELATIVE, 1, d.get()), 0) << s.message();
            EXPECT_EQ(d.text(0), std::to_string(o.first + i));
            EXPECT_EQ(d.text(1), o.tag);
        }
        EXPECT_EQ(s.fetch(o.cursor, CLI_FETCH_RELATIVE, 1, d.get()), 100) << s.message();
        /* Back to the first row, a fetch from the server cursor. */
        ASSERT_EQ(s.fetch(o.cursor, CLI_FETCH_ABSOLUTE, 1, d.get()), 0) << s.message();
        EXPECT_EQ(d.text(0), std::to_string(o.first));
        EXPECT_EQ(s.close(o.cursor), 0) << s.message();
    }
    EXPECT_EQ(s.query("SELECT count(*), min(a), max(a), min(tag) FROM log"),
              std::vector<std::string>{"3|1|3|w"});
    EXPECT_EQ(s.free_stmt(q), 0);
    EXPECT_EQ(s.free_stmt(w), 0);
}

/* A value that the server refuses fails the OPEN alone: the cursor stays
 * closed, the transaction goes on with what it had done, and the next
 * OPEN with a good value opens it; a data-modifying statement that a
 * value fails has changed nothing. */
TEST_F(Postgres, AValueTheServerRefusesFailsTheOpenAloneAndLeavesTheCursorClosed) {
    Session s;
    ASSERT_NE(s.connect(params), nullptr) << s.message();
    ASSERT_EQ(s.run("CREATE TABLE t(a INTEGER)"), 0) << s.message();
    ASSERT_EQ(s.run("INSERT INTO t VALUES (1), (2), (3)"), 0) << s.message();
    uint16_t q = s.compile("SELECT a FROM t WHERE a >= ? ORDER BY a");
    uint16_t w = s.compile("INSERT INTO t SELECT a + ? FROM t RETURNING a");
    ASSERT_NE(q, 0) << s.message();
    ASSERT_NE(w, 0) << s.message();
    ASSERT_EQ(s.declare("k", q), 0);
    ASSERT_EQ(s.declare("w", w), 0);
    Sqlda d(1);
    d.give_buffer(0, 20);
    for (const char *cursor : {"k", "w"}) {
        SCOPED_TRACE(cursor);
        InputDa bad({"two"});
        EXPECT_EQ(s.open(cursor, bad.get()), CLI_E_PG_BAD_VALUE) << s.message();
        EXPECT_EQ(s.fetch(cursor, CLI_FETCH_RELATIVE, 1, d.get()), CLI_E_CURSOR_NOT_OPEN);
        EXPECT_EQ(s.close(cursor), CLI_E_CURSOR_NOT_OPEN);
        EXPECT_EQ(s.query("SELECT count(*) FROM t"), std::vector<std::string>{"3"});
    }
    InputDa two({"2"});
    ASSERT_EQ(s.open("k", two.get()), 0) << s.message();
    ASSERT_EQ(s.fetch("k", CLI_FETCH_RELATIVE, 1, d.get()), 0) << s.message();
    EXPECT_EQ(d.text(0), "2");
    EXPECT_EQ(s.close("k"), 0);
    InputDa ten({"10"});
    ASSERT_EQ(s.open("w", ten.get()), 0) << s.message();
    EXPECT_EQ(s.close("w"), 0);
    EXPECT_EQ(s.commit(), 0) << s.message();
    EXPECT_EQ(psql("SELECT string_agg(a::text, ',' ORDER BY a) FROM t"), "1,2,3,11,12,13");
    EXPECT_EQ(s.free_stmt(q), 0);
    EXPECT_EQ(s.free_stmt(w), 0);
}

TEST_F(Postgres, AnErrorWhileFetchingIsReportedAndTheTransactionGoesOn) {
    Session s;
    ASSERT_NE(s.connect(params), nullptr) << s.message();
    ASSERT_EQ(s.run("CREATE TABLE t(a INTEGER)"), 0);
    ASSERT_EQ(s.run("INSERT INTO t VALUES (1)"), 0);
    /* Row 300 divides by zero: the first block of rows is fine, the second
     * fails on the server. */
    uint16_t n = s.compile("SELECT 1 / (300 - g) FROM generate_series(1, 400) AS g");
    ASSERT_NE(n, 0) << s.message();
    ASSERT_EQ(s.declare("k", n), 0);
    ASSERT_EQ(s.open("k"), 0) << s.message();
    Sqlda d(1);
    ASSERT_EQ(s.describe(n, d.get(), CLI_DESCRIBE_RESULT), 0);
    d.give_buffers();
    EXPECT_EQ(s.fetch("k", CLI_FETCH_ABSOLUTE, 10, d.get()), 0) << s.message();
    EXPECT_EQ(s.fetch("k", CLI_FETCH_ABSOLUTE, 350, d.get()), CLI_E_PG_DIVISION);
    EXPECT_EQ(s.close("k"), 0);
    ASSERT_EQ(s.run("INSERT INTO t VALUES (2)"), 0) << s.message();
    EXPECT_EQ(s.commit(), 0) << s.message();
    EXPECT_EQ(psql("SELECT count(*) FROM t"), "2");
}

/* A scan forward reads the server cursor in blocks that grow, the next
 * one asked for while the client reads the one it has, so that twenty
 * thousand rows take a handful of round trips; every row arrives in its
 * place whatever runs in between: a statement on the same connection
 * while a block is on its way, a step back over a block's first row (as
 * query to memory steps back), a jump back and the scan on from there. */
TEST_F(Postgres, AScanForwardReadsGrowingBlocksAndTheNextAhead) {
    pg_relay relay;
    ASSERT_TRUE(relay.start(srv.host, srv.port));
    std::string p = params_through(relay.port);
    Session s;
    ASSERT_NE(s.connect(p), nullptr) << s.message();
    const int rows = 20000;
    ASSERT_EQ(s.run("CREATE TABLE side(a INTEGER)"), 0);
    uint16_t n = s.compile("SELECT g, 'v' || g FROM generate_series(1, " + std::to_string(rows) +
                           ") AS g ORDER BY g");
    ASSERT_NE(n, 0) << s.message();
    ASSERT_EQ(s.declare("k", n), 0);
    ASSERT_EQ(s.open("k"), 0) << s.message();
    Sqlda d(2);
    ASSERT_EQ(s.describe(n, d.get(), CLI_DESCRIBE_RESULT), 0);
    d.give_buffers();
    auto expect_row = [&](int32_t rc, int g) {
        ASSERT_EQ(rc, 0) << "row " << g << ": " << s.message();
        ASSERT_EQ(d.text(0), std::to_string(g));
        ASSERT_EQ(d.text(1), "v" + std::to_string(g));
    };
    long before = relay.round_trips();
    for (int g = 1; g <= rows; g++) expect_row(s.fetch("k", CLI_FETCH_RELATIVE, 1, d.get()), g);
    EXPECT_EQ(s.fetch("k", CLI_FETCH_RELATIVE, 1, d.get()), 100);
    EXPECT_LE(relay.round_trips() - before, 12) << "a block of 256 rows each would take 79";

    /* Once more, with everything else in between. */
    ASSERT_EQ(s.fetch("k", CLI_FETCH_ABSOLUTE, 0, d.get()), 100);
    for (int g = 1; g <= rows; g++) {
        expect_row(s.fetch("k", CLI_FETCH_RELATIVE, 1, d.get()), g);
        if (g % 997 == 0) {
            ASSERT_EQ(s.run("INSERT INTO side VALUES (" + std::to_string(g) + ")"), 0);
        }
        if (g == 256 + 1 || g == 768 + 1 || g == 1792 + 1 || g % 1500 == 0) {
            expect_row(s.fetch("k", CLI_FETCH_RELATIVE, -1, d.get()), g - 1);
            expect_row(s.fetch("k", CLI_FETCH_RELATIVE, 1, d.get()), g);
        }
        if (g == 9000) {
            expect_row(s.fetch("k", CLI_FETCH_ABSOLUTE, 5, d.get()), 5);
            for (int h = 6; h <= g; h++) expect_row(s.fetch("k", CLI_FETCH_RELATIVE, 1, d.get()), h);
        }
    }
    EXPECT_EQ(s.query("SELECT count(*) FROM side"), std::vector<std::string>{"20"});
    /* A COMMIT while the next block is on its way closes the cursor. */
    ASSERT_EQ(s.fetch("k", CLI_FETCH_ABSOLUTE, 0, d.get()), 100);
    for (int g = 1; g <= 2000; g++) expect_row(s.fetch("k", CLI_FETCH_RELATIVE, 1, d.get()), g);
    EXPECT_EQ(s.commit(), 0) << s.message();
    EXPECT_EQ(s.fetch("k", CLI_FETCH_RELATIVE, 1, d.get()), CLI_E_CURSOR_NOT_OPEN);
    EXPECT_EQ(psql("SELECT count(*) FROM side"), "20");
}

/* A block asked for ahead that fails on the server is the answer of the
 * FETCH that gets there, not of an earlier one, and the transaction goes
 * on; so is a connection lost while a block is on its way. */
TEST_F(Postgres, AFailureAheadIsToldWhereTheScanGetsThere) {
    Session s;
    ASSERT_NE(s.connect(params), nullptr) << s.message();
    ASSERT_EQ(s.run("CREATE TABLE t(a INTEGER)"), 0);
    uint16_t n = s.compile("SELECT 1 / (15000 - g) FROM generate_series(1, 20000) AS g");
    ASSERT_NE(n, 0) << s.message();
    ASSERT_EQ(s.declare("k", n), 0);
    ASSERT_EQ(s.open("k"), 0) << s.message();
    Sqlda d(1);
    ASSERT_EQ(s.describe(n, d.get(), CLI_DESCRIBE_RESULT), 0);
    d.give_buffers();
    int g = 1;
    int32_t rc = 0;
    for (; g <= 20000; g++) {
        rc = s.fetch("k", CLI_FETCH_RELATIVE, 1, d.get());
        if (rc != 0) break;
        ASSERT_EQ(d.text(0), g < 15000 ? "0" : "-1") << g;
        if (g % 2000 == 0) {
            ASSERT_EQ(s.run("INSERT INTO t VALUES (1)"), 0) << s.message();
        }
    }
    EXPECT_EQ(rc, CLI_E_PG_DIVISION) << s.message();
    /* The failing block (the one after 4096 rows of growing blocks) came
     * while the rows before it were read; they all arrive first. */
    EXPECT_GT(g, 4096);
    EXPECT_LE(g, 15000);
    EXPECT_EQ(s.close("k"), 0);
    ASSERT_EQ(s.run("INSERT INTO t VALUES (2)"), 0) << s.message();
    EXPECT_EQ(s.commit(), 0) << s.message();
    EXPECT_EQ(psql("SELECT count(*) FROM t"), std::to_string((g - 1) / 2000 + 1));

    /* The connection goes while a block is on its way. */
    std::vector<std::string> pid = s.query("SELECT pg_backend_pid()");
    ASSERT_EQ(pid.size(), 1u);
    n = s.compile("SELECT g FROM generate_series(1, 100000) AS g");
    ASSERT_NE(n, 0) << s.message();
    ASSERT_EQ(s.declare("k2", n), 0);
    ASSERT_EQ(s.open("k2"), 0) << s.message();
    Sqlda e(1);
    ASSERT_EQ(s.describe(n, e.get(), CLI_DESCRIBE_RESULT), 0);
    e.give_buffers();
    for (int h = 1; h <= 1000; h++) ASSERT_EQ(s.fetch("k2", CLI_FETCH_RELATIVE, 1, e.get()), 0);
    EXPECT_EQ(psql("SELECT pg_terminate_backend(" + pid[0] + ")"), "t");
    for (int i = 0; i < 200 && psql("SELECT count(*) FROM pg_stat_activity WHERE pid = " +
                                    pid[0]) != "0";
         i++)
        usleep(10000);
    EXPECT_EQ(s.fetch("k2", CLI_FETCH_RELATIVE, 1, e.get()), CLI_E_PG_CONNECT) << s.message();
    EXPECT_EQ(s.run("SELECT 1"), CLI_E_PG_CONNECT) << s.message();
    EXPECT_EQ(s.close("k2"), 0);
}

/* Peak resident memory of this process, in kB (VmHWM), or -1. */
long peak_kb() {
    FILE *f = fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
    fclose(f);
    return kb;
}

/* Running a query, as a prepared statement or as a text, keeps none of its
 * rows: the client's memory does not follow the size of the result, and an
 * error after some rows is still the answer. */
TEST_F(Postgres, RunningAQueryHoldsNoneOfItsRows) {
    Session s;
    ASSERT_NE(s.connect(params), nullptr) << s.message();
    const std::string failing = "SELECT 1 / (150000 - g) FROM generate_series(1, 200000) AS g";
    EXPECT_EQ(s.run(failing), CLI_E_PG_DIVISION) << s.message();
    uint16_t f = s.compile(failing);
    ASSERT_NE(f, 0) << s.message();
    EXPECT_EQ(s.execute(f, nullptr), CLI_E_PG_DIVISION) << s.message();
    EXPECT_EQ(s.run("SELECT 1; SELECT 1 / 0; SELECT 2"), CLI_E_PG_DIVISION);
    ASSERT_EQ(s.run("CREATE TABLE r(a INTEGER)"), 0) << s.message();
    uint16_t ins = s.compile("INSERT INTO r SELECT g FROM generate_series(1, 7) AS g");
    ASSERT_EQ(s.execute(ins, nullptr), 0) << s.message();
    EXPECT_EQ(s.ca.sqlerrd[2], 7) << "rows changed";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers keep freed memory for a while: no peak to read";
#endif
    /* 200 thousand rows of a thousand characters: 200 MB if they were held. */
    const std::string big = "SELECT g, repeat('x', 1000) FROM generate_series(1, 200000) AS g";
    uint16_t n = s.compile(big);
    ASSERT_NE(n, 0) << s.message();
    long before = peak_kb();
    ASSERT_GT(before, 0);
    EXPECT_EQ(s.execute(n, nullptr), 0) << s.message();
    EXPECT_EQ(s.run(big), 0) << s.message();
    EXPECT_EQ(s.run(big + "; " + big), 0) << s.message();
    EXPECT_LT(peak_kb() - before, 50 * 1024) << "kB more at the peak";
}

TEST_F(Postgres, ALostConnectionAnswersOneCodeOnEveryCallTheFirstIncluded) {
    Session s;
    ASSERT_NE(s.connect(params), nullptr) << s.message();
    std::vector<std::string> pid = s.query("SELECT pg_backend_pid()");
    ASSERT_EQ(pid.size(), 1u);
    uint16_t n = s.compile("SELECT g FROM generate_series(1, 10) AS g");
    ASSERT_NE(n, 0) << s.message();
    ASSERT_EQ(s.declare("k", n), 0);
    ASSERT_EQ(s.open("k"), 0);
    Sqlda d(1);
    ASSERT_EQ(s.describe(n, d.get(), CLI_DESCRIBE_RESULT), 0);
    d.give_buffers();
    ASSERT_EQ(s.fetch("k", CLI_FETCH_RELATIVE, 1, d.get()), 0) << s.message();
    /* The server ends the session (57P01) and the backend is gone. */
    EXPECT_EQ(psql("SELECT pg_terminate_backend(" + pid[0] + ")"), "t");
    for (int i = 0; i < 200 && psql("SELECT count(*) FROM pg_stat_activity WHERE pid = " +
                                    pid[0]) != "0";
         i++)
        usleep(10000);
    /* The next row is in the client's block, but the loss is told first. */
    EXPECT_EQ(s.fetch("k", CLI_FETCH_RELATIVE, 1, d.get()), CLI_E_PG_CONNECT) << s.message();
    EXPECT_EQ(s.run("SELECT 1"), CLI_E_PG_CONNECT) << s.message();
    EXPECT_FALSE(s.message().empty());
    EXPECT_EQ(s.fetch("k", CLI_FETCH_ABSOLUTE, 300, d.get()), CLI_E_PG_CONNECT);
    EXPECT_EQ(s.execute(n, nullptr), CLI_E_PG_CONNECT);
    EXPECT_EQ(s.compile("SELECT 2"), 0);
    EXPECT_EQ(s.code(), CLI_E_PG_CONNECT);
    EXPECT_EQ(s.commit(), CLI_E_PG_CONNECT);
    EXPECT_EQ(s.rollback(), CLI_E_PG_CONNECT);
    EXPECT_EQ(s.close("k"), 0);
    EXPECT_EQ(s.drop("CURRENT"), 0);
}

TEST_F(Postgres, AServerThatEndsTheSessionFirstIsTheConnectionLostCodeToo) {
    /* The first call after the server ended the session meets its FATAL
     * message (57P01) before libpq has seen the end of the stream. */
    Session s;
    ASSERT_NE(s.connect(params), nullptr) << s.message();
    std::vector<std::string> pid = s.query("SELECT pg_backend_pid()");
    ASSERT_EQ(pid.size(), 1u);
    uint16_t n = s.compile("SELECT 1");
    ASSERT_NE(n, 0);
    EXPECT_EQ(psql("SELECT pg_terminate_backend(" + pid[0] + ")"), "t");
    for (int i = 0; i < 200 && psql("SELECT count(*) FROM pg_stat_activity WHERE pid = " +
                                    pid[0]) != "0";
         i++)
        usleep(10000);
    EXPECT_EQ(s.execute(n, nullptr), CLI_E_PG_CONNECT) << s.message();
    EXPECT_EQ(s.execute(n, nullptr), CLI_E_PG_CONNECT) << s.message();
    EXPECT_EQ(s.drop("CURRENT"), 0);
}

TEST_F(Postgres, MarkersOfSqliteAreRewrittenOutsideLiteralsAndBodies) {
    Session s;
    ASSERT_NE(s.connect(params), nullptr) << s.message();
    ASSERT_EQ(s.run("CREATE TABLE t(a INTEGER, b TEXT, c TEXT)"), 0) << s.message();
    uint16_t ins = s.compile("INSERT INTO t VALUES (:a, :b || $$?:x$$ || E'\\'?', ?) -- :c ?");
    ASSERT_NE(ins, 0) << s.message();
    Sqlda *in = s.describe_new(ins, CLI_DESCRIBE_INPUT);
    ASSERT_NE(in, nullptr);
    ASSERT_EQ(in->get()->sqld, 3);
    EXPECT_EQ(in->name(0), "a");
    EXPECT_EQ(in->name(1), "b");
    EXPECT_EQ(in->name(2), "");
    EXPECT_EQ(in->var(0).sqltype, CLI_SQLTYPE_INTEGER);
    delete in;
    InputDa row({"1", "x", "y"});
    ASSERT_EQ(s.execute(ins, row.get()), 0) << s.message();
    EXPECT_EQ(s.ca.sqlerrd[2], 1);
    /* A name used twice is one parameter; a cast stays a cast. */
    uint16_t upd = s.compile("UPDATE t SET c = :c::text || ':' || ? WHERE a = :a OR a = :a + 100");
    ASSERT_NE(upd, 0) << s.message();
    in = s.describe_new(upd, CLI_DESCRIBE_INPUT);
    ASSERT_NE(in, nullptr);
    ASSERT_EQ(in->get()->sqld, 3);
    EXPECT_EQ(in->name(0), "c");
    EXPECT_EQ(in->name(2), "a");
    delete in;
    InputDa change({"z", "w", "1"});
    ASSERT_EQ(s.execute(upd, change.get()), 0) << s.message();
    EXPECT_EQ(s.ca.sqlerrd[2], 1);
    EXPECT_EQ(s.query("SELECT a, b, c FROM t"), std::vector<std::string>{"1|x?:x'?|z:w"});
    /* A cursor opens the rewritten text with its values; a name written
     * twice is one parameter. */
    EXPECT_EQ(s.query("SELECT a FROM t WHERE a = :a OR :a IS NULL", {nullptr}),
              std::vector<std::string>{"1"});
    EXPECT_EQ(s.query("SELECT a FROM t WHERE a = :a AND :a IS NOT NULL", {"2"}),
              std::vector<std::string>{});
    /* PostgreSQL's own $n stay what they are. */
    EXPECT_EQ(s.query("SELECT $1::integer IS NULL", {nullptr}), std::vector<std::string>{"t"});
    EXPECT_EQ(s.compile("SELECT 1, ?0"), 0);
    EXPECT_EQ(s.code(), CLI_E_BAD_MARKER);
    EXPECT_NE(s.message().find("\nPOSITION: 11"), std::string::npos) << s.message();
}

/* The last line of a message, "" when there is one line only. */
std::string last_line(const std::string &text) {
    size_t nl = text.rfind('\n');
    return nl == std::string::npos ? "" : text.substr(nl + 1);
}

TEST_F(Postgres, ErrorPositionsCountBytesOfTheTextAsWritten) {
    Session s;
    ASSERT_NE(s.connect(params), nullptr) << s.message();
    ASSERT_EQ(s.run("CREATE TABLE t(a INTEGER)"), 0) << s.message();
    enum How { COMPILE, RUN_TEXT, OPEN_AFTER_DROP };
    struct Case {
        const char *what;
        std::string text;
        How how;
        std::string token; /* the position is its first byte; "": the end */
    };
    const Case cases[] = {
        {"a name after a long marker", "SELECT :longer_name, nosuch FROM t", COMPILE, "nosuch"},
        {"characters of several bytes and markers before it",
         "SELECT '\xc3\xa9\xc3\xa9\xe2\x82\xac', :x, ?, nosuch FROM t", COMPILE, "nosuch"},
        {"a syntax error at the start", "SELEC :a", COMPILE, "SELEC"},
        {"the end of the text", "SELECT :name +", COMPILE, ""},
        {"a text run at once", "SELECT 1; SELECT '\xc3\xa9', nosuch FROM t", RUN_TEXT, "nosuch"},
        {"a cursor whose table went away", "SELECT a, :p FROM gone", OPEN_AFTER_DROP, "gone"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        size_t want = c.token.empty() ? c.text.size() + 1 : c.text.find(c.token) + 1;
        uint16_t n = 0;
        if (c.how == COMPILE) {
            EXPECT_EQ(s.compile(c.text), 0);
        } else if (c.how == RUN_TEXT) {
            EXPECT_LT(s.run(c.text), 0);
        } else {
            ASSERT_EQ(s.run("CREATE TABLE gone(a INTEGER)"), 0) << s.message();
            n = s.compile(c.text);
            ASSERT_NE(n, 0) << s.message();
            ASSERT_EQ(s.run("DROP TABLE gone"), 0) << s.message();
            ASSERT_EQ(s.declare("k", n), 0);
            InputDa p({"1"});
            EXPECT_EQ(s.open("k", p.get()), CLI_E_PG_NO_TABLE) << s.message();
        }
        EXPECT_LT(s.code(), 0);
        EXPECT_EQ(last_line(s.message()), "POSITION: " + std::to_string(want)) << s.message();
        if (n) {
            EXPECT_EQ(s.free_stmt(n), 0);
        }
    }
    /* An error without a place in the text has no such line. */
    EXPECT_EQ(s.run("SELECT 1/0"), CLI_E_PG_DIVISION);
    EXPECT_EQ(s.message().find("POSITION:"), std::string::npos) << s.message();
}

TEST_F(Postgres, ServerNoticesNeverReachStandardError) {
    Session s;
    ASSERT_NE(s.connect(params), nullptr) << s.message();
    ASSERT_EQ(s.run("CREATE FUNCTION noisy() RETURNS integer LANGUAGE plpgsql AS $$ "
                    "BEGIN RAISE NOTICE 'from a function'; RAISE WARNING 'careful'; RETURN 1; "
                    "END $$"),
              0)
        << s.message();
    /* A role whose setting the server warns about while it logs in. */
    const std::string role = "n_" + schema;
    ASSERT_EQ(psql("CREATE ROLE " + role + " LOGIN PASSWORD 'Noisy1x'; ALTER ROLE " + role +
                   " SET default_text_search_config = 'public.nosuch'")
                  .find("<psql"),
              std::string::npos);
    const std::string noisy_params = "ENG=postgresql;DBF=//" + srv.host + ":" + srv.port + "/" +
                                     srv.database + ";UID=" + role + ";PWD=Noisy1x";
    fflush(stderr);
    FILE *caught = tmpfile();
    ASSERT_NE(caught, nullptr);
    int saved = dup(2);
    ASSERT_GE(saved, 0);
    dup2(fileno(caught), 2);
    EXPECT_EQ(s.run("DROP TABLE IF EXISTS no_such_table"), 0);
    EXPECT_EQ(s.run("DO $$ BEGIN RAISE NOTICE 'a notice'; END $$"), 0);
    uint16_t n = s.compile("SELECT noisy()");
    EXPECT_EQ(s.execute(n, nullptr), 0);
    EXPECT_EQ(s.query("SELECT noisy()"), std::vector<std::string>{"1"});
    EXPECT_EQ(s.commit(), 0);
    {
        Session n;
        EXPECT_NE(n.connect(noisy_params), nullptr) << n.message();
        EXPECT_EQ(n.query("SELECT current_user"), std::vector<std::string>{role});
    }
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text;
    rewind(caught);
    char buf[512];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, caught)) > 0) text.append(buf, got);
    fclose(caught);
    EXPECT_EQ(text, "") << "written to standard error";
}

TEST_F(Postgres, CommitAndDisconnectCloseEverythingInOneRoundTrip) {
    pg_relay relay;
    ASSERT_TRUE(relay.start(srv.host, srv.port));
    std::string p = params_through(relay.port);
    Session s;
    ASSERT_NE(s.connect(p), nullptr) << s.message();
    ASSERT_EQ(s.run("CREATE TABLE t AS SELECT g AS a FROM generate_series(1, 10) AS g"), 0);
    Sqlda d(1);
    const char *names[] = {"k1", "k2", "k3"};
    uint16_t stmts[3];
    /* Three open cursors, each on a row. */
    auto open_all = [&](int count) {
        for (int i = 0; i < count; i++) {
            ASSERT_EQ(s.declare(names[i], stmts[i]), 0);
            ASSERT_EQ(s.open(names[i]), 0) << s.message();
            ASSERT_EQ(s.fetch(names[i], CLI_FETCH_RELATIVE, 1, nullptr), 0) << s.message();
        }
    };
    for (int i = 0; i < 3; i++) {
        stmts[i] = s.compile("SELECT a FROM t WHERE a > " + std::to_string(i));
        ASSERT_NE(stmts[i], 0) << s.message();
    }
    open_all(3);
    long before = relay.round_trips();
    EXPECT_EQ(s.commit(), 0) << s.message();
    EXPECT_EQ(relay.round_trips() - before, 1) << "COMMIT with three open cursors";
    EXPECT_EQ(s.query("SELECT count(*) FROM pg_cursors WHERE name <> ''"),
              std::vector<std::string>{"1"})
        << "only the query's own cursor is open";
    open_all(3);
    before = relay.round_trips();
    EXPECT_EQ(s.rollback(), 0) << s.message();
    EXPECT_EQ(relay.round_trips() - before, 1) << "ROLLBACK with three open cursors";
    /* An explicit CLOSE still closes on the server at once. */
    open_all(1);
    EXPECT_EQ(s.close("k1"), 0);
    EXPECT_EQ(s.query("SELECT count(*) FROM pg_cursors WHERE name <> ''"),
              std::vector<std::string>{"1"});
    open_all(2);
    before = relay.round_trips();
    EXPECT_EQ(s.drop("CURRENT"), 0) << s.message();
    ASSERT_TRUE(relay.wait_closed(1));
    EXPECT_EQ(relay.round_trips() - before, 0) << "disconnect with cursors and statements";
    EXPECT_EQ(relay.terminates(), 1);
}

/* Each step of a host's loop takes the round trips that the protocol
 * needs at least, counted through the relay: the first step of a
 * transaction (BEGIN travels with it) as much as the later ones, and a
 * CLOSE or a FREE travels with the next command.  Every step is checked
 * for its result as well. */
TEST_F(Postgres, EachStepOfAHostsLoopTakesTheFewestRoundTrips) {
    pg_relay relay;
    ASSERT_TRUE(relay.start(srv.host, srv.port));
    Session s;
    ASSERT_NE(s.connect(params_through(relay.port)), nullptr) << s.message();
    ASSERT_EQ(s.run("CREATE TABLE t(id INTEGER PRIMARY KEY, v INTEGER)"), 0) << s.message();
    ASSERT_EQ(s.run("INSERT INTO t SELECT g, g * 10 FROM generate_series(1, 20) AS g"), 0);
    ASSERT_EQ(s.commit(), 0) << s.message();
    uint16_t update = s.compile("UPDATE t SET v = ? WHERE id = ?");
    uint16_t lookup = s.compile("SELECT v FROM t WHERE id = ?");
    ASSERT_NE(update, 0) << s.message();
    ASSERT_NE(lookup, 0) << s.message();
    ASSERT_EQ(s.declare("k", lookup), 0) << s.message();
    Sqlda v(1);
    ASSERT_EQ(s.describe(lookup, v.get(), CLI_DESCRIBE_RESULT), 0) << s.message();
    v.give_buffers();
    int turn = 0;
    /* OPEN k USING :id, FETCH k INTO :v, CLOSE k; v is id * 10 until
     * the updates below change row 20. */
    auto look_up = [&](int id) {
        InputDa in({std::to_string(id).c_str()});
        ASSERT_EQ(s.open("k", in.get()), 0) << s.message();
        ASSERT_EQ(s.fetch("k", CLI_FETCH_RELATIVE, 1, v.get()), 0) << s.message();
        EXPECT_EQ(v.text(0), std::to_string(id * 10));
        ASSERT_EQ(s.close("k"), 0) << s.message();
    };
    struct Case {
        const char *step;
        long trips;
        std::function<void()> run;
    };
    const std::vector<Case> cases = {
        {"EXECUTE IMMEDIATE of an UPDATE", 1,
         [&] { ASSERT_EQ(s.run("UPDATE t SET v = v + 1 WHERE id = 19"), 0) << s.message(); }},
        {"EXECUTE IMMEDIATE + COMMIT", 2,
         [&] {
             ASSERT_EQ(s.run("UPDATE t SET v = v + 1 WHERE id = 19"), 0) << s.message();
             ASSERT_EQ(s.commit(), 0) << s.message();
         }},
        {"EXECUTE s USING :a, :b + COMMIT", 2,
         [&] {
             std::string value = std::to_string(1000 + turn);
             InputDa in({value.c_str(), "20"});
             ASSERT_EQ(s.execute(update, in.get()), 0) << s.message();
             EXPECT_EQ(s.ca.sqlerrd[2], 1);
             ASSERT_EQ(s.commit(), 0) << s.message();
         }},
        {"OPEN k, FETCH k INTO :x (one row), CLOSE k", 1, [&] { look_up(1 + turn % 18); }},
        {"the same + COMMIT", 2,
         [&] {
             look_up(1 + turn % 18);
             ASSERT_EQ(s.commit(), 0) << s.message();
         }},
        {"PREPARE, DECLARE, OPEN, FETCH, CLOSE of a new query", 2,
         [&] {
             /* A text of its own each time: nothing is reused. */
             uint16_t n = s.compile("SELECT v + " + std::to_string(turn) + " FROM t WHERE id = 3");
             ASSERT_NE(n, 0) << s.message();
             ASSERT_EQ(s.declare("n", n), 0) << s.message();
             ASSERT_EQ(s.open("n"), 0) << s.message();
             ASSERT_EQ(s.fetch("n", CLI_FETCH_RELATIVE, 1, v.get()), 0) << s.message();
             EXPECT_EQ(v.text(0), std::to_string(30 + turn));
             ASSERT_EQ(s.close("n"), 0) << s.message();
             ASSERT_EQ(s.free_stmt(n), 0) << s.message();
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.step);
        ASSERT_EQ(s.commit(), 0) << s.message();
        /* The first time starts a transaction; then inside it (or, for
         * the steps with COMMIT, each starts one of its own). */
        for (int i = 0; i < 4; i++, turn++) {
            long before = relay.round_trips();
            c.run();
            if (HasFatalFailure()) return;
            EXPECT_EQ(relay.round_trips() - before, c.trips) << "time " << i + 1;
        }
    }
    /* What was closed and freed is gone from the server, inside the
     * transaction too: the CLOSE and DEALLOCATE that waited went with the
     * next command. */
    look_up(5);
    EXPECT_EQ(s.query("SELECT (SELECT count(*) FROM pg_cursors WHERE name <> ''), "
                      "(SELECT count(*) FROM pg_prepared_statements WHERE name LIKE 'tarv_s%'), "
                      "(SELECT count(*) FROM pg_prepared_statements WHERE name LIKE 'tarv_d%')"),
              std::vector<std::string>{"1|3|2"})
        << "the query's own cursor and statement, the update and the lookup, and the "
           "DECLAREs of the lookup and the query";
    ASSERT_EQ(s.commit(), 0) << s.message();
    EXPECT_EQ(psql("SELECT v FROM t WHERE id IN (19, 20) ORDER BY id"),
              std::to_string(190 + 8) + "\n" + std::to_string(1000 + 11));
}

/* The statement that begins a transaction travels with its BEGIN and no
 * savepoint: when it fails, the transaction (which holds nothing else) is
 * undone and begins again with the next statement, so that only the
 * failing statement is undone, whatever it was; and a SET TRANSACTION
 * that comes first is the transaction's first statement indeed. */
TEST_F(Postgres, TheFirstStatementOfATransactionUndoesOnlyItselfWhenItFails) {
    Session s;
    ASSERT_NE(s.connect(params), nullptr) << s.message();
    ASSERT_EQ(s.run("CREATE TABLE t(a INTEGER PRIMARY KEY)"), 0) << s.message();
    ASSERT_EQ(s.commit(), 0) << s.message();
    uint16_t twice = s.compile("INSERT INTO t VALUES (?), (?)");
    uint16_t missing = s.compile("SELECT 1 / ? FROM t");
    ASSERT_NE(twice, 0) << s.message();
    ASSERT_NE(missing, 0) << s.message();
    ASSERT_EQ(s.declare("k", missing), 0) << s.message();
    struct Case {
        const char *what;
        std::function<int32_t()> first;
        int32_t code;
    };
    InputDa same({"7", "7"}), bad({"x"});
    const std::vector<Case> cases = {
        {"a text", [&] { return s.run("INSERT INTO t VALUES (1), (1)"); }, CLI_E_PG_UNIQUE},
        {"a prepared statement", [&] { return s.execute(twice, same.get()); }, CLI_E_PG_UNIQUE},
        {"a cursor's open", [&] { return s.open("k", bad.get()); }, CLI_E_PG_BAD_VALUE},
    };
    int a = 10;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.first(), c.code) << s.message();
        ++a;
        EXPECT_EQ(s.run("INSERT INTO t VALUES (" + std::to_string(a) + ")"), 0) << s.message();
        EXPECT_EQ(s.commit(), 0) << s.message();
    }
    EXPECT_EQ(psql("SELECT string_agg(a::text, ',' ORDER BY a) FROM t"), "11,12,13");
    EXPECT_EQ(s.run("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ"), 0) << s.message();
    EXPECT_EQ(s.query("SHOW transaction_isolation"),
              std::vector<std::string>{"repeatable read"});
    EXPECT_EQ(s.commit(), 0) << s.message();
}

/* A CLOSE or DEALLOCATE that waits for the next round trip never fails
 * the statement it travels with, when its cursor or statement is gone
 * already (a ROLLBACK TO of the user's, CLOSE ALL, DEALLOCATE ALL): that
 * statement runs, and undoes only itself when it fails on its own. */
TEST_F(Postgres, AWaitingCloseOrFreeOfWhatIsGoneFailsNothing) {
    Session s;
    ASSERT_NE(s.connect(params), nullptr) << s.message();
    ASSERT_EQ(s.run("CREATE TABLE t(a INTEGER PRIMARY KEY)"), 0) << s.message();
    uint16_t q = s.compile("SELECT a FROM t");
    ASSERT_NE(q, 0) << s.message();
    struct Case {
        const char *what;
        const char *gone_by; /* what takes the cursor or the statement away */
        bool statement;      /* a statement freed, not a cursor closed */
    };
    const Case cases[] = {
        {"a cursor the user's ROLLBACK TO closed", "ROLLBACK TO SAVEPOINT a", false},
        {"a cursor the user's CLOSE ALL closed", "CLOSE ALL", false},
        {"a statement the user's DEALLOCATE ALL freed", "DEALLOCATE ALL", true},
    };
    int a = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(s.run("SAVEPOINT a"), 0) << s.message();
        uint16_t n = 0;
        if (c.statement) {
            n = s.compile("SELECT 1");
            ASSERT_NE(n, 0) << s.message();
        } else {
            ASSERT_EQ(s.declare("k", q), 0) << s.message();
            ASSERT_EQ(s.open("k"), 0) << s.message();
        }
        ASSERT_EQ(s.run(c.gone_by), 0) << s.message();
        if (c.statement) {
            EXPECT_EQ(s.free_stmt(n), 0) << s.message();
        } else {
            EXPECT_EQ(s.close("k"), 0) << s.message();
        }
        /* The next statement fails on its own: only it is undone. */
        EXPECT_EQ(s.run("INSERT INTO t VALUES (1), (1)"), CLI_E_PG_UNIQUE) << s.message();
        ++a;
        EXPECT_EQ(s.run("INSERT INTO t VALUES (" + std::to_string(a) + ")"), 0) << s.message();
        if (c.statement) {
            /* DEALLOCATE ALL took the prepared query too: prepared anew. */
            q = s.compile("SELECT a FROM t");
            ASSERT_NE(q, 0) << s.message();
        }
    }
    EXPECT_EQ(s.commit(), 0) << s.message();
    EXPECT_EQ(psql("SELECT string_agg(a::text, ',' ORDER BY a) FROM t"), "1,2,3");
}

/* A query's first open cursor takes the statement's own name and a
 * prepared DECLARE, so that an OPEN again parses nothing; a second cursor
 * open on it at the same time, a cursor that outlives its statement, a
 * DEALLOCATE ALL of the user's and a CLOSE ALL between OPENs change
 * nothing of what the cursors read. */
TEST_F(Postgres, CursorsOfOneQueryReadTheirOwnRowsHoweverTheyAreDeclared) {
    Session s;
    ASSERT_NE(s.connect(params), nullptr) << s.message();
    ASSERT_EQ(s.run("CREATE TABLE t AS SELECT g AS a FROM generate_series(1, 600) AS g"), 0);
    uint16_t q = s.compile("SELECT a FROM t WHERE a >= ? ORDER BY a");
    ASSERT_NE(q, 0) << s.message();
    ASSERT_EQ(s.declare("k1", q), 0) << s.message();
    ASSERT_EQ(s.declare("k2", q), 0) << s.message();
    Sqlda d(1);
    ASSERT_EQ(s.describe(q, d.get(), CLI_DESCRIBE_RESULT), 0) << s.message();
    d.give_buffers();
    auto row = [&](const char *k, int32_t how, int32_t n) {
        int32_t rc = s.fetch(k, how, n, d.get());
        return rc == 0 ? d.text(0) : "<" + std::to_string(rc) + " " + s.message() + ">";
    };
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        InputDa from1({"100"}), from2({"500"});
        ASSERT_EQ(s.open("k1", from1.get()), 0) << s.message();
        ASSERT_EQ(s.open("k2", from2.get()), 0) << s.message();
        EXPECT_EQ(row("k1", CLI_FETCH_RELATIVE, 1), "100");
        EXPECT_EQ(row("k2", CLI_FETCH_RELATIVE, 1), "500");
        EXPECT_EQ(row("k1", CLI_FETCH_ABSOLUTE, 400), "499");
        EXPECT_EQ(row("k2", CLI_FETCH_ABSOLUTE, -1), "600");
        EXPECT_EQ(row("k1", CLI_FETCH_ABSOLUTE, 2), "101");
        EXPECT_EQ(s.close("k1"), 0) << s.message();
        EXPECT_EQ(s.close("k2"), 0) << s.message();
        /* What the user does between two OPENs. */
        const char *between = round == 0 ? "DEALLOCATE ALL" : "CLOSE ALL";
        if (round < 2) {
            ASSERT_EQ(s.run(between), 0) << s.message();
        }
    }
    /* A cursor outlives its statement; the statement's next text is new. */
    InputDa from({"590"});
    ASSERT_EQ(s.open("k1", from.get()), 0) << s.message();
    EXPECT_EQ(s.free_stmt(q), 0) << s.message();
    EXPECT_EQ(row("k1", CLI_FETCH_RELATIVE, 1), "590");
    EXPECT_EQ(row("k1", CLI_FETCH_ABSOLUTE, -1), "600");
    EXPECT_EQ(s.close("k1"), 0) << s.message();
    EXPECT_EQ(s.commit(), 0) << s.message();
}

/* OPEN fetches the first block in its round trip, but a row that the
 * query cannot make fails the FETCH that needs it, never OPEN, and that
 * failure undoes only itself, as when the FETCH asked the server itself. */
TEST_F(Postgres, ARowTheQueryCannotMakeFailsItsFetchNotOpen) {
    Session s;
    ASSERT_NE(s.connect(params), nullptr) << s.message();
    ASSERT_EQ(s.run("CREATE TABLE t(a INTEGER)"), 0) << s.message();
    ASSERT_EQ(s.commit(), 0) << s.message();
    uint16_t n = s.compile("SELECT 10 / (g - 2) FROM generate_series(1, 3) AS g");
    ASSERT_NE(n, 0) << s.message();
    Sqlda d(1);
    ASSERT_EQ(s.describe(n, d.get(), CLI_DESCRIBE_RESULT), 0) << s.message();
    d.give_buffers();
    ASSERT_EQ(s.declare("k", n), 0) << s.message();
    /* OPEN first in its transaction (BEGIN travels with it), then after
     * a statement of the transaction. */
    for (int after = 0; after <= 1; after++) {
        SCOPED_TRACE(after ? "after a statement" : "first in its transaction");
        int a = after * 10;
        if (after) {
            ASSERT_EQ(s.run("INSERT INTO t VALUES (" + std::to_string(a) + ")"), 0);
        }
        EXPECT_EQ(s.open("k"), 0) << s.message();
        /* Something else runs before the first FETCH: it is not failed. */
        EXPECT_EQ(s.run("INSERT INTO t VALUES (" + std::to_string(a + 1) + ")"), 0)
            << s.message();
        EXPECT_EQ(s.fetch("k", CLI_FETCH_RELATIVE, 1, d.get()), CLI_E_PG_DIVISION)
            << s.message();
        EXPECT_EQ(s.close("k"), 0) << s.message();
        EXPECT_EQ(s.run("INSERT INTO t VALUES (" + std::to_string(a + 2) + ")"), 0)
            << s.message();
        EXPECT_EQ(s.commit(), 0) << s.message();
    }
    EXPECT_EQ(psql("SELECT string_agg(a::text, ',' ORDER BY a) FROM t"), "1,2,10,11,12");
}

TEST_F(Postgres, EveryCodeOfTheEngineHasItsOwnText) {
    const int32_t codes[] = {
        CLI_E_PG_CONNECT,   CLI_E_PG_AUTH,          CLI_E_PG_NO_DATABASE, CLI_E_PG_ROLLED_BACK,
        CLI_E_PG_COMMIT_UNKNOWN,
        CLI_E_PG_SYNTAX,    CLI_E_PG_NO_TABLE,      CLI_E_PG_NO_COLUMN,   CLI_E_PG_NO_FUNCTION,
        CLI_E_PG_PRIVILEGE, CLI_E_PG_DUPLICATE,     CLI_E_PG_SYNTAX_OTHER, CLI_E_PG_UNIQUE,
        CLI_E_PG_FOREIGN_KEY, CLI_E_PG_NOT_NULL,    CLI_E_PG_CHECK,       CLI_E_PG_INTEGRITY,
        CLI_E_PG_DIVISION,  CLI_E_PG_BAD_VALUE,     CLI_E_PG_TOO_LONG,    CLI_E_PG_OUT_OF_RANGE,
        CLI_E_PG_DATA,      CLI_E_PG_SERIALIZATION, CLI_E_PG_DEADLOCK,    CLI_E_PG_ROLLBACK,
        CLI_E_PG_TRANSACTION, CLI_E_PG_CANCELED,    CLI_E_PG_LOCKED,      CLI_E_PG_UNSUPPORTED,
        CLI_E_PG_NO_CURSOR, CLI_E_PG_RESOURCES,     CLI_E_PG_LIMIT,       CLI_E_PG_OPERATOR,
        CLI_E_PG_STATE,     CLI_E_PG_OTHER,
    };
    std::vector<std::string> seen;
    for (int32_t code : codes) {
        SCOPED_TRACE(code);
        /* Outside the interface's codes and SQLite's block. */
        EXPECT_TRUE(code <= -1400 && code >= -1499);
        SQLCA ca;
        memset(&ca, 0, sizeof ca);
        ca.sqlcode = code;
        char buf[200];
        cli_error_text(&ca, buf, sizeof buf);
        std::string text = buf;
        EXPECT_NE(text, "error from the database client");
        for (const std::string &t : seen) EXPECT_NE(t, text);
        seen.push_back(text);
    }
}

} // namespace
