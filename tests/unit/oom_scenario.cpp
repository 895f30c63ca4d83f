// Out of memory at every allocation of a realistic session.  One scenario
// (connect, prepare, execute with host variables, commit, open, fetch
// into, field and column-name access, query to memory, CLIP, cursors
// opened with values by name and from a USING list, rollback, disconnect)
// is first run clean to count its allocations, then once for
// every allocation of the interface and once for every allocation of the
// client library, with that one allocation failing.  In every run the
// step that met the failure must answer an out-of-memory code (or, where
// the failure cost nothing, its ordinary result), the step must then work
// when tried again (after the few commands its documented state asks
// for), every later step must give exactly its ordinary result, the
// database must hold exactly the committed rows, and at the end no session
// and no block of either library is left.  The sweeps run on a SQLite file
// and on the private PostgreSQL server (skipped where it is not
// installed).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/hli_alloc.h"
#include "api/hli_session.h"
#include "client/tarvclnt_testing.h"
#include "connected_db.h"
#include "db_files.h"
#include "fake_host.h"
#include "odbc_sources.h"
#include "pg_server.h"
#include "retrieve/hli_clip.h"
#include "tarvcalt.h"

namespace {

using tarv_test::db_exec;
using tarv_test::db_rows;
using tarv_test::fake_host;
using tarv_test::temp_folder;

int32_t exec(const std::string &command) { return tarvexec(command.c_str()); }

// What CLIP handed over last.
std::string clipped;
int32_t TARV_CALL keep_text(void *, hli_clip_block, const char *text, int32_t length) {
    clipped.assign(text, (size_t)length);
    return 0;
}

struct step {
    std::string what;
    std::function<int32_t()> run;
    int32_t expect = HLI_OK;
    // Further checks of a run that answered `expect`; "" when all is well.
    std::function<std::string()> check = [] { return std::string(); };
    // Commands that put the state back before the step is tried again
    // (their results are not looked at).
    std::vector<std::string> before_retry;
};

// The two allocation switches (alloc_sweep.h, connected_db.h).
using tarv_test::client_heap;
using tarv_test::interface_heap;

bool out_of_memory(int32_t rc) { return rc == HLI_NO_MEMORY || rc == CLI_E_NO_MEMORY; }

// The database a sweep runs on.
struct target {
    std::string db, db2, user, password;  // START USING DATABASE texts
    std::string insert_named;             // INSERT INTO t with two parameters
    std::string insert_positional;        // ... written with the other style
    std::function<std::string()> reset;   // empty table t; "" or the error
    std::function<std::vector<std::string>()> rows;  // t, read from outside
    std::vector<std::string> committed;   // what rows() must give at the end
    bool returning_cursor = false;        // a cursor over INSERT ... RETURNING
    bool odbc = false;                    // through the ODBC engine
};

struct oom_scenario : ::testing::Test {
    temp_folder dir{true};
    std::string file;
    target db;
    fake_host host;
    std::vector<step> steps;
    int sessions = 0;
    long hli_live = 0, cli_live = 0;

    void SetUp() override {
        ASSERT_FALSE(dir.path.empty());
        file = dir.file("oom.db");
        hli_clip_set_receiver(keep_text, nullptr);
        sessions = hli_session_count();
        hli_live = hli_mem_live();
        cli_live = cli_test_alloc_live();
    }

    void use_sqlite() {
        db.db = file;
        db.db2 = "sqlite::memory:";
        db.user = "u";
        db.password = "p";
        db.insert_named = "INSERT INTO t (a, b) VALUES (:a, :b)";
        db.insert_positional = "INSERT INTO t (a, b) VALUES (?, ?)";
        db.reset = [this] { return db_exec(file, "DROP TABLE IF EXISTS t; "
                                                 "CREATE TABLE t (a INTEGER, b TEXT)"); };
        db.rows = [this] { return db_rows(file, "SELECT a, b FROM t ORDER BY a"); };
        db.committed = {"1|one", "2|two", "3|<null>", "4|four"};
        db.returning_cursor = true;
        build_steps();
    }

    // The ODBC engine on SQLite's driver; false where it is not installed.
    bool use_odbc() {
        tarv_odbc_environment();
        if (!tarv_odbc_has_driver(TARV_ODBC_SQLITE)) return false;
        use_sqlite();
        std::string driver = std::string("odbc:DRIVER=") + TARV_ODBC_SQLITE + ";Database=";
        db.db = driver + file;
        db.db2 = driver + dir.file("second.db");
        db.returning_cursor = false;
        db.odbc = true;
        steps.clear();
        build_steps();
        return true;
    }

    // False (and a skip) where no server is installed.
    bool use_postgres() {
        std::string why;
        pg_server_status st = tarv_pg_server(&srv, &why);
        if (st == PG_SERVER_UNAVAILABLE) return false;
        EXPECT_EQ(PG_SERVER_READY, st) << why;
        EXPECT_EQ(0, tarv_pg_new_schema(srv, &schema, &why)) << why;
        db.db = "postgresql://" + srv.host + ":" + srv.port + "/" + srv.database +
                "?options=-c%20search_path%3D" + schema;
        db.db2 = db.db;
        db.user = srv.user;
        db.password = srv.password;
        db.insert_named = "INSERT INTO t (a, b) VALUES (:a, :b)";
        db.insert_positional = "INSERT INTO t (a, b) VALUES (?, ?)";
        db.reset = [this] {
            std::string out;
            int rc = tarv_psql(srv, "SET search_path = " + schema +
                                        "; DROP TABLE IF EXISTS t; "
                                        "CREATE TABLE t (a INTEGER, b TEXT)", &out);
            return rc == 0 ? std::string() : out;
        };
        db.rows = [this] {
            std::string out;
            if (tarv_psql(srv, "SET search_path = " + schema + "; SELECT a, b FROM t ORDER BY a",
                          &out) != 0)
                return std::vector<std::string>{"<psql: " + out + ">"};
            std::vector<std::string> r;
            size_t at = 0;
            while (at < out.size()) {
                size_t nl = out.find('\n', at);
                if (nl == std::string::npos) nl = out.size();
                if (nl > at && out.compare(at, 3, "SET") != 0) r.push_back(out.substr(at, nl - at));
                at = nl + 1;
            }
            return r;
        };
        db.committed = {"1|one", "2|two", "3|", "4|four"};
        build_steps();
        return !HasFailure();
    }
    pg_server srv;
    std::string schema;
    void TearDown() override { hli_clip_set_receiver(nullptr, nullptr); }

    void call(const std::string &what, std::function<int32_t()> run) {
        step s;
        s.what = what;
        s.run = std::move(run);
        steps.push_back(std::move(s));
    }

    void command(const std::string &text, int32_t expect = HLI_OK,
                 std::vector<std::string> before_retry = {},
                 std::function<std::string()> check = nullptr) {
        step s;
        s.what = text;
        s.run = [text] { return exec(text); };
        s.expect = expect;
        if (check) s.check = check;
        s.before_retry = std::move(before_retry);
        steps.push_back(std::move(s));
    }

    std::string expect_var(const std::string &name, const std::string &value) {
        std::string got = host.value_of(name);
        return got == value ? "" : name + " is '" + got + "', not '" + value + "'";
    }

    // A cursor over INSERT ... RETURNING, which runs once, at OPEN, and
    // holds its rows: a failed OPEN has inserted nothing (the engine's
    // savepoint) unless the interface failed after the library had opened
    // the cursor, which the retry undoes; the table then holds the rows
    // once.  Rolled back with the rest of the transaction.
    void returning_cursor_steps() {
        command("EXECUTE IMMEDIATE SAVEPOINT before_r");
        command("PREPARE ret FROM INSERT INTO t (a, b) SELECT a + 10, b FROM t WHERE a < 5 "
                "RETURNING a, b");
        command("DECLARE r CURSOR FOR ret");
        command("OPEN r", HLI_OK, {"CLOSE r", "EXECUTE IMMEDIATE ROLLBACK TO before_r"});
        command("FETCH ABSOLUTE -1 r INTO :x", HLI_OK, {}, [this] { return expect_var("x", "14"); });
        command("FETCH ABSOLUTE 1 r INTO :x", HLI_OK, {}, [this] { return expect_var("x", "11"); });
        command("CLOSE r");
        command("PREPARE cnt FROM SELECT count(*) FROM t WHERE a > 10 AND a < 15");
        command("DECLARE n CURSOR FOR cnt");
        command("OPEN n", HLI_OK, {"CLOSE n"});
        command("FETCH n INTO :x", HLI_OK, {"FETCH ABSOLUTE 0 n"},
                [this] { return expect_var("x", "4"); });
        command("CLOSE n");
    }

    // Cursors that take values at OPEN: by name, and from a USING list;
    // the values are the cursor's own, so the moves back see the rows of
    // those values.  A failed OPEN either opened nothing or left the cursor
    // open without a descriptor, which the retry closes first.
    void input_cursor_steps() {
        command("PREPARE selp FROM SELECT a, b FROM t WHERE a = :a2 OR b = :b1 ORDER BY a");
        command("DECLARE kp CURSOR FOR selp");
        command("OPEN kp", HLI_OK, {"CLOSE kp"});
        command("FETCH ABSOLUTE 2 kp INTO :x, :y", HLI_OK, {}, [this] {
            return expect_var("x", "2") + expect_var("y", "two");
        });
        command("FETCH RELATIVE -1 kp INTO :x", HLI_OK, {"FETCH ABSOLUTE 2 kp"},
                [this] { return expect_var("x", "1"); });
        command("FETCH kp INTO :x", HLI_OK, {"FETCH ABSOLUTE 1 kp"},
                [this] { return expect_var("x", "2"); });
        command("FETCH kp INTO :x", HLI_NOTFOUND);
        command("CLOSE kp");
        command("PREPARE selq FROM SELECT a FROM t WHERE a > ? AND a < ? ORDER BY a");
        command("DECLARE kq CURSOR FOR selq");
        command("OPEN kq USING :a1, :a4", HLI_OK, {"CLOSE kq"});
        command("FETCH ABSOLUTE -1 kq INTO :x", HLI_OK, {}, [this] { return expect_var("x", "3"); });
        command("FETCH ABSOLUTE 1 kq INTO :x", HLI_OK, {}, [this] { return expect_var("x", "2"); });
        command("CLOSE kq");
    }

    void build_steps() {
        call("register callbacks", [this] { return host.install(); });
        host.put("db", db.db);
        host.put("db2", db.db2);
        host.put("user", db.user);
        host.put("password", db.password);
        host.put("a1", "1");
        host.put("b1", "one");
        host.put("a2", "2");
        host.put("b2", "two");
        host.put("a3", "3");
        host.put("b3", "");
        host.put("b3i", "").indicator = -1;  // NULL
        host.put("a4", "4");
        host.put("gone", "99");
        command("START USING DATABASE :db AS c1 USER :user IDENTIFIED BY :password");
        command("START USING DATABASE :db2 AS c2 USER :user IDENTIFIED BY :password");
        command("EXECUTE IMMEDIATE CREATE TEMP TABLE other (x TEXT)");
        command("SET CONNECTION c1");
        command("EXECUTE nosuch", HLI_NO_STATEMENT);
        call("tarvlasterror", [] {
            char text[128];
            int32_t rc = tarvlasterror(text, sizeof text);
            return rc == HLI_NO_STATEMENT && text[0] == '\0' ? -1 : rc;
        });
        steps.back().expect = HLI_NO_STATEMENT;
        command("PREPARE ins FROM " + db.insert_named);
        command("EXECUTE ins USING :a1, :b1");
        command("EXECUTE ins USING :a2, :b2");
        command("COMMIT");
        command("PREPARE ins3 FROM " + db.insert_positional);
        command("EXECUTE ins3 USING :a3, :b3i");
        command("EXECUTE IMMEDIATE INSERT INTO t (a, b) VALUES (4, 'four')");
        command("COMMIT");
        command("EXECUTE ins USING :gone, :gone");  // rolled back below
        if (db.returning_cursor) returning_cursor_steps();
        command("ROLLBACK");
        command("PREPARE sel FROM SELECT a, b FROM t ORDER BY a");
        command("DECLARE k CURSOR FOR sel");
        command("OPEN k", HLI_OK, {"CLOSE k"});
        command("FETCH k INTO :x, :y:yi", HLI_OK, {"FETCH ABSOLUTE 0 k"}, [this] {
            std::string e = expect_var("x", "1") + expect_var("y", "one");
            return e.empty() ? expect_var("yi", "0") : e;
        });
        call("tarvgetfield", [] {
            char buf[16];
            int16_t ind;
            int32_t rc = tarvgetfield("k", 1, &ind, buf, sizeof buf);
            return rc != HLI_OK ? rc : std::string(buf) == "one" ? HLI_OK : -1;
        });
        call("tarvgetcolumnname", [] {
            char buf[16];
            int16_t ind;
            int32_t rc = tarvgetcolumnname("k", 0, &ind, buf, sizeof buf);
            return rc != HLI_OK ? rc : std::string(buf) == "a" ? HLI_OK : -1;
        });
        // The rows after the first, with the names; a failure may have
        // used up rows, so the retry starts again from the first.
        step q;
        q.what = "tarvquerytomem";
        q.run = [] {
            char buf[256];
            int32_t rc = tarvquerytomem("k", buf, sizeof buf, 1, 1);
            if (rc != HLI_OK) return rc;
            return std::string(buf) == "a\tb\r\n2\ttwo\r\n3\t\r\n4\tfour\r\n" ? HLI_OK : -1;
        };
        q.before_retry = {"CLOSE k", "OPEN k", "FETCH k"};
        steps.push_back(q);
        command("CLOSE k");
        command("OPEN k", HLI_OK, {"CLOSE k"});
        // All rows through a buffer that holds one at a time: every call
        // ends with HLI_BUFFER_FULL and a step back, the last with HLI_OK.
        step small;
        small.what = "tarvquerytomemdelim, one row a call";
        small.run = [] {
            std::string all;
            char buf[12];
            int32_t rc;
            int calls = 0;
            do {
                rc = tarvquerytomemdelim("k", buf, sizeof buf, 1, calls == 0, "|", ";");
                if (rc == HLI_OK || rc == HLI_BUFFER_FULL) all += buf;
            } while (rc == HLI_BUFFER_FULL && ++calls < 20);
            if (rc != HLI_OK) return rc;
            return all == "a|b;1|one;2|two;3|;4|four;" ? HLI_OK : -1;
        };
        small.before_retry = {"CLOSE k", "OPEN k"};
        steps.push_back(small);
        command("CLOSE k");
        command("OPEN k", HLI_OK, {"CLOSE k"});
        command("FETCH ABSOLUTE 3 k INTO :x, :y:yi", HLI_OK, {}, [this] {
            return expect_var("x", "3") + expect_var("yi", "-1");
        });
        command("CLIP BOTH k", HLI_OK, {"CLOSE k", "OPEN k", "FETCH ABSOLUTE 3 k"}, [] {
            return clipped == "a\tb\r\n4\tfour\r\n" ? "" : "CLIP gave '" + clipped + "'";
        });
        command("CLOSE k");
        input_cursor_steps();
        if (db.odbc) odbc_steps();
        command("DROP STATEMENT ins");
        command("STOP USING DATABASE c2");
        command("STOP USING DATABASE", HLI_OK, {}, [] {
            return hli_session_released() ? "" : "session kept after the last disconnect";
        });
    }

    // What the ODBC engine does apart: a value longer than the driver
    // describes it (the column's width grows and the query runs again), and
    // a change with RETURNING (its columns learnt at OPEN, its rows kept; a
    // failure that lost some of them is mended by running it again from
    // OPEN, which is why the retries reopen).  The change is rolled back.
    void odbc_steps() {
        command("PREPARE wide FROM SELECT a, printf('%.2000c', 'w') FROM t ORDER BY a");
        command("DECLARE kw CURSOR FOR wide");
        command("OPEN kw", HLI_OK, {"CLOSE kw"});
        command("FETCH ABSOLUTE 2 kw INTO :x, :w", HLI_OK, {}, [this] {
            return expect_var("x", "2") + expect_var("w", std::string(2000, 'w'));
        });
        command("CLOSE kw");
        command("PREPARE ret FROM UPDATE t SET a = a RETURNING a, b");
        command("DECLARE kr CURSOR FOR ret");
        command("OPEN kr", HLI_OK, {"CLOSE kr"});
        command("FETCH ABSOLUTE -1 kr INTO :x", HLI_OK, {"CLOSE kr", "OPEN kr"},
                [this] { return expect_var("x", "4"); });
        command("FETCH ABSOLUTE 1 kr INTO :x, :y", HLI_OK, {"CLOSE kr", "OPEN kr"}, [this] {
            return expect_var("x", "1") + expect_var("y", "one");
        });
        command("CLOSE kr");
        command("ROLLBACK");
    }

    // One run of the scenario with allocation n of `a` failing (0: none).
    // Returns the number of allocations of `a` the run made.
    template <class Switch>
    long run(const Switch &a, long n) {
        std::string where = std::string(a.name) + " allocation " + std::to_string(n);
        EXPECT_EQ("", db.reset()) << where;
        clipped = "<none>";
        long start = a.count();
        if (n > 0) a.fail_at(n);
        bool met = false;
        for (const step &s : steps) {
            bool before = a.failed();
            int32_t rc = s.run();
            bool failed_here = !before && a.failed();
            if (failed_here) {
                met = true;
                a.fail_at(0);
                if (rc != s.expect) {
                    EXPECT_TRUE(out_of_memory(rc))
                        << where << ": " << s.what << " answered " << rc;
                    for (const std::string &c : s.before_retry) exec(c);
                    rc = s.run();
                }
            }
            EXPECT_EQ(s.expect, rc) << where << ": " << s.what
                                    << (failed_here ? " (tried again)" : "");
            if (rc == s.expect) {
                std::string problem = s.check();
                EXPECT_EQ("", problem) << where << ": " << s.what;
            }
            if (::testing::Test::HasFailure()) break;
        }
        long made = a.count() - start;
        a.fail_at(0);
        if (n > 0 && !::testing::Test::HasFailure()) {
            EXPECT_TRUE(met) << where << ": no step met the failure";
        }
        // Whatever happened, leave nothing behind.
        hli_session *s = nullptr;
        if (hli_session_count() > sessions && hli_session_get(&s) == HLI_OK) {
            if (s->client_started) {
                exec("STOP USING DATABASE ALL");
                if (!hli_session_released()) cli_cleanup(&s->sqlca);
            }
            if (!hli_session_released()) hli_session_release();
        }
        EXPECT_EQ(db.committed, db.rows()) << where;
        EXPECT_EQ(sessions, hli_session_count()) << where;
        EXPECT_EQ(hli_live, hli_mem_live()) << where << ": interface blocks left";
        EXPECT_EQ(cli_live, cli_test_alloc_live()) << where << ": client blocks left";
        return made;
    }

    template <class Switch>
    void sweep(const Switch &a) {
        long total = tarv_test::counted_sweep(a, 10, [&](long n) { return run(a, n); });
        RecordProperty("allocations", std::to_string(total));
    }
};

TEST_F(oom_scenario, EveryInterfaceAllocationFailsOnce) {
    use_sqlite();
    sweep(interface_heap);
}

// The client library's first allocation for a session is its context in
// cli_startup.  When it fails, the connect answers the library's
// out-of-memory code and the session stays unstarted, so that the next
// connect starts the library again instead of running without a context
// for the rest of the session's life.
TEST_F(oom_scenario, AFailedClientStartIsTriedAgain) {
    ASSERT_EQ("", db_exec(file, "CREATE TABLE t (a INTEGER, b TEXT)"));
    ASSERT_EQ(HLI_OK, host.install());
    host.put("db", file);
    cli_test_fail_alloc_at(1);
    EXPECT_EQ(CLI_E_NO_MEMORY, exec("START USING DATABASE :db AS c1 USER u IDENTIFIED BY p"));
    EXPECT_TRUE(cli_test_alloc_failed());
    hli_session *s = nullptr;
    ASSERT_EQ(HLI_OK, hli_session_get(&s));
    EXPECT_EQ(0, s->client_started);
    EXPECT_EQ(HLI_NOT_CONNECTED, exec("STOP USING DATABASE"));
    EXPECT_EQ(HLI_OK, exec("START USING DATABASE :db AS c1 USER u IDENTIFIED BY p"));
    EXPECT_EQ(HLI_OK, exec("EXECUTE IMMEDIATE INSERT INTO t VALUES (1, 'x')"));
    EXPECT_EQ(HLI_OK, exec("COMMIT"));
    EXPECT_EQ(HLI_OK, exec("STOP USING DATABASE"));
    EXPECT_TRUE(hli_session_released());
    EXPECT_EQ(std::vector<std::string>{"1|x"}, db_rows(file, "SELECT a, b FROM t"));
    EXPECT_EQ(cli_live, cli_test_alloc_live());
}

TEST_F(oom_scenario, EveryClientLibraryAllocationFailsOnce) {
    use_sqlite();
    sweep(client_heap);
}

TEST_F(oom_scenario, EveryInterfaceAllocationFailsOnceOnPostgres) {
    if (!use_postgres()) GTEST_SKIP() << "no PostgreSQL server installed";
    sweep(interface_heap);
}

TEST_F(oom_scenario, EveryClientLibraryAllocationFailsOnceOnPostgres) {
    if (!use_postgres()) GTEST_SKIP() << "no PostgreSQL server installed";
    sweep(client_heap);
}

TEST_F(oom_scenario, EveryClientLibraryAllocationFailsOnceOnOdbc) {
    if (!use_odbc()) GTEST_SKIP() << "no SQLite ODBC driver installed";
    sweep(client_heap);
}

}  // namespace
