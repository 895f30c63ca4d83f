/*
 * statements_test.cpp - compile, describe, run and free statements on a
 * real database file; value conversion to text and truncation.
 */
#include "client_fixture.h"
#include "tarvclnt_testing.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

// Drives the statement calls of the client library against SQLite, with a new database file and
// session for each test of the fixture. A compiled text becomes a 16-bit number, which describe,
// execute, declare and free_stmt then take; a cursor name links declare, open, fetch and close.
// Values go in through InputDa and come back as text in the buffers of an Sqlda, with an indicator
// beside each one. Expected rows are written with '|' between columns and '~' for NULL. What a
// test creates stays in the session's open transaction unless the test commits it.
class Statements : public ::testing::Test {
protected:
    // Declared before the session on purpose: members are destroyed in reverse order, so the
    // session goes first, while the directory of its database file still exists.
    TempDir dir;
    Session s;
    // A fatal failure here makes GoogleTest skip the test body, so no test runs without its
    // connection.
    void SetUp() override {
        ASSERT_EQ(s.connect_file(dir.file("st.db")), 0) << s.message();
    }
};

// Zero is kept free because compile returns it for a failure. A freed number is handed out again,
// so a caller that holds on to one may later reach another statement through it.
TEST_F(Statements, NumbersAreNeverZeroAndFreedOnesComeBack) {
    uint16_t a = s.compile("SELECT 1");
    uint16_t b = s.compile("SELECT 2");
    uint16_t c = s.compile("SELECT 3");
    ASSERT_NE(a, 0);
    ASSERT_NE(b, 0);
    ASSERT_NE(c, 0);
    EXPECT_NE(a, b);
    EXPECT_NE(b, c);
    EXPECT_EQ(s.free_stmt(b), 0);
    // The number of b is the gap between a and c, and the next compile takes it. After the
    // following free it is unused again, so the second free in a row has to report that there is
    // no statement.
    EXPECT_EQ(s.compile("SELECT 4"), b);
    EXPECT_EQ(s.free_stmt(b), 0);
    EXPECT_EQ(s.free_stmt(b), CLI_E_NO_STATEMENT);
    uint16_t zero = 0;
    EXPECT_EQ(s.free_stmt(zero), CLI_E_NO_STATEMENT);
}

// A refused compile returns 0, and the reason is then read from the session's code and message,
// not from the return value.
TEST_F(Statements, CompileErrorsCarryTheEngineMessage) {
    EXPECT_EQ(s.compile("SELEKT 1"), 0);
    // Engine errors are the base minus SQLite's result code: SQLITE_ERROR is 1, hence base - 1
    // here, and SQLITE_CONSTRAINT is 19, hence base - 19 for a duplicate key further down.
    EXPECT_EQ(s.code(), CLI_E_ENGINE_BASE - 1);
    EXPECT_NE(s.message().find("syntax error"), std::string::npos) << s.message();
    EXPECT_EQ(s.compile("SELECT * FROM no_such_table"), 0);
    EXPECT_NE(s.message().find("no such table: no_such_table"), std::string::npos);
    // SQLite itself reports success for a text that holds only a comment and gives no statement
    // back, so the library needs a code of its own for this case.
    EXPECT_EQ(s.compile("   -- only a comment"), 0);
    EXPECT_EQ(s.code(), CLI_E_EMPTY_STATEMENT);
    // SQLite compiles the first statement of a text and hands back the rest; a rest with another
    // statement in it is refused, while blanks after the ';' are not.
    EXPECT_EQ(s.compile("SELECT 1; SELECT 2"), 0);
    EXPECT_EQ(s.code(), CLI_E_MULTIPLE_STATEMENTS);
    EXPECT_NE(s.compile("SELECT 1;  "), 0) << "a trailing ';' is one statement";
}

TEST_F(Statements, DescribeResultColumnsAndTextSizes) {
    ASSERT_EQ(s.run("CREATE TABLE t(i INTEGER, big BIGINT, r REAL, d DOUBLE, "
                    "v VARCHAR(10), x TEXT, b BLOB, n NUMERIC, u)"),
              0);
    uint16_t n = s.compile("SELECT i, big, r, d, v, x, b, n, u, i + 1 AS expr FROM t");
    ASSERT_NE(n, 0);
    // A descriptor without entries is how a caller learns the number of columns, to allocate one
    // of the right size afterwards.
    Sqlda none(0);
    ASSERT_EQ(s.describe(n, none.get(), CLI_DESCRIBE_RESULT), 0);
    EXPECT_EQ(none.get()->sqld, 10) << "sqld is set even when sqln is 0";
    Sqlda d(10);
    ASSERT_EQ(s.describe(n, d.get(), CLI_DESCRIBE_RESULT), 0);
    // The table is not STRICT, so 32767 stands for every column: even VARCHAR(10) limits nothing
    // in SQLite. An expression such as i + 1 has no declared type and counts as undeclared, like
    // column u.
    struct {
        const char *name;
        int16_t type;
        int32_t size;
    } want[] = {{"i", CLI_SQLTYPE_INTEGER, 32767},  {"big", CLI_SQLTYPE_INTEGER, 32767},
                {"r", CLI_SQLTYPE_REAL, 32767},     {"d", CLI_SQLTYPE_REAL, 32767},
                {"v", CLI_SQLTYPE_TEXT, 32767},     {"x", CLI_SQLTYPE_TEXT, 32767},
                {"b", CLI_SQLTYPE_BLOB, 32767},     {"n", CLI_SQLTYPE_NUMERIC, 32767},
                {"u", CLI_SQLTYPE_UNDECLARED, 32767}, {"expr", CLI_SQLTYPE_UNDECLARED, 32767}};
    for (int i = 0; i < 10; i++) {
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(d.name(i), want[i].name);
        EXPECT_EQ(d.var(i).sqltype, want[i].type);
        EXPECT_EQ(cli_column_text_size(d.get(), i), want[i].size);
    }
    // Ten columns have the indexes 0 to 9, so 10 is the first one outside. A bad index or a null
    // descriptor gives size 0 instead of an error code.
    EXPECT_EQ(cli_column_text_size(d.get(), 10), 0) << "past the last entry";
    EXPECT_EQ(cli_column_text_size(d.get(), -1), 0);
    EXPECT_EQ(cli_column_text_size(nullptr, 0), 0);
    Sqlda two(2);
    ASSERT_EQ(s.describe(n, two.get(), CLI_DESCRIBE_RESULT), 0);
    EXPECT_EQ(two.get()->sqld, 10) << "only sqln entries are filled, sqld tells all";
    EXPECT_EQ(two.name(1), "big");
    EXPECT_EQ(s.describe(n, d.get(), 3), CLI_E_BAD_DESCRIBE);
}

/* A declared type bounds a text size only where SQLite enforces it: an
 * INTEGER or REAL column of a STRICT table (not a generated one), read
 * straight by one SELECT.  Through a view, a common table expression, a
 * subquery or a compound SELECT the declared type SQLite reports is that
 * of one branch only, and the size stays unbounded. */
TEST_F(Statements, DeclaredTypesBoundTextSizesOnlyWhereStrictTablesEnforceThem) {
    // Column g is declared INTEGER but its expression makes text, such as 'g5' for i = 5. The name
    // sh exists twice, as an ordinary table in main and as a STRICT temporary one; SQLite resolves
    // the bare name to the temporary table first.
    ASSERT_EQ(s.run("CREATE TABLE plain(i INTEGER, r REAL);"
                    "CREATE TABLE st(i INTEGER, n INT, r REAL, t TEXT, a ANY, b BLOB, "
                    "  g INTEGER GENERATED ALWAYS AS ('g' || i)) STRICT;"
                    "CREATE VIEW sv AS SELECT i FROM st;"
                    "CREATE TABLE sh(i INTEGER);"
                    "CREATE TEMP TABLE sh(i INTEGER) STRICT"),
              0)
        << s.message();
    // The size 20 is the length of -9223372036854775808, a sign and 19 digits. The size 25 has
    // room for the longest reals, such as -2.2250738585072014e-308 with its 24 characters.
    struct {
        const char *query;
        int32_t size; /* of column 0 */
    } cases[] = {
        {"SELECT i FROM plain", 32767},
        {"SELECT r FROM plain", 32767},
        {"SELECT i FROM st", 20},
        {"SELECT n FROM st", 20},
        {"SELECT r FROM st", 25},
        {"SELECT t FROM st", 32767},
        {"SELECT a FROM st", 32767},
        {"SELECT b FROM st", 32767},
        {"SELECT g FROM st", 32767},
        {"SELECT st.r FROM st JOIN plain ON plain.i = st.i WHERE st.i > 0", 25},
        {"SELECT i + 0 FROM st", 32767},
        {"SELECT i FROM sv", 32767},
        {"WITH c AS (SELECT i FROM st) SELECT i FROM c", 32767},
        {"SELECT i FROM (SELECT i FROM st)", 32767},
        {"SELECT i FROM st UNION ALL SELECT 'not a number'", 32767},
        {"SELECT (SELECT i FROM st)", 32767},
        {"SELECT i FROM sh", 20},      /* the STRICT temporary table */
        {"SELECT i FROM main.sh", 32767},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.query);
        uint16_t n = s.compile(c.query);
        ASSERT_NE(n, 0) << s.message();
        Sqlda d(1);
        ASSERT_EQ(s.describe(n, d.get(), CLI_DESCRIBE_RESULT), 0);
        EXPECT_EQ(cli_column_text_size(d.get(), 0), c.size);
        EXPECT_EQ(s.free_stmt(n), 0);
    }
}

/* The sizes are worked out once per statement, and again when SQLite has
 * compiled the statement anew for a changed table (here when it runs),
 * also when it then has more columns than at first. */
TEST_F(Statements, TextSizesFollowTheStatementAsSQLiteCompiledItLast) {
    ASSERT_EQ(s.run("CREATE TABLE st(i INTEGER, r REAL) STRICT"), 0);
    // The star lets the column count follow the table: two columns at first, then two, three and
    // one as the steps below replace it.
    uint16_t n = s.compile("SELECT * FROM st");
    ASSERT_NE(n, 0);
    struct {
        const char *table;
        std::vector<int32_t> sizes;
    } steps[] = {
        {nullptr, {20, 25}},
        {"CREATE TABLE st(i INTEGER, r REAL)", {32767, 32767}},
        {"CREATE TABLE st(i INTEGER, r REAL, t TEXT) STRICT", {20, 25, 32767}},
        {"CREATE TABLE st(r REAL) STRICT", {25}},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.table ? step.table : "as prepared");
        if (step.table) {
            // The table is replaced while n stays compiled against the old one. The execute after
            // it makes SQLite notice the changed schema and compile n again; without that run,
            // describe would have no new compilation to follow.
            ASSERT_EQ(s.run(std::string("DROP TABLE st; ") + step.table), 0);
            ASSERT_EQ(s.execute(n, nullptr), 0) << s.message();
        }
        // The second pass describes with nothing changed in between, so sizes remembered from the
        // first pass must equal those just worked out.
        for (int twice = 0; twice < 2; twice++) {
            std::unique_ptr<Sqlda> d(s.describe_new(n, CLI_DESCRIBE_RESULT));
            ASSERT_NE(d, nullptr);
            std::vector<int32_t> sizes;
            for (int i = 0; i < d->get()->sqld; i++)
                sizes.push_back(cli_column_text_size(d->get(), i));
            EXPECT_EQ(sizes, step.sizes);
        }
    }
}

/* Every value reaches a buffer of the size describe asked for whole: long
 * texts in the INTEGER and REAL columns of an ordinary table, in a
 * compound SELECT over a STRICT column, and the longest integers and
 * reals of a STRICT table in its 20 and 25 characters. */
TEST_F(Statements, NoValueIsCutByItsDeclaredType) {
    // Longer than the 20 and 25 characters of a bounded INTEGER or REAL and than the 3 of
    // VARCHAR(3), so a buffer sized by any of these declarations would cut it.
    const std::string long_text(42, 'x');
    // An ordinary table keeps a text that does not look like a number as it is, even in an
    // INTEGER, REAL or NUMERIC column. That is why such a column cannot promise a short value.
    ASSERT_EQ(s.run("CREATE TABLE plain(i INTEGER, r REAL, n NUMERIC(5), v VARCHAR(3));"
                    "INSERT INTO plain VALUES ('" + long_text + "', '" + long_text + "', '" +
                    long_text + "', '" + long_text + "');"
                    "CREATE TABLE st(i INTEGER, r REAL) STRICT;"
                    "INSERT INTO st VALUES (-9223372036854775808, -1.7976931348623157e308),"
                    " (9223372036854775807, 4.9406564584124654e-324),"
                    " (-1, -2.2250738585072014e-308)"),
              0)
        << s.message();
    struct {
        std::string query;
        std::vector<std::string> rows;
    } cases[] = {
        {"SELECT i, r, n, v FROM plain",
         {long_text + "|" + long_text + "|" + long_text + "|" + long_text}},
        {"SELECT i, r FROM st",
         {"-9223372036854775808|-1.7976931348623157e+308",
          "9223372036854775807|5.0e-324", "-1|-2.2250738585072014e-308"}},
        {"SELECT i FROM st WHERE i = -1 UNION ALL SELECT '" + long_text + "'",
         {"-1", long_text}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.query);
        uint16_t n = 0;
        std::unique_ptr<Sqlda> d;
        // A fatal failure inside a helper returns from the helper alone. The wrapper ends this
        // test too, which would otherwise go on to use a null descriptor.
        ASSERT_NO_FATAL_FAILURE(open_described(s, "k", c.query, &d, &n));
        std::vector<std::string> got;
        int32_t rc;
        // The loop ends at the first code other than 0, and a truncation warning is one. The check
        // for 100, the end of the rows, therefore also proves that no fetch cut a value.
        while ((rc = s.fetch("k", CLI_FETCH_RELATIVE, 1, d->get())) == 0) {
            std::string row;
            for (int i = 0; i < d->get()->sqln; i++) {
                row += (i ? "|" : "") + d->text(i);
                EXPECT_EQ(d->ind[i], 0) << "column " << i;
            }
            got.push_back(row);
        }
        EXPECT_EQ(rc, 100) << "no value was cut: " << s.message();
        EXPECT_EQ(got, c.rows);
        EXPECT_EQ(s.close("k"), 0);
        EXPECT_EQ(s.free_stmt(n), 0);
    }
}

// The alias has 33 characters, three times ten letters and XYZ, so exactly the last three are
// lost. The cut is silent: describe still returns 0.
TEST_F(Statements, LongColumnNamesAreCutTo30) {
    uint16_t n = s.compile("SELECT 1 AS abcdefghijabcdefghijabcdefghijXYZ");
    Sqlda d(1);
    ASSERT_EQ(s.describe(n, d.get(), CLI_DESCRIBE_RESULT), 0);
    EXPECT_EQ(d.var(0).sqlname.length, 30);
    EXPECT_EQ(d.name(0), "abcdefghijabcdefghijabcdefghij");
}

// SQLite's own parameter names include the leading ':', '@' or '$'; describe leaves that character
// out. A plain '?' has no name and gives the empty one.
TEST_F(Statements, DescribeInputParametersGivesNames) {
    uint16_t n = s.compile("SELECT :alpha, @beta, $gamma, ?, ?");
    Sqlda none(0);
    ASSERT_EQ(s.describe(n, none.get(), CLI_DESCRIBE_INPUT), 0);
    EXPECT_EQ(none.get()->sqld, 5);
    Sqlda d(5);
    ASSERT_EQ(s.describe(n, d.get(), CLI_DESCRIBE_INPUT), 0);
    EXPECT_EQ(d.name(0), "alpha");
    EXPECT_EQ(d.name(1), "beta");
    EXPECT_EQ(d.name(2), "gamma");
    EXPECT_EQ(d.name(3), "");
    EXPECT_EQ(d.name(4), "");
    // The descriptor still holds the 5 of the previous describe, so this also shows that sqld is
    // overwritten with 0 when a statement takes no parameters.
    uint16_t none_in = s.compile("SELECT 1");
    ASSERT_EQ(s.describe(none_in, none.get(), CLI_DESCRIBE_INPUT), 0);
    EXPECT_EQ(none.get()->sqld, 0);
}

// The parameters that a statement keeps from its first describe of them
// come back the same to every describe after it, whatever the size of the
// descriptor (fewer entries than parameters, or more: the extra ones are
// not touched), also when the memory to keep them was missing the first
// time; freeing the statement gives that memory back.
TEST_F(Statements, ParametersDescribeTheSameEveryTime) {
    const char *text = "SELECT :alpha, @abcdefghijabcdefghijabcdefghijXYZ, ?, $g, ?";
    // The name is compared as raw memory, so its length and the bytes after a short name have to
    // match as well, not just the visible characters.
    auto same_entry = [](const SQLVAR &a, const SQLVAR &b) {
        return a.sqltype == b.sqltype && a.sqllen == b.sqllen &&
               std::memcmp(&a.sqlname, &b.sqlname, sizeof a.sqlname) == 0;
    };
    uint16_t warm = s.compile(text);  // the number table, grown once, stays
    ASSERT_EQ(s.free_stmt(warm), 0);
    // The baseline is taken after the warm-up statement is freed, so growth of the number table
    // does not look like memory that a later statement failed to give back.
    long live = cli_test_alloc_live();
    for (bool memory_for_the_first : {true, false}) {
        SCOPED_TRACE(memory_for_the_first ? "kept at the first describe" : "no memory then");
        uint16_t n = s.compile(text);
        ASSERT_NE(n, 0);
        Sqlda first(5);
        // Makes the next allocation fail, which is the one that would keep the parameters.
        // Describe must still return 0 and fill the descriptor, since keeping them only saves
        // work.
        if (!memory_for_the_first) cli_test_fail_alloc_at(1);
        ASSERT_EQ(s.describe(n, first.get(), CLI_DESCRIBE_INPUT), 0);
        EXPECT_EQ(cli_test_alloc_failed(), memory_for_the_first ? 0 : 1);
        // The failure is switched off before the repeated describes, so that they can allocate
        // what the first one could not.
        cli_test_fail_alloc_at(0);
        EXPECT_EQ(first.name(0), "alpha");
        EXPECT_EQ(first.name(1), "abcdefghijabcdefghijabcdefghij");
        EXPECT_EQ(first.var(1).sqlname.length, 30);
        EXPECT_EQ(first.name(2), "");
        EXPECT_EQ(first.name(3), "g");
        for (int size : {5, 2, 7, 5}) {
            SCOPED_TRACE("descriptor of " + std::to_string(size));
            Sqlda again(size);
            // 999 marks each entry as untouched. With size 7 the entries 0 to 4 must lose the mark
            // and 5 and 6 must keep it; with size 2 both are filled and sqld still says 5.
            for (int i = 0; i < size; i++) again.var(i).sqltype = 999;
            ASSERT_EQ(s.describe(n, again.get(), CLI_DESCRIBE_INPUT), 0);
            EXPECT_EQ(again.get()->sqld, 5);
            for (int i = 0; i < size; i++) {
                if (i < 5)
                    EXPECT_TRUE(same_entry(first.var(i), again.var(i))) << i;
                else
                    EXPECT_EQ(again.var(i).sqltype, 999) << i;
            }
        }
        EXPECT_EQ(s.free_stmt(n), 0);
        EXPECT_EQ(cli_test_alloc_live(), live);
    }
}

TEST_F(Statements, RunWithNamedUnnamedAndNullInputs) {
    ASSERT_EQ(s.run("CREATE TABLE p(a TEXT, b INTEGER, c TEXT)"), 0);
    uint16_t named = s.compile("INSERT INTO p VALUES(:a, :b, :c)");
    uint16_t unnamed = s.compile("INSERT INTO p VALUES(?, ?, ?)");
    ASSERT_NE(named, 0);
    ASSERT_NE(unnamed, 0);
    // The ';' inside a value is data and splits nothing, and the null pointer stands for NULL.
    InputDa one({"x;y", "42", nullptr});
    ASSERT_EQ(s.execute(named, one.get()), 0) << s.message();
    EXPECT_EQ(s.ca.sqlerrd[2], 1) << "rows changed";
    InputDa two({"", "007", "tail"});
    ASSERT_EQ(s.execute(unnamed, two.get()), 0) << s.message();
    /* NULL through a NULL sqldata as well as a negative indicator. */
    InputDa three({"n", "1", "ignored"});
    // The indicator wins over the text: "ignored" is not stored. The value -5 shows that a
    // negative number other than -1 means NULL too.
    three.da.ind[2] = -5;
    ASSERT_EQ(s.execute(unnamed, three.get()), 0);
    // The second row begins with an empty text, which must stay distinct from the '~' of a NULL.
    std::vector<std::string> want = {"x;y|42|~", "|7|tail", "n|1|~"};
    EXPECT_EQ(s.query("SELECT a, b, c FROM p ORDER BY rowid"), want)
        << "bound as text, so INTEGER affinity turns '007' into 7";
}

/* The engine reads the caller's input texts during the run only: each run
 * gets inputs of its own that are destroyed right after it (ASan sees any
 * later read), of other lengths each time, and every row holds exactly the
 * values of its run. */
TEST_F(Statements, EachRunStoresTheInputsOfThatRun) {
    ASSERT_EQ(s.run("CREATE TABLE q(a TEXT, b INTEGER, c REAL)"), 0);
    uint16_t n = s.compile("INSERT INTO q VALUES(?, ?, ?)");
    ASSERT_NE(n, 0);
    std::vector<std::string> want;
    for (int run = 0; run < 40; run++) {
        // The length goes through 0, 5, 10 up to 30 and the letter through the alphabet: run 0
        // stores an empty text, run 8 five times 'i'. A value left over from an earlier run would
        // differ in length or letter.
        std::string a(static_cast<size_t>(run % 7) * 5, static_cast<char>('a' + run % 26));
        std::string b = std::to_string(run * 1000003 - 7);
        std::string c = std::to_string(run) + ".5";
        {
            // Allocated anew for each run and destroyed at the end of the block. Every fifth run,
            // starting with run 0, passes NULL for b, so a number bound by the run before must not
            // remain.
            auto in = std::make_unique<InputDa>(
                std::vector<const char *>{a.c_str(), run % 5 ? b.c_str() : nullptr, c.c_str()});
            ASSERT_EQ(s.execute(n, in->get()), 0) << s.message();
            // Overwrites the texts before they are freed, so that a late read would put '#' into a
            // row and fail the comparison even in a build without ASan.
            for (auto &k : in->keep) std::fill(k.begin(), k.end(), '#');
        }
        want.push_back(a + "|" + (run % 5 ? b : "~") + "|" + c);
    }
    EXPECT_EQ(s.query("SELECT a, b, c FROM q ORDER BY rowid"), want);
}

/* A statement of few parameters and one of many (more than the run keeps
 * on its stack) both get every value in its place, NULLs included. */
TEST_F(Statements, EveryParameterGetsItsValueHoweverMany) {
    for (int count : {3, 33, 100}) {
        SCOPED_TRACE(count);
        std::string table = "w" + std::to_string(count), columns, marks, select;
        for (int i = 0; i < count; i++) {
            columns += (i ? ", c" : "c") + std::to_string(i);
            marks += i ? ", ?" : "?";
        }
        ASSERT_EQ(s.run("CREATE TABLE " + table + "(" + columns + ")"), 0);
        uint16_t n = s.compile("INSERT INTO " + table + " VALUES(" + marks + ")");
        ASSERT_NE(n, 0) << s.message();
        std::vector<std::string> texts;
        // Filled completely before any c_str() is taken: a vector that grows moves its strings,
        // and pointers to short ones would then dangle.
        for (int i = 0; i < count; i++) texts.push_back("v" + std::to_string(i));
        std::vector<const char *> values;
        std::string want;
        for (int i = 0; i < count; i++) {
            // NULL goes to the positions 3, 10, 17 and so on: none among 3 parameters, five among
            // 33, fourteen among 100. Each other text carries its own index, so a value bound one
            // place off shows in the row.
            values.push_back(i % 7 == 3 ? nullptr : texts[i].c_str());
            want += (i ? "|" : "") + (i % 7 == 3 ? std::string("~") : texts[i]);
        }
        InputDa in(values);
        ASSERT_EQ(s.execute(n, in.get()), 0) << s.message();
        EXPECT_EQ(s.query("SELECT " + columns + " FROM " + table), std::vector<std::string>{want});
    }
}

// Inputs are checked before the statement runs. Too few entries, no descriptor at all and an entry
// of an unknown type give the same code, and the count of 0 afterwards shows that none of them
// inserted a row.
TEST_F(Statements, RunWithTooFewOrWrongInputsIsRefused) {
    ASSERT_EQ(s.run("CREATE TABLE p(a, b)"), 0);
    uint16_t n = s.compile("INSERT INTO p VALUES(?, ?)");
    InputDa one({"only"});
    EXPECT_EQ(s.execute(n, one.get()), CLI_E_BAD_INPUT);
    EXPECT_NE(s.message().find("2 parameters"), std::string::npos) << s.message();
    EXPECT_EQ(s.execute(n, nullptr), CLI_E_BAD_INPUT);
    InputDa wrong({"a", "b"});
    wrong.da.var(1).sqltype = 500;
    EXPECT_EQ(s.execute(n, wrong.get()), CLI_E_BAD_INPUT);
    EXPECT_EQ(s.query("SELECT count(*) FROM p"), std::vector<std::string>{"0"});
    uint16_t plain = s.compile("INSERT INTO p VALUES(1, 2)");
    EXPECT_EQ(s.execute(plain, nullptr), 0) << "no parameters need no input";
}

// The failed insert undoes only itself: the transaction stays open with the first row in it, and
// the commit afterwards keeps that row.
TEST_F(Statements, EngineErrorsOnRunKeepTheTransaction) {
    ASSERT_EQ(s.run("CREATE TABLE u(k INTEGER PRIMARY KEY, v TEXT NOT NULL)"), 0);
    ASSERT_EQ(s.run("INSERT INTO u VALUES(1, 'a')"), 0);
    EXPECT_EQ(s.run("INSERT INTO u VALUES(1, 'b')"), CLI_E_ENGINE_BASE - 19);
    std::string m = s.message();
    EXPECT_NE(m.find("UNIQUE constraint failed: u.k"), std::string::npos) << m;
    // The message field of the SQLCA holds at most 70 characters, so a longer message is cut there
    // and sqlerrml gives the part that fits. The text is built from that length, not from a
    // terminator.
    EXPECT_EQ(s.ca.sqlerrml, (int16_t)std::min<size_t>(m.size(), 70));
    EXPECT_EQ(std::string(s.ca.sqlerrmc, s.ca.sqlerrml), m.substr(0, s.ca.sqlerrml));
    EXPECT_EQ(s.commit(), 0);
    EXPECT_EQ(s.query("SELECT k, v FROM u"), std::vector<std::string>{"1|a"});
}

TEST_F(Statements, ValuesAsText) {
    ASSERT_EQ(s.run("CREATE TABLE v(i INTEGER, r REAL, t TEXT, b BLOB, n)"), 0);
    ASSERT_EQ(s.run("INSERT INTO v VALUES(-9223372036854775808, 0.1, 'h\xc3\xa9llo', "
                    "x'00ff10ab', NULL)"),
              0);
    ASSERT_EQ(s.run("INSERT INTO v VALUES(9223372036854775807, 1e300, '', x'', 2.5)"), 0);
    ASSERT_EQ(s.run("INSERT INTO v VALUES(0, -1.5e-7, ' pad ', NULL, 'x')"), 0);
    // A blob becomes two lowercase hexadecimal digits per byte, so four bytes give eight
    // characters. Both '' and x'' come back as empty text, and only a real NULL gives '~'.
    std::vector<std::string> want = {
        "-9223372036854775808|0.1|h\xc3\xa9llo|00ff10ab|~",
        "9223372036854775807|1.0e+300|||2.5", // x'' is an empty blob
        "0|-1.5e-07| pad |~|x",
    };
    auto got = s.query("SELECT i, r, t, b, n FROM v ORDER BY rowid");
    EXPECT_EQ(got, want);
}

/* A real is the shortest text that reads back as the same double, laid
 * out as SQLite lays out its own (a point always, "1.0e+15", "Inf"),
 * where SQLite's own text keeps only 15 digits: the same whether the row
 * is fetched forward, read again from the rows the cursor holds, or read
 * after a jump back that runs the query again. */
TEST_F(Statements, RealsAreTheShortestTextOfTheirDouble) {
    struct Case {
        const char *sql; /* the value as SQL writes it */
        double value;
        const char *text;
    } cases[] = {
        {"0.1 + 0.2", 0.1 + 0.2, "0.30000000000000004"},
        {"1 / 3.0", 1 / 3.0, "0.3333333333333333"},
        {"123456789.12345679", 123456789.12345679, "123456789.12345679"},
        {"0.45", 0.45, "0.45"},
        {"6", 6.0, "6.0"},
        {"-6.5", -6.5, "-6.5"},
        {"123456789012345.0", 123456789012345.0, "123456789012345.0"},
        {"1e15", 1e15, "1.0e+15"},
        {"0.0001", 0.0001, "0.0001"},
        {"1e-5", 1e-5, "1.0e-05"},
        {"-0.0", 0.0, "0.0"},
        {"1.7976931348623157e308", 1.7976931348623157e308, "1.7976931348623157e+308"},
        {"4.9406564584124654e-324", 4.9406564584124654e-324, "5.0e-324"},
        {"9e999", HUGE_VAL, "Inf"},
        {"-9e999", -HUGE_VAL, "-Inf"},
    };
    const size_t n_cases = sizeof cases / sizeof cases[0];
    ASSERT_EQ(s.run("CREATE TABLE r(id INTEGER PRIMARY KEY, v REAL)"), 0);
    /* Twice over, so that the result is longer than the rows a cursor holds. */
    std::vector<std::string> want;
    // Two rounds of 15 cases make 30 rows.
    for (int round = 0; round < 2; round++) {
        for (const Case &c : cases) {
            ASSERT_EQ(s.run(std::string("INSERT INTO r(v) VALUES (") + c.sql + ")"), 0) << c.sql;
            want.push_back(c.text);
            // Checks the table itself: the expected text must name the very double that is meant.
            // strtod reads "Inf" as infinity, so the check holds for the overflowing 9e999 as
            // well.
            EXPECT_EQ(strtod(c.text, nullptr), c.value) << c.text << " reads back as another double";
        }
    }
    uint16_t n = 0;
    std::unique_ptr<Sqlda> d;
    ASSERT_NO_FATAL_FAILURE(open_described(s, "k", "SELECT v FROM r ORDER BY id", &d, &n));
    // A fetch that fails yields its code in angle brackets, such as "<100>" past the end, so it
    // appears as a wrong element in the comparison instead of as a stale text.
    auto row = [&](int32_t orientation, int32_t offset) {
        int32_t rc = s.fetch("k", orientation, offset, d->get());
        return rc == 0 ? d->text(0) : "<" + std::to_string(rc) + ">";
    };
    std::vector<std::string> forward, again;
    // The 30 fetches end on the last row, index 29. The 14 steps back that follow read the indexes
    // 28 down to 15, which leaves the cursor on the first row of the second round.
    for (size_t i = 0; i < want.size(); i++) forward.push_back(row(CLI_FETCH_RELATIVE, 1));
    EXPECT_EQ(forward, want);
    /* Back over the rows held, then from the first row after a re-run. */
    for (size_t i = 0; i < n_cases - 1; i++)
        EXPECT_EQ(row(CLI_FETCH_RELATIVE, -1), want[want.size() - 2 - i]);
    again.push_back(row(CLI_FETCH_ABSOLUTE, 1));
    // Starts at 1 because the jump to the first row has already delivered index 0.
    for (size_t i = 1; i < want.size(); i++) again.push_back(row(CLI_FETCH_RELATIVE, 1));
    EXPECT_EQ(again, want);
    EXPECT_EQ(s.close("k"), 0);
    EXPECT_EQ(s.free_stmt(n), 0);
}

/* Integers are written in the decimal text that SQLite gives them
 * ("%lld"), at every number of digits, both signs and both ends of the
 * 64-bit range; a real or a text that looks like an integer stays as it
 * is stored. */
TEST_F(Statements, IntegersAreWrittenAsSqliteWritesThem) {
    ASSERT_EQ(s.run("CREATE TABLE n(i INTEGER, r REAL, t TEXT)"), 0);
    std::vector<int64_t> values = {0, INT64_MIN, INT64_MAX, INT64_MIN + 1, INT64_MAX - 1};
    // Takes the numbers around each power of ten, where the digit count changes: p = 10 gives 9,
    // 10, 11, 90 and the same with a minus sign. The bound stops after 10^17, so neither 9 * p nor
    // the final p *= 10 can overflow; numbers of 19 digits come from the ends of the range above.
    for (int64_t p = 1; p <= INT64_MAX / 10; p *= 10)
        for (int64_t v : {p - 1, p, p + 1, 9 * p, -p, -p + 1, -p - 1, -9 * p}) values.push_back(v);
    std::vector<std::string> want;
    for (int64_t v : values) {
        // The same text serves as SQL literal and as expected value. Beside it, 5 in a REAL column
        // reads back as 5.0, and '007' in a TEXT column keeps its zeros.
        std::string text = std::to_string(v);
        ASSERT_EQ(s.run("INSERT INTO n VALUES (" + text + ", 5, '007')"), 0) << text;
        want.push_back(text + "|5.0|007");
    }
    EXPECT_EQ(s.query("SELECT i, r, t FROM n ORDER BY rowid"), want);
}

TEST_F(Statements, ValueLongerThanItsBufferIsCutWithItsLength) {
    ASSERT_EQ(s.run("CREATE TABLE w(a TEXT, b TEXT, c TEXT)"), 0);
    ASSERT_EQ(s.run("INSERT INTO w VALUES('abcdefghij', 'xy', NULL)"), 0);
    uint16_t n = s.compile("SELECT a, b, c FROM w");
    ASSERT_EQ(s.declare("k", n), 0);
    ASSERT_EQ(s.open("k"), 0);
    Sqlda d(3);
    ASSERT_EQ(s.describe(n, d.get(), CLI_DESCRIBE_RESULT), 0);
    // The sizes give one case each: ten characters into 4 are cut, two into 2 just fit, and the
    // third value is NULL.
    d.give_buffer(0, 4);
    d.give_buffer(1, 2);
    d.give_buffer(2, 1);
    // Truncation is a warning, not a failure: the row is delivered and the other columns are
    // filled as usual. A caller that treats each non-zero code as the end of the rows would lose
    // it.
    ASSERT_EQ(s.fetch("k", CLI_FETCH_RELATIVE, 1, d.get()), CLI_WARN_TRUNCATED);
    EXPECT_EQ(d.text(0), "abcd");
    EXPECT_EQ(d.ind[0], 10) << "the full length";
    EXPECT_EQ(d.text(1), "xy");
    EXPECT_EQ(d.ind[1], 0) << "exactly fits";
    EXPECT_EQ(d.text(2), "");
    EXPECT_EQ(d.ind[2], -1);
    EXPECT_NE(s.message().find("column 1"), std::string::npos) << s.message();
    EXPECT_EQ(s.message(), "FETCH cut the value of column 1 (a) at 4 characters, the size of its "
                           "buffer (it has 10)");
}

TEST_F(Statements, FetchWritesOnlyTextEntriesWithBuffers) {
    ASSERT_EQ(s.run("CREATE TABLE w(a TEXT, b TEXT, c TEXT)"), 0);
    ASSERT_EQ(s.run("INSERT INTO w VALUES('one', 'two', NULL)"), 0);
    uint16_t n = s.compile("SELECT a, b, c FROM w");
    ASSERT_EQ(s.declare("k", n), 0);
    ASSERT_EQ(s.open("k"), 0);
    Sqlda d(3);
    ASSERT_EQ(s.describe(n, d.get(), CLI_DESCRIBE_RESULT), 0);
    d.give_buffer(0, 10);
    /* entry 1: described type, no buffer; entry 2 likewise (NULL value). */
    d.ind[1] = 77;
    // 77 is neither the 0 of a whole value nor the -1 of a NULL, so the checks below prove that
    // fetch wrote both indicators although these entries have no buffer.
    d.ind[2] = 77;
    ASSERT_EQ(s.fetch("k", CLI_FETCH_RELATIVE, 1, d.get()), 0);
    EXPECT_EQ(d.text(0), "one");
    EXPECT_EQ(d.var(1).sqldata, nullptr);
    EXPECT_EQ(d.ind[1], 0);
    EXPECT_EQ(d.ind[2], -1);
    EXPECT_EQ(s.fetch("k", CLI_FETCH_RELATIVE, 0, nullptr), 0) << "no descriptor: only moves";
}

TEST_F(Statements, FetchWritesTextEntriesWithAnIndicatorToo) {
    ASSERT_EQ(s.run("CREATE TABLE w(a TEXT, b TEXT)"), 0);
    ASSERT_EQ(s.run("INSERT INTO w VALUES('text with indicator', NULL)"), 0);
    uint16_t n = s.compile("SELECT a, b FROM w");
    ASSERT_EQ(s.declare("k", n), 0);
    ASSERT_EQ(s.open("k"), 0);
    Sqlda d(2);
    d.give_buffer(0, 4);
    d.give_buffer(1, 10);
    d.var(0).sqltype = SQL_TYPE_STRING_IND;
    d.var(1).sqltype = SQL_TYPE_STRING_IND;
    memset(d.var(1).sqldata, 'x', 10); /* a NULL value leaves the empty text */
    ASSERT_EQ(s.fetch("k", CLI_FETCH_RELATIVE, 1, d.get()), CLI_WARN_TRUNCATED);
    EXPECT_EQ(d.text(0), "text");
    // The value has 19 characters, and the indicator reports them all although the buffer took 4.
    EXPECT_EQ(d.ind[0], 19);
    EXPECT_EQ(d.text(1), "");
    EXPECT_EQ(d.ind[1], -1);
}

TEST_F(Statements, RunTextRunsEveryStatementOfIt) {
    EXPECT_EQ(s.run("CREATE TABLE m(a); INSERT INTO m VALUES(1); INSERT INTO m VALUES(2);"), 0);
    EXPECT_EQ(s.query("SELECT sum(a) FROM m"), std::vector<std::string>{"3"});
    EXPECT_EQ(s.run("INSERT INTO m VALUES(3); INSERT INTO nowhere VALUES(4)"),
              CLI_E_ENGINE_BASE - 1);
    // 1 + 2 + 3 = 6: the insert of 3 survives the failure after it. This differs from the
    // PostgreSQL engine, where a failing text is undone as a whole.
    EXPECT_EQ(s.query("SELECT sum(a) FROM m"), std::vector<std::string>{"6"})
        << "statements before the failing one stay done in the transaction";
    // Running a blank text succeeds with nothing to do, whereas compile refuses a text without a
    // statement.
    EXPECT_EQ(s.run("   "), 0);
}

TEST_F(Statements, StatementRunsOnItsOwnConnection) {
    TempDir other;
    ASSERT_EQ(s.run("CREATE TABLE here(a)"), 0);
    uint16_t n = s.compile("INSERT INTO here VALUES(1)");
    // The new connection becomes the current one, while n still belongs to the first.
    ASSERT_EQ(s.connect_file(other.file("o.db"), "second"), 0);
    EXPECT_EQ(s.execute(n, nullptr), 0) << "compiled on the first connection, runs there";
    // Execute follows the statement to its own connection, but declare ties a cursor to the
    // current one and refuses a statement from elsewhere.
    EXPECT_EQ(s.declare("k", n), CLI_E_OTHER_CONNECTION);
    ASSERT_EQ(s.switch_to(nullptr), 0);
    EXPECT_EQ(s.query("SELECT count(*) FROM here"), std::vector<std::string>{"1"});
}

TEST_F(Statements, NoCurrentConnection) {
    ASSERT_EQ(s.drop("CURRENT"), 0);
    EXPECT_EQ(s.compile("SELECT 1"), 0);
    EXPECT_EQ(s.code(), CLI_E_NOT_CONNECTED);
    EXPECT_EQ(s.run("SELECT 1"), CLI_E_NOT_CONNECTED);
    EXPECT_EQ(s.commit(), CLI_E_NOT_CONNECTED);
    EXPECT_EQ(s.rollback(), CLI_E_NOT_CONNECTED);
    // No cursor "k" was declared, yet the missing connection is what gets reported: it is checked
    // before the cursor name.
    EXPECT_EQ(s.open("k"), CLI_E_NOT_CONNECTED);
}

TEST(StatementNumbers, AllSixteenBitNumbersThenRefusal) {
    Session s;
    ASSERT_NE(s.connect("DBF=:memory:"), nullptr);
    // One entry more than there are valid numbers, so that the largest, 65535, can serve as an
    // index; entry 0 stays false.
    std::vector<bool> seen(65536, false);
    for (int i = 0; i < 65535; i++) {
        uint16_t n = s.compile("SELECT 1");
        ASSERT_NE(n, 0) << "after " << i << ": " << s.message();
        ASSERT_FALSE(seen[n]);
        seen[n] = true;
    }
    EXPECT_EQ(s.compile("SELECT 1"), 0);
    EXPECT_EQ(s.code(), CLI_E_TOO_MANY_STATEMENTS);
    // With every number in use, this leaves a single gap, and the next compile has to find exactly
    // 40000.
    EXPECT_EQ(s.free_stmt(40000), 0);
    EXPECT_EQ(s.compile("SELECT 2"), 40000);
    EXPECT_EQ(s.drop("CURRENT"), 0);
    ASSERT_NE(s.connect("DBF=:memory:"), nullptr);
    // None of the statements was freed one by one, so getting 1 again shows that the drop released
    // them and that numbering starts from the lowest.
    EXPECT_EQ(s.compile("SELECT 3"), 1) << "dropping the connection freed its numbers";
}
