// Passwords are wiped before their buffers are freed, in both libraries:
// a watch on each library's heap (hli_heap_watch_freed for the interface,
// cli_test_watch_freed for the client library) searches every block as it
// is freed for a distinctive password, while a session connects through
// every form of START USING DATABASE and then stops every connection.  No
// freed block may hold it.  A control case shows that the watch does find
// a text that is freed unwiped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/heap.h"
#include "connected_db.h"
#include "fake_host.h"
#include "odbc_sources.h"
#include "pg_server.h"
#include "tarvcalt.h"
#include "tarvclnt_testing.h"

namespace {

using tarv_test::exec;

// The watches search for these exact bytes, so the password is letters and digits only. It can
// stand bare in a command, in connect text or in a URI, with no quoting or escaping that would
// change the bytes and hide a copy.
const char kPassword[] = "Zq7wipedPw9Xk";

struct Hits {
    long interface_hits, client_hits;
};

// Each test gets its own folder, database path and host. Run the commands through run_watched,
// since it pairs turning the watches on with turning them off.
struct WipedPasswords : ::testing::Test {
    tarv_test::temp_folder dir;
    tarv_test::fake_host host;
    std::string file;

    void SetUp() override {
        file = dir.file("w.db");
        ASSERT_EQ(HLI_OK, host.install());
    }
    // run_watched turns the watches off itself, so clearing them here matters only when it is left
    // early, as by an exception. The session is released because run_watched ends by registering
    // the callbacks again.
    void TearDown() override {
        hli_heap_watch_freed(nullptr);
        cli_test_watch_freed(nullptr);
        tarv_test::release_own_session();
    }

    /* Runs the commands with both watches on text (each must succeed,
     * but for the last when last_code says otherwise), then STOP USING
     * DATABASE ALL; the blocks found holding text. */
    Hits run_watched(const std::vector<std::string> &commands, const char *text = kPassword,
                     int32_t last_code = HLI_OK) {
        // The watches go on before the first command, so that blocks freed while a connect is
        // still being parsed or tried are searched too.
        hli_heap_watch_freed(text);
        cli_test_watch_freed(text);
        for (size_t i = 0; i < commands.size(); i++) {
            int32_t rc = exec(commands[i]);
            char buf[512] = "";
            if (rc != HLI_OK) tarvlasterror(buf, sizeof buf);
            // Only the last command is held to last_code: of nine commands, index 8 is, and 0 to 7
            // must give HLI_OK. EXPECT is needed because ASSERT macros return no value and cannot
            // stand in a function that returns Hits; it also lets the disconnect and the clearing
            // below still run.
            EXPECT_EQ(rc, i + 1 == commands.size() ? last_code : HLI_OK) << commands[i] << ": "
                                                                         << buf;
        }
        EXPECT_EQ(exec("STOP USING DATABASE ALL"), HLI_OK);
        // The counts are read after the disconnect, so that blocks a connection held until its end
        // are included, and before the watches are cleared.
        Hits h = {hli_heap_freed_hits(), cli_test_freed_hits()};
        hli_heap_watch_freed(nullptr);
        cli_test_watch_freed(nullptr);
        // Ending the last connection releases the session together with its callbacks, so they are
        // registered again for the next case, which may use host variables.
        EXPECT_EQ(HLI_OK, host.install());
        return h;
    }
};

struct Case {
    const char *what;
    std::vector<std::string> commands;
};

void expect_no_hits(const Hits &h) {
    EXPECT_EQ(h.interface_hits, 0) << "freed unwiped by the interface";
    EXPECT_EQ(h.client_hits, 0) << "freed unwiped by the client library";
}

TEST_F(WipedPasswords, TheWatchFindsATextFreedUnwiped) {
    /* A connection's name is no password and goes unwiped: the watch sees
     * it in the records of both libraries. */
    Hits h = run_watched({"START USING DATABASE sqlite:" + file +
                          " AS Kx4marker9 USER u IDENTIFIED BY p"},
                         "Kx4marker9");
    // Above zero is enough: how many freed blocks hold the name is up to each library.
    EXPECT_GT(h.interface_hits, 0);
    EXPECT_GT(h.client_hits, 0);
}

TEST_F(WipedPasswords, NoSQLiteConnectLeavesThePasswordInFreedMemory) {
    const std::string pw = kPassword;
    host.put("pw", pw);
    host.put("db", "sqlite:" + file);
    host.put("text", "ENG=sqlite;DBF=" + file + ";UID=u;PWD=" + pw + ";CON=t");
    // In the braced case the password has a space before it and a semicolon after it, and a bare
    // semicolon would end a value in connect text. The watch still matches, as kPassword sits
    // unbroken inside. The last case ends b by name and leaves a to the STOP in run_watched.
    const std::vector<Case> cases = {
        {"keyword form", {"START USING DATABASE sqlite:" + file + " AS c USER u IDENTIFIED BY " + pw}},
        {"positional form", {"START USING DATABASE " + file + " AS c USER u IDENTIFIED BY " + pw}},
        {"quoted", {"START USING DATABASE '" + file + "' USER 'u' IDENTIFIED BY '" + pw + "'"}},
        {"a host variable", {"START USING DATABASE :db AS c USER u IDENTIFIED BY :pw"}},
        {"connect text", {"START USING DATABASE connect 'ENG=sqlite;DBF=" + file +
                          ";UID=u;PWD=" + pw + "'"}},
        {"connect text from a host variable", {"START USING DATABASE connect :text"}},
        {"a braced password", {"START USING DATABASE sqlite:" + file +
                               " AS c USER u IDENTIFIED BY ' " + pw + ";'"}},
        {"several connections, statements between",
         {"START USING DATABASE sqlite:" + file + " AS a USER u IDENTIFIED BY " + pw,
          "START USING DATABASE " + file + " AS b USER u IDENTIFIED BY :pw",
          "PREPARE s FROM SELECT 1", "DECLARE k CURSOR FOR s", "OPEN k", "FETCH k INTO :x",
          "CLOSE k", "COMMIT", "STOP USING DATABASE b"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expect_no_hits(run_watched(c.commands));
    }
}

TEST_F(WipedPasswords, NoPostgreSQLConnectLeavesThePasswordInFreedMemory) {
    pg_server srv;
    TARV_NEED_PG(srv);
    std::string schema, why, out;
    ASSERT_EQ(tarv_pg_new_schema(srv, &schema, &why), 0) << why;
    // PostgreSQL roles belong to the whole server, not to a schema, so the role takes its name
    // from the new schema to keep it apart from others.
    const std::string role = "w_" + schema, pw = kPassword;
    ASSERT_EQ(tarv_psql(srv, "CREATE ROLE " + role + " LOGIN PASSWORD '" + pw + "'", &out), 0)
        << out;
    // Has no scheme, so that a user and password can be put in front of it or a query string after
    // it.
    const std::string at = srv.host + ":" + srv.port + "/" + srv.database;
    host.put("pw", pw);
    host.put("uri", "postgresql://" + role + ":" + pw + "@" + at);
    // The last case gives the password twice, in the URI and through :pw, and leaves its cursor
    // open, so the disconnect also has to clean up a statement in use.
    const std::vector<Case> cases = {
        {"IDENTIFIED BY", {"START USING DATABASE postgresql://" + at + " AS c USER " + role +
                           " IDENTIFIED BY " + pw}},
        {"IDENTIFIED BY a host variable", {"START USING DATABASE postgresql://" + at + " AS c USER " +
                                           role + " IDENTIFIED BY :pw"}},
        {"the URI's userinfo", {"START USING DATABASE connect 'ENG=postgresql;DBF=//" + role + ":" +
                                pw + "@" + at + "'"}},
        {"the URI's password=", {"START USING DATABASE connect 'ENG=postgresql;DBF=//" + at +
                                 "?user=" + role + "&password=" + pw + "'"}},
        {"a URI from a host variable",
         {"START USING DATABASE :uri AS c USER " + role + " IDENTIFIED BY :pw",
          "PREPARE s FROM SELECT 1", "DECLARE k CURSOR FOR s", "OPEN k", "FETCH k INTO :x"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expect_no_hits(run_watched(c.commands));
    }
    /* Refused logins go the failure paths. */
    SCOPED_TRACE("a refused login");
    // This role is never created here, so the server turns the login down after the password has
    // been taken in.
    expect_no_hits(run_watched({"START USING DATABASE postgresql://" + at +
                                " AS c USER nobody_" + schema + " IDENTIFIED BY " + pw},
                               kPassword, -1402));
    SCOPED_TRACE("a refused URI");
    // The second @ makes the URI malformed, and the code expected differs from that of the refused
    // login. The password itself stays whole before the first @.
    expect_no_hits(run_watched({"START USING DATABASE connect 'ENG=postgresql;DBF=//" + role + ":" +
                                pw + "@x@" + at + "'"},
                               kPassword, -1010));
}

TEST_F(WipedPasswords, NoODBCConnectLeavesThePasswordInFreedMemory) {
    tarv_odbc_environment();
    if (!tarv_odbc_has_driver(TARV_ODBC_SQLITE)) GTEST_SKIP() << "no SQLite ODBC driver";
    /* SQLite's driver takes any user and password. */
    const std::string string = std::string("DRIVER=") + TARV_ODBC_SQLITE + ";Database=" + file;
    const std::string pw = kPassword;
    host.put("pw", pw);
    host.put("db", "odbc:" + string);
    // The braces around DBF keep the semicolons of the ODBC string from ending the value. In the
    // last case three braces close: the first two stand for the one that ends PWD, the third ends
    // DBF.
    const std::vector<Case> cases = {
        {"a connection string and IDENTIFIED BY",
         {"START USING DATABASE 'odbc:" + string + "' AS c USER u IDENTIFIED BY " + pw}},
        {"host variables", {"START USING DATABASE :db AS c USER u IDENTIFIED BY :pw"}},
        {"a password the string holds",
         {"START USING DATABASE connect 'ENG=odbc;DBF={" + string + ";PWD=" + pw + "}'"}},
        {"a braced password the string holds",
         {"START USING DATABASE connect 'ENG=odbc;DBF={" + string + ";PWD={" + pw + " x}}}'"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expect_no_hits(run_watched(c.commands));
    }
}

}  // namespace
