// Cursor commands end to end through tarvexec on a real SQLite file:
// every state of a cursor's life (declared, open, open without a
// descriptor, orphaned, gone), the result descriptor that OPEN builds,
// FETCH in each orientation with and without INTO, indicators, a failing
// SET callback, and every allocation of OPEN and FETCH failing in turn.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cursor/hli_cursors.h"
#include "retrieval_fixture.h"

namespace {

using tarv_test::cursor_record;
using tarv_test::exec;
using tarv_test::own_session;
using tarv_test::set_call;

struct cursors : tarv_test::retrieval_db {
    void SetUp() override {
        retrieval_db::SetUp();
        load("create table t(a integer, b text, c text);"
             "insert into t values (1, 'one', 'x'), (2, NULL, 'y'), (3, 'three', NULL);"
             "create table u(p text, q text);"
             "insert into u values ('p1', 'q1');");
    }
    // "name=value/indicator" for every SET since the last clear.
    std::vector<std::string> sets() {
        std::vector<std::string> out;
        for (const set_call &s : host.sets)
            out.push_back(s.name + "=" + s.value + "/" + std::to_string(s.indicator));
        host.clear_calls();
        return out;
    }
    // Column a of the row the next FETCH k1 INTO :a delivers.
    std::string next_a(const std::string &cursor = "k1") { return retrieval_db::next_a(cursor); }
};

using strings = std::vector<std::string>;

TEST_F(cursors, OpenBuildsATextBufferForEveryColumn) {
    ASSERT_EQ(HLI_OK, open("k1", "select a, b, c from t"));
    hli_cursor *k = cursor_record("k1");
    ASSERT_NE(nullptr, k);
    EXPECT_EQ(1, k->is_open);
    SQLDA *d = k->result_sqlda;
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(3, d->sqln);
    EXPECT_EQ(3, d->sqld);
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        SQLVAR &v = d->sqlvar[i];
        EXPECT_EQ(SQL_TYPE_STRING, v.sqltype);
        EXPECT_GT(v.sqllen, 0);
        ASSERT_NE(nullptr, v.sqldata);
        EXPECT_EQ(std::string(v.sqllen + 1, '\0'), std::string(v.sqldata, v.sqllen + 1));
        ASSERT_NE(nullptr, v.sqlind);
        EXPECT_EQ(0, *v.sqlind);
    }
    EXPECT_EQ(32767, d->sqlvar[0].sqllen);  // an ordinary table's INTEGER bounds nothing
    EXPECT_EQ(32767, d->sqlvar[1].sqllen);  // text
    // Before the first FETCH every value reads as empty, indicator 0.
    EXPECT_EQ("", field("k1", 0));
    EXPECT_EQ("", field("k1", 2));
}

TEST_F(cursors, FetchMovesInEveryOrientation) {
    ASSERT_EQ(HLI_OK, open("k1", "select a from t order by a"));
    struct step {
        const char *command;
        int32_t result;
        const char *a;  // column a afterwards (the last row stays on NOTFOUND)
    } steps[] = {
        {"FETCH k1", HLI_OK, "1"},
        {"FETCH k1", HLI_OK, "2"},
        {"FETCH ABSOLUTE 3 k1", HLI_OK, "3"},
        {"FETCH RELATIVE -2 k1", HLI_OK, "1"},
        {"FETCH ABSOLUTE -1 k1", HLI_OK, "3"},
        {"FETCH RELATIVE 0 k1", HLI_OK, "3"},
        {"FETCH k1", HLI_NOTFOUND, "3"},
        {"FETCH RELATIVE -1 k1", HLI_OK, "3"},
        {"FETCH ABSOLUTE 2 K1", HLI_OK, "2"},
        {"FETCH ABSOLUTE 9 k1", HLI_NOTFOUND, "2"},
        // A row number may be written with up to 15 characters, sign
        // included; with 16 the command cannot be read and nothing moves.
        {"FETCH ABSOLUTE +00000000000003 k1", HLI_OK, "3"},
        {"FETCH RELATIVE -00000000000002 k1", HLI_OK, "1"},
        {"FETCH ABSOLUTE 000000000000002 k1", HLI_OK, "2"},
        {"FETCH ABSOLUTE 0000000000000003 k1", HLI_SYNTAX, "2"},
        {"FETCH RELATIVE +000000000000001 k1", HLI_SYNTAX, "2"},
    };
    for (const step &s : steps) {
        SCOPED_TRACE(s.command);
        EXPECT_EQ(s.result, exec(s.command));
        EXPECT_EQ(s.a, field("k1", 0));
    }
    EXPECT_TRUE(host.sets.empty());
}

TEST_F(cursors, FetchIntoDeliversColumnsInOrderAndStopsWithTheReferences) {
    ASSERT_EQ(HLI_OK, open("k1", "select a, b, c from t order by a"));
    // Fewer references than columns: the third column is not delivered.
    EXPECT_EQ(HLI_OK, exec("FETCH k1 INTO :x, :y"));
    EXPECT_EQ((strings{"x=1/0", "y=one/0"}), sets());
    // The keyword INTO is not needed; more references than columns are
    // not read.
    EXPECT_EQ(HLI_OK, exec("FETCH k1 :x, :y, :z, :extra"));
    EXPECT_EQ((strings{"x=2/0", "y=/-1", "z=y/0"}), sets());
    // Past the last row: no host variable is touched.
    EXPECT_EQ(HLI_OK, exec("FETCH k1 INTO :x"));
    host.clear_calls();
    EXPECT_EQ(HLI_NOTFOUND, exec("FETCH k1 INTO :x, :y"));
    EXPECT_TRUE(host.sets.empty());
}

TEST_F(cursors, IndicatorVariablesReceiveTheIndicatorAsText) {
    ASSERT_EQ(HLI_OK, open("k1", "select a, b, c from t order by a"));
    ASSERT_EQ(HLI_OK, exec("FETCH ABSOLUTE 2 k1 INTO :x:xi, :y:yi, :z"));
    EXPECT_EQ((strings{"x=2/0", "xi=0/0", "y=/-1", "yi=-1/0", "z=y/0"}), sets());
    ASSERT_EQ(HLI_OK, exec("FETCH k1 INTO :x, :y:yi, :z:zi"));
    EXPECT_EQ((strings{"x=3/0", "y=three/0", "yi=0/0", "z=/-1", "zi=-1/0"}), sets());
    // The lengths passed are those of the texts.
    ASSERT_EQ(HLI_OK, exec("FETCH ABSOLUTE 1 k1 INTO :x, :y:yi"));
    ASSERT_EQ(3u, host.sets.size());
    EXPECT_EQ(3, host.sets[1].length);
    EXPECT_EQ(1, host.sets[2].length);
}

TEST_F(cursors, AFailingSetCallbackStopsDeliveryAfterTheRowMoved) {
    ASSERT_EQ(HLI_OK, open("k1", "select a, b, c from t order by a"));
    host.set_results["y"] = -77;
    EXPECT_EQ(-77, exec("FETCH k1 INTO :x, :y, :z"));
    EXPECT_EQ((strings{"x=1/0", "y=one/0"}), sets());  // z never asked
    // An indicator variable that fails stops the same way.
    host.set_results.clear();
    host.set_results["yi"] = 5;
    EXPECT_EQ(5, exec("FETCH k1 INTO :x, :y:yi, :z"));
    EXPECT_EQ((strings{"x=2/0", "y=/-1", "yi=-1/0"}), sets());
    host.set_results.clear();
    // The cursor has moved past both rows.
    EXPECT_EQ("3", next_a());
    // Without a SET callback: HLI_NO_CALLBACK, and the cursor moved.
    ASSERT_EQ(HLI_OK, exec("FETCH ABSOLUTE 1 k1"));
    ASSERT_EQ(HLI_OK, host.install(false, true));
    EXPECT_EQ(HLI_NO_CALLBACK, exec("FETCH k1 INTO :x"));
    ASSERT_EQ(HLI_OK, host.install());
    EXPECT_EQ("3", next_a());
}

TEST_F(cursors, FetchWithoutIntoAnswersTheFetchWarning) {
    std::string wide(40000, 'w');
    load("create table big(v text); insert into big values ('" + wide + "'), ('s');");
    ASSERT_EQ(HLI_OK, open("k1", "select v from big"));
    // The value is cut to its buffer with a positive warning of the library.
    int32_t warning = exec("FETCH k1");
    EXPECT_GT(warning, 0);
    EXPECT_NE(HLI_NOTFOUND, warning);
    std::vector<char> buf(40000);
    int16_t ind = 0;
    ASSERT_EQ(HLI_TRUNCATED, tarvgetfield("k1", 0, &ind, buf.data(), (int32_t)buf.size()));
    EXPECT_EQ(32767, ind);
    EXPECT_EQ(std::string(32767, 'w'), std::string(buf.data()));
    // With a column delivered the result is 0.
    EXPECT_EQ(HLI_OK, exec("FETCH ABSOLUTE 1 k1 INTO :v:vi"));
    EXPECT_EQ(32767u, host.value_of("v").size());
    EXPECT_EQ("32767", host.value_of("vi"));
}

// A real reaches the host as the shortest text that reads back as the
// same double, by FETCH INTO and by query to memory, where SQLite's own
// text of 15 digits gave 0.3, 0.333333333333333 and 123456789.123457.
TEST_F(cursors, RealsReachTheHostAsTheirShortestExactText) {
    load("create table r(id integer primary key, v real);"
         "insert into r(v) values (0.1 + 0.2), (1 / 3.0), (123456789.12345679), (6);");
    ASSERT_EQ(HLI_OK, open("k1", "select v from r order by id"));
    strings got;
    for (int i = 0; i < 4; i++) {
        ASSERT_EQ(HLI_OK, exec("FETCH k1 INTO :v"));
        got.push_back(host.value_of("v"));
    }
    EXPECT_EQ((strings{"0.30000000000000004", "0.3333333333333333", "123456789.12345679", "6.0"}),
              got);
    std::vector<char> buf(256);
    ASSERT_EQ(HLI_NOTFOUND, exec("FETCH ABSOLUTE 0 k1"));  // before the first row
    EXPECT_EQ(HLI_OK, tarvquerytomem("k1", buf.data(), (int32_t)buf.size(), 1, 0));
    EXPECT_EQ("0.30000000000000004\r\n0.3333333333333333\r\n123456789.12345679\r\n6.0\r\n",
              std::string(buf.data()));
}

TEST_F(cursors, DeclaredButNeverOpened) {
    ASSERT_EQ(HLI_OK, exec("PREPARE s1 FROM select a from t"));
    ASSERT_EQ(HLI_OK, exec("DECLARE k1 CURSOR FOR s1"));
    hli_cursor *k = cursor_record("k1");
    ASSERT_NE(nullptr, k);
    EXPECT_EQ(0, k->is_open);
    EXPECT_EQ(nullptr, k->result_sqlda);
    EXPECT_STREQ("s1", k->statement_name);
    EXPECT_EQ("<-401>", field("k1", 0));
    // The library refuses FETCH and CLOSE of a cursor it has not opened.
    EXPECT_LT(exec("FETCH k1 INTO :x"), 0);
    EXPECT_TRUE(host.sets.empty());
    EXPECT_LT(exec("CLOSE k1"), 0);
    EXPECT_EQ(0, cursor_record("k1")->is_open);
    EXPECT_EQ(HLI_OK, exec("OPEN k1"));
}

TEST_F(cursors, UnknownNamesAndNoConnection) {
    EXPECT_EQ(HLI_NO_STATEMENT, exec("DECLARE k1 CURSOR FOR nothing"));
    EXPECT_EQ(nullptr, cursor_record("k1"));
    EXPECT_EQ(HLI_NO_CURSOR, exec("OPEN k9"));
    EXPECT_EQ(HLI_NO_CURSOR, exec("FETCH k9 INTO :x"));
    EXPECT_EQ(HLI_NO_CURSOR, exec("CLOSE k9"));
    ASSERT_EQ(HLI_OK, open("k1", "select a from t"));
    // A failed connect leaves no current connection.
    ASSERT_LT(exec("START USING DATABASE " + dir.file("no/such/dir.db") +
                   " USER u IDENTIFIED BY p"),
              0);
    for (const char *c : {"DECLARE k1 CURSOR FOR s_k1", "OPEN k1", "FETCH k1", "CLOSE k1"}) {
        SCOPED_TRACE(c);
        EXPECT_EQ(HLI_NOT_CONNECTED, exec(c));
    }
    ASSERT_EQ(HLI_OK, exec("SET CONNECTION c1"));
    EXPECT_EQ(HLI_OK, exec("FETCH k1"));
}

TEST_F(cursors, DeclareAgainReusesTheRecordAndTakesTheNewStatement) {
    ASSERT_EQ(HLI_OK, exec("PREPARE s1 FROM select a, b, c from t"));
    ASSERT_EQ(HLI_OK, exec("PREPARE s2 FROM select p, q from u"));
    ASSERT_EQ(HLI_OK, exec("DECLARE Kx CURSOR FOR s1"));
    ASSERT_EQ(HLI_OK, exec("DECLARE kX CURSOR FOR S2"));
    hli_session *s = own_session();
    int n = 0;
    for (hli_link *l = s->current->cursors.first; l; l = l->next) n++;
    EXPECT_EQ(1, n);
    hli_cursor *k = cursor_record("kx");
    EXPECT_STREQ("Kx", k->name);
    EXPECT_STREQ("S2", k->statement_name);
    ASSERT_EQ(HLI_OK, exec("OPEN kx"));
    EXPECT_EQ(2, k->result_sqlda->sqld);
    ASSERT_EQ(HLI_OK, exec("FETCH kx"));
    EXPECT_EQ("q1", field("kx", 1));
    // DECLARE of an open cursor: the library refuses, and the record
    // keeps its state and its statement.
    EXPECT_LT(exec("DECLARE kx CURSOR FOR s1"), 0);
    EXPECT_STREQ("S2", k->statement_name);
    EXPECT_EQ(1, k->is_open);
    EXPECT_EQ("q1", field("kx", 1));
}

// A DECLARE that the library refuses changes nothing, so what a cursor
// describes is always what the library runs: after CLOSE and OPEN the
// cursor still reads the statement it was declared over, whether the
// refused one had more columns, fewer, or none; a cursor made for the
// refused command is not left behind.
TEST_F(cursors, ARefusedDeclareChangesNothing) {
    ASSERT_EQ(HLI_OK, exec("PREPARE one FROM select b from t order by a"));
    ASSERT_EQ(HLI_OK, exec("PREPARE three FROM select a, b, c from t order by a"));
    ASSERT_EQ(HLI_OK, exec("PREPARE none FROM insert into u values ('n', 'n')"));
    struct declare_case {
        const char *declared, *refused;
        strings row;  // what FETCH INTO :x, :y, :z delivers after CLOSE and OPEN
        const char *first_name;
    } cases[] = {
        {"one", "three", {"x=one/0"}, "b"},
        {"three", "one", {"x=1/0", "y=one/0", "z=x/0"}, "a"},
        {"one", "none", {"x=one/0"}, "b"},
    };
    for (const declare_case &c : cases) {
        SCOPED_TRACE(std::string(c.declared) + " then " + c.refused);
        ASSERT_EQ(HLI_OK, exec(std::string("DECLARE k CURSOR FOR ") + c.declared));
        ASSERT_EQ(HLI_OK, exec("OPEN k"));
        EXPECT_LT(exec(std::string("DECLARE k CURSOR FOR ") + c.refused), 0);
        EXPECT_STREQ(c.declared, cursor_record("k")->statement_name);
        ASSERT_EQ(HLI_OK, exec("CLOSE k"));
        ASSERT_EQ(HLI_OK, exec("OPEN k"));
        EXPECT_EQ(c.row.size(), (size_t)cursor_record("k")->result_sqlda->sqld);
        host.clear_calls();
        EXPECT_EQ(HLI_OK, exec("FETCH k INTO :x, :y, :z"));
        EXPECT_EQ(c.row, sets());
        char name[31];
        int16_t ind;
        EXPECT_EQ(HLI_OK, tarvgetcolumnname("k", 0, &ind, name, sizeof name));
        EXPECT_STREQ(c.first_name, name);
        ASSERT_EQ(HLI_OK, exec("CLOSE k"));
    }
    // Over a statement without rows the library refuses a new cursor too.
    EXPECT_LT(exec("DECLARE fresh CURSOR FOR none"), 0);
    EXPECT_EQ(nullptr, cursor_record("fresh"));
    EXPECT_EQ(HLI_NO_CURSOR, exec("OPEN fresh"));
    EXPECT_EQ((std::vector<std::string>{"p1|q1"}),
              tarv_test::db_rows(file, "select p || '|' || q from u"));
}

TEST_F(cursors, OpenTwiceIsTheLibrarysCallAndChangesNothing) {
    ASSERT_EQ(HLI_OK, open("k1", "select a from t order by a"));
    hli_cursor *k = cursor_record("k1");
    SQLDA *first = k->result_sqlda;
    ASSERT_EQ(HLI_OK, exec("FETCH k1"));
    EXPECT_LT(exec("OPEN k1"), 0);
    EXPECT_EQ(first, k->result_sqlda);
    EXPECT_EQ(1, k->is_open);
    EXPECT_EQ("1", field("k1", 0));
    EXPECT_EQ("2", next_a());
}

TEST_F(cursors, OpenCloseOpenBuildsAFreshDescriptor) {
    ASSERT_EQ(HLI_OK, open("k1", "select a from t order by a"));
    ASSERT_EQ("1", next_a());
    ASSERT_EQ(HLI_OK, exec("CLOSE k1"));
    hli_cursor *k = cursor_record("k1");
    EXPECT_EQ(0, k->is_open);
    EXPECT_EQ(nullptr, k->result_sqlda);
    EXPECT_EQ("<-401>", field("k1", 0));
    // The library refuses a FETCH and a second CLOSE; nothing is freed twice.
    host.clear_calls();
    EXPECT_LT(exec("FETCH k1 INTO :a"), 0);
    EXPECT_TRUE(host.sets.empty());
    EXPECT_LT(exec("CLOSE k1"), 0);
    EXPECT_EQ(0, k->is_open);
    ASSERT_EQ(HLI_OK, exec("OPEN k1"));
    ASSERT_NE(nullptr, k->result_sqlda);
    EXPECT_EQ("", field("k1", 0));
    EXPECT_EQ("1", next_a());
}

TEST_F(cursors, OrphanedByDropStatementUntilDeclaredAgain) {
    ASSERT_EQ(HLI_OK, open("k1", "select a from t order by a"));
    ASSERT_EQ(HLI_OK, exec("DECLARE k2 CURSOR FOR s_k1"));
    ASSERT_EQ("1", next_a());
    ASSERT_EQ(HLI_OK, exec("DROP STATEMENT s_k1"));
    // The closed cursor is gone, the open one is orphaned.
    EXPECT_EQ(nullptr, cursor_record("k2"));
    EXPECT_EQ(HLI_NO_CURSOR, exec("OPEN k2"));
    hli_cursor *k = cursor_record("k1");
    ASSERT_NE(nullptr, k);
    EXPECT_STREQ("", k->statement_name);
    EXPECT_EQ(1, k->is_open);
    // It can still be fetched from and read ...
    EXPECT_EQ("2", next_a());
    EXPECT_EQ("2", field("k1", 0));
    // ... but not opened, before or after CLOSE.
    EXPECT_EQ(HLI_NO_STATEMENT, exec("OPEN k1"));
    EXPECT_EQ(HLI_OK, exec("CLOSE k1"));
    EXPECT_EQ(HLI_NO_STATEMENT, exec("OPEN k1"));
    ASSERT_EQ(HLI_OK, exec("PREPARE s9 FROM select p from u"));
    ASSERT_EQ(HLI_OK, exec("DECLARE k1 CURSOR FOR s9"));
    ASSERT_EQ(HLI_OK, exec("OPEN k1"));
    EXPECT_EQ("p1", next_a());
}

TEST_F(cursors, PrepareUnderTheSameNameOrphansOrRemoves) {
    ASSERT_EQ(HLI_OK, open("k1", "select a from t order by a"));
    ASSERT_EQ(HLI_OK, exec("DECLARE k2 CURSOR FOR s_k1"));
    ASSERT_EQ(HLI_OK, exec("PREPARE S_K1 FROM select p from u"));
    EXPECT_EQ(nullptr, cursor_record("k2"));
    EXPECT_STREQ("", cursor_record("k1")->statement_name);
    EXPECT_EQ("1", next_a());  // still the old statement's rows
    EXPECT_EQ(HLI_NO_STATEMENT, exec("OPEN k1"));
}

// OPEN whose describe cannot get memory after the library opened the
// cursor leaves it open without a descriptor.  FETCH INTO then has nowhere
// to take the values from: it is refused before the cursor moves, while a
// plain FETCH moves it.  (A CLOSE that the library refuses leaves the same
// state; with the session's current connection always the library's, no
// command of this interface can make the library refuse it.)
TEST_F(cursors, OpenWithoutDescriptor) {
    ASSERT_EQ(HLI_OK, exec("PREPARE s1 FROM select a from t order by a"));
    ASSERT_EQ(HLI_OK, exec("DECLARE k1 CURSOR FOR s1"));
    hli_session *s = own_session();
    // The result describe's first descriptor: the input describe's two
    // come before the library opens the cursor.
    hli_mem_fail_at(3);
    EXPECT_EQ(HLI_NO_MEMORY, hli_do_open(s, "k1", 0));
    EXPECT_TRUE(hli_mem_failed());
    hli_cursor *k = cursor_record("k1");
    EXPECT_EQ(1, k->is_open);
    EXPECT_EQ(nullptr, k->result_sqlda);
    EXPECT_EQ("<-401>", field("k1", 0));
    host.clear_calls();
    EXPECT_EQ(HLI_NO_CURSOR, exec("FETCH k1 INTO :a"));
    EXPECT_EQ(HLI_NO_CURSOR, exec("FETCH ABSOLUTE 3 k1 INTO :a:ai"));
    EXPECT_TRUE(host.sets.empty());
    // Nothing moved: three rows follow, then none.
    for (int row = 1; row <= 3; row++) EXPECT_EQ(HLI_OK, exec("FETCH k1")) << row;
    EXPECT_EQ(HLI_NOTFOUND, exec("FETCH k1"));
    EXPECT_EQ(HLI_OK, exec("CLOSE k1"));
    EXPECT_EQ(0, k->is_open);
    ASSERT_EQ(HLI_OK, exec("OPEN k1"));
    EXPECT_EQ("1", next_a());
}

// An INTO list that is not a well-formed list of references is refused
// before the cursor moves, so no row is fetched and lost to the host.
TEST_F(cursors, AnIntoListThatCannotBeReadIsRefusedBeforeTheCursorMoves) {
    ASSERT_EQ(HLI_OK, open("k1", "select a, b, c from t order by a"));
    const std::string n31(31, 'n');
    const std::string lists[] = {
        "INTO a, b",          "INTO :a, b",         "INTO :a,",          "INTO :a, garbage",
        "INTO :a, :b extra",  "INTO :" + n31,       "INTO :a:" + n31,    "INTO :a:, :b",
        "INTO :a,, :b",       "INTO , :a",          "INTO :",            "garbage",
        "INTO :a, :b:",
    };
    for (const std::string &list : lists) {
        SCOPED_TRACE(list);
        EXPECT_EQ(HLI_SYNTAX, exec("FETCH k1 " + list));
        EXPECT_EQ(HLI_SYNTAX, exec("FETCH ABSOLUTE 2 k1 " + list));
        EXPECT_TRUE(host.sets.empty());
    }
    // The cursor has not moved.
    EXPECT_EQ("1", next_a());
    host.clear_calls();
    // Well formed: white space anywhere between the parts, the comma
    // optional between two references (here :y follows :x's indicator).
    EXPECT_EQ(HLI_OK, exec("FETCH k1 INTO :x:xi :y ,:z  "));
    EXPECT_EQ((strings{"x=2/0", "xi=0/0", "y=/-1", "z=y/0"}), sets());
    EXPECT_EQ(HLI_OK, exec("FETCH k1 INTO"));  // no list: moves, delivers nothing
    EXPECT_TRUE(host.sets.empty());
    EXPECT_EQ(HLI_NOTFOUND, exec("FETCH k1 INTO :x"));
}

// Every allocation that OPEN makes fails in turn: OPEN answers
// HLI_NO_MEMORY.  Before the library opens the cursor (the input
// describe's two descriptors) nothing has changed; after it, the cursor
// is open without a descriptor and can be closed and opened again.
TEST_F(cursors, EveryAllocationOfOpenFailsInTurn) {
    ASSERT_EQ(HLI_OK, exec("PREPARE s1 FROM select a, b, c from t order by a"));
    ASSERT_EQ(HLI_OK, exec("DECLARE k1 CURSOR FOR s1"));
    hli_session *s = own_session();
    long failures = 0;
    ASSERT_NO_FATAL_FAILURE(failures = tarv_test::alloc_sweep(
        tarv_test::interface_heap, 49, [&] { return hli_do_open(s, "k1", 0); },
        [&](int32_t r, long n) {
            hli_cursor *k = cursor_record("k1");
            EXPECT_EQ(HLI_NO_MEMORY, r);
            EXPECT_EQ(nullptr, k->result_sqlda);
            if (n <= 2) {
                EXPECT_EQ(0, k->is_open);
                EXPECT_EQ(CLI_E_CURSOR_NOT_OPEN, exec("CLOSE k1"));  // never opened
            } else {
                EXPECT_EQ(1, k->is_open);
                ASSERT_EQ(HLI_OK, exec("CLOSE k1"));
            }
        },
        [&](int32_t r, long) {
            ASSERT_EQ(HLI_OK, r);
            ASSERT_NE(nullptr, cursor_record("k1")->result_sqlda);
        }));
    // The input describe's alloc(0) twice (no parameters); then alloc(0),
    // alloc(3) and its indicators, three text buffers.
    EXPECT_EQ(8, failures);
    EXPECT_EQ("1", next_a());
}

TEST_F(cursors, EveryAllocationOfFetchFailsInTurnWithoutMovingTheCursor) {
    ASSERT_EQ(HLI_OK, open("k1", "select a, b from t order by a"));
    long failures = 0;
    ASSERT_NO_FATAL_FAILURE(failures = tarv_test::alloc_sweep(
        tarv_test::interface_heap, 19, [&] { host.clear_calls(); },
        [&] { return exec("FETCH k1 INTO :x, :y"); },
        [&](int32_t r, long) {
            // The interpreter's name buffer (nothing read) or FETCH's own.
            EXPECT_TRUE(r == HLI_NO_MEMORY || r == HLI_SYNTAX) << r;
            EXPECT_TRUE(host.sets.empty());
        },
        [&](int32_t r, long) {
            ASSERT_EQ(HLI_OK, r);
            EXPECT_EQ("1", host.value_of("x"));
        }));
    EXPECT_GE(failures, 2);
    // The cursor never moved: the next row is the second.
    EXPECT_EQ("2", next_a());
    hli_mem_fail_at(1);
    EXPECT_EQ(HLI_NO_MEMORY, hli_do_fetch(own_session(), "k1", 0, 1));
    EXPECT_EQ("3", next_a());
}

TEST_F(cursors, CloseReleasesTheDescriptorOfEveryOpenCursorWithItsConnection) {
    // Left open on purpose: the session's release must free them (the
    // sanitizer build reports any leak).
    ASSERT_EQ(HLI_OK, open("k1", "select a, b, c from t"));
    ASSERT_EQ(HLI_OK, open("k2", "select p, q from u"));
    ASSERT_EQ(HLI_OK, exec("FETCH k1"));
    ASSERT_EQ(HLI_OK, exec("STOP USING DATABASE c1"));
    EXPECT_TRUE(hli_session_released());
}

}  // namespace
