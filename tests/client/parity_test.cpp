/*
 * parity_test.cpp - one statement text, the same answers on every engine:
 * ? and :name markers with their described names, and the rows that
 * INSERT (with RETURNING too), UPDATE and DELETE report as changed.
 */
#include "engines.h"

namespace {

// Nothing is added to the base fixture; the class gives the suite its name, and each test below
// runs once for every entry of test_engines.
class Parity : public EngineSession {};

TEST_P(Parity, MarkersAreNumberedAndNamedAlike) {
    ASSERT_EQ(s.run("CREATE TABLE t(a INTEGER, b VARCHAR(20), c VARCHAR(20))"), 0) << s.message();
    struct Case {
        const char *text;
        std::vector<std::string> names;
        std::vector<const char *> values;
    };
    /* A quoted name as the database writes one (MariaDB reads "a" as a
     * string). */
    const std::string quoted = std::string(GetParam().name) == "odbc_mariadb" ? "`a`" : "\"a\"";
    // The numbers cross over: ?2 fills a and ?1 fills b, so the values four and 4 are stored as a
    // = 4, b = four.
    const std::string insert_quoted = "INSERT INTO t (" + quoted + ", b) VALUES (?2, ?1)";
    // A repeated name is one marker with one value: :n and :s take 3 and three, and the second row
    // gets 3 + 10 = 13. Question marks and names inside literals or comments are not counted.
    const Case cases[] = {
        {"INSERT INTO t VALUES (:a, :b, ?)", {"a", "b", ""}, {"1", "one", "x"}},
        {"INSERT INTO t VALUES (?, ?, ':c -- ?') -- :d ?", {"", ""}, {"2", "two"}},
        {"INSERT INTO t VALUES (:n, :s, :s), (:n + 10, :s, /* ? */ '?')", {"n", "s"},
         {"3", "three"}},
        {insert_quoted.c_str(), {"", ""}, {"four", "4"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        uint16_t n = s.compile(c.text);
        ASSERT_NE(n, 0) << s.message();
        Sqlda *in = s.describe_new(n, CLI_DESCRIBE_INPUT);
        ASSERT_NE(in, nullptr) << s.message();
        std::vector<std::string> names;
        for (int i = 0; i < in->get()->sqld; i++) names.push_back(in->name(i));
        // An unnamed marker is described with an empty name, so the count and order are compared
        // along with the names.
        EXPECT_EQ(names, c.names);
        delete in;
        InputDa values(c.values);
        EXPECT_EQ(s.execute(n, values.get()), 0) << s.message();
        EXPECT_EQ(s.free_stmt(n), 0);
    }
    // The row from the quoted insert leaves c null, which coalesce turns into ~ to make it
    // visible.
    EXPECT_EQ(s.query("SELECT a, b, coalesce(c, '~') FROM t ORDER BY a"),
              (std::vector<std::string>{"1|one|x", "2|two|:c -- ?", "3|three|three", "4|four|~",
                                        "13|three|?"}));
}

TEST_P(Parity, ChangingStatementsReportTheirRows) {
    ASSERT_EQ(s.run("CREATE TABLE t(a INTEGER)"), 0) << s.message();
    struct Case {
        const char *sql;
        bool as_text; /* cli_run_text, else compiled and run */
        int32_t rows;
    };
    // The cases build on each other, so their order matters. After the inserts a holds 1 to 6, and
    // the first update moves 5 and 6 to 15 and 16. Once 1 and 2 are deleted, the last text inserts
    // one row and matches 3 and 4, which adds up to 3. Rows set to their old value count too.
    const Case cases[] = {
        {"INSERT INTO t VALUES (1), (2), (3)", true, 3},
        {"INSERT INTO t VALUES (4), (5) RETURNING a", false, 2},
        {"INSERT INTO t VALUES (6) RETURNING a", true, 1},
        {"UPDATE t SET a = a + 10 WHERE a > 4", false, 2},
        {"UPDATE t SET a = a WHERE a > 100", false, 0},
        {"DELETE FROM t WHERE a = 1 RETURNING a", false, 1},
        {"DELETE FROM t WHERE a = 2", true, 1},
        {"SELECT a FROM t", false, 0},
        {"SELECT a FROM t", true, 0},
        {"INSERT INTO t VALUES (7); UPDATE t SET a = a WHERE a < 5; SELECT 1", true, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        // With -1 put in first, an expected 0 proves that the call wrote the count.
        s.ca.sqlerrd[2] = -1;
        if (c.as_text) {
            ASSERT_EQ(s.run(c.sql), 0) << s.message();
        } else {
            uint16_t n = s.compile(c.sql);
            ASSERT_NE(n, 0) << s.message();
            ASSERT_EQ(s.execute(n, nullptr), 0) << s.message();
            // The count is read before free_stmt, a further call on the same area, and without
            // fetching any RETURNING row.
            EXPECT_EQ(s.ca.sqlerrd[2], c.rows);
            EXPECT_EQ(s.free_stmt(n), 0);
            continue;
        }
        EXPECT_EQ(s.ca.sqlerrd[2], c.rows);
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, Parity, ::testing::ValuesIn(test_engines), engine_test_name);

} // namespace
