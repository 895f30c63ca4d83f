/*
 * postgres_statements_test.cpp - statements of the PostgreSQL engine:
 * error codes and texts from SQLSTATEs, describe from types and type
 * modifiers, values and NULLs as text, empty and multiple texts refused,
 * a query run without holding its rows, and a text for every code.
 */
#include <stdio.h>

#include "pg_fixture.h"

namespace {

// Each case goes through both paths, run() as a text and compile() with execute(), and must give
// the same code. The message is checked in three parts: how it begins, what it contains, and its
// head in sqlerrmc.
TEST_F(Postgres, StatementErrorsMapFromSqlstateWithTheServersFullMessage) {
    Session s;
    ASSERT_NE(s.connect(params), nullptr) << s.message();
    // The cases rely on this definition: t_pkey and t_v_check are the names PostgreSQL makes up
    // for unnamed constraints, 'x' fits VARCHAR(3) so that only the CHECK fails, and 'abcd' is one
    // character too long.
    ASSERT_EQ(s.run("CREATE TABLE t(id INTEGER PRIMARY KEY, v VARCHAR(3) NOT NULL CHECK (v <> 'x'))"), 0)
        << s.message();
    // Id 1 is what the duplicate key case collides with. The other inserts use id 2, so a row 2 at
    // the end would betray a failure that left something behind.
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
        // A prefix test: the message must begin with the primary text, which may stop short of the
        // server's whole sentence, as "value too long" does.
        EXPECT_EQ(text.compare(0, strlen(c.primary), c.primary), 0) << text;
        EXPECT_NE(text.find(c.more), std::string::npos) << text;
        // sqlerrmc carries only the first 70 bytes of the message; substr gives the whole text
        // when it is shorter.
        EXPECT_EQ(sqlerrmc(s), text.substr(0, 70));
        /* The same statement prepared and run fails the same way. */
        uint16_t n = s.compile(c.sql);
        // compile() gives 0 when the statement is already refused at the prepare, and the code is
        // then read from the session. An error that depends on the data, such as the duplicate
        // key, shows only at execute().
        if (n) {
            EXPECT_EQ(s.execute(n, nullptr), c.code);
            EXPECT_EQ(s.free_stmt(n), 0);
        } else {
            EXPECT_EQ(s.code(), c.code) << s.message();
        }
    }
    /* None of the failures broke the transaction. */
    EXPECT_EQ(s.query("SELECT id, v FROM t"), std::vector<std::string>{"1|a"});
    // psql has a connection of its own and sees only committed rows, so the commit has to come
    // before it looks.
    EXPECT_EQ(s.commit(), 0);
    EXPECT_EQ(psql("SELECT id, v FROM t"), "1|a");
}

TEST_F(Postgres, DescribeGivesNamesTypesAndTextSizesFromTypeModifiers) {
    Session s;
    ASSERT_NE(s.connect(params), nullptr) << s.message();
    ASSERT_EQ(s.run("CREATE TABLE t(a SMALLINT, b INTEGER, c BIGINT, d NUMERIC(10,2), "
                    "e NUMERIC, f NUMERIC(3,-2), g REAL, h DOUBLE PRECISION, i VARCHAR(10), "
                    "j CHAR(5), k TEXT, l BOOLEAN, m DATE, n BYTEA, o UUID, p NUMERIC(4,6))"),
              0)
        << s.message();
    // The star gives the 16 columns of the table and the two literals add one computed integer and
    // one text without a length, 18 in all.
    uint16_t n = s.compile("SELECT *, 1 AS one, 'x' AS lit FROM t");
    ASSERT_NE(n, 0) << s.message();
    Sqlda *d = s.describe_new(n, CLI_DESCRIBE_RESULT);
    ASSERT_NE(d, nullptr) << s.message();
    // The size of a bounded number counts sign, digits and point: NUMERIC(10,2) is 1 + 8 + 1 + 2 =
    // 12, NUMERIC(3,-2) is a sign and five digits as in -99900, and NUMERIC(4,6) is -0.009999, 9
    // characters. Types without a bound are expected at 32767, the largest int16_t.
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
    // This must stop the test on a mismatch, because the loop below runs to sqld and would index
    // past the end of want.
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
    // The statement was compiled while the table was empty; the cursor opened on it now still
    // finds the new row.
    ASSERT_EQ(s.declare("k", n), 0);
    ASSERT_EQ(s.open("k"), 0) << s.message();
    // The first descriptor is deleted, so the fetch needs a new one, with buffers given before the
    // row is written to them.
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
    // The comparison with the INTEGER column b types $1, and the one with the VARCHAR column i
    // makes $2 a text.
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
    // A null pointer stands for NULL, while the "" in the next descriptor is a value of length
    // zero.
    InputDa nulls({"2", nullptr, nullptr, nullptr, nullptr});
    InputDa empty({"3", "f", "0", "", ""});
    ASSERT_EQ(s.execute(ins, full.get()), 0) << s.message();
    ASSERT_EQ(s.execute(ins, nulls.get()), 0) << s.message();
    ASSERT_EQ(s.execute(ins, empty.get()), 0) << s.message();
    // query() joins the columns with | and shows NULL as ~. The server's output form comes back,
    // not the input: true as t, 1.5 as 1.50 by the scale of 2, and an empty BYTEA as \x.
    EXPECT_EQ(s.query("SELECT * FROM t ORDER BY id"),
              (std::vector<std::string>{"1|t|1.50|\\x0aff|tab\there", "2|~|~|~|~", "3|f|0.00|\\x|"}));
    /* The empty text is a value, not NULL. */
    EXPECT_EQ(s.query("SELECT count(*) FROM t WHERE v = ''"), std::vector<std::string>{"1"});
    /* An UPDATE reports the rows it changed. */
    ASSERT_EQ(s.run("UPDATE t SET v = 'u' WHERE id < 3"), 0);
    // Ids 1 and 2 match, the row of NULLs included, so the count is 2.
    EXPECT_EQ(s.ca.sqlerrd[2], 2);
}

TEST_F(Postgres, EmptyAndMultipleStatementTextsAreRefusedLikeOnSqlite) {
    Session s;
    ASSERT_NE(s.connect(params), nullptr) << s.message();
    EXPECT_EQ(s.compile("  ; "), 0);
    EXPECT_EQ(s.code(), CLI_E_EMPTY_STATEMENT);
    ASSERT_EQ(s.run("CREATE TABLE t(a INTEGER)"), 0);
    // The refusal must come before any part runs: the count below would fail if the DROP had been
    // carried out.
    EXPECT_EQ(s.compile("SELECT 1; DROP TABLE t"), 0);
    EXPECT_EQ(s.code(), CLI_E_MULTIPLE_STATEMENTS);
    EXPECT_EQ(s.query("SELECT count(*) FROM t"), std::vector<std::string>{"0"});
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
    // Row 150000 divides by zero, after 149999 rows that succeed, so the error arrives well into
    // the result.
    const std::string failing = "SELECT 1 / (150000 - g) FROM generate_series(1, 200000) AS g";
    EXPECT_EQ(s.run(failing), CLI_E_PG_DIVISION) << s.message();
    uint16_t f = s.compile(failing);
    ASSERT_NE(f, 0) << s.message();
    EXPECT_EQ(s.execute(f, nullptr), CLI_E_PG_DIVISION) << s.message();
    // The error of the second statement is the answer for the whole text, although the first one
    // succeeded.
    EXPECT_EQ(s.run("SELECT 1; SELECT 1 / 0; SELECT 2"), CLI_E_PG_DIVISION);
    ASSERT_EQ(s.run("CREATE TABLE r(a INTEGER)"), 0) << s.message();
    uint16_t ins = s.compile("INSERT INTO r SELECT g FROM generate_series(1, 7) AS g");
    ASSERT_EQ(s.execute(ins, nullptr), 0) << s.message();
    EXPECT_EQ(s.ca.sqlerrd[2], 7) << "rows changed";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The skip leaves the test here; the checks of codes and row counts above have run by then in
    // a sanitizer build too.
    GTEST_SKIP() << "the sanitizers keep freed memory for a while: no peak to read";
#endif
    /* 200 thousand rows of a thousand characters: 200 MB if they were held. */
    const std::string big = "SELECT g, repeat('x', 1000) FROM generate_series(1, 200000) AS g";
    uint16_t n = s.compile(big);
    ASSERT_NE(n, 0) << s.message();
    // Read after the prepare, so that only the runs below count towards the growth. A reading of
    // -1 stops the test at the next line.
    long before = peak_kb();
    ASSERT_GT(before, 0);
    EXPECT_EQ(s.execute(n, nullptr), 0) << s.message();
    EXPECT_EQ(s.run(big), 0) << s.message();
    EXPECT_EQ(s.run(big + "; " + big), 0) << s.message();
    // The limit is 50 MB, a quarter of one result of about 200 MB, so holding even one of the four
    // results would exceed it.
    EXPECT_LT(peak_kb() - before, 50 * 1024) << "kB more at the peak";
}

TEST_F(Postgres, EveryCodeOfTheEngineHasItsOwnText) {
    // The list is kept by hand: a code missing here is not checked.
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
        // All but sqlcode stays zero, so the text has to come from the code alone and not from a
        // server message.
        memset(&ca, 0, sizeof ca);
        ca.sqlcode = code;
        char buf[200];
        cli_error_text(&ca, buf, sizeof buf);
        std::string text = buf;
        // This general wording would mean that the code has no text of its own.
        EXPECT_NE(text, "error from the database client");
        // Comparing with every earlier text finds two codes that share one; the trace names the
        // later of the two.
        for (const std::string &t : seen) EXPECT_NE(t, text);
        seen.push_back(text);
    }
}

} // namespace
