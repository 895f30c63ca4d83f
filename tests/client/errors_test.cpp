/*
 * errors_test.cpp - result codes and cli_error_text, operations on an
 * SQLCA without a context, and every allocation of a working sequence
 * failing in turn.
 */
#include "alloc_sweep.h"
#include "client_fixture.h"
#include "tarvclnt_testing.h"

#include <atomic>
#include <functional>
#include <thread>

// The buffer is filled with Z and is eight bytes longer than the length passed on, so a text that
// ends too late shows up as stray Z's instead of passing for a shorter one. std::max keeps the
// size positive when length is zero or negative. The result is what stands before the first NUL.
static std::string text_of(SQLCA *ca, int32_t length = 1024) {
    std::vector<char> buf((size_t)std::max(length, 1) + 8, 'Z');
    cli_error_text(ca, buf.data(), length);
    return std::string(buf.data());
}

/* Every code of the one table, with its name and text. */
struct listed_code {
    int32_t code;
    const char *name;
    const char *text;
};

static const listed_code listed_codes[] = {
#define TARV_CODE(name, code, kind, text) {code, #name, text},
#include "base/codes.def"
#undef TARV_CODE
};

TEST(ErrorText, EveryInterfaceCodeHasATextOfOurs) {
    Session s;
    std::vector<int32_t> codes;
    for (const listed_code &l : listed_codes)
        if (strncmp(l.name, "HLI_", 4) == 0) codes.push_back(l.code);
    EXPECT_EQ(codes.size(), 18u);
    std::vector<std::string> seen;
    for (int32_t c : codes) {
        SCOPED_TRACE(c);
        s.ca.sqlcode = c;
        s.ca.sqlerrml = 5;
        memcpy(s.ca.sqlerrmc, "stale", 5); /* a leftover message is not shown */
        std::string t = text_of(&s.ca);
        EXPECT_FALSE(t.empty());
        EXPECT_EQ(t.find("stale"), std::string::npos);
        for (const std::string &o : seen) EXPECT_NE(t, o);
        seen.push_back(t);
    }
    s.ca.sqlcode = -407;
    EXPECT_EQ(text_of(&s.ca), "Tarvix HLI bad argument");
    s.ca.sqlcode = -406;
    EXPECT_EQ(text_of(&s.ca), "the host reported a value it did not give");
    s.ca.sqlcode = -401;
    EXPECT_EQ(text_of(&s.ca), "no cursor of that name, or one without a result descriptor");
    SQLCA none;
    memset(&none, 0, sizeof none);
    none.sqlcode = -407;
    EXPECT_EQ(text_of(&none), "Tarvix HLI bad argument") << "no context needed";
}

/* The library's texts are the table's: those of the interface and of the
 * library itself always, an engine block's where the engine is built in
 * (a build without it gives the general text). */
TEST(ErrorText, EveryListedCodeHasTheTablesText) {
    for (const listed_code &l : listed_codes) {
        SQLCA ca;
        memset(&ca, 0, sizeof ca);
        ca.sqlcode = l.code;
        std::string text = text_of(&ca);
        if (l.code <= CLI_E_ENGINE_BASE && text == "error from the database client") continue;
        EXPECT_EQ(text, l.text) << l.name;
    }
}

TEST(ErrorText, FullMessageWhileTheSqlcaHoldsTheLastError) {
    TempDir dir;
    Session s;
    ASSERT_EQ(s.connect_file(dir.file("e.db")), 0);
    std::string table(90, 'q');
    ASSERT_EQ(s.run("SELECT * FROM " + table), CLI_E_ENGINE_BASE - 1);
    std::string full = "no such table: " + table + "\nSQLSTATE: 42S02";
    EXPECT_EQ(s.ca.sqlerrml, 70);
    EXPECT_EQ(std::string(s.ca.sqlerrmc, 70), full.substr(0, 70));
    EXPECT_EQ(text_of(&s.ca), full);
    /* Saved and restored by the caller after other calls: still the full text. */
    SQLCA saved = s.ca;
    ASSERT_EQ(s.run("SELECT 1"), 0);
    EXPECT_EQ(s.ca.sqlerrml, 0) << "success clears the message";
    s.ca.sqlcode = saved.sqlcode;
    s.ca.sqlerrml = saved.sqlerrml;
    memcpy(s.ca.sqlerrmc, saved.sqlerrmc, sizeof saved.sqlerrmc);
    EXPECT_EQ(text_of(&s.ca), full);
    /* Another message in the SQLCA: what it holds, not the context's. */
    memcpy(s.ca.sqlerrmc, "other text", 10);
    s.ca.sqlerrml = 10;
    EXPECT_EQ(text_of(&s.ca), "other text");
    s.ca.sqlerrml = 0;
    EXPECT_EQ(text_of(&s.ca), "SQL logic error") << "the engine code's own text";
    s.ca.sqlcode = CLI_E_NO_STATEMENT;
    EXPECT_EQ(text_of(&s.ca), "no prepared statement of that number");
}

TEST(ErrorText, NeverPastTheLengthAlwaysTerminated) {
    Session s;
    s.ca.sqlcode = -407;
    // The length counts the terminator: 7 leaves room for the six letters of "Tarvix", and 1 for
    // the terminator alone.
    EXPECT_EQ(text_of(&s.ca, 7), "Tarvix");
    EXPECT_EQ(text_of(&s.ca, 1), "");
    // This array has no terminator, so it is checked by its first byte and not read as a string.
    char buf[4] = {'a', 'b', 'c', 'd'};
    cli_error_text(&s.ca, buf, 0);
    EXPECT_EQ(buf[0], 'a') << "length 0 writes nothing";
    cli_error_text(&s.ca, buf, -3);
    EXPECT_EQ(buf[0], 'a');
    // Nothing is compared after this call; the test passes if it returns.
    cli_error_text(&s.ca, nullptr, 10);
    char guard[16];
    memset(guard, 'G', sizeof guard);
    // Seven characters and the terminator fill bytes 0 to 7, so guard[8] is the first byte that
    // must stay untouched.
    cli_error_text(&s.ca, guard, 8);
    EXPECT_EQ(std::string(guard), "Tarvix ");
    EXPECT_EQ(guard[8], 'G');
}

/* A full message is SQLite's words, then its SQLSTATE line, then a last
 * line that names the byte where SQLite found the error, counted from 1 in
 * the text as the caller gave it; errors of no place (a constraint, found
 * while running) have no such line. */
TEST(ErrorText, SqlErrorsEndInTheirPosition) {
    TempDir dir;
    Session s;
    ASSERT_EQ(s.connect_file(dir.file("p.db")), 0);
    ASSERT_EQ(s.run("CREATE TABLE t (a INTEGER NOT NULL)"), 0);
    struct Case {
        bool compile; /* cli_compile_statement, else cli_run_text */
        const char *sql;
        const char *message;
    };
    const Case cases[] = {
        {true, "SELECT * FORM t", "near \"FORM\": syntax error\nSQLSTATE: 42000\nPOSITION: 10"},
        {false, "SELECT * FORM t", "near \"FORM\": syntax error\nSQLSTATE: 42000\nPOSITION: 10"},
        /* The second statement of a text: counted from the text's start. */
        {false, "SELECT 1; SELECT * FORM t",
         "near \"FORM\": syntax error\nSQLSTATE: 42000\nPOSITION: 20"},
        /* Bytes, not characters: the two bytes of the o with a stroke. */
        {true, "SELECT '\xc3\xb8', nosuch FROM t",
         "no such column: nosuch\nSQLSTATE: 42S22\nPOSITION: 14"},
        {false, "INSERT INTO t VALUES (NULL)", "NOT NULL constraint failed: t.a\nSQLSTATE: 23502"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        if (c.compile) {
            EXPECT_EQ(s.compile(c.sql), 0);
        } else {
            EXPECT_LT(s.run(c.sql), 0);
        }
        EXPECT_EQ(s.message(), c.message);
        /* sqlerrmc starts with the engine's own words. */
        EXPECT_EQ(std::string(s.ca.sqlerrmc, (size_t)s.ca.sqlerrml),
                  std::string(c.message).substr(0, 70));
    }
}

TEST(Context, EveryOperationWithoutAContextSaysNotStarted) {
    SQLCA ca;
    memset(&ca, 0, sizeof ca);
    cli_record r = {{0, 0, 0, 0}};
    uint16_t n = 1;
    Sqlda d(1);
    std::vector<std::function<void()>> ops = {
        [&] { cli_connect(&ca, "DBF=:memory:"); },
        [&] { cli_load_database(&ca, "x.db"); },
        [&] { cli_unload_database(&ca, "DBN=x"); },
        [&] { cli_drop_connection(&ca, &r, "ALL"); },
        [&] { cli_switch_connection(&ca, &r, nullptr); },
        [&] { cli_compile_statement(&ca, &r, 0, "exec", &n, "SELECT 1", 0, 0, 3); },
        [&] { cli_free_statement(&ca, &r, 0, "exec", &n); },
        [&] { cli_describe_statement(&ca, &r, 0, "exec", &n, d.get(), 1); },
        [&] { cli_run_statement(&ca, &r, 0, "exec", &n, nullptr, 0); },
        [&] { cli_run_text(&ca, &r, "SELECT 1", 1); },
        [&] { cli_declare_cursor(&ca, &r, "k", 0, "exec", &n, 0); },
        [&] { cli_open_cursor(&ca, &r, "k", nullptr, 0, 0, 0, 0, 0, 0); },
        [&] { cli_fetch_row(&ca, &r, "k", 2, 1, d.get(), 0, 0); },
        [&] { cli_close_cursor(&ca, &r, "k"); },
        [&] { cli_commit_work(&ca, &r, 0); },
        [&] { cli_rollback_work(&ca, &r, 0); },
        [&] { cli_cleanup(&ca); },
    };
    for (size_t i = 0; i < ops.size(); i++) {
        SCOPED_TRACE(i);
        ca.sqlcode = 0;
        ops[i]();
        EXPECT_EQ(ca.sqlcode, CLI_E_NOT_STARTED);
        EXPECT_EQ(text_of(&ca), "the database client is not started for this SQLCA");
    }
    EXPECT_EQ(memcmp(&r, "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", sizeof r), 0)
        << "the bookkeeping record is never written";
    /* A copy of a started SQLCA is not that SQLCA. */
    Session s;
    SQLCA copy = s.ca;
    cli_run_text(&copy, &r, "SELECT 1", 1);
    EXPECT_EQ(copy.sqlcode, CLI_E_NOT_STARTED);
    /* After cleanup the SQLCA has no context any more. */
    SQLCA gone;
    memset(&gone, 0, sizeof gone);
    cli_startup(&gone);
    EXPECT_EQ(gone.sqlcabc, 136);
    cli_cleanup(&gone);
    EXPECT_EQ(gone.sqlcode, 0);
    cli_run_text(&gone, &r, "SELECT 1", 1);
    EXPECT_EQ(gone.sqlcode, CLI_E_NOT_STARTED);
    /* NULL everywhere is survived. */
    cli_startup(nullptr);
    cli_cleanup(nullptr);
    EXPECT_EQ(cli_connect(nullptr, "DBF=:memory:"), nullptr);
    cli_fetch_row(nullptr, &r, "k", 2, 1, nullptr, 0, 0);
}

TEST(Context, StartupTwiceKeepsTheContext) {
    Session s;
    ASSERT_NE(s.connect("DBF=:memory:;CON=kept"), nullptr);
    // The table is not committed and lives in a memory database that ends with its connection. Had
    // the second startup replaced the context, the INSERT below would find no table.
    ASSERT_EQ(s.run("CREATE TABLE t(a)"), 0);
    cli_startup(&s.ca);
    EXPECT_EQ(s.code(), 0);
    EXPECT_EQ(s.run("INSERT INTO t VALUES(1)"), 0) << "same connection, same transaction";
    EXPECT_EQ(s.switch_to("kept"), 0);
}

TEST(Context, ContextsOfManyThreadsAreIndependent) {
    std::vector<std::thread> threads;
    std::atomic<int> bad{0};
    // t is captured by value because the loop goes on changing it while the threads run; bad is
    // shared by reference and atomic because all eight add to it.
    for (int t = 0; t < 8; t++)
        threads.emplace_back([&bad, t] {
            for (int round = 0; round < 20; round++) {
                Session s;
                std::string name = "t" + std::to_string(t);
                if (!s.connect("DBF=:memory:;CON=" + name)) bad++;
                if (s.run("CREATE TABLE x(v); INSERT INTO x VALUES(" + std::to_string(t) + ")"))
                    bad++;
                // Each thread stores its own number, so reading any other value would mean that it
                // reached another thread's database.
                if (s.query("SELECT v FROM x") != std::vector<std::string>{std::to_string(t)})
                    bad++;
                if (s.switch_to(name.c_str()) != 0) bad++;
            }
        });
    // All threads must be joined before bad is read, and before the vector goes: destroying a
    // thread that is still joinable ends the process.
    for (auto &th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
}

/* A whole working sequence; every step must succeed (or report the
 * failure) and leave nothing behind after cleanup. */
static int32_t sequence(const std::string &db, std::vector<int32_t> *codes) {
    SQLCA ca;
    memset(&ca, 0, sizeof ca);
    cli_record r = {{0, 0, 0, 0}};
    auto note = [&] { codes->push_back(ca.sqlcode); };
    cli_startup(&ca);
    note();
    std::string k = "u,p,{" + db + "},c1";
    char *kw = cli_parse_params(&ca, k.c_str(), 0, 0, 0);
    note();
    if (kw) {
        cli_connect(&ca, kw);
        note();
        cli_release_params(kw);
    }
    cli_run_text(&ca, &r, "CREATE TABLE IF NOT EXISTS t(a, b)", 1);
    note();
    uint16_t ins = 0, sel = 0;
    cli_compile_statement(&ca, &r, 0, "exec", &ins, "INSERT INTO t VALUES(:a, ?)", 0, 0, 3);
    note();
    InputDa in({"x", nullptr});
    cli_run_statement(&ca, &r, 0, "exec", &ins, in.get(), 0);
    note();
    cli_compile_statement(&ca, &r, 0, "exec", &sel, "SELECT a, b FROM t", 0, 0, 3);
    note();
    Sqlda d(2);
    cli_describe_statement(&ca, &r, 0, "exec", &sel, d.get(), 1);
    note();
    d.give_buffer(0, 10);
    d.give_buffer(1, 10);
    cli_declare_cursor(&ca, &r, "k", 0, "exec", &sel, 0);
    note();
    cli_open_cursor(&ca, &r, "k", nullptr, 0, 0, 0, 0, 0, 0);
    note();
    cli_fetch_row(&ca, &r, "k", 2, 1, d.get(), 0, 0);
    note();
    cli_fetch_row(&ca, &r, "k", 1, -1, d.get(), 0, 0);
    note();
    cli_free_statement(&ca, &r, 0, "exec", &sel);
    note();
    cli_commit_work(&ca, &r, 0);
    note();
    cli_load_database(&ca, ("DBF={" + db + "};DBN=alloc_walk").c_str());
    note();
    cli_unload_database(&ca, "DBN=alloc_walk");
    note();
    /* The name is process-wide: when stopping it failed, it is still there. */
    if (ca.sqlcode == CLI_E_NO_MEMORY) cli_unload_database(&ca, "DBN=alloc_walk");
    cli_drop_connection(&ca, &r, "c1");
    note();
    cli_cleanup(&ca);
    note();
    return 0;
}

TEST(Allocation, EveryFailingAllocationIsReportedAndNothingLeaks) {
    TempDir dir;
    std::string db = dir.file("alloc.db");
    std::vector<int32_t> clean;
    long live = cli_test_alloc_live();
    sequence(db, &clean);
    for (int32_t c : clean) ASSERT_EQ(c, 0);
    ASSERT_EQ(cli_test_alloc_live(), live);
    long tried = tarv_test::alloc_sweep(
        tarv_test::client_heap, 999,
        [&] {
            std::vector<int32_t> codes;
            sequence(db, &codes);
            return codes;
        },
        [&](const std::vector<int32_t> &codes, long) {
            bool reported = false;
            for (int32_t c : codes) {
                EXPECT_TRUE(c == 0 || c == CLI_E_NO_MEMORY || c == CLI_E_NOT_STARTED ||
                            c == CLI_E_NOT_CONNECTED || c == CLI_E_NO_STATEMENT || c == CLI_E_NO_CONNECTION ||
                            c == CLI_E_NO_CURSOR || c == CLI_E_CURSOR_NOT_OPEN ||
                            c == CLI_E_UNKNOWN_DBN)
                    << c;
                if (c == CLI_E_NO_MEMORY) reported = true;
            }
            EXPECT_TRUE(reported) << "the failure reached a caller";
            EXPECT_EQ(cli_test_alloc_live(), live) << "everything given back; codes: " << ::testing::PrintToString(codes);
        },
        [](const std::vector<int32_t> &, long) {});
    EXPECT_GT(tried, 20);
}
