/*
 * positions_test.cpp - the shared tables of cursor cases: every
 * orientation, both ends, RELATIVE 0, negative ABSOLUTE, steps back after
 * each end, on results of 0, 1 and many rows (more than any engine keeps
 * near at hand, so jumps back re-run the query); and cursors opened with
 * input values: each way of writing a marker, NULL both ways a caller
 * gives it, values that look like SQL, a value of the longest length, a
 * cursor opened again with other values, and scrolls back past every
 * engine's rows at hand, which must still see the rows of the values
 * given at OPEN.  The tables are data: each engine in `test_engines` runs
 * all of them and must give the same answers.
 */
#include <string.h>

#include <algorithm>
#include <memory>
#include <sstream>

#include "engines.h"

/* One input value as a caller gives it: a text, SQL NULL as a NULL
 * sqldata (its indicator 0), or SQL NULL as a negative indicator beside
 * a text that must not be read. */
struct In {
    enum Kind { TEXT, NULL_DATA, NULL_IND } kind;
    std::string text;
};
static In V(const std::string &text) { return {In::TEXT, text}; }
static In null_ind(const std::string &ignored) { return {In::NULL_IND, ignored}; }
static const In null_data = {In::NULL_DATA, ""};

/* An input descriptor of such values, text entries with indicators, as
 * the command interface builds one. */
struct Inputs {
    Sqlda da;
    std::vector<std::string> keep;
    explicit Inputs(const std::vector<In> &values) : da((int)values.size()), keep(values.size()) {
        for (size_t i = 0; i < values.size(); i++) {
            SQLVAR &v = da.var((int)i);
            v.sqltype = SQL_TYPE_STRING_IND;
            keep[i] = values[i].text;
            v.sqldata = values[i].kind == In::NULL_DATA ? nullptr : &keep[i][0];
            da.ind[i] = values[i].kind == In::NULL_IND ? -1 : 0;
        }
    }
    SQLDA *get() { return values() ? da.get() : nullptr; }
    size_t values() const { return keep.size(); }
    /* What a caller may do once OPEN has returned: write other texts into
     * its buffers and turn every indicator around.  The cursor reads the
     * values it was opened with, never these. */
    void scribble() {
        for (size_t i = 0; i < keep.size(); i++) {
            std::fill(keep[i].begin(), keep[i].end(), 'Z');
            da.ind[i] = da.ind[i] < 0 ? 0 : -1;
        }
    }
};

/* A value of the most characters a value has, with quotes and "--"
 * inside, none of its stretches like its neighbours. */
static const std::string &longest_value() {
    static const std::string v = [] {
        std::string s;
        for (int i = 0; s.size() < (size_t)CLI_MAX_TEXT_SIZE; i++)
            s += "it's -- value " + std::to_string(i) + "; ";
        s.resize((size_t)CLI_MAX_TEXT_SIZE);
        return s;
    }();
    return v;
}

/* The rows of the words table, which the value cases look texts up in. */
static const std::vector<std::string> &words() {
    static const std::vector<std::string> w = {"plain", "it's -- here", longest_value()};
    return w;
}

/* Fills the tables the cases read: seq, the numbers 1 to 1000 with the
 * labels "row n", and words, ids 1.. with the texts of words(), put in as
 * values. */
static void fill_tables(Session &s) {
    ASSERT_EQ(s.run("CREATE TABLE seq(n INTEGER, label TEXT)"), 0) << s.message();
    std::string fill = "INSERT INTO seq VALUES ";
    for (int n = 1; n <= 1000; n++)
        fill += (n > 1 ? ", (" : "(") + std::to_string(n) + ", 'row " + std::to_string(n) + "')";
    ASSERT_EQ(s.run(fill), 0) << s.message();
    ASSERT_EQ(s.run("CREATE TABLE words(id INTEGER, w TEXT)"), 0) << s.message();
    uint16_t put = s.compile("INSERT INTO words VALUES (?, ?)");
    ASSERT_NE(put, 0) << s.message();
    for (size_t i = 0; i < words().size(); i++) {
        Inputs in({V(std::to_string(i + 1)), V(words()[i])});
        ASSERT_EQ(s.execute(put, in.get()), 0) << s.message();
    }
    ASSERT_EQ(s.free_stmt(put), 0);
    ASSERT_EQ(s.commit(), 0) << s.message();
}

/* One case: a result of `rows` rows and steps "A3=3 R-1=2 R1=NF ...":
 * A absolute, R relative, then the offset, then the row expected (its n,
 * which is its number but where a query of its own says otherwise) or NF
 * for no row (100).  A case with a query of its own (columns n and label
 * of seq) opens it with its values. */
struct PositionCase {
    const char *name;
    int rows;
    std::string steps;
    std::string sql;
    std::vector<In> values;
    PositionCase(const char *name_, int rows_, std::string steps_, std::string sql_ = "",
                 std::vector<In> values_ = {})
        : name(name_), rows(rows_), steps(std::move(steps_)), sql(std::move(sql_)),
          values(std::move(values_)) {}
};

static std::string repeat(const std::string &op, int from, int to) {
    std::string s;
    int step = from <= to ? 1 : -1;
    for (int k = from;; k += step) {
        s += op + "=" + std::to_string(k) + " ";
        if (k == to) break;
    }
    return s;
}

static std::vector<PositionCase> position_cases() {
    std::vector<PositionCase> c = {
        {"empty: every move finds nothing", 0,
         "R1=NF R1=NF R-1=NF R0=NF A1=NF A-1=NF A0=NF R-1=NF R1=NF R0=NF"},
        {"one row: forward, back, both ends", 1,
         "R0=NF R1=1 R0=1 R1=NF R0=NF R-1=1 R-1=NF R0=NF R1=1 A-1=1 A-2=NF A2=NF A1=1 A0=NF "
         "R2=NF R-2=NF"},
        {"forward to the end and one back", 5, "R1=1 R1=2 R1=3 R1=4 R1=5 R1=NF R1=NF R-1=5 R-1=4"},
        {"backward from the end to the start and one on", 5,
         "A-1=5 R-1=4 R-1=3 R-1=2 R-1=1 R-1=NF R-1=NF R1=1 R1=2"},
        {"relative 0 at each position", 5, "R0=NF R1=1 R0=1 A5=5 R0=5 R1=NF R0=NF R-1=5 A0=NF R0=NF"},
        {"absolute, positive and negative", 5,
         "A0=NF R1=1 A3=3 A-2=4 A-5=1 A-6=NF R1=1 A6=NF R-1=5 A5=5 A1=1 A-1=5 A3=3 A3=3"},
        {"relative jumps over both ends", 5,
         "R3=3 R-2=1 R-1=NF R2=2 R10=NF R-3=3 R-10=NF R6=NF R-1=5 R-5=NF R5=5"},
        {"offsets at the limits", 5,
         "A2147483647=NF R-1=5 A-2147483647=NF R1=1 R2147483647=NF R-2147483647=NF R1=1"},
        {"many rows: jumps back past the recent rows", 100,
         "A50=50 R-1=49 A1=1 A100=100 R1=NF A-100=1 A-1=100 A80=80 A60=60 R-1=59 R0=59 "
         "A-101=NF R1=1 A99=99 R-98=1 R-1=NF A-20=81 R-30=51 R49=100 R-99=1"},
        {"many rows: relative from after the end", 100, "A101=NF R-1=100 R1=NF R-100=1 R-1=NF"},
    };
    c.push_back({"many rows: forward through all, then back through all", 100,
                 repeat("R1", 1, 100) + "R1=NF " + repeat("R-1", 100, 1) + "R-1=NF R1=1"});
    c.push_back({"many rows: from the end backward", 100,
                 "A-1=100 " + repeat("R-1", 99, 1) + "R-1=NF"});
    /* Results of several hundred rows: more than one block of rows that a
     * server cursor sends at a time, so moves cross from block to block in
     * both directions and the row count is learnt in different ways. */
    c.push_back({"a thousand rows: forward through all, back through all", 1000,
                 repeat("R1", 1, 1000) + "R1=NF " + repeat("R-1", 1000, 1) + "R-1=NF"});
    c.push_back({"a thousand rows: step back at each block edge", 1000,
                 "A256=256 R1=257 R-1=256 R-1=255 R2=257 A512=512 R1=513 R-2=511 R300=811 "
                 "R-300=511 A1000=1000 R1=NF R-1=1000 A1=1"});
    c.push_back({"a thousand rows: jumps in every direction", 1000,
                 "A700=700 A-1=1000 A-1000=1 A-1001=NF R1=1 A999=999 R-998=1 A500=500 "
                 "R-250=250 R-249=1 R-1=NF R1000=1000 R-999=1 A300=300 A-700=301"});
    c.push_back({"a thousand rows: past the end before the count is known", 1000,
                 "A1500=NF R-1=1000 R-1=999 A1001=NF R0=NF R-2=999 A2000=NF A-1=1000"});
    c.push_back({"a thousand rows: count first, then from the end", 1000,
                 "A-1=1000 A-256=745 R-1=744 A-257=744 R1=745 A-1000=1 R-1=NF"});
    /* The count is learnt while a block of rows is at hand, and the moves
     * after it must know where the engine's cursor stands since. */
    c.push_back({"three hundred rows: counted after the first row, then on from there", 300,
                 "R1=1 A-44=257 R-1=256 R2=258 A-1=300 R1=NF A-300=1 R299=300 R-299=1"});
    /* Opened with values: whatever a move costs (a step back in the rows
     * at hand, a jump back that runs the query again past SQLite's window
     * of rows and the ODBC engine's two blocks, a fetch of another block
     * of PostgreSQL's server cursor), every row is one of the values given
     * at OPEN. */
    c.push_back({"values: a scan forward, then back past every engine's rows at hand", 800,
                 repeat("R1", 101, 900) + "R1=NF A1=101 A-1=900 A400=500 R-300=200 A2=102 " +
                     "R-1=101 R-1=NF A-800=101 A801=NF R-1=900 " + repeat("R-1", 899, 550) +
                     "A300=400 " + repeat("R1", 401, 700) + "A-1=900",
                 "SELECT n, label FROM seq WHERE n >= ? AND n <= ? ORDER BY n",
                 {V("101"), V("900")}});
    c.push_back({"values: jumps back at once, before any scan", 800,
                 "A700=800 A1=101 A-1=900 R-799=101 A600=700 A300=400 R1=401",
                 "SELECT n, label FROM seq WHERE n > :from AND n <= :from + 800 ORDER BY n",
                 {V("100")}});
    /* Only an exact match of the longest value finds words' third row, so
     * a run that read the value cut or changed would find no rows. */
    c.push_back({"values: a value of 32767 characters, read again at every run", 600,
                 repeat("R1", 1, 600) + "R1=NF A1=1 A300=300 R-299=1 A-1=600 " +
                     repeat("R-1", 599, 250) + "A1=1",
                 "SELECT s.n, s.label FROM seq s, words w WHERE w.w = ? AND s.n <= 600 "
                 "ORDER BY s.n",
                 {V(longest_value())}});
    return c;
}

class Positions : public EngineSession {};

TEST_P(Positions, TableOfCases) {
    fill_tables(s);
    if (HasFatalFailure()) return;
    for (const PositionCase &pc : position_cases()) {
        SCOPED_TRACE(pc.name);
        uint16_t n = s.compile(!pc.sql.empty() ? pc.sql
                                               : "SELECT n, label FROM seq WHERE n <= " +
                                                     std::to_string(pc.rows) + " ORDER BY n");
        ASSERT_NE(n, 0) << s.message();
        ASSERT_EQ(s.declare("pos", n), 0) << s.message();
        Sqlda d(2);
        ASSERT_EQ(s.describe(n, d.get(), CLI_DESCRIBE_RESULT), 0);
        d.give_buffers();
        {
            Inputs in(pc.values);
            ASSERT_EQ(s.open("pos", in.get()), 0) << s.message();
            in.scribble();
        }
        /* A cursor with values outlives its statement: every run after
         * this one is of the cursor's own query with its own values. */
        bool freed = !pc.values.empty();
        if (freed) {
            ASSERT_EQ(s.free_stmt(n), 0) << s.message();
        }
        std::istringstream in(pc.steps);
        std::string step;
        int index = 0;
        while (in >> step) {
            SCOPED_TRACE("step " + std::to_string(++index) + ": " + step);
            size_t eq = step.find('=');
            ASSERT_NE(eq, std::string::npos);
            int32_t orientation = step[0] == 'A' ? CLI_FETCH_ABSOLUTE : CLI_FETCH_RELATIVE;
            int32_t offset = (int32_t)std::stoll(step.substr(1, eq - 1));
            std::string want = step.substr(eq + 1);
            int32_t rc = s.fetch("pos", orientation, offset, d.get());
            if (want == "NF") {
                EXPECT_EQ(rc, 100);
            } else {
                ASSERT_EQ(rc, 0) << s.message();
                EXPECT_EQ(d.text(0), want);
                EXPECT_EQ(d.text(1), "row " + want);
            }
        }
        EXPECT_EQ(s.close("pos"), 0);
        if (!freed) {
            EXPECT_EQ(s.free_stmt(n), 0);
        }
    }
}

/* One OPEN of a value case: its values, and the code it answers with
 * the rows the cursor then gives (columns joined by '|', NULL as ~), or
 * the failure, after which the cursor is not open. */
struct ValueOpen {
    std::vector<In> values;
    std::vector<std::string> rows;
    int32_t code = 0;
};

/* One value case: a statement, declared once as one cursor, opened with
 * each set of values in turn (closed in between). */
struct ValueCase {
    const char *name;
    std::string sql;
    std::vector<ValueOpen> opens;
};

/* A case of 100 markers, each its own value, every third one NULL: the
 * rows of the others, in order. */
static ValueCase many_markers() {
    ValueCase c{"a value for each of 100 markers", "SELECT n FROM seq WHERE n IN (", {}};
    ValueOpen o;
    for (int i = 1; i <= 100; i++) {
        c.sql += i > 1 ? ", ?" : "?";
        if (i % 3 == 0) {
            o.values.push_back(null_ind(std::to_string(10 * i)));
            continue;
        }
        o.values.push_back(V(std::to_string(10 * i)));
        o.rows.push_back(std::to_string(10 * i));
    }
    c.sql += ") ORDER BY n";
    c.opens.push_back(o);
    return c;
}

static std::vector<ValueCase> value_cases() {
    const std::string &lv = longest_value();
    return {
        many_markers(),
        {"? marks a value", "SELECT n, label FROM seq WHERE n = ?", {{{V("7")}, {"7|row 7"}}}},
        {"?NNN numbers the values", "SELECT n, label FROM seq WHERE n >= ?2 AND n <= ?1 ORDER BY n",
         {{{V("5"), V("3")}, {"3|row 3", "4|row 4", "5|row 5"}}}},
        {":name written twice is one value",
         "SELECT n FROM seq WHERE n = :k OR n = :k + 1 ORDER BY n",
         {{{V("10")}, {"10", "11"}}, {{V("1000")}, {"1000"}}}},
        /* A negative indicator is NULL whatever the text beside it says,
         * and so is a value without text; an empty text is not NULL. */
        {"NULL through an indicator or a missing text",
         "SELECT n, coalesce(?, 'none') FROM seq WHERE n = 1",
         {{{V("given")}, {"1|given"}},
          {{null_ind("given")}, {"1|none"}},
          {{null_data}, {"1|none"}},
          {{V("")}, {"1|"}}}},
        {"a NULL finds nothing by =", "SELECT n FROM seq WHERE n = ?",
         {{{null_ind("1")}, {}}, {{null_data}, {}}, {{V("1")}, {"1"}}}},
        /* Nor does a marker, a comment's start or a backslash in a value
         * mean anything, to the engine or to a driver. */
        {"quotes and -- stay part of a value",
         "SELECT id, ? FROM words WHERE w = ? -- and the text's own comment",
         {{{V("it's -- 'quoted' \\ -- ? :k $1 /* naïve ✓"), V("it's -- here")},
           {"2|it's -- 'quoted' \\ -- ? :k $1 /* naïve ✓"}},
          {{V("x"), V("it''s -- here")}, {}}}},
        {"a value that reads as SQL finds no row it should not",
         "SELECT n FROM seq WHERE label = ?",
         {{{V("row 5")}, {"5"}},
          {{V("row 5' OR 1=1 --")}, {}},
          {{V("' OR 1=1 --")}, {}},
          {{V("row 5' OR '1'='1")}, {}}}},
        {"a value of 32767 characters, both ways exact", "SELECT id, w, ? FROM words WHERE w = ?",
         {{{V(lv), V(lv)}, {"3|" + lv + "|" + lv}},
          {{V(lv), V(lv.substr(0, lv.size() - 1))}, {}}}},
        {"opened again with other values: the rows of the new values",
         "SELECT n, label FROM seq WHERE n BETWEEN ? AND ? ORDER BY n",
         {{{V("3"), V("4")}, {"3|row 3", "4|row 4"}},
          {{V("8"), V("10")}, {"8|row 8", "9|row 9", "10|row 10"}},
          {{V("10"), V("8")}, {}},
          {{V("3")}, {}, CLI_E_BAD_INPUT},
          {{}, {}, CLI_E_BAD_INPUT},
          {{V("999"), V("1200")}, {"999|row 999", "1000|row 1000"}}}},
    };
}

/* The row fetched into d as the cases write it. */
static std::string row_text(Sqlda &d) {
    std::string r;
    for (int i = 0; i < d.get()->sqln; i++) {
        if (i) r += "|";
        r += d.ind[i] < 0 ? "~" : d.text(i);
    }
    return r;
}

/* Rows that may be long, shown by their lengths and where they first
 * differ rather than in full. */
static std::string differ(const std::vector<std::string> &got,
                          const std::vector<std::string> &want) {
    if (got == want) return "";
    std::ostringstream o;
    o << "got " << got.size() << " rows, want " << want.size();
    for (size_t i = 0; i < got.size() && i < want.size(); i++) {
        if (got[i] == want[i]) continue;
        size_t at = 0;
        while (at < got[i].size() && at < want[i].size() && got[i][at] == want[i][at]) at++;
        o << "; row " << i + 1 << " (" << got[i].size() << " characters, want "
          << want[i].size() << ") differs at " << at << ": \"" << got[i].substr(at, 40)
          << "\" for \"" << want[i].substr(at, 40) << "\"";
        break;
    }
    if (got.size() > want.size()) o << "; first extra row: " << got[want.size()].substr(0, 80);
    return o.str();
}

TEST_P(Positions, CursorsTakeTheirValuesAtOpen) {
    fill_tables(s);
    if (HasFatalFailure()) return;
    for (const ValueCase &vc : value_cases()) {
        SCOPED_TRACE(vc.name);
        uint16_t n = s.compile(vc.sql);
        ASSERT_NE(n, 0) << s.message();
        ASSERT_EQ(s.declare("val", n), 0) << s.message();
        std::unique_ptr<Sqlda> d(s.describe_new(n, CLI_DESCRIBE_RESULT));
        ASSERT_NE(d, nullptr) << s.message();
        d->give_buffers();
        int index = 0;
        for (const ValueOpen &o : vc.opens) {
            SCOPED_TRACE("open " + std::to_string(++index));
            {
                Inputs in(o.values);
                ASSERT_EQ(s.open("val", in.get()), o.code) << s.message();
                in.scribble();
            }
            if (o.code != 0) {
                EXPECT_EQ(s.fetch("val", CLI_FETCH_RELATIVE, 1, d->get()), CLI_E_CURSOR_NOT_OPEN);
                continue;
            }
            std::vector<std::string> rows;
            int32_t rc;
            while ((rc = s.fetch("val", CLI_FETCH_RELATIVE, 1, d->get())) == 0)
                rows.push_back(row_text(*d));
            EXPECT_EQ(rc, 100) << s.message();
            EXPECT_EQ(differ(rows, o.rows), "");
            /* Back to the first row: the same values. */
            if (!o.rows.empty()) {
                ASSERT_EQ(s.fetch("val", CLI_FETCH_ABSOLUTE, 1, d->get()), 0) << s.message();
                EXPECT_EQ(differ({row_text(*d)}, {o.rows[0]}), "");
            }
            EXPECT_EQ(s.close("val"), 0) << s.message();
        }
        EXPECT_EQ(s.free_stmt(n), 0);
    }
}

/* A statement that changes data and returns rows is a cursor too, and
 * runs exactly once, at OPEN, however the cursor then moves: forward
 * through every row, back to the first after the last, from the end.
 * The rows of RETURNING come in no promised order, so every move is
 * checked against the row the first pass saw at that place.  Once
 * without values, once with them: the run with values inserts exactly
 * the rows of those values, once each. */
TEST_P(Positions, ADataModifyingStatementRunsOnceHoweverTheCursorMoves) {
    ASSERT_EQ(s.run("CREATE TABLE seq(n INTEGER)"), 0) << s.message();
    ASSERT_EQ(s.run("CREATE TABLE tally(n INTEGER)"), 0) << s.message();
    std::string fill = "INSERT INTO seq VALUES ";
    for (int n = 1; n <= 400; n++) fill += (n > 1 ? ", (" : "(") + std::to_string(n) + ")";
    ASSERT_EQ(s.run(fill), 0) << s.message();
    ASSERT_EQ(s.commit(), 0) << s.message();
    const struct {
        const char *sql;
        std::vector<In> values;
        int first; /* the rows returned are first .. first + 299 */
        const char *tally; /* count, distinct, min and max of tally afterwards */
    } runs[] = {
        {"INSERT INTO tally(n) SELECT n FROM seq WHERE n <= 300 RETURNING n", {}, 1,
         "300|300|1|300"},
        {"INSERT INTO tally(n) SELECT n + :shift FROM seq WHERE n > :shift - 1000 AND n <= ? "
         "RETURNING n",
         {V("1000"), V("300")}, 1001, "600|600|1|1300"},
    };
    for (const auto &run : runs) {
        SCOPED_TRACE(run.sql);
        uint16_t n = s.compile(run.sql);
        ASSERT_NE(n, 0) << s.message();
        ASSERT_EQ(s.declare("ret", n), 0) << s.message();
        {
            Inputs in(run.values);
            ASSERT_EQ(s.open("ret", in.get()), 0) << s.message();
            in.scribble();
        }
        Sqlda d(1);
        ASSERT_EQ(s.describe(n, d.get(), CLI_DESCRIBE_RESULT), 0) << s.message();
        d.give_buffers();
        std::vector<std::string> seen; /* the first pass: seen[k - 1] is row k */
        while (s.fetch("ret", CLI_FETCH_RELATIVE, 1, d.get()) == 0) seen.push_back(d.text(0));
        ASSERT_EQ(s.code(), 100) << s.message();
        ASSERT_EQ(seen.size(), 300u);
        std::vector<std::string> sorted = seen;
        std::sort(sorted.begin(), sorted.end(), [](const std::string &a, const std::string &b) {
            return std::stoi(a) < std::stoi(b);
        });
        for (int k = 1; k <= 300; k++) ASSERT_EQ(sorted[k - 1], std::to_string(run.first + k - 1));
        /* Moves: (orientation, offset, row expected or 0 for none). */
        const struct {
            int32_t orientation, offset, row;
        } moves[] = {
            {CLI_FETCH_RELATIVE, 1, 0},      {CLI_FETCH_ABSOLUTE, 1, 1},
            {CLI_FETCH_ABSOLUTE, -1, 300},   {CLI_FETCH_RELATIVE, -1, 299},
            {CLI_FETCH_ABSOLUTE, 150, 150},  {CLI_FETCH_RELATIVE, -100, 50},
            {CLI_FETCH_ABSOLUTE, 0, 0},      {CLI_FETCH_RELATIVE, 1, 1},
            {CLI_FETCH_ABSOLUTE, 301, 0},    {CLI_FETCH_RELATIVE, -1, 300},
            {CLI_FETCH_ABSOLUTE, -300, 1},   {CLI_FETCH_ABSOLUTE, -301, 0},
            {CLI_FETCH_RELATIVE, 300, 300},  {CLI_FETCH_RELATIVE, 0, 300},
            {CLI_FETCH_ABSOLUTE, 1, 1},
        };
        for (const auto &m : moves) {
            SCOPED_TRACE(std::string(m.orientation == CLI_FETCH_ABSOLUTE ? "ABSOLUTE "
                                                                         : "RELATIVE ") +
                         std::to_string(m.offset));
            int32_t rc = s.fetch("ret", m.orientation, m.offset, d.get());
            if (m.row == 0) {
                EXPECT_EQ(rc, 100) << s.message();
            } else {
                ASSERT_EQ(rc, 0) << s.message();
                EXPECT_EQ(d.text(0), seen[(size_t)m.row - 1]);
            }
        }
        EXPECT_EQ(s.close("ret"), 0) << s.message();
        EXPECT_EQ(s.query("SELECT count(*), count(DISTINCT n), min(n), max(n) FROM tally"),
                  std::vector<std::string>{run.tally})
            << "the rows were inserted exactly once";
        EXPECT_EQ(s.commit(), 0) << s.message();
        EXPECT_EQ(s.free_stmt(n), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, Positions, ::testing::ValuesIn(test_engines),
                         engine_test_name);
