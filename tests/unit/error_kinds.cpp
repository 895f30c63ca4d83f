// Errors by kind, end to end through the exports: each kind of failure is
// caused on every engine (SQLite, PostgreSQL, and MariaDB and PostgreSQL
// through ODBC), and its code and tarvlasterror's text are sorted by
// tarvcalt.h's tarv_error_kind and by the Python module's error_kind:
// both must name the kind the failure is, whatever code the engine gave
// (a duplicate key is -1119, -1420 or -1520: a constraint on each).
#include <gtest/gtest.h>

#include <stdio.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "api/hli_embed.h"
#include "api/hli_session.h"
#include "db_files.h"
#include "fake_host.h"
#include "odbc_sources.h"
#include "pg_server.h"
#include "tarvcalt.h"

namespace {

using tarv_test::fake_host;
using tarv_test::temp_folder;

int32_t exec(const std::string &command) { return tarvexec(command.c_str()); }

// The SQL dialect and not the route to the server: the direct and the ODBC setup of PostgreSQL
// both set POSTGRES, so the tests choose their SQL text by this value alone.
enum flavour { SQLITE, POSTGRES, MARIADB };

/* One engine's database: the text that START USING DATABASE takes, and
 * what reaches the server from outside. */
struct target {
    // sqlite_setup relies on these defaults: it fills in db alone and leaves the kind, user and
    // password as they are here.
    flavour kind = SQLITE;
    std::string db, user = "u", pw = "p";
    pg_server srv;
    maria_server maria;
    std::string maria_db;
};

// One value of the test parameter. setup answers PG_SERVER_READY with the target filled in,
// PG_SERVER_UNAVAILABLE to have the test skipped, or another status to have it fail; why carries
// the reason for the last two.
struct engine {
    const char *name;
    pg_server_status (*setup)(const temp_folder &dir, target *t, std::string *why);
};

bool has_driver(const char *name, std::string *why) {
    tarv_odbc_environment();
    if (tarv_odbc_has_driver(name)) return true;
    *why = std::string("the ODBC driver ") + name + " is not installed: test skipped";
    return false;
}

/* A new file, so that the library makes it (in WAL mode, as it makes every
 * file it creates). */
pg_server_status sqlite_setup(const temp_folder &dir, target *t, std::string *) {
    t->db = "sqlite:" + dir.file("k.db");
    return PG_SERVER_READY;
}

// The table is called t in every test, so each setup points its connection at a schema obtained
// for that test, and runs on the same server do not meet each other's table.
pg_server_status postgres_setup(const temp_folder &, target *t, std::string *why) {
    pg_server_status st = tarv_pg_server(&t->srv, why);
    if (st != PG_SERVER_READY) return st;
    std::string schema;
    if (tarv_pg_new_schema(t->srv, &schema, why) != 0) return PG_SERVER_BROKEN;
    t->kind = POSTGRES;
    // The schema travels inside the connection text: %20 is a space and %3D an equals sign, so the
    // server receives the option "-c search_path=" followed by the schema, and the unqualified
    // name t resolves there.
    t->db = "postgresql://" + t->srv.host + ":" + t->srv.port + "/" + t->srv.database +
            "?options=-c%20search_path%3D" + schema;
    t->user = t->srv.user;
    t->pw = t->srv.password;
    return PG_SERVER_READY;
}

pg_server_status odbc_postgres_setup(const temp_folder &dir, target *t, std::string *why) {
    // The driver is looked for first, so a machine without it skips the test before a server is
    // asked for.
    if (!has_driver(TARV_ODBC_POSTGRESQL, why)) return PG_SERVER_UNAVAILABLE;
    pg_server_status st = tarv_pg_server(&t->srv, why);
    if (st != PG_SERVER_READY) return st;
    std::string schema;
    if (tarv_pg_new_schema(t->srv, &schema, why) != 0) return PG_SERVER_BROKEN;
    (void)dir;
    t->kind = POSTGRES;
    t->db = "odbc:" + tarv_pg_odbc_string(t->srv, schema);
    t->user = t->srv.user;
    t->pw = t->srv.password;
    return PG_SERVER_READY;
}

pg_server_status odbc_mariadb_setup(const temp_folder &, target *t, std::string *why) {
    if (!has_driver(TARV_ODBC_MARIADB, why)) return PG_SERVER_UNAVAILABLE;
    pg_server_status st = tarv_maria_server(false, &t->maria, why);
    if (st != PG_SERVER_READY) return st;
    if (tarv_maria_new_database(t->maria, &t->maria_db, why) != 0) return PG_SERVER_BROKEN;
    t->kind = MARIADB;
    t->db = "odbc:" + tarv_maria_odbc_string(t->maria, 1, t->maria_db);
    t->user = t->maria.user;
    t->pw = t->maria.password;
    return PG_SERVER_READY;
}

// The names end up in the test names, where GoogleTest takes only letters, digits and underscores
// and wants no duplicates.
const engine engines[] = {{"sqlite", sqlite_setup},
                          {"postgresql", postgres_setup},
                          {"odbc_mariadb", odbc_mariadb_setup},
                          {"odbc_postgresql", odbc_postgres_setup}};

/* A failure as the host sees it. */
struct failure {
    std::string what;
    int32_t code;
    std::string text;
    // A TARV_KIND_ value stated by the test itself and never derived from the code, so that it can
    // judge both classifiers.
    int32_t kind; /* what it is */
};

/* The Python module's kind of each failure (tarvix/codes.py by itself),
 * "None" for none. */
std::vector<std::string> python_kinds(const std::vector<failure> &failures) {
    temp_folder dir;
    std::ofstream list(dir.file("failures.txt"));
    for (const failure &f : failures) {
        std::string text;
        // The list holds one failure per line with a tab after the code, so a newline, tab or
        // backslash inside a message is escaped. A text of a, tab, b is written as a, backslash,
        // t, b.
        for (char c : f.text) {
            if (c == '\\') text += "\\\\";
            else if (c == '\n') text += "\\n";
            else if (c == '\t') text += "\\t";
            else text += c;
        }
        list << f.code << "\t" << text << "\n";
    }
    // Closing flushes the list; Python would otherwise read a partial file.
    list.close();
    std::ofstream script(dir.file("kinds.py"));
    // The script runs codes.py into a plain dictionary and undoes the escapes. Doubled backslashes
    // are parked as NUL first: a message holding a backslash and an n arrives as two backslashes
    // and an n, and without that step its second half would be taken for a newline.
    script << "import sys\n"
              "ns = {}\n"
              "exec(open(sys.argv[1]).read(), ns)\n"
              "for line in open(sys.argv[2], encoding='utf-8', errors='replace'):\n"
              "    code, text = line.rstrip('\\n').split('\\t', 1)\n"
              "    text = text.replace('\\\\\\\\', '\\0').replace('\\\\n', '\\n')\n"
              "    text = text.replace('\\\\t', '\\t').replace('\\0', '\\\\')\n"
              "    print(ns['error_kind'](int(code), text))\n";
    script.close();
    std::string command = "python3 '" + dir.file("kinds.py") + "' '" +
                          std::string(TARV_SOURCE_DIR) + "/bindings/python/src/tarvix/codes.py' '" +
                          dir.file("failures.txt") + "' 2>&1";
    std::vector<std::string> kinds;
    FILE *p = popen(command.c_str(), "r");
    // The empty list is caught by the size check in check_kinds, which never runs with no
    // failures.
    if (!p) return kinds;
    char line[512];
    while (fgets(line, sizeof line, p)) {
        std::string l(line);
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
        kinds.push_back(l);
    }
    EXPECT_EQ(pclose(p), 0);
    return kinds;
}

// Each test starts connected as c1 to a database whose table t holds the committed row (1, 1). The
// tests gather failures through expect and keep, or push them directly, and finish with
// check_kinds, which judges them together so that Python starts once per test.
struct error_kinds : ::testing::TestWithParam<engine> {
    temp_folder dir;
    fake_host host;
    target t;
    std::vector<failure> failures;

    void SetUp() override {
        std::string why;
        pg_server_status st = GetParam().setup(dir, &t, &why);
        if (st == PG_SERVER_UNAVAILABLE) GTEST_SKIP() << why;
        ASSERT_EQ(st, PG_SERVER_READY) << why;
        ASSERT_EQ(HLI_OK, host.install());
        ASSERT_EQ(HLI_OK, connect("c1")) << last_error();
        ASSERT_EQ(HLI_OK, exec("EXECUTE IMMEDIATE CREATE TABLE t (id INTEGER PRIMARY KEY, "
                               "v INTEGER NOT NULL, w VARCHAR(3))"))
            << last_error();
        ASSERT_EQ(HLI_OK, exec("EXECUTE IMMEDIATE INSERT INTO t (id, v) VALUES (1, 1)"))
            << last_error();
        // expect rolls back after every failure. Without this commit the first rollback would take
        // row 1 with it, and on engines with transactional DDL the table too.
        ASSERT_EQ(HLI_OK, exec("COMMIT")) << last_error();
    }
    // GoogleTest calls this even when SetUp skipped or failed, possibly before a host or a
    // connection existed, so the result of STOP USING is not checked.
    void TearDown() override {
        exec("STOP USING DATABASE ALL");
        if (!hli_session_released()) hli_session_release();
    }
    // An empty password stands for the target's own, so a login with an empty password cannot be
    // tried through this method.
    int32_t connect(const std::string &name, const std::string &password = "") {
        return exec("START USING DATABASE '" + t.db + "' AS " + name + " USER " + t.user +
                    " IDENTIFIED BY " + (password.empty() ? t.pw : password));
    }
    static std::string last_error() {
        char text[2048];
        tarvlasterror(text, sizeof text);
        return text;
    }
    /* Keeps the failure (or the cut) that `code` answered, as the host
     * reads it. */
    void keep(const std::string &what, int32_t kind, int32_t code) {
        char text[2048];
        int32_t last = tarvlasterror(text, sizeof text);
        EXPECT_TRUE(code < 0 || code == HLI_TRUNCATED || code == 1001) << what << ": " << code;
        // tarvlasterror describes the latest call only, so keep has to follow the failing call
        // directly; this check proves that the text belongs to the code.
        EXPECT_EQ(last, code) << what;
        failures.push_back({what, code, text, kind});
    }
    /* Runs command, which must fail, keeps the failure and rolls back. */
    void expect(const std::string &what, int32_t kind, const std::string &command) {
        // The failure is read before the ROLLBACK, which would replace the saved result. The
        // ROLLBACK itself is needed because PostgreSQL refuses further statements in a failed
        // transaction.
        keep(what, kind, exec(command));
        exec("ROLLBACK");
    }
    /* Every failure kept is of its kind, to the header and to Python. */
    void check_kinds() {
        ASSERT_FALSE(failures.empty());
        std::vector<std::string> python = python_kinds(failures);
        // Fatal, because the loop below indexes both lists by the same i.
        ASSERT_EQ(python.size(), failures.size());
        for (size_t i = 0; i < failures.size(); i++) {
            const failure &f = failures[i];
            SCOPED_TRACE(f.what + ": " + std::to_string(f.code) + " " + f.text);
            EXPECT_STREQ(tarv_kind_name(tarv_error_kind(f.code, f.text.c_str())),
                         tarv_kind_name(f.kind));
            EXPECT_EQ(python[i], tarv_kind_name(f.kind));
        }
    }
    const char *long_value() const {
        switch (t.kind) {
        case SQLITE: return "printf('%.*c', 40000, 'x')";
        case POSTGRES: return "repeat('x', 40000)";
        default: return "REPEAT('x', 40000)";
        }
    }
};

/* What every engine fails alike, each in a statement of its own. */
TEST_P(error_kinds, TheFailuresOfEveryEngineHaveTheirKind) {
    if (t.kind == MARIADB) {
        // Without strict mode MariaDB can clip an oversized number or text to fit and only warn,
        // and the two inserts that must fail would succeed.
        ASSERT_EQ(HLI_OK, exec("EXECUTE IMMEDIATE SET SESSION sql_mode = 'STRICT_ALL_TABLES'"))
            << last_error();
    }
    expect("a duplicate key", TARV_KIND_CONSTRAINT,
           "EXECUTE IMMEDIATE INSERT INTO t (id, v) VALUES (1, 2)");
    // Key 2 is free here and in the later inserts, since each attempt fails and is rolled back,
    // which leaves the NULL as the only fault.
    expect("a NULL where none is taken", TARV_KIND_CONSTRAINT,
           "EXECUTE IMMEDIATE INSERT INTO t (id, v) VALUES (2, NULL)");
    expect("a missing table", TARV_KIND_NO_OBJECT,
           "EXECUTE IMMEDIATE INSERT INTO no_such_table VALUES (1)");
    expect("a missing column", TARV_KIND_NO_OBJECT,
           "EXECUTE IMMEDIATE UPDATE t SET no_such_column = 1");
    expect("a missing function", TARV_KIND_NO_OBJECT,
           "EXECUTE IMMEDIATE UPDATE t SET v = no_such_function(1)");
    expect("SQL that cannot be read", TARV_KIND_SYNTAX, "EXECUTE IMMEDIATE SELEKT 1");
    /* SQLite keeps a large number in any column; its integers overflow in
     * arithmetic. */
    expect("a number out of range", TARV_KIND_DATA,
           std::string("EXECUTE IMMEDIATE INSERT INTO t (id, v) VALUES (2, ") +
               (t.kind == SQLITE ? "abs(-9223372036854775808))" : "99999999999)"));
    /* SQLite keeps any text in a VARCHAR(3). */
    if (t.kind != SQLITE) {
        expect("a text too long for its column", TARV_KIND_DATA,
               "EXECUTE IMMEDIATE INSERT INTO t VALUES (2, 2, 'abcdef')");
    }
    ASSERT_EQ(HLI_OK, exec(std::string("PREPARE q FROM SELECT ") + long_value() + ", 1"))
        << last_error();
    ASSERT_EQ(HLI_OK, exec("DECLARE k CURSOR FOR q"));
    ASSERT_EQ(HLI_OK, exec("OPEN k")) << last_error();
    // keep and not expect: a ROLLBACK must not come between this FETCH and the read of the same
    // row below.
    keep("a value FETCH cut", TARV_KIND_CUT, exec("FETCH k"));
    // Larger than the 40000 characters selected, so the truncation reported below stems from the
    // cut at FETCH and not from a short buffer.
    char value[40010];
    int16_t ind = 0;
    keep("a cut value read", TARV_KIND_CUT, tarvgetfield("k", 0, &ind, value, sizeof value));
    exec("CLOSE k");
    if (t.kind != SQLITE) {
        // This comes last because a failed START USING DATABASE leaves no current connection, and
        // further statements on c1 would first need SET CONNECTION.
        expect("a refused password", TARV_KIND_LOGIN,
               "START USING DATABASE '" + t.db + "' AS c9 USER " + t.user +
                   " IDENTIFIED BY not-the-password");
    } else {
        expect("a file that cannot be opened", TARV_KIND_CONNECTION,
               "START USING DATABASE 'sqlite:" + dir.file("no/such/folder.db") +
                   "' AS c9 USER u IDENTIFIED BY p");
    }
    check_kinds();
}

/* A statement stopped by an interrupt from another thread. */
TEST_P(error_kinds, AnInterruptedStatementIsInterrupted) {
    const char *sql = t.kind == SQLITE ? "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                                         "FROM c WHERE i < 2000000000) SELECT count(*) FROM c"
                      : t.kind == POSTGRES ? "SELECT pg_sleep(30)"
                                           : "SELECT SLEEP(30)";
    ASSERT_EQ(HLI_OK, exec(std::string("PREPARE q FROM '") + sql + "'")) << last_error();
    ASSERT_EQ(HLI_OK, exec("DECLARE k CURSOR FOR q"));
    hli_embed_watch_thread();
    std::atomic<bool> done{false};
    // The first interrupt waits 300 ms for the statement to get going. It is repeated every 100 ms
    // until done is set, so one that comes too early does not leave the statement to run to its
    // end.
    std::thread stopper([&done] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        while (!done) {
            hli_embed_interrupt(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    auto start = std::chrono::steady_clock::now();
    int32_t code = exec("OPEN k");
    // The engine may do the long work in OPEN or only when the first row is fetched, so either
    // call may be the one interrupted.
    if (code == HLI_OK) code = exec("FETCH k INTO :n");
    char text[2048];
    tarvlasterror(text, sizeof text);
    done = true;
    stopper.join();
    // Cleared only after the join, when the stopper can no longer raise it again; a request left
    // standing could reach the statements of TearDown.
    hli_embed_interrupt(0);
    // The servers sleep for 30 seconds, so finishing within 20 shows that the statement was
    // stopped and did not simply end.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    failures.push_back({"an interrupted statement", code, text, TARV_KIND_INTERRUPTED});
    check_kinds();
}

/* The connection ended from outside: the server's session killed. */
TEST_P(error_kinds, ALostConnectionIsConnection) {
    if (t.kind == SQLITE) GTEST_SKIP() << "SQLite has no connection to lose";
    const char *who = t.kind == POSTGRES ? "SELECT pg_backend_pid()" : "SELECT CONNECTION_ID()";
    ASSERT_EQ(HLI_OK, exec(std::string("PREPARE p FROM '") + who + "'")) << last_error();
    ASSERT_EQ(HLI_OK, exec("DECLARE kp CURSOR FOR p"));
    ASSERT_EQ(HLI_OK, exec("OPEN kp")) << last_error();
    ASSERT_EQ(HLI_OK, exec("FETCH kp INTO :pid")) << last_error();
    ASSERT_EQ(HLI_OK, exec("CLOSE kp"));
    ASSERT_EQ(HLI_OK, exec("COMMIT"));
    std::string pid = host.value_of("pid"), out;
    if (t.kind == POSTGRES)
        ASSERT_EQ(0, tarv_psql(t.srv, "SELECT pg_terminate_backend(" + pid + ")", &out)) << out;
    else
        ASSERT_EQ(0, tarv_mariadb(t.maria, 1, t.maria_db, "KILL " + pid, &out)) << out;
    // pg_terminate_backend only signals the session and returns; the pause gives the server time
    // to end it before the next statement.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    expect("a killed session", TARV_KIND_CONNECTION, "EXECUTE IMMEDIATE UPDATE t SET v = 2");
    check_kinds();
}

/* Two connections write the same row: PostgreSQL fails the one whose
 * snapshot is older (repeatable read), SQLite the one whose read
 * transaction, held by a cursor that is still reading, began before the
 * other's commit. */
TEST_P(error_kinds, AConflictOfTwoConnectionsIsConflict) {
    if (t.kind == MARIADB) GTEST_SKIP() << "MariaDB makes the later writer wait, not fail";
    if (t.kind == POSTGRES) {
        ASSERT_EQ(HLI_OK, exec("EXECUTE IMMEDIATE SET SESSION CHARACTERISTICS AS TRANSACTION "
                               "ISOLATION LEVEL REPEATABLE READ"))
            << last_error();
        // The new level holds for transactions that begin after the setting, so the current one is
        // ended here.
        ASSERT_EQ(HLI_OK, exec("COMMIT")) << last_error();
    }
    ASSERT_EQ(HLI_OK, connect("c2")) << last_error();
    ASSERT_EQ(HLI_OK, exec("SET CONNECTION c1")) << last_error();
    // The join gives 1000 rows for the single row of t, so after one FETCH the cursor is still
    // reading and SQLite keeps its read transaction open.
    ASSERT_EQ(HLI_OK, exec("PREPARE r FROM WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                           "FROM n WHERE i < 1000) SELECT i, v FROM n, t"))
        << last_error();
    ASSERT_EQ(HLI_OK, exec("DECLARE kr CURSOR FOR r"));
    ASSERT_EQ(HLI_OK, exec("OPEN kr")) << last_error();
    ASSERT_EQ(HLI_OK, exec("FETCH kr INTO :i, :v")) << last_error();
    ASSERT_EQ(HLI_OK, exec("SET CONNECTION c2")) << last_error();
    // In WAL mode a reader does not block a writer, so on SQLite this update and its commit go
    // through while c1 is still reading.
    ASSERT_EQ(HLI_OK, exec("EXECUTE IMMEDIATE UPDATE t SET v = 5 WHERE id = 1")) << last_error();
    ASSERT_EQ(HLI_OK, exec("COMMIT")) << last_error();
    ASSERT_EQ(HLI_OK, exec("SET CONNECTION c1")) << last_error();
    expect("a write after another's commit", TARV_KIND_CONFLICT,
           "EXECUTE IMMEDIATE UPDATE t SET v = 6 WHERE id = 1");
    check_kinds();
}

// GoogleTest finds this by argument-dependent lookup and shows the engine's name where it would
// otherwise dump the bytes of the struct.
void PrintTo(const engine &e, std::ostream *os) { *os << e.name; }

INSTANTIATE_TEST_SUITE_P(Engines, error_kinds, ::testing::ValuesIn(engines),
                         [](const ::testing::TestParamInfo<engine> &i) {
                             // Gives names such as
                             // Engines/error_kinds.ALostConnectionIsConnection/sqlite, by which a
                             // filter can pick one engine.
                             return std::string(i.param.name);
                         });

}  // namespace
