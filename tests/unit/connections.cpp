// Connections end to end, through tarvexec on real SQLite files: every form
// of START USING DATABASE reaching the database it names, braced values in
// the parameter text, the count and the current connection, SET CONNECTION
// and STOP USING DATABASE, the release of the session after its last
// connection and at the end of its thread, and running out of memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "client/tarvclnt_testing.h"
#include "connect/hli_connection.h"
#include "connected_db.h"

namespace {

using tarv_test::db_exec;
using tarv_test::db_rows;
using tarv_test::exec;
using tarv_test::fake_host;
using tarv_test::file_exists;
using tarv_test::own_session;
using tarv_test::release_own_session;
using tarv_test::temp_folder;

using rows = std::vector<std::string>;

std::string current_name() {
    hli_session *s = own_session();
    return s->current ? s->current->name : "<none>";
}

int connection_count() { return own_session()->connection_count; }

std::vector<std::string> record_names() {
    std::vector<std::string> names;
    for (hli_link *l = own_session()->connections.first; l; l = l->next)
        names.push_back(((hli_connection *)l)->name);
    return names;
}

struct connections : ::testing::Test {
    temp_folder dir;
    fake_host host;

    void SetUp() override {
        ASSERT_FALSE(dir.path.empty());
        ASSERT_EQ(HLI_OK, host.install());
    }
    void TearDown() override {
        hli_mem_fail_at(0);
        release_own_session();
    }
    std::string db(const std::string &name) {
        std::string path = dir.file(name);
        EXPECT_EQ("", db_exec(path, "create table if not exists t(x text)"));
        return path;
    }
    // Inserts x through the current connection and commits.
    void insert_committed(const std::string &x) {
        EXPECT_EQ(HLI_OK, exec("EXECUTE IMMEDIATE insert into t values ('" + x + "')"));
        EXPECT_EQ(HLI_OK, exec("COMMIT"));
    }
};

// Each form connects to the file it names: a row inserted and committed
// through it is found in that file and nowhere else.
TEST_F(connections, EveryFormOfStartUsingDatabaseReachesItsDatabase) {
    struct form_case {
        const char *what;
        std::string command;
        std::string file;
    };
    std::string a = db("a.db"), b = db("b.db"), c = db("c.db"), d = db("d.db"), e = db("e.db");
    host.put("db", "sqlite:" + e);
    host.put("con", "hostcon");
    host.put("usr", "someone");
    host.put("pw", "pw");
    const form_case forms[] = {
        {"quoted keyword text", "START USING DATABASE 'sqlite:" + a + "' USER u IDENTIFIED BY pw",
         a},
        {"word, AS and USER", "START USING DATABASE sqlite:" + b + " AS c1 USER u IDENTIFIED BY pw",
         b},
        {"AS without USER", "START USING DATABASE sqlite:" + c + " as c1 bob identified by pw", c},
        {"user right after the text", "START USING DATABASE sqlite:" + d + " bob IDENTIFIED BY pw",
         d},
        {"positional: a file name", "START USING DATABASE " + a + " USER u IDENTIFIED BY pw", a},
        {"positional with a name", "START USING DATABASE " + b + " AS c1 USER u IDENTIFIED BY pw",
         b},
        {"host variables", "START USING DATABASE :db AS :con USER :usr IDENTIFIED BY :pw", e},
    };
    std::map<std::string, int> expected;
    for (const form_case &f : forms) {
        SCOPED_TRACE(f.what);
        ASSERT_EQ(HLI_OK, host.install());
        ASSERT_EQ(HLI_OK, exec(f.command));
        EXPECT_EQ(1, connection_count());
        insert_committed(f.what);
        expected[f.file]++;
        EXPECT_EQ(HLI_OK, exec("STOP USING DATABASE"));
        EXPECT_TRUE(hli_session_released());
    }
    for (const std::string &file : {a, b, c, d, e}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(rows{std::to_string(expected[file])}, db_rows(file, "select count(*) from t"));
    }
    EXPECT_EQ((rows{"host variables"}), db_rows(e, "select x from t"));
    EXPECT_EQ((rows{"quoted keyword text", "positional: a file name"}),
              db_rows(a, "select x from t order by rowid"));
}

// The names in a folder, sorted.
std::vector<std::string> names_in(const std::string &folder) {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A database text names a file.  Written as a file: URI, its parameters
// would open the file in memory (commits that write nothing), without
// locks, in a cache shared with other sessions, or as unchanging: every
// form of START USING DATABASE refuses such a text, and no file is made
// or written.  The same text without "file:" is a file of that name.
TEST_F(connections, ADatabaseTextNamesAFileNeverAUri) {
    std::string real = db("real.db");
    const std::vector<std::string> before = names_in(dir.path);
    for (const char *param : {"mode=memory", "vfs=unix-none", "cache=shared", "immutable=1"}) {
        std::string uri = "file:" + real + "?" + param;
        for (const std::string &command :
             {"START USING DATABASE 'sqlite:" + uri + "' AS c1 USER u IDENTIFIED BY p",
              "START USING DATABASE connect 'ENG=sqlite;DBF={" + uri + "};CON=t1'",
              "START USING DATABASE 'sqlite:" + uri + "'"}) {
            SCOPED_TRACE(command);
            ASSERT_EQ(HLI_OK, host.install());
            EXPECT_EQ(CLI_E_URI_FILENAME, exec(command));
            char text[300];
            EXPECT_EQ(CLI_E_URI_FILENAME, tarvlasterror(text, sizeof text));
            EXPECT_NE(nullptr, strstr(text, "URI")) << text;
            EXPECT_EQ(HLI_NOT_CONNECTED, exec("EXECUTE IMMEDIATE insert into t values ('lost')"));
            release_own_session();
        }
    }
    EXPECT_EQ(before, names_in(dir.path));

    std::string literal = real + "?mode=memory";
    ASSERT_EQ(HLI_OK, host.install());
    ASSERT_EQ(HLI_OK,
              exec("START USING DATABASE 'sqlite:" + literal + "' AS c1 USER u IDENTIFIED BY p"));
    EXPECT_EQ(HLI_OK, exec("EXECUTE IMMEDIATE create table w(x text)"));
    EXPECT_EQ(HLI_OK, exec("EXECUTE IMMEDIATE insert into w values ('on disk')"));
    EXPECT_EQ(HLI_OK, exec("COMMIT"));
    EXPECT_EQ(HLI_OK, exec("STOP USING DATABASE"));
    EXPECT_EQ(rows{"on disk"}, db_rows(literal, "select x from w"));
    EXPECT_EQ(rows{"0"}, db_rows(real, "select count(*) from t"));
}

// A database started under a name is reached by the positional form
// (user,,name,connection: the worked example's shape) until it is stopped.
TEST_F(connections, StartedDatabasesAreReachedByNameAndStopped) {
    std::string f = db("named.db");
    ASSERT_EQ(HLI_OK, exec("START USING DATABASE 'DBF=" + f + ";DBN=d1'"));
    EXPECT_EQ(0, connection_count());  // starting a database is no connection
    EXPECT_EQ("<none>", current_name());
    EXPECT_EQ(HLI_NOT_CONNECTED, exec("COMMIT"));
    ASSERT_EQ(HLI_OK, exec("START USING DATABASE d1 AS c1 USER u1 IDENTIFIED BY ''"));
    EXPECT_EQ("c1", current_name());
    EXPECT_EQ(HLI_OK, exec("SET CONNECTION c1"));  // the library knows it as c1
    insert_committed("by name");
    EXPECT_EQ((rows{"by name"}), db_rows(f, "select x from t"));

    // A plain file name starts the database under its stem.
    std::string g = db("stem.db");
    ASSERT_EQ(HLI_OK, exec("START USING DATABASE " + g));
    ASSERT_EQ(HLI_OK, exec("START USING DATABASE stem AS c2 USER u IDENTIFIED BY p"));
    insert_committed("by stem");
    EXPECT_EQ((rows{"by stem"}), db_rows(g, "select x from t"));

    EXPECT_EQ(HLI_OK, exec("STOP USING DATABASE 'DBN=d1'"));
    EXPECT_GT(0, exec("STOP USING DATABASE 'DBN=d1'"));  // no longer started
    EXPECT_EQ(HLI_OK, exec("STOP USING DATABASE 'DBN=stem'"));
    EXPECT_EQ(2, connection_count());  // connections on them stay
}

// Values holding separators or braces are braced, so they cannot add keys
// or fields: the connection reaches exactly the file named.
TEST_F(connections, BracedValuesCannotRedirectTheConnection) {
    struct brace_case {
        const char *what;
        std::string command;
        std::string file;        // where the row must land
        std::string not_created;  // a file an unbraced text would have used
    };
    std::string plain = dir.file("a.db");
    std::string semicolon = db("a.db;CON=zz");
    std::string brace = db("b}{.db");
    std::string good = db("good.db");
    std::string evil = dir.file("evil.db");
    const brace_case cases[] = {
        {"file name adding a key", "START USING DATABASE 'sqlite:" + semicolon +
                                       "' USER u IDENTIFIED BY pw",
         semicolon, plain},
        {"file name with braces, keyword form",
         "START USING DATABASE 'sqlite:" + brace + "' USER u IDENTIFIED BY pw", brace, ""},
        {"file name with braces, positional form",
         "START USING DATABASE '" + brace + "' USER u IDENTIFIED BY pw", brace, ""},
        {"user holding a key", "START USING DATABASE 'sqlite:" + good + "' USER :usr IDENTIFIED BY pw",
         good, evil},
        {"password holding fields", "START USING DATABASE " + good +
                                        " AS c1 USER u IDENTIFIED BY :pw",
         good, evil},
        {"name holding a key", "START USING DATABASE 'sqlite:" + good +
                                   "' AS 'k;DBF=x' USER u IDENTIFIED BY pw",
         good, dir.file("x")},
    };
    host.put("usr", "u;DBF=" + evil);
    host.put("pw", "p," + evil + ",c");
    ASSERT_LE(host.value_of("usr").size(), 30u) << "temporary folder path too long";
    ASSERT_LE(host.value_of("pw").size(), 30u) << "temporary folder path too long";
    int landed = 0;
    for (const brace_case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(HLI_OK, host.install());
        ASSERT_EQ(HLI_OK, exec(c.command));
        insert_committed(c.what);
        EXPECT_EQ(HLI_OK, exec("STOP USING DATABASE"));
        if (!c.not_created.empty()) {
            EXPECT_FALSE(file_exists(c.not_created));
        }
        if (c.file == good) landed++;
    }
    EXPECT_EQ(rows{std::to_string(landed)}, db_rows(good, "select count(*) from t"));
    EXPECT_EQ((rows{"file name with braces, keyword form", "file name with braces, positional form"}),
              db_rows(brace, "select x from t order by rowid"));

    // The library knows a braced name exactly as it was given.
    ASSERT_EQ(HLI_OK, host.install());
    ASSERT_EQ(HLI_OK, exec("START USING DATABASE sqlite:" + good + " AS 'k;x' bob IDENTIFIED BY p"));
    ASSERT_EQ(HLI_OK, exec("START USING DATABASE sqlite:" + good + " AS other bob IDENTIFIED BY p"));
    EXPECT_EQ(HLI_OK, exec("SET CONNECTION 'k;x'"));
    EXPECT_EQ("k;x", current_name());
}

TEST_F(connections, CountAndCurrentConnectionAfterFailedAndSuccessfulConnects) {
    std::string a = db("a.db"), b = db("b.db");
    ASSERT_EQ(HLI_OK, exec("START USING DATABASE sqlite:" + a + " AS c1 USER u IDENTIFIED BY p"));
    EXPECT_EQ(1, connection_count());
    EXPECT_EQ("c1", current_name());

    const std::string failing[] = {
        "START USING DATABASE sqlite:" + dir.file("no/such/dir.db") + " AS c2 USER u IDENTIFIED BY p",
        "START USING DATABASE nosuchengine:/x.db AS c2 USER u IDENTIFIED BY p",
        "START USING DATABASE AS c2 USER u IDENTIFIED BY p",  // no database at all
        "START USING DATABASE USER u IDENTIFIED BY p",
        "START USING DATABASE bob IDENTIFIED BY p",
    };
    for (const std::string &command : failing) {
        SCOPED_TRACE(command);
        ASSERT_EQ(HLI_OK, exec("SET CONNECTION c1"));
        EXPECT_GT(0, exec(command));
        EXPECT_EQ(1, connection_count());
        EXPECT_EQ("<none>", current_name());
        EXPECT_EQ(std::vector<std::string>{"c1"}, record_names());
        EXPECT_EQ(HLI_NOT_CONNECTED, exec("COMMIT"));
        EXPECT_EQ(HLI_NOT_CONNECTED, exec("ROLLBACK"));
        EXPECT_EQ(HLI_NOT_CONNECTED, exec("EXECUTE IMMEDIATE insert into t values ('lost')"));
    }
    ASSERT_EQ(HLI_OK, exec("SET CONNECTION c1"));
    EXPECT_EQ("c1", current_name());
    insert_committed("after failures");

    ASSERT_EQ(HLI_OK, exec("START USING DATABASE " + b + " USER u IDENTIFIED BY p"));
    EXPECT_EQ(2, connection_count());
    EXPECT_EQ("", current_name());  // made without a name
    insert_committed("unnamed");
    EXPECT_EQ((rows{"after failures"}), db_rows(a, "select x from t"));
    EXPECT_EQ((rows{"unnamed"}), db_rows(b, "select x from t"));
}

// Each allocation of the client library during a positional connect fails
// in turn.  While the text is being converted, no connect is attempted and
// the current connection stays; when the connect itself fails, there is
// none current.  The count and the records never change (and the sanitizer
// build's leak check sees a converted text that was not released).
TEST_F(connections, AFailedConversionOrConnectInTheLibraryChangesNoRecord) {
    std::string a = db("a.db"), b = db("b.db");
    ASSERT_EQ(HLI_OK, exec("START USING DATABASE " + a + " AS c1 USER u IDENTIFIED BY p"));
    const std::string command = "START USING DATABASE " + b + " AS c2 USER u IDENTIFIED BY p";
    int kept_current = 0, lost_current = 0;
    ASSERT_NO_FATAL_FAILURE(tarv_test::alloc_sweep(
        tarv_test::client_heap, 199, [&] { ASSERT_EQ(HLI_OK, exec("SET CONNECTION c1")); },
        [&] { return exec(command); },
        [&](int32_t result, long) {
            EXPECT_GT(0, result);
            EXPECT_EQ(1, connection_count());
            EXPECT_EQ(std::vector<std::string>{"c1"}, record_names());
            if (current_name() == "c1") {
                kept_current++;
            } else {
                EXPECT_EQ("<none>", current_name());
                lost_current++;
            }
        },
        [&](int32_t result, long) {
            EXPECT_EQ(HLI_OK, result);
            EXPECT_EQ("c2", current_name());
        }));
    EXPECT_LT(0, kept_current);  // the conversion's own allocations
    EXPECT_LT(0, lost_current);  // the connect's
    EXPECT_EQ(2, connection_count());
}

// Braces can make a text longer than the 511 characters it has room for:
// such a connect is refused before the library is asked, with a code and
// text that say so (no host variable is involved).
TEST_F(connections, AParameterTextThatWouldNotFitIsRefused) {
    std::string a = db("a.db");
    ASSERT_EQ(HLI_OK, exec("START USING DATABASE " + a + " AS c1 USER u IDENTIFIED BY p"));
    std::string braces(250, '}');
    char text[200];
    // Keyword form: a database text of 257 characters.
    EXPECT_EQ(HLI_PARAMS_TOO_LONG,
              exec("START USING DATABASE 'sqlite:" + braces + "' AS c2 USER u IDENTIFIED BY p"));
    EXPECT_EQ(HLI_PARAMS_TOO_LONG, tarvlasterror(text, sizeof text));
    EXPECT_STREQ("the connection-parameter text would be longer than 511 characters", text);
    // Positional: u,p,{...},  with 256 doubled braces is 519 characters.
    EXPECT_EQ(HLI_PARAMS_TOO_LONG,
              exec("START USING DATABASE '}}}}}}" + braces + "' USER u IDENTIFIED BY p"));
    EXPECT_EQ(1, connection_count());
    EXPECT_EQ("c1", current_name());
    EXPECT_EQ(std::vector<std::string>{"c1"}, record_names());
}

// A quoted item longer than its buffer is refused like a plain one, never
// cut: a cut database text would open (and create) another file, and two
// quoted names that differ only after their 29th character would be one.
TEST_F(connections, AQuotedItemTooLongIsRefusedAndOpensNothing) {
    std::string a = db("a.db");
    ASSERT_EQ(HLI_OK, exec("START USING DATABASE " + a + " AS c1 USER u IDENTIFIED BY p"));
    auto files = [&] {
        std::vector<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(dir.path))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> before = files();
    // 300 characters: the first 259 of any text below name a file that
    // could be made in the folder.
    std::string path = dir.path + "/" + std::string(299 - dir.path.size(), 'f');
    ASSERT_EQ(300u, path.size());
    const std::string refused[] = {
        "START USING DATABASE 'sqlite:" + path + "' AS c2 USER u IDENTIFIED BY p",
        "START USING DATABASE '" + path + "' AS c2 USER u IDENTIFIED BY p",
        "START USING DATABASE connect 'DBF=" + path + ";CON=c2'",
        "START USING DATABASE '" + path + "'",
        "START USING DATABASE 'sqlite:" + a + "' AS '" + std::string(31, 'n') +
            "' USER u IDENTIFIED BY p",
        "START USING DATABASE 'sqlite:" + a + "' USER '" + std::string(31, 'u') +
            "' IDENTIFIED BY p",
        "SET CONNECTION '" + std::string(31, 'n') + "'",
        "STOP USING DATABASE '" + std::string(261, 'n') + "'",
    };
    for (const std::string &command : refused) {
        SCOPED_TRACE(command.substr(0, 60));
        EXPECT_EQ(HLI_SYNTAX, exec(command));
        EXPECT_EQ("c1", current_name());
        EXPECT_EQ(std::vector<std::string>{"c1"}, record_names());
        EXPECT_EQ(before, files());
    }
    // Two quoted names of 30 characters that share their first 29 stay two.
    std::string b = db("b.db"), n29(29, 'n');
    ASSERT_EQ(HLI_OK, exec("START USING DATABASE '" + a + "' AS '" + n29 + "a' USER u IDENTIFIED BY p"));
    ASSERT_EQ(HLI_OK, exec("START USING DATABASE '" + b + "' AS '" + n29 + "b' USER u IDENTIFIED BY p"));
    EXPECT_EQ((std::vector<std::string>{"c1", n29 + "a", n29 + "b"}), record_names());
    ASSERT_EQ(HLI_OK, exec("SET CONNECTION '" + n29 + "a'"));
    insert_committed("to a");
    ASSERT_EQ(HLI_OK, exec("SET CONNECTION '" + n29 + "b'"));
    insert_committed("to b");
    EXPECT_EQ((rows{"to a"}), db_rows(a, "select x from t"));
    EXPECT_EQ((rows{"to b"}), db_rows(b, "select x from t"));
}

// Neither the failure's saved message nor the error text shows the password.
TEST_F(connections, APasswordNeverReachesTheErrorText) {
    const std::string secret = "Zq7-secret-pw";
    const std::string commands[] = {
        "START USING DATABASE sqlite:" + dir.file("no/dir.db") + " USER u IDENTIFIED BY " + secret,
        "START USING DATABASE " + dir.file("no/dir.db") + " USER u IDENTIFIED BY " + secret,
        "START USING DATABASE nosuch:x USER u IDENTIFIED BY " + secret,
    };
    for (const std::string &command : commands) {
        EXPECT_GT(0, exec(command));
        char text[600];
        EXPECT_GT(0, tarvlasterror(text, sizeof text));
        EXPECT_EQ(std::string::npos, std::string(text).find(secret)) << "error text leaks it";
        hli_session *s = own_session();
        std::string saved(s->saved_message, (size_t)s->saved_message_length);
        EXPECT_EQ(std::string::npos, saved.find(secret)) << "saved message leaks it";
    }
}

TEST_F(connections, SetConnectionChoosesByNameOrTheUnnamedOne) {
    std::string u = db("u.db"), a = db("a.db"), b = db("b.db");
    ASSERT_EQ(HLI_OK, exec("START USING DATABASE " + u + " USER u IDENTIFIED BY p"));
    ASSERT_EQ(HLI_OK, exec("START USING DATABASE " + a + " AS c1 USER u IDENTIFIED BY p"));
    ASSERT_EQ(HLI_OK, exec("START USING DATABASE " + b + " AS c2 USER u IDENTIFIED BY p"));
    EXPECT_EQ(3, connection_count());

    EXPECT_EQ(HLI_OK, exec("SET CONNECTION"));
    EXPECT_EQ("", current_name());
    insert_committed("to u");
    EXPECT_EQ(HLI_OK, exec("set connection C1"));
    EXPECT_EQ("c1", current_name());
    insert_committed("to a");
    EXPECT_GT(0, exec("SET CONNECTION nosuch"));
    EXPECT_EQ("c1", current_name());  // unchanged after the library's refusal
    host.put("v", "c2");
    EXPECT_EQ(HLI_OK, exec("SET CONNECTION :v"));
    EXPECT_EQ("c2", current_name());
    insert_committed("to b");
    EXPECT_EQ((rows{"to u"}), db_rows(u, "select x from t"));
    EXPECT_EQ((rows{"to a"}), db_rows(a, "select x from t"));
    EXPECT_EQ((rows{"to b"}), db_rows(b, "select x from t"));

    // Without an unnamed connection, SET CONNECTION succeeds and leaves none.
    ASSERT_EQ(HLI_OK, exec("SET CONNECTION"));
    ASSERT_EQ(HLI_OK, exec("STOP USING DATABASE"));
    EXPECT_EQ(HLI_OK, exec("SET CONNECTION"));
    EXPECT_EQ("<none>", current_name());
    EXPECT_EQ(HLI_NOT_CONNECTED, exec("COMMIT"));
    EXPECT_EQ(2, connection_count());
}

TEST_F(connections, TwoConnectionsUnderOneNameFindTheOlder) {
    std::string a = db("a.db"), b = db("b.db");
    ASSERT_EQ(HLI_OK, exec("START USING DATABASE " + a + " AS d USER u IDENTIFIED BY p"));
    hli_connection *older = own_session()->current;
    ASSERT_EQ(HLI_OK, exec("START USING DATABASE " + b + " AS D USER u IDENTIFIED BY p"));
    hli_connection *newer = own_session()->current;
    ASSERT_NE(older, newer);
    EXPECT_EQ(HLI_OK, exec("SET CONNECTION d"));
    EXPECT_EQ(older, own_session()->current);
    insert_committed("older");
    EXPECT_EQ((rows{"older"}), db_rows(a, "select x from t"));
    EXPECT_EQ(HLI_OK, exec("STOP USING DATABASE d"));
    EXPECT_EQ(1, connection_count());
    EXPECT_EQ("<none>", current_name());
    ASSERT_EQ(1u, record_names().size());
    EXPECT_EQ((hli_link *)newer, own_session()->connections.first);
}

// STOP USING DATABASE with no name and with CURRENT in any case drops the
// current connection, rolling back what it had not committed.
TEST_F(connections, StopUsingDatabaseWithoutANameOrCurrentDropsTheCurrentOne) {
    std::string a = db("a.db"), b = db("b.db");
    for (const char *word : {"", " CURRENT", " current", " Current", " 'cUrReNt'"}) {
        SCOPED_TRACE(word);
        ASSERT_EQ(HLI_OK, host.install());
        ASSERT_EQ(HLI_OK, exec("START USING DATABASE " + a + " AS c1 USER u IDENTIFIED BY p"));
        ASSERT_EQ(HLI_OK, exec("START USING DATABASE " + b + " AS c2 USER u IDENTIFIED BY p"));
        ASSERT_EQ(HLI_OK, exec("EXECUTE IMMEDIATE insert into t values ('uncommitted')"));
        EXPECT_EQ(HLI_OK, exec(std::string("STOP USING DATABASE") + word));
        EXPECT_FALSE(hli_session_released());
        EXPECT_EQ(1, connection_count());
        EXPECT_EQ("<none>", current_name());
        EXPECT_EQ(std::vector<std::string>{"c1"}, record_names());
        EXPECT_EQ(rows{"0"}, db_rows(b, "select count(*) from t"));
        EXPECT_GT(0, exec("SET CONNECTION c2"));  // gone in the library too
        EXPECT_EQ(HLI_OK, exec("SET CONNECTION c1"));
        EXPECT_EQ(HLI_OK, exec("STOP USING DATABASE c1"));
        EXPECT_TRUE(hli_session_released());
    }
}

TEST_F(connections, StopUsingDatabaseByNameLeavesTheCurrentOne) {
    std::string a = db("a.db"), b = db("b.db");
    ASSERT_EQ(HLI_OK, exec("START USING DATABASE " + a + " AS c1 USER u IDENTIFIED BY p"));
    ASSERT_EQ(HLI_OK, exec("START USING DATABASE " + b + " AS c2 USER u IDENTIFIED BY p"));
    EXPECT_EQ(HLI_OK, exec("STOP USING DATABASE C1"));
    EXPECT_EQ(1, connection_count());
    EXPECT_EQ("c2", current_name());
    EXPECT_EQ(std::vector<std::string>{"c2"}, record_names());
    EXPECT_GT(0, exec("STOP USING DATABASE c1"));  // the library no longer has it
    EXPECT_EQ(1, connection_count());
    EXPECT_EQ("c2", current_name());
    insert_committed("still here");
    EXPECT_EQ((rows{"still here"}), db_rows(b, "select x from t"));
}

TEST_F(connections, StopUsingDatabaseAllInAnyCaseReleasesTheSession) {
    std::string a = db("a.db"), b = db("b.db");
    for (const char *word : {"ALL", "all", "All", "'aLl'"}) {
        SCOPED_TRACE(word);
        ASSERT_EQ(HLI_OK, host.install());
        int sessions = hli_session_count();
        ASSERT_EQ(HLI_OK, exec("START USING DATABASE " + a + " AS c1 USER u IDENTIFIED BY p"));
        ASSERT_EQ(HLI_OK, exec("START USING DATABASE " + b + " AS c2 USER u IDENTIFIED BY p"));
        ASSERT_EQ(HLI_OK, exec("EXECUTE IMMEDIATE insert into t values ('uncommitted')"));
        ASSERT_EQ(HLI_OK, exec("SET CONNECTION c1"));
        ASSERT_EQ(HLI_OK, exec("EXECUTE IMMEDIATE insert into t values ('uncommitted')"));
        EXPECT_EQ(HLI_OK, exec(std::string("STOP USING DATABASE ") + word));
        EXPECT_TRUE(hli_session_released());
        EXPECT_EQ(sessions - 1, hli_session_count());
        EXPECT_EQ(rows{"0"}, db_rows(a, "select count(*) from t"));
        EXPECT_EQ(rows{"0"}, db_rows(b, "select count(*) from t"));
    }
}

// After the last counted disconnect the next call runs on a fresh session:
// no connections, library not started, no saved error, no callbacks.
TEST_F(connections, TheLastDisconnectReleasesTheSession) {
    std::string a = db("a.db");
    int sessions = hli_session_count();
    ASSERT_EQ(HLI_OK, exec("START USING DATABASE " + a + " AS c1 USER u IDENTIFIED BY p"));
    EXPECT_GT(0, exec("EXECUTE IMMEDIATE this is no statement"));
    char text[200];
    EXPECT_GT(0, tarvlasterror(text, sizeof text));
    insert_committed("kept");

    EXPECT_EQ(HLI_OK, exec("STOP USING DATABASE"));
    EXPECT_TRUE(hli_session_released());
    EXPECT_EQ(sessions - 1, hli_session_count());

    EXPECT_EQ(HLI_OK, tarvlasterror(text, sizeof text));  // nothing saved
    EXPECT_EQ(sessions, hli_session_count());
    hli_session *fresh = own_session();
    EXPECT_EQ(0, fresh->client_started);
    EXPECT_EQ(0, fresh->connection_count);
    EXPECT_EQ(nullptr, fresh->current);
    EXPECT_EQ(nullptr, fresh->connections.first);
    EXPECT_EQ(nullptr, fresh->get_fn);
    EXPECT_EQ(nullptr, fresh->set_fn);
    EXPECT_EQ(HLI_NO_CALLBACK, exec("SET CONNECTION :v"));
    EXPECT_EQ(HLI_NOT_CONNECTED, exec("STOP USING DATABASE"));  // library not started
    EXPECT_EQ(HLI_NOT_CONNECTED, exec("SET CONNECTION c1"));
    EXPECT_EQ(0, own_session()->client_started);
    EXPECT_EQ((rows{"kept"}), db_rows(a, "select x from t"));

    // The next connect starts the library again.
    ASSERT_EQ(HLI_OK, host.install());
    ASSERT_EQ(HLI_OK, exec("START USING DATABASE " + a + " AS c1 USER u IDENTIFIED BY p"));
    EXPECT_EQ(1, connection_count());
    EXPECT_EQ(1, own_session()->client_started);
}

// A connection made with a ready parameter text is neither recorded nor
// counted, and never current, in the session or in the library: it is
// reached only by a disconnect that names it (or ALL), which changes no
// count and releases nothing.
TEST_F(connections, ConnectWithAParameterTextIsNotCounted) {
    std::string t = dir.file("t.db");
    ASSERT_EQ(HLI_OK, exec("START USING DATABASE connect 'ENG=sqlite;DBF=" + t + ";CON=t1'"));
    EXPECT_TRUE(file_exists(t));
    EXPECT_EQ(0, connection_count());
    EXPECT_EQ("<none>", current_name());
    EXPECT_TRUE(record_names().empty());
    EXPECT_EQ(HLI_NOT_CONNECTED, exec("COMMIT"));
    EXPECT_EQ(HLI_OK, exec("SET CONNECTION t1"));  // the library has it; no record does
    EXPECT_EQ("<none>", current_name());
    EXPECT_EQ(HLI_NOT_CONNECTED, exec("EXECUTE IMMEDIATE create table w(x)"));
    EXPECT_GT(0, exec("STOP USING DATABASE"));  // none is current in the library either
    EXPECT_EQ(HLI_OK, exec("STOP USING DATABASE t1"));
    EXPECT_FALSE(hli_session_released());
    EXPECT_EQ(0, connection_count());
    EXPECT_GT(0, exec("STOP USING DATABASE t1"));  // gone
    EXPECT_GT(0, exec("START USING DATABASE connect 'ENG=sqlite;NOKEY=1'"));
    EXPECT_EQ((rows{}), db_rows(t, "select name from sqlite_master"));

    // Dropping the last counted connection, or ALL, shuts down.
    std::string a = db("a.db");
    ASSERT_EQ(HLI_OK, exec("START USING DATABASE " + a + " USER u IDENTIFIED BY p"));
    ASSERT_EQ(HLI_OK, exec("START USING DATABASE connect 'ENG=sqlite;DBF=" + t + ";CON=t1'"));
    EXPECT_EQ(1, connection_count());
    ASSERT_EQ(HLI_OK, exec("START USING DATABASE " + a + " AS c2 USER u IDENTIFIED BY p"));
    EXPECT_EQ(HLI_OK, exec("STOP USING DATABASE t1"));
    EXPECT_EQ(2, connection_count());
    EXPECT_EQ(HLI_OK, exec("STOP USING DATABASE c2"));
    EXPECT_FALSE(hli_session_released());
    EXPECT_GT(0, exec("STOP USING DATABASE"));  // c2 was current: none is now
    EXPECT_FALSE(hli_session_released());
    EXPECT_EQ(HLI_OK, exec("SET CONNECTION"));
    EXPECT_EQ(HLI_OK, exec("STOP USING DATABASE"));
    EXPECT_TRUE(hli_session_released());
}

// Whatever a connect with a ready parameter text does, the statements and
// the COMMIT of the current connection run on it and land in its file,
// and no recorded connection is lost or left open unreachable.  Names do
// not decide where the work goes: a connection made with a text under a
// name that a recorded one has too is never taken for the recorded one.
TEST_F(connections, AConnectTextNeverTakesTheWorkOfTheCurrentConnection) {
    std::string a = db("a.db"), b = db("b.db"), other = db("other.db");
    auto tables = [](const std::string &file) {
        return db_rows(file, "select name from sqlite_master where type = 'table' order by name");
    };
    ASSERT_EQ(HLI_OK, exec("START USING DATABASE " + a + " AS c1 USER u IDENTIFIED BY p"));
    ASSERT_EQ(HLI_OK, exec("START USING DATABASE connect 'DBF=" + other + ";CON=t1'"));
    EXPECT_EQ("c1", current_name());
    ASSERT_EQ(HLI_OK, exec("EXECUTE IMMEDIATE CREATE TABLE w (x text)"));
    ASSERT_EQ(HLI_OK, exec("PREPARE ins FROM INSERT INTO w VALUES ('c1')"));
    ASSERT_EQ(HLI_OK, exec("EXECUTE ins"));
    ASSERT_EQ(HLI_OK, exec("COMMIT"));
    EXPECT_EQ((rows{"t", "w"}), tables(a));
    EXPECT_EQ((rows{"c1"}), db_rows(a, "select x from w"));
    EXPECT_EQ((rows{"t"}), tables(other));

    // A connect text that fails leaves the current connection current.
    EXPECT_GT(0, exec("START USING DATABASE connect 'ENG=nosuch;DBF=x;CON=t9'"));
    EXPECT_EQ("c1", current_name());
    EXPECT_EQ(HLI_OK, exec("EXECUTE ins"));
    EXPECT_EQ(HLI_OK, exec("COMMIT"));
    EXPECT_EQ((rows{"c1", "c1"}), db_rows(a, "select x from w"));

    // A plain STOP drops the current connection, not the text's.
    ASSERT_EQ(HLI_OK, exec("START USING DATABASE " + b + " AS c2 USER u IDENTIFIED BY p"));
    ASSERT_EQ(HLI_OK, exec("START USING DATABASE connect 'DBF=" + other + ";CON=t2'"));
    EXPECT_EQ(HLI_OK, exec("STOP USING DATABASE"));
    EXPECT_EQ(std::vector<std::string>{"c1"}, record_names());
    EXPECT_EQ(1, connection_count());
    EXPECT_GT(0, exec("SET CONNECTION c2"));        // gone in the library too
    EXPECT_EQ(HLI_OK, exec("STOP USING DATABASE t2"));  // still reachable by its name
    EXPECT_EQ(HLI_OK, exec("STOP USING DATABASE t1"));

    // A text's connection named like a recorded one made after it: the
    // name finds the recorded connection, and the work lands in its file.
    ASSERT_EQ(HLI_OK, exec("START USING DATABASE connect 'DBF=" + other + ";CON=dup'"));
    ASSERT_EQ(HLI_OK, exec("START USING DATABASE " + b + " AS dup USER u IDENTIFIED BY p"));
    ASSERT_EQ(HLI_OK, exec("SET CONNECTION c1"));
    ASSERT_EQ(HLI_OK, exec("SET CONNECTION dup"));
    EXPECT_EQ("dup", current_name());
    EXPECT_EQ(HLI_OK, exec("EXECUTE IMMEDIATE insert into t values ('dup')"));
    EXPECT_EQ(HLI_OK, exec("COMMIT"));
    EXPECT_EQ((rows{"dup"}), db_rows(b, "select x from t"));
    EXPECT_EQ((rows{}), db_rows(other, "select x from t"));
    // STOP by that name drops the recorded one; then the text's.
    EXPECT_EQ(HLI_OK, exec("STOP USING DATABASE dup"));
    EXPECT_EQ(std::vector<std::string>{"c1"}, record_names());
    EXPECT_EQ(HLI_OK, exec("STOP USING DATABASE dup"));
    EXPECT_GT(0, exec("STOP USING DATABASE dup"));

    // Of two recorded connections with one name, the newer (current one)
    // keeps its work across a connect text.
    ASSERT_EQ(HLI_OK, exec("START USING DATABASE " + b + " AS c1 USER u IDENTIFIED BY p"));
    ASSERT_EQ(HLI_OK, exec("START USING DATABASE connect 'DBF=" + other + ";CON=c1'"));
    EXPECT_EQ(HLI_OK, exec("EXECUTE IMMEDIATE insert into t values ('newer c1')"));
    EXPECT_EQ(HLI_OK, exec("COMMIT"));
    EXPECT_EQ((rows{"dup", "newer c1"}), db_rows(b, "select x from t order by rowid"));
    EXPECT_EQ((rows{}), db_rows(a, "select x from t"));
    EXPECT_EQ((rows{}), db_rows(other, "select x from t"));
    EXPECT_EQ(2, connection_count());
}

// Neither a connect with a ready parameter text nor starting or stopping a
// database changes the current connection or the records.
TEST_F(connections, TextConnectsAndDatabaseCommandsLeaveTheCurrentConnection) {
    std::string a = db("a.db"), s = db("s.db");
    ASSERT_EQ(HLI_OK, exec("START USING DATABASE " + a + " AS c1 USER u IDENTIFIED BY p"));
    hli_connection *c1 = own_session()->current;
    for (const std::string &command :
         {"START USING DATABASE connect 'DBF=" + dir.file("t.db") + ";CON=t1'",
          "START USING DATABASE 'DBF=" + s + ";DBN=s1'", std::string("STOP USING DATABASE 'DBN=s1'"),
          std::string("START USING DATABASE connect 'ENG=nosuch;DBF=x'")}) {
        SCOPED_TRACE(command);
        exec(command);
        EXPECT_EQ(c1, own_session()->current);
        EXPECT_EQ(1, connection_count());
        EXPECT_EQ(std::vector<std::string>{"c1"}, record_names());
    }
}

TEST_F(connections, CommandsBeforeTheLibraryStartedReportNotConnected) {
    for (const char *command : {"STOP USING DATABASE", "STOP USING DATABASE ALL",
                                "STOP USING DATABASE c1", "SET CONNECTION", "SET CONNECTION c1",
                                "COMMIT", "ROLLBACK"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(HLI_NOT_CONNECTED, exec(command));
        EXPECT_EQ(0, own_session()->client_started);
    }
    // Starting a database starts the library but makes no connection.
    ASSERT_EQ(HLI_OK, exec("START USING DATABASE " + db("s.db")));
    EXPECT_EQ(1, own_session()->client_started);
    EXPECT_EQ(HLI_NOT_CONNECTED, exec("COMMIT"));
    EXPECT_GT(0, exec("STOP USING DATABASE"));  // the library has no current one
    EXPECT_EQ(0, connection_count());
}

TEST_F(connections, CommitAndRollbackEndTheCurrentTransaction) {
    std::string a = db("a.db");
    ASSERT_EQ(HLI_OK, exec("START USING DATABASE " + a + " USER u IDENTIFIED BY p"));
    ASSERT_EQ(HLI_OK, exec("EXECUTE IMMEDIATE insert into t values ('rolled back')"));
    EXPECT_EQ(HLI_OK, exec("ROLLBACK WORK"));
    ASSERT_EQ(HLI_OK, exec("EXECUTE IMMEDIATE insert into t values ('committed')"));
    EXPECT_EQ(rows{"0"}, db_rows(a, "select count(*) from t"));  // not yet
    EXPECT_EQ(HLI_OK, exec("co"));
    EXPECT_EQ((rows{"committed"}), db_rows(a, "select x from t"));
}

// A thread that ends without disconnecting leaves no session behind and
// its uncommitted rows are rolled back.
TEST_F(connections, AThreadThatEndsWithoutDisconnectingIsCleanedUp) {
    std::string a = db("a.db");
    int sessions = hli_session_count();
    int32_t results[4] = {1, 1, 1, 1};
    int sessions_inside = 0;
    std::thread worker([&] {
        fake_host worker_host;
        worker_host.install();
        results[0] = exec("START USING DATABASE " + a + " AS w USER u IDENTIFIED BY p");
        results[1] = exec("EXECUTE IMMEDIATE insert into t values ('committed')");
        results[2] = exec("COMMIT");
        results[3] = exec("EXECUTE IMMEDIATE insert into t values ('uncommitted')");
        sessions_inside = hli_session_count();
    });
    worker.join();
    for (int32_t r : results) EXPECT_EQ(HLI_OK, r);
    EXPECT_EQ(sessions + 1, sessions_inside);
    EXPECT_EQ(sessions, hli_session_count());
    EXPECT_EQ((rows{"committed"}), db_rows(a, "select x from t"));
    // The file is not left locked by the ended thread's connection.
    EXPECT_EQ("", db_exec(a, "insert into t values ('writer')"));
}

// ---- Running out of memory -------------------------------------------------

// Runs `command` with the n-th allocation failing, n = 1, 2, ... until a run
// needs no more allocations than it got.  Each failing run must answer
// HLI_NO_MEMORY (whether one of the interpreter's buffers or one of the
// handler's failed) and pass `check`; the final run must answer `success`.
void sweep(const std::string &command, const std::function<void()> &setup,
           const std::function<void(int32_t)> &check, int32_t success,
           const std::function<void()> &teardown) {
    SCOPED_TRACE(command);
    tarv_test::alloc_sweep(
        tarv_test::interface_heap, 99, setup, [&] { return exec(command); },
        [&](int32_t result, long) {
            EXPECT_EQ(HLI_NO_MEMORY, result);
            check(result);
            teardown();
        },
        [&](int32_t result, long) {
            EXPECT_EQ(success, result);
            teardown();
        });
}

// When the library connects but the record cannot be made, the connect
// answers HLI_NO_MEMORY, the library's connection is dropped again, the
// count is not raised and no connection is current.  (A failure of one of
// the interpreter's buffers answers HLI_NO_MEMORY too, before anything is
// done: then c0 stays current.)
TEST_F(connections, ARecordThatCannotBeMadeDropsTheNewConnection) {
    std::string a = db("a.db"), b = db("b.db");
    int record_failures = 0;
    sweep(
        "START USING DATABASE sqlite:" + b + " AS c9 USER u IDENTIFIED BY p",
        [&] {
            host.install();
            ASSERT_EQ(HLI_OK, exec("START USING DATABASE " + a + " AS c0 USER u IDENTIFIED BY p"));
        },
        [&](int32_t) {
            EXPECT_EQ(1, connection_count());
            EXPECT_EQ(std::vector<std::string>{"c0"}, record_names());
            if (current_name() == "<none>") {
                record_failures++;
                EXPECT_GT(0, exec("SET CONNECTION c9"));  // not left open in the library
            } else {
                EXPECT_EQ("c0", current_name());
            }
            EXPECT_EQ(HLI_OK, exec("SET CONNECTION c0"));
            insert_committed("usable");
        },
        HLI_OK,
        [&] {
            EXPECT_EQ(HLI_OK, exec("STOP USING DATABASE ALL"));
            EXPECT_TRUE(hli_session_released());
        });
    EXPECT_EQ(1, record_failures);
}

TEST_F(connections, EveryOtherConnectionCommandSurvivesFailedAllocations) {
    std::string a = db("a.db"), b = db("b.db");
    auto two_connections = [&] {
        host.install();
        ASSERT_EQ(HLI_OK, exec("START USING DATABASE " + a + " AS c1 USER u IDENTIFIED BY p"));
        ASSERT_EQ(HLI_OK, exec("START USING DATABASE " + b + " AS c2 USER u IDENTIFIED BY p"));
    };
    auto usable = [&](int32_t) {
        EXPECT_EQ(HLI_OK, exec("SET CONNECTION c1"));
        insert_committed("usable");
    };
    auto drop_all = [&] { EXPECT_EQ(HLI_OK, exec("STOP USING DATABASE ALL")); };
    for (const std::string &command :
         {std::string("STOP USING DATABASE c2"), std::string("STOP USING DATABASE"),
          std::string("SET CONNECTION c1"), std::string("SET CONNECTION"),
          std::string("COMMIT"), std::string("ROLLBACK"),
          "START USING DATABASE connect 'DBF=" + a + ";CON=t'",
          "START USING DATABASE 'DBF=" + a + ";DBN=mem1'", std::string("STOP USING DATABASE 'DBN=mem1'"),
          "START USING DATABASE " + b + " AS c3 USER u IDENTIFIED BY p"}) {
        bool stop_dbn = command.find("'DBN=mem1'") != std::string::npos &&
                        command.rfind("STOP", 0) == 0;
        sweep(
            command,
            [&] {
                two_connections();
                if (stop_dbn) {
                    ASSERT_EQ(HLI_OK, exec("START USING DATABASE 'DBF=" + a + ";DBN=mem1'"));
                }
            },
            usable, HLI_OK,
            [&] {
                if (!stop_dbn) exec("STOP USING DATABASE 'DBN=mem1'");
                drop_all();
            });
    }
    // The last connection's disconnect releases the session on every path.
    sweep(
        "STOP USING DATABASE c1",
        [&] {
            host.install();
            ASSERT_EQ(HLI_OK, exec("START USING DATABASE " + a + " AS c1 USER u IDENTIFIED BY p"));
        },
        [&](int32_t) { EXPECT_FALSE(hli_session_released()); }, HLI_OK,
        [&] {
            if (!hli_session_released()) drop_all();
        });
}

}  // namespace
