// Statement commands end to end, through tarvexec on a real SQLite file:
// PREPARE from each source and again under the same name, EXECUTE with and
// without USING, EXECUTE IMMEDIATE and DROP STATEMENT, with the data checked
// in the file afterwards, and every allocation failing in turn.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "connect/hli_connection.h"
#include "connected_db.h"
#include "cursor/hli_registry.h"

namespace {

using tarv_test::db_exec;
using tarv_test::db_rows;
using tarv_test::exec;
using tarv_test::own_session;
using rows = std::vector<std::string>;
using names = std::vector<std::string>;

names statement_names() {
    names out;
    hli_session *s = own_session();
    if (!s->current) return out;
    for (hli_link *l = s->current->statements.first; l; l = l->next)
        out.push_back(((hli_statement *)l)->name);
    return out;
}

struct statements : tarv_test::connected_db {
    void SetUp() override {
        connected_db::SetUp();
        load("create table t(a integer, b text)");
    }
    rows table() {
        EXPECT_EQ(HLI_OK, exec("COMMIT"));
        return db_rows(file, "select a, b from t order by rowid");
    }
};

TEST_F(statements, PrepareFromAQuotedString) {
    // A doubled quote stands for one; the other quote character is plain.
    ASSERT_EQ(HLI_OK, exec("PREPARE s1 FROM 'insert into t values (1, ''it''''s'')'"));
    ASSERT_EQ(HLI_OK, exec("PREPARE s2 FROM \"insert into t values (2, 'dq')\""));
    // Text after the closing quote is not part of the statement.
    ASSERT_EQ(HLI_OK, exec("PREPARE s3 FROM 'insert into t values (3, ''q'')' ignored words"));
    EXPECT_EQ(HLI_OK, exec("EXECUTE s1"));
    EXPECT_EQ(HLI_OK, exec("EXECUTE s2"));
    EXPECT_EQ(HLI_OK, exec("EXECUTE s3"));
    EXPECT_EQ((rows{"1|it's", "2|dq", "3|q"}), table());
}

TEST_F(statements, PrepareFromTheRestOfTheCommandKeepsItAsWritten) {
    // White space, quotes and everything up to the end go to the library.
    ASSERT_EQ(HLI_OK, exec("PREPARE s FROM insert into t values (3,  'two  spaces'),\t"
                           "(4, 'it''s') -- a comment"));
    EXPECT_EQ(HLI_OK, exec("EXECUTE s"));
    EXPECT_EQ((rows{"3|two  spaces", "4|it's"}), table());
}

TEST_F(statements, PrepareFromAHostVariable) {
    host.put("sql", "insert into t values (4, 'from host')");
    host.put("ind", "never read");
    ASSERT_EQ(HLI_OK, exec("PREPARE s FROM :sql"));
    ASSERT_EQ(HLI_OK, exec("PREPARE s2 FROM :sql:ind"));
    EXPECT_EQ((names{"sql", "sql"}), host.gets);
    EXPECT_EQ(HLI_OK, exec("EXECUTE s"));
    EXPECT_EQ(HLI_OK, exec("EXECUTE s2"));
    EXPECT_EQ((rows{"4|from host", "4|from host"}), table());
}

// A negative GET answer ends PREPARE with it, after the old statement of
// that name is gone; success without a value is refused with
// HLI_BAD_HOSTVALUE; nothing is compiled in either case.  A positive
// answer is success, as for every other host value.
TEST_F(statements, PrepareRefusesWhatTheHostDoesNotGive) {
    struct refusal {
        const char *what;
        int32_t result;
        bool no_pointer;
        int32_t expected;
    };
    const refusal cases[] = {
        {"negative result", -7, false, -7},
        {"no value pointer", 0, true, HLI_BAD_HOSTVALUE},
        {"positive result, no pointer", 2, true, HLI_BAD_HOSTVALUE},
    };
    for (const refusal &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(HLI_OK, exec("PREPARE s FROM insert into t values (0, 'old')"));
        tarv_test::fake_var &v = host.put("sql", "insert into t values (9, 'new')");
        v.result = c.result;
        v.null_value = c.no_pointer;
        EXPECT_EQ(c.expected, exec("PREPARE s FROM :sql"));
        EXPECT_TRUE(statement_names().empty());
        EXPECT_EQ(HLI_NO_STATEMENT, exec("EXECUTE s"));
    }
    host.gets.clear();
    ASSERT_EQ(HLI_OK, tarvregisterfuncs(nullptr, nullptr));
    EXPECT_EQ(HLI_NO_CALLBACK, exec("PREPARE s FROM :sql"));
    EXPECT_TRUE(host.gets.empty());
    EXPECT_TRUE(statement_names().empty());
    EXPECT_EQ((rows{}), table());
    ASSERT_EQ(HLI_OK, host.install());
    host.put("sql", "insert into t values (9, 'new')").result = 1;
    EXPECT_EQ(HLI_OK, exec("PREPARE s FROM :sql"));
    EXPECT_EQ(HLI_OK, exec("EXECUTE s"));
    EXPECT_EQ((rows{"9|new"}), table());
}

TEST_F(statements, PrepareAgainReplacesTheStatementOfThatName) {
    ASSERT_EQ(HLI_OK, exec("PREPARE S FROM insert into t values (1, 'first')"));
    ASSERT_EQ(HLI_OK, exec("PREPARE s FROM insert into t values (2, 'second')"));
    EXPECT_EQ((names{"s"}), statement_names());
    EXPECT_EQ(HLI_OK, exec("EXECUTE s"));
    EXPECT_EQ((rows{"2|second"}), table());

    // A new text that does not compile leaves the name without a statement.
    EXPECT_GT(0, exec("PREPARE s FROM insert into nosuchtable values (1)"));
    EXPECT_TRUE(statement_names().empty());
    EXPECT_EQ(HLI_NO_STATEMENT, exec("EXECUTE s"));

    // So does a missing text, after the old statement was dropped.
    ASSERT_EQ(HLI_OK, exec("PREPARE s FROM insert into t values (3, 'third')"));
    EXPECT_EQ(HLI_SYNTAX, exec("PREPARE s FROM"));
    EXPECT_EQ(HLI_SYNTAX, exec("PREPARE s FROM   "));
    EXPECT_TRUE(statement_names().empty());
    EXPECT_EQ(HLI_NO_STATEMENT, exec("EXECUTE s"));
    EXPECT_EQ((rows{"2|second"}), table());
}

TEST_F(statements, ExecuteUsingTakesTheListInOrder) {
    ASSERT_EQ(HLI_OK, exec("PREPARE ins FROM insert into t values (?, ?)"));
    host.put("a", "10");
    host.put("b", "ten");
    host.put("ai", "not asked");
    EXPECT_EQ(HLI_OK, exec("EXECUTE ins USING :a:ai, :b"));
    EXPECT_EQ((names{"a", "b"}), host.gets);
    // No white space is needed around the references; extra ones are not read.
    host.gets.clear();
    EXPECT_EQ(HLI_OK, exec("EXECUTE ins USING :b,:a , :c"));
    EXPECT_EQ((names{"b", "a"}), host.gets);
    // Names of the longest length, one after an indicator of that length.
    const std::string longest(30, 'n'), longest_indicator(30, 'i');
    host.put(longest, "long");
    host.gets.clear();
    EXPECT_EQ(HLI_OK, exec("EXECUTE ins USING :a:" + longest_indicator + ", :" + longest));
    EXPECT_EQ((names{"a", longest}), host.gets);
    EXPECT_EQ((rows{"10|ten", "ten|10", "10|long"}), table());
}

TEST_F(statements, ExecuteUsingPassesIndicatorsAndNulls) {
    ASSERT_EQ(HLI_OK, exec("PREPARE ins FROM insert into t values (?, ?)"));
    host.put("a", "11");
    tarv_test::fake_var &null_no_pointer = host.put("null_no_pointer", "");
    null_no_pointer.indicator = -1;
    null_no_pointer.null_value = true;
    host.put("null_with_text", "ignored").indicator = -1;
    host.put("empty", "");
    EXPECT_EQ(HLI_OK, exec("EXECUTE ins USING :a, :null_no_pointer"));
    EXPECT_EQ(HLI_OK, exec("EXECUTE ins USING :a, :null_with_text"));
    EXPECT_EQ(HLI_OK, exec("EXECUTE ins USING :a, :empty"));
    // The indicator slot starts at 0 for every EXECUTE.
    EXPECT_EQ(HLI_OK, exec("EXECUTE ins USING :a, :a"));
    EXPECT_EQ((rows{"11|<null>", "11|<null>", "11|", "11|11"}), table());
}

TEST_F(statements, ExecuteUsingTooFewReferencesRunsNothing) {
    ASSERT_EQ(HLI_OK, exec("PREPARE ins FROM insert into t values (?, ?)"));
    host.put("a", "1");
    host.put("b", "2");
    EXPECT_EQ(HLI_BAD_HOSTVAR, exec("EXECUTE ins USING :a"));
    EXPECT_EQ(HLI_BAD_HOSTVAR, exec("EXECUTE ins USING"));
    EXPECT_EQ(HLI_BAD_HOSTVAR, exec("EXECUTE ins USING :a :b"));  // b is a's indicator
    EXPECT_EQ(HLI_BAD_HOSTVAR, exec("EXECUTE ins USING :a, plain"));
    EXPECT_EQ((rows{}), table());
    EXPECT_EQ(HLI_OK, exec("EXECUTE ins USING :a, :b"));
    EXPECT_EQ((rows{"1|2"}), table());
}

TEST_F(statements, ExecuteStopsOnANegativeHostAnswerOnly) {
    ASSERT_EQ(HLI_OK, exec("PREPARE ins FROM insert into t values (?, ?)"));
    host.put("a", "1");
    host.put("warn", "w").result = 5;
    host.put("fail", "f").result = -77;
    EXPECT_EQ(HLI_OK, exec("EXECUTE ins USING :warn, :a"));
    host.gets.clear();
    EXPECT_EQ(-77, exec("EXECUTE ins USING :fail, :a"));
    EXPECT_EQ((names{"fail"}), host.gets);
    EXPECT_EQ((rows{"w|1"}), table());
    ASSERT_EQ(HLI_OK, tarvregisterfuncs(nullptr, nullptr));
    EXPECT_EQ(HLI_NO_CALLBACK, exec("EXECUTE ins USING :a, :a"));
    EXPECT_EQ((rows{"w|1"}), table());
}

// Without USING the host is asked for the names the describe reports.
TEST_F(statements, ExecuteWithoutUsingAsksForTheDescribedNames) {
    ASSERT_EQ(HLI_OK, exec("PREPARE named FROM insert into t values (:first, $second)"));
    host.put("first", "21");
    host.put("second", "by name");
    EXPECT_EQ(HLI_OK, exec("EXECUTE named"));
    EXPECT_EQ((names{"first", "second"}), host.gets);
    // A "?" parameter has the empty name.
    ASSERT_EQ(HLI_OK, exec("PREPARE anon FROM insert into t values (?, @second)"));
    host.gets.clear();
    host.put("", "22");
    EXPECT_EQ(HLI_OK, exec("EXECUTE anon"));
    EXPECT_EQ((names{"", "second"}), host.gets);
    EXPECT_EQ((rows{"21|by name", "22|by name"}), table());
}

TEST_F(statements, AStatementWithoutParametersNeverAsksTheHost) {
    ASSERT_EQ(HLI_OK, exec("PREPARE np FROM insert into t values (5, 'np')"));
    EXPECT_EQ(HLI_OK, exec("EXECUTE np"));
    EXPECT_EQ(HLI_OK, exec("EXECUTE np USING :never"));
    EXPECT_EQ(HLI_OK, exec("EXECUTE np USING"));
    EXPECT_TRUE(host.gets.empty());
    EXPECT_EQ((rows{"5|np", "5|np", "5|np"}), table());
}

TEST_F(statements, ExecuteImmediateRunsTheRestOrAHostVariable) {
    EXPECT_EQ(HLI_OK, exec("EXECUTE IMMEDIATE insert into t values (6,   'spaced')"));
    host.put("sql", "insert into t values (7, 'host')");
    EXPECT_EQ(HLI_OK, exec("EXECUTE IMMEDIATE :sql"));
    EXPECT_EQ(HLI_OK, exec("e i insert into t values (8, 'abbreviated')"));
    // Quotes are part of the text: the library sees a string literal.
    EXPECT_GT(0, exec("EXECUTE IMMEDIATE 'insert into t values (9, ''quoted'')'"));
    EXPECT_EQ(HLI_SYNTAX, exec("EXECUTE IMMEDIATE"));
    EXPECT_EQ(HLI_SYNTAX, exec("EXECUTE IMMEDIATE  \t "));
    EXPECT_TRUE(statement_names().empty());
    EXPECT_EQ((rows{"6|spaced", "7|host", "8|abbreviated"}), table());
}

TEST_F(statements, ExecuteImmediateRefusesWhatTheHostDoesNotGive) {
    host.put("sql", "insert into t values (1, 'x')");
    host.vars.at("sql").result = -9;
    EXPECT_EQ(-9, exec("EXECUTE IMMEDIATE :sql"));
    host.vars.at("sql").result = 0;
    host.vars.at("sql").null_value = true;
    EXPECT_EQ(HLI_BAD_HOSTVALUE, exec("EXECUTE IMMEDIATE :sql"));
    ASSERT_EQ(HLI_OK, tarvregisterfuncs(nullptr, nullptr));
    EXPECT_EQ(HLI_NO_CALLBACK, exec("EXECUTE IMMEDIATE :sql"));
    EXPECT_EQ((rows{}), table());
    // A positive answer is success: the text runs.
    ASSERT_EQ(HLI_OK, host.install());
    host.put("sql", "insert into t values (1, 'x')").result = 1;
    EXPECT_EQ(HLI_OK, exec("EXECUTE IMMEDIATE :sql"));
    EXPECT_EQ((rows{"1|x"}), table());
}

// Statement texts and EXECUTE's values are read like every other host
// value: exactly the characters the host's length counts, a NUL among
// them refused, nothing past them read, and no value longer than an
// input entry's 16-bit length.  The file shows what reached the database.
TEST_F(statements, HostValuesAreReadByOneRule) {
    ASSERT_EQ(HLI_OK, exec("PREPARE ins FROM insert into t values (?, ?)"));
    host.put("a", "1");
    struct value_case {
        const char *what;
        std::string command;
        std::string value;
        int32_t length;  // -1: the value's own
        int32_t expect;
        rows table;      // what the table holds afterwards
    };
    const std::string nul_inside("abc\0def", 7);
    const char statement_with_nul[] = "insert into t values (2, 'x')\0; delete from t";
    const std::string text_with_nul(statement_with_nul, sizeof statement_with_nul - 1);
    // The table's rows, a long value shown by its length.
    auto stored = [&] {
        EXPECT_EQ(HLI_OK, exec("COMMIT"));
        return db_rows(file, "select a, case when length(b) > 100 then length(b) else b end "
                             "from t order by rowid");
    };
    const value_case cases[] = {
        {"value with a NUL inside its length", "EXECUTE ins USING :a, :v", nul_inside, 7,
         HLI_BAD_HOSTVALUE, {}},
        {"value longer than reported", "EXECUTE ins USING :a, :v", "abcdef", 3, HLI_OK,
         {"1|abc"}},
        {"value of 32768 characters", "EXECUTE ins USING :a, :v", std::string(32768, 'w'), -1,
         HLI_VALUE_TOO_LONG, {}},
        {"value of 32767 characters", "EXECUTE ins USING :a, :v", std::string(32767, 'w'), -1,
         HLI_OK, {"1|32767"}},
        {"statement text with a NUL inside its length", "EXECUTE IMMEDIATE :v", text_with_nul,
         (int32_t)text_with_nul.size(), HLI_BAD_HOSTVALUE, {}},
        {"statement text longer than reported", "EXECUTE IMMEDIATE :v",
         "insert into t values (3, 'kept'); delete from t", 32, HLI_OK, {"3|kept"}},
        {"prepared text longer than reported", "PREPARE p FROM :v",
         "insert into t values (4, 'p'); delete from t", 29, HLI_OK, {}},
        {"prepared text of 40000 characters", "PREPARE p FROM :v",
         "insert into t values (5, '" + std::string(40000 - 29, 'l') + "')", -1, HLI_OK, {}},
    };
    for (const value_case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ("", db_exec(file, "delete from t"));
        tarv_test::fake_var &v = host.put("v", c.value);
        if (c.length >= 0) v.length = c.length;
        EXPECT_EQ(c.expect, exec(c.command));
        EXPECT_EQ(c.table, stored());
    }
    // The prepared texts are exactly what the host counted.
    ASSERT_EQ("", db_exec(file, "delete from t"));
    host.put("v", "insert into t values (4, 'p'); delete from t").length = 29;
    ASSERT_EQ(HLI_OK, exec("PREPARE p FROM :v"));
    EXPECT_EQ(HLI_OK, exec("EXECUTE p"));
    host.put("v", "insert into t values (5, '" + std::string(40000 - 29, 'l') + "')");
    ASSERT_EQ(HLI_OK, exec("PREPARE p FROM :v"));
    EXPECT_EQ(HLI_OK, exec("EXECUTE p"));
    EXPECT_EQ((rows{"4|p", "5|39971"}), stored());
}

// Every value reaches the statement as the host gave it, in its place,
// however many values there are and however long: a few short ones, more
// than one block of them, one longer than a block between short ones, the
// longest there may be, and more values than the client library lists on
// its stack.
TEST_F(statements, ExecuteCopiesEveryValueWhateverTheirSizes) {
    struct size_case {
        const char *what;
        std::vector<size_t> lengths;
    };
    const size_case cases[] = {
        {"a few short values", {1, 7, 20, 0, 3}},
        {"values that fill more than one block", {200, 200, 200, 90, 5}},
        {"a value longer than a block between short ones", {3, 1000, 4}},
        {"the longest value, then short ones", {32767, 2, 2}},
        {"forty values", std::vector<size_t>(40, 17)},
    };
    for (const size_case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ("", db_exec(file, "delete from t"));
        std::string statement = "PREPARE w FROM insert into t values (" +
                                std::to_string(c.lengths.size()) + ", ''";
        std::string command = "EXECUTE w USING ";
        std::string all;
        for (size_t i = 0; i < c.lengths.size(); i++) {
            std::string name = "v" + std::to_string(i);
            std::string value(c.lengths[i], (char)('a' + i % 26));
            if (!value.empty()) value[0] = (char)('A' + i % 26);  // where each value starts
            host.put(name, value);
            statement += " || ?";
            command += (i ? ", :" : ":") + name;
            all += value;
        }
        ASSERT_EQ(HLI_OK, exec(statement + ")"));
        EXPECT_EQ(HLI_OK, exec(command));
        EXPECT_EQ((rows{std::to_string(c.lengths.size()) + "|" + all}), table());
    }
}

TEST_F(statements, DropStatementIgnoresLetterCase) {
    ASSERT_EQ(HLI_OK, exec("PREPARE s1 FROM insert into t values (1, 'x')"));
    ASSERT_EQ(HLI_OK, exec("PREPARE s2 FROM insert into t values (2, 'y')"));
    EXPECT_EQ(HLI_OK, exec("DROP STATEMENT S1"));
    EXPECT_EQ((names{"s2"}), statement_names());
    EXPECT_EQ(HLI_NO_STATEMENT, exec("EXECUTE s1"));
    EXPECT_EQ(HLI_NO_STATEMENT, exec("DROP STATEMENT s1"));
    EXPECT_EQ(HLI_OK, exec("EXECUTE s2"));
    EXPECT_EQ((rows{"2|y"}), table());
}

TEST_F(statements, EachConnectionSeesOnlyItsOwnStatements) {
    ASSERT_EQ(HLI_OK, exec("PREPARE s FROM insert into t values (1, 'c1')"));
    std::string other = dir.file("o.db");
    ASSERT_EQ("", db_exec(other, "create table t(a integer, b text)"));
    ASSERT_EQ(HLI_OK, exec("START USING DATABASE " + other + " AS c2 USER u IDENTIFIED BY p"));
    EXPECT_EQ(HLI_NO_STATEMENT, exec("EXECUTE s"));
    ASSERT_EQ(HLI_OK, exec("PREPARE s FROM insert into t values (2, 'c2')"));
    EXPECT_EQ(HLI_OK, exec("EXECUTE s"));
    EXPECT_EQ(HLI_OK, exec("COMMIT"));
    ASSERT_EQ(HLI_OK, exec("SET CONNECTION c1"));
    EXPECT_EQ(HLI_OK, exec("EXECUTE s"));
    EXPECT_EQ((rows{"1|c1"}), table());
    EXPECT_EQ((rows{"2|c2"}), db_rows(other, "select a, b from t"));
    // Dropping a connection takes its statements with it.
    EXPECT_EQ(HLI_OK, exec("STOP USING DATABASE c2"));
    EXPECT_EQ(HLI_OK, exec("EXECUTE s"));
}

TEST_F(statements, WithoutACurrentConnectionNothingRuns) {
    ASSERT_EQ(HLI_OK, exec("PREPARE s FROM insert into t values (1, 'x')"));
    EXPECT_GT(0, exec("START USING DATABASE " + dir.file("no/dir.db") + " USER u IDENTIFIED BY p"));
    host.put("sql", "insert into t values (2, 'y')");
    for (const char *command : {"PREPARE s FROM insert into t values (3, 'z')", "PREPARE s FROM :sql",
                                "EXECUTE s", "EXECUTE s USING :sql", "EXECUTE IMMEDIATE :sql",
                                "EXECUTE IMMEDIATE insert into t values (4, 'w')",
                                "DROP STATEMENT s"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(HLI_NOT_CONNECTED, exec(command));
    }
    EXPECT_TRUE(host.gets.empty());
    ASSERT_EQ(HLI_OK, exec("SET CONNECTION c1"));
    EXPECT_EQ(HLI_OK, exec("EXECUTE s"));  // still there
    EXPECT_EQ((rows{"1|x"}), table());
}

// ---- Statements and the cursors declared over them -------------------------

names cursor_names() {
    names out;
    hli_session *s = own_session();
    for (hli_link *l = s->current->cursors.first; l; l = l->next)
        out.push_back(((hli_cursor *)l)->name);
    return out;
}

struct with_cursors : statements {
    void SetUp() override {
        statements::SetUp();
        ASSERT_EQ("", db_exec(file, "insert into t values (1, 'a'); insert into t values (2, 'b')"));
        ASSERT_EQ(HLI_OK, exec("PREPARE q FROM select a, b from t order by a"));
        ASSERT_EQ(HLI_OK, exec("DECLARE k_open CURSOR FOR q"));
        ASSERT_EQ(HLI_OK, exec("DECLARE k_closed CURSOR FOR Q"));
        ASSERT_EQ(HLI_OK, exec("PREPARE other FROM select b from t"));
        ASSERT_EQ(HLI_OK, exec("DECLARE k_other CURSOR FOR other"));
        ASSERT_EQ(HLI_OK, exec("OPEN k_open"));
    }
    // The open cursor lost its statement but still reads its rows.
    void expect_orphaned_open_cursor() {
        EXPECT_EQ((names{"k_open", "k_other"}), cursor_names());
        hli_cursor *open_one = hli_find_cursor(own_session(), "k_open");
        ASSERT_NE(nullptr, open_one);
        EXPECT_STREQ("", open_one->statement_name);
        EXPECT_EQ(1, open_one->is_open);
        EXPECT_NE(nullptr, open_one->result_sqlda);
        EXPECT_EQ(HLI_OK, exec("FETCH k_open INTO :x, :y"));
        EXPECT_EQ("1", host.value_of("x"));
        EXPECT_EQ("a", host.value_of("y"));
        EXPECT_EQ(HLI_NO_CURSOR, exec("OPEN k_closed"));  // removed
        EXPECT_EQ(HLI_OK, exec("CLOSE k_open"));
        EXPECT_EQ(HLI_NO_STATEMENT, exec("OPEN k_open"));  // until declared again
        EXPECT_EQ(HLI_OK, exec("OPEN k_other"));            // untouched
        EXPECT_EQ(HLI_OK, exec("FETCH k_other INTO :z"));
        EXPECT_EQ("a", host.value_of("z"));
    }
};

TEST_F(with_cursors, DropStatementOrphansTheOpenCursorAndRemovesTheClosedOnes) {
    EXPECT_EQ(HLI_OK, exec("DROP STATEMENT q"));
    expect_orphaned_open_cursor();
}

TEST_F(with_cursors, PrepareAgainOrphansTheOpenCursorAndRemovesTheClosedOnes) {
    EXPECT_EQ(HLI_OK, exec("PREPARE q FROM select b, a from t order by a desc"));
    expect_orphaned_open_cursor();
    ASSERT_EQ(HLI_OK, exec("DECLARE k_open CURSOR FOR q"));
    ASSERT_EQ(HLI_OK, exec("OPEN k_open"));
    EXPECT_EQ(HLI_OK, exec("FETCH k_open INTO :x, :y"));
    EXPECT_EQ("b", host.value_of("x"));
    EXPECT_EQ("2", host.value_of("y"));
}

// Dropping the connection with a cursor still open releases the cursor's
// descriptor and buffers with it (the sanitizer build's leak check).
TEST_F(with_cursors, StoppingTheConnectionReleasesOpenCursors) {
    ASSERT_EQ(HLI_OK, exec("FETCH k_open"));
    std::string other = dir.file("o.db");
    ASSERT_EQ("", db_exec(other, "create table t(a integer, b text)"));
    ASSERT_EQ(HLI_OK, exec("START USING DATABASE " + other + " AS c2 USER u IDENTIFIED BY p"));
    ASSERT_EQ(HLI_OK, exec("SET CONNECTION c1"));
    EXPECT_EQ(HLI_OK, exec("STOP USING DATABASE"));
    EXPECT_FALSE(hli_session_released());
    EXPECT_EQ(HLI_OK, exec("STOP USING DATABASE c2"));
    EXPECT_TRUE(hli_session_released());
}

// ---- Running out of memory -------------------------------------------------

struct memory_case {
    const char *command;
    bool prepared_before;  // s and ins exist before the command
    const char *rows_after;  // table after a successful run
};

TEST_F(statements, EveryAllocationFailingInTurnLeavesTheSessionUsable) {
    host.put("sql", "insert into t values (1, 'h')");
    host.put("a", "2");
    host.put("b", "b");
    // Two values that do not fit in one block together.
    host.put("wide_a", std::string(400, 'x'));
    host.put("wide_b", std::string(400, 'y'));
    const std::string wide_row = std::string(400, 'x') + "|" + std::string(400, 'y');
    const memory_case cases[] = {
        {"PREPARE s FROM insert into t values (1, 'r')", false, ""},
        {"PREPARE s FROM insert into t values (1, 'r')", true, ""},
        {"PREPARE s FROM 'insert into t values (1, ''q'')'", false, ""},
        {"PREPARE s FROM :sql", true, ""},
        {"EXECUTE ins USING :a, :b", true, "2|b"},
        {"EXECUTE ins USING :wide_a, :wide_b", true, wide_row.c_str()},
        {"EXECUTE named", true, "2|b"},
        {"EXECUTE s", true, "0|s"},
        {"EXECUTE IMMEDIATE insert into t values (3, 'i')", false, "3|i"},
        {"EXECUTE IMMEDIATE :sql", false, "1|h"},
        {"DROP STATEMENT s", true, ""},
    };
    for (const memory_case &c : cases) {
        SCOPED_TRACE(c.command);
        long failures = 0;
        ASSERT_NO_FATAL_FAILURE(failures = tarv_test::alloc_sweep(
            tarv_test::interface_heap, 99,
            [&] {
                if (!c.prepared_before) return;
                ASSERT_EQ(HLI_OK, exec("PREPARE s FROM insert into t values (0, 's')"));
                ASSERT_EQ(HLI_OK, exec("PREPARE ins FROM insert into t values (?, ?)"));
                ASSERT_EQ(HLI_OK, exec("PREPARE named FROM insert into t values (:a, :b)"));
            },
            [&] { return exec(c.command); },
            [&](int32_t result, long n) {
                EXPECT_EQ(HLI_NO_MEMORY, result);
                EXPECT_EQ((rows{}), table());  // nothing ran
                // A PREPARE that reached its handler has no statement s left
                // (allocation 1 is the interpreter's buffer for the name).
                if (n > 1 && std::string(c.command).rfind("PREPARE", 0) == 0) {
                    EXPECT_EQ(HLI_NO_STATEMENT, exec("EXECUTE s"));
                }
                // The session goes on working.
                ASSERT_EQ(HLI_OK, exec("PREPARE chk FROM insert into t values (9, 'chk')"));
                ASSERT_EQ(HLI_OK, exec("EXECUTE chk"));
                ASSERT_EQ(HLI_OK, exec("ROLLBACK"));
                ASSERT_EQ(HLI_OK, exec("DROP STATEMENT chk"));
            },
            [&](int32_t result, long) {
                EXPECT_EQ(HLI_OK, result);
                EXPECT_EQ(c.rows_after[0] ? rows{c.rows_after} : rows{}, table());
            }));
        EXPECT_LT(0, failures) << c.command;
        ASSERT_EQ("", db_exec(file, "delete from t"));
        exec("DROP STATEMENT s");
        exec("DROP STATEMENT ins");
        exec("DROP STATEMENT named");
    }
}

}  // namespace
