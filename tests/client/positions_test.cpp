/*
 * positions_test.cpp - the shared table of cursor positioning cases: every
 * orientation, both ends, RELATIVE 0, negative ABSOLUTE, steps back after
 * each end, on results of 0, 1 and many rows (more than any engine keeps
 * near at hand, so jumps back re-run the query).  The table is data: each
 * engine in `test_engines` runs all of it and must give the same answers.
 */
#include <string.h>

#include <algorithm>
#include <sstream>

#include "engines.h"

/* One case: a result of `rows` rows and steps "A3=3 R-1=2 R1=NF ...":
 * A absolute, R relative, then the offset, then the row expected (its
 * number) or NF for no row (100). */
struct PositionCase {
    const char *name;
    int rows;
    std::string steps;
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
    return c;
}

class Positions : public ::testing::TestWithParam<EngineSetup> {};

TEST_P(Positions, TableOfCases) {
    TempDir dir;
    std::string params;
    ENGINE_PARAMS(dir, params);
    Session s;
    ASSERT_NE(s.connect(params), nullptr) << s.message();
    ASSERT_EQ(s.run("CREATE TABLE seq(n INTEGER, label TEXT)"), 0) << s.message();
    std::string fill = "INSERT INTO seq VALUES ";
    for (int n = 1; n <= 1000; n++)
        fill += (n > 1 ? ", (" : "(") + std::to_string(n) + ", 'row " + std::to_string(n) + "')";
    ASSERT_EQ(s.run(fill), 0) << s.message();
    ASSERT_EQ(s.commit(), 0);
    for (const PositionCase &pc : position_cases()) {
        SCOPED_TRACE(pc.name);
        uint16_t n = s.compile("SELECT n, label FROM seq WHERE n <= " +
                               std::to_string(pc.rows) + " ORDER BY n");
        ASSERT_NE(n, 0) << s.message();
        ASSERT_EQ(s.declare("pos", n), 0) << s.message();
        ASSERT_EQ(s.open("pos"), 0) << s.message();
        Sqlda d(2);
        ASSERT_EQ(s.describe(n, d.get(), CLI_DESCRIBE_RESULT), 0);
        d.give_buffers();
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
        EXPECT_EQ(s.free_stmt(n), 0);
    }
}

/* A statement that changes data and returns rows is a cursor too, and
 * runs exactly once, at OPEN, however the cursor then moves: forward
 * through every row, back to the first after the last, from the end.
 * The rows of RETURNING come in no promised order, so every move is
 * checked against the row the first pass saw at that place. */
TEST_P(Positions, ADataModifyingStatementRunsOnceHoweverTheCursorMoves) {
    TempDir dir;
    std::string params;
    ENGINE_PARAMS(dir, params);
    Session s;
    ASSERT_NE(s.connect(params), nullptr) << s.message();
    ASSERT_EQ(s.run("CREATE TABLE seq(n INTEGER)"), 0) << s.message();
    ASSERT_EQ(s.run("CREATE TABLE tally(n INTEGER)"), 0) << s.message();
    std::string fill = "INSERT INTO seq VALUES ";
    for (int n = 1; n <= 300; n++) fill += (n > 1 ? ", (" : "(") + std::to_string(n) + ")";
    ASSERT_EQ(s.run(fill), 0) << s.message();
    ASSERT_EQ(s.commit(), 0) << s.message();
    uint16_t n = s.compile("INSERT INTO tally(n) SELECT n FROM seq RETURNING n");
    ASSERT_NE(n, 0) << s.message();
    ASSERT_EQ(s.declare("ret", n), 0) << s.message();
    ASSERT_EQ(s.open("ret"), 0) << s.message();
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
    for (int k = 1; k <= 300; k++) ASSERT_EQ(sorted[k - 1], std::to_string(k));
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
        SCOPED_TRACE(std::string(m.orientation == CLI_FETCH_ABSOLUTE ? "ABSOLUTE " : "RELATIVE ") +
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
              std::vector<std::string>{"300|300|1|300"})
        << "the rows were inserted exactly once";
    EXPECT_EQ(s.commit(), 0) << s.message();
    EXPECT_EQ(s.free_stmt(n), 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, Positions, ::testing::ValuesIn(test_engines),
                         engine_test_name);
