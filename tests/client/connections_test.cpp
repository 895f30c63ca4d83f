/*
 * connections_test.cpp - connect, switch and drop connections by name,
 * CURRENT and ALL; starting and stopping databases by name.
 */
#include "client_fixture.h"

#include <dirent.h>

#include <algorithm>

/* The names in a folder, sorted, without "." and "..". */
static std::vector<std::string> names_in(const std::string &folder) {
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty list.
    if (DIR *d = opendir(folder.c_str())) {
        while (struct dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    // readdir promises no order; sorting makes two listings of the same folder equal.
    std::sort(names.begin(), names.end());
    return names;
}

// Each test gets a folder and a session of its own. Open connections are told apart by the file
// they lead to, which open marks and which reads back.
class Connections : public ::testing::Test {
protected:
    // Declared before the session, so it is destroyed after it: the connections are cleaned up
    // before their files are removed.
    TempDir dir;
    Session s;
    /* Connects to file `db` of dir under name and marks it with a table
     * named after the file, so that `which` can tell where we are. */
    void open(const std::string &db, const std::string &name) {
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_EQ(s.connect_file(dir.file(db + ".db"), name), 0) << s.message();
        s.run("CREATE TABLE IF NOT EXISTS mark(v TEXT)");
        // A file may be opened more than once in a test, as "d" is below; emptying the table first
        // keeps it at exactly one row, which is what which() asks for.
        s.run("DELETE FROM mark");
        s.run("INSERT INTO mark VALUES('" + db + "')");
        // SQLite lets one connection write to a file at a time, so the mark must be committed
        // before other connections to the same file can write.
        ASSERT_EQ(s.commit(), 0);
    }
    std::string which() {
        auto rows = s.query("SELECT v FROM mark");
        // A query that fails also gives one row, such as "<compile n>", and that text equals no
        // file name used here.
        return rows.size() == 1 ? rows[0] : "<" + std::to_string(s.code()) + ">";
    }
};

// A new connection becomes current without ending the older one, which can still be selected
// afterwards.
TEST_F(Connections, ConnectMakesTheNewConnectionCurrent) {
    open("a", "");
    EXPECT_EQ(which(), "a");
    open("b", "second");
    EXPECT_EQ(which(), "b");
    EXPECT_EQ(s.switch_to(nullptr), 0);
    EXPECT_EQ(which(), "a") << "NULL selects the connection made without a name";
    // The connection was made as "second": the name is found in whatever ASCII case it is given.
    EXPECT_EQ(s.switch_to("SECOND"), 0);
    EXPECT_EQ(which(), "b");
    EXPECT_EQ(s.switch_to(""), 0);
    EXPECT_EQ(which(), "a");
}

// Two outcomes are kept apart: an unknown name is an error that changes nothing, whereas NULL
// without an unnamed connection succeeds and leaves none current. Connection "one" survives both.
TEST_F(Connections, SwitchToUnknownNameKeepsTheCurrentOne) {
    open("a", "one");
    EXPECT_EQ(s.switch_to("two"), CLI_E_NO_CONNECTION);
    EXPECT_NE(s.message().find("'two'"), std::string::npos);
    EXPECT_EQ(which(), "a");
    EXPECT_EQ(s.switch_to(nullptr), 0) << "no unnamed connection: none current, still 0";
    EXPECT_EQ(s.run("SELECT 1"), CLI_E_NOT_CONNECTED);
    EXPECT_EQ(s.switch_to("one"), 0);
    EXPECT_EQ(which(), "a");
}

// The third name is the UTF-8 form of "Été". Asking for "été" fails because its first letter
// differs outside A to Z; asking for "ÉTé" succeeds because only the t has to fold. "Dup" and
// "dup" fold to the same name, and the one made first is found.
TEST_F(Connections, NamesFoldOnlyAToZAndTheOlderOfTwoIsFound) {
    open("a", "Dup");
    open("b", "dup");
    open("c", "\xc3\x89t\xc3\xa9");
    EXPECT_EQ(s.switch_to("DUP"), 0);
    EXPECT_EQ(which(), "a");
    EXPECT_EQ(s.switch_to("\xc3\xa9t\xc3\xa9"), CLI_E_NO_CONNECTION);
    EXPECT_EQ(s.switch_to("\xc3\x89T\xc3\xa9"), 0);
    EXPECT_EQ(which(), "c");
    // Dropping by name uses the same order: this removes the connection to a, so the next lookup
    // of the name reaches b.
    EXPECT_EQ(s.drop("dUP"), 0);
    EXPECT_EQ(s.switch_to("dup"), 0);
    EXPECT_EQ(which(), "b") << "the older went first";
}

// A connection can be made current by the value connect returned, which
// tells apart two connections that share a name; NULL leaves none current.
TEST_F(Connections, UseConnectionSelectsByTheConnectionItself) {
    open("a", "dup");
    // Now two connections lead to a.db, and two more to b.db will follow, all four named dup.
    // which() tells the files apart, not the two connections to one file.
    void *older = cli_connect(&s.ca, ("DBF=" + dir.file("a.db") + ";CON=dup").c_str());
    ASSERT_NE(older, nullptr);
    open("b", "dup");
    void *newer = cli_connect(&s.ca, ("DBF=" + dir.file("b.db") + ";CON=dup").c_str());
    ASSERT_NE(newer, nullptr);
    EXPECT_EQ(s.switch_to("dup"), 0);
    EXPECT_EQ(which(), "a") << "by name, the oldest of four";
    // Answers the code like the Session methods do, but selects by the pointer that cli_connect
    // returned.
    auto use = [&](void *connection) {
        cli_use_connection(&s.ca, &test_connection_record, connection);
        return s.ca.sqlcode;
    };
    EXPECT_EQ(use(newer), 0);
    EXPECT_EQ(which(), "b");
    EXPECT_EQ(use(nullptr), 0);
    EXPECT_EQ(s.run("SELECT 1"), CLI_E_NOT_CONNECTED);
    EXPECT_EQ(use(older), 0);
    EXPECT_EQ(which(), "a");
    // A value that is no connection of this context changes nothing.
    int not_a_connection = 0;
    // The address of a local variable is not null, so it cannot be taken for the request to leave
    // none current.
    EXPECT_EQ(use(&not_a_connection), CLI_E_NO_CONNECTION);
    EXPECT_EQ(which(), "a");
    // The current connection is still `older`, since the refused call before changed nothing. Its
    // pointer is stale after this, and using it must be answered as an unknown connection.
    EXPECT_EQ(s.drop("current"), 0);
    EXPECT_EQ(use(older), CLI_E_NO_CONNECTION) << "a dropped connection is none of them";
    EXPECT_EQ(s.run("SELECT 1"), CLI_E_NOT_CONNECTED);
}

// CURRENT and ALL are special words for drop, in any case of letters. After the current connection
// is dropped none takes its place, even while others are open.
TEST_F(Connections, DropByNameCurrentAndAll) {
    open("a", "x");
    open("b", "y");
    open("c", "z");
    EXPECT_EQ(s.drop("nope"), CLI_E_NO_CONNECTION);
    EXPECT_EQ(which(), "c");
    EXPECT_EQ(s.drop("x"), 0) << "dropping another connection keeps the current one";
    EXPECT_EQ(which(), "c");
    EXPECT_EQ(s.switch_to("x"), CLI_E_NO_CONNECTION);
    // The first round drops z and the second drops the w that the first one opened. The w opened
    // in the second round and y are what is left for ALL.
    for (const char *current : {"current", "Current"}) {
        SCOPED_TRACE(current);
        EXPECT_EQ(s.drop(current), 0);
        EXPECT_EQ(s.run("SELECT 1"), CLI_E_NOT_CONNECTED) << "the dropped one was current";
        // With none current the word is still understood: the answer is "not connected", not "no
        // such connection".
        EXPECT_EQ(s.drop(current), CLI_E_NOT_CONNECTED);
        open("d", "w");
    }
    EXPECT_EQ(s.switch_to("y"), 0);
    EXPECT_EQ(which(), "b");
    EXPECT_EQ(s.drop("aLl"), 0);
    EXPECT_EQ(s.switch_to("y"), CLI_E_NO_CONNECTION);
    EXPECT_EQ(s.switch_to("w"), CLI_E_NO_CONNECTION);
    EXPECT_EQ(s.run("SELECT 1"), CLI_E_NOT_CONNECTED);
    EXPECT_EQ(s.drop("ALL"), 0) << "ALL with nothing left";
    EXPECT_EQ(s.drop("CURRENT"), CLI_E_NOT_CONNECTED);
    // NULL is not taken for the unnamed connection here, unlike in switch_to.
    cli_drop_connection(&s.ca, &test_connection_record, nullptr);
    EXPECT_EQ(s.code(), CLI_E_BAD_ARGUMENT);
}

// The attempt first costs the session its current connection and registers no name; earlier
// connections stay and can be selected again.
TEST_F(Connections, FailedConnectLeavesNoCurrentButKeepsTheOthers) {
    open("a", "first");
    EXPECT_EQ(s.connect("DBF=" + dir.file("missing/dir/x.db") + ";CON=bad"), nullptr);
    EXPECT_LT(s.code(), 0);
    EXPECT_EQ(s.run("SELECT 1"), CLI_E_NOT_CONNECTED);
    EXPECT_EQ(s.switch_to("bad"), CLI_E_NO_CONNECTION);
    EXPECT_EQ(s.switch_to("first"), 0);
    EXPECT_EQ(which(), "a");
}

TEST_F(Connections, NotADatabaseFileIsRefused) {
    std::string f = dir.file("garbage.db");
    FILE *fp = fopen(f.c_str(), "w");
    ASSERT_NE(fp, nullptr);
    fputs("this is not a database file, just some text that is long enough......", fp);
    // Together well over 4096 bytes, SQLite's default page size, so the file is refused for its
    // contents and not for being short.
    for (int i = 0; i < 100; i++) fputs("more text to fill a page of the file .........\n", fp);
    // Closing writes out the buffered text, which has to be on disk before the connect reads it.
    fclose(fp);
    EXPECT_EQ(s.connect("DBF=" + f), nullptr);
    // Engine errors are answered as the base minus SQLite's own code; 26 is SQLITE_NOTADB.
    EXPECT_EQ(s.code(), CLI_E_ENGINE_BASE - 26);
    EXPECT_NE(s.message().find("not a usable database"), std::string::npos) << s.message();
}

/* A database text names a file.  SQLite as built here reads a name that
 * starts with "file:" as a URI whose parameters change how the file is
 * opened (into memory, without locks, shared with other connections,
 * as unchanging): such a text is refused, by connect and by start alike,
 * and touches no file.  A name that only holds "?" or "file:" further in
 * is a file of exactly that name. */
TEST_F(Connections, ADatabaseTextIsAPathNeverAUri) {
    std::string real = dir.file("real.db");
    ASSERT_EQ(s.connect_file(real, "real"), 0) << s.message();
    ASSERT_EQ(s.run("CREATE TABLE t(v TEXT); INSERT INTO t VALUES('kept')"), 0);
    ASSERT_EQ(s.commit(), 0);
    // The connection to real stays open through the loop, so any side files SQLite keeps beside it
    // are in both listings.
    const std::vector<std::string> before = names_in(dir.path);
    // Five parameter texts in four spellings make 20 texts: a plain path, one with a host, an
    // upper-case scheme and a relative name. Each goes through connect and through start.
    for (const char *param : {"mode=memory", "vfs=unix-none", "cache=shared", "immutable=1",
                              "mode=ro&nolock=1"}) {
        for (const std::string &text : {"file:" + real + "?" + param,
                                        "file://localhost" + real + "?" + param,
                                        "FILE:" + real + "?" + param,
                                        std::string("file:real.db?") + param}) {
            SCOPED_TRACE(text);
            EXPECT_EQ(s.connect("DBF={" + text + "};CON=uri"), nullptr);
            EXPECT_EQ(s.code(), CLI_E_URI_FILENAME);
            EXPECT_NE(s.message().find(text), std::string::npos) << s.message();
            EXPECT_EQ(s.switch_to("uri"), CLI_E_NO_CONNECTION);
            // The engine prefix is taken off first; what follows it is still a URI and is refused.
            cli_load_database(&s.ca, ("sqlite:" + text).c_str());
            EXPECT_EQ(s.code(), CLI_E_URI_FILENAME);
        }
    }
    EXPECT_EQ(names_in(dir.path), before) << "no file made";
    // Each refused connect left no connection current, so the first one has to be selected again
    // before the query.
    ASSERT_EQ(s.switch_to("real"), 0);
    EXPECT_EQ(s.query("SELECT v FROM t"), std::vector<std::string>{"kept"});

    // The text begins with the folder's path, so "?mode=memory" is just part of the file name.
    std::string literal = dir.file("real.db?mode=memory");
    ASSERT_NE(s.connect("DBF={" + literal + "};CON=literal"), nullptr) << s.message();
    ASSERT_EQ(s.run("CREATE TABLE here(v TEXT); INSERT INTO here VALUES('literal')"), 0);
    ASSERT_EQ(s.commit(), 0);
    // A database in memory would answer "memory" here, so "wal" also shows that the parameter had
    // no effect.
    EXPECT_EQ(s.query("PRAGMA journal_mode"), std::vector<std::string>{"wal"})
        << "a file of its own, made as any new file";
    // "file:" stands after the folder's path here, not at the start of the text.
    std::string inside = dir.file("file:x.db");
    ASSERT_NE(s.connect("DBF={" + inside + "}"), nullptr) << s.message();
    EXPECT_EQ(access(literal.c_str(), F_OK), 0);
    EXPECT_EQ(access(inside.c_str(), F_OK), 0);
    ASSERT_EQ(s.switch_to("real"), 0);
    // The one entry is table t; the table made through the other name did not end up in real.db.
    EXPECT_EQ(s.query("SELECT count(*) FROM sqlite_schema"), std::vector<std::string>{"1"});
}

// Statement numbers are counted across the connections of a session. Dropping "one", which is not
// current, frees only its number n, while m of the current connection still works.
TEST_F(Connections, StatementsOfADroppedConnectionAreGone) {
    open("a", "one");
    uint16_t n = s.compile("SELECT 1");
    ASSERT_NE(n, 0);
    open("b", "two");
    uint16_t m = s.compile("SELECT 2");
    EXPECT_EQ(s.drop("one"), 0);
    Sqlda d(1);
    EXPECT_EQ(s.describe(n, d.get(), CLI_DESCRIBE_RESULT), CLI_E_NO_STATEMENT);
    EXPECT_EQ(s.describe(m, d.get(), CLI_DESCRIBE_RESULT), 0);
    // Compiled on connection "two", yet it gets the number that a statement of "one" had.
    EXPECT_EQ(s.compile("SELECT 3"), n) << "its number is free again";
}

/* Starting and stopping databases: names are process-wide. */
class Databases : public ::testing::Test {
protected:
    TempDir dir;
    Session s;
    // Names started here outlive the session's calls within the process, so each test uses names
    // of its own and stops those it started; a name left over could meet CLI_E_DBN_TAKEN
    // elsewhere.
    int32_t load(const std::string &text) {
        cli_load_database(&s.ca, text.c_str());
        return s.code();
    }
    int32_t unload(const std::string &text) {
        cli_unload_database(&s.ca, text.c_str());
        return s.code();
    }
};

TEST_F(Databases, StartCreatesChecksAndNamesTheFile) {
    // The database name is the file name without its folder and last extension:
    // dbstart_app.data.db is started as dbstart_app.data.
    std::string f = dir.file("dbstart_app.data.db");
    ASSERT_EQ(load(f), 0) << s.message();
    EXPECT_EQ(access(f.c_str(), F_OK), 0) << "created";
    ASSERT_NE(s.connect("UID=u;PWD=p;DBN=dbstart_app.data;CON=c"), nullptr) << s.message();
    ASSERT_EQ(s.run("CREATE TABLE t(a)"), 0);
    ASSERT_EQ(s.commit(), 0);
    // Connecting by path finds the table made through the name, which proves that both lead to one
    // file.
    ASSERT_NE(s.connect("DBF=" + f), nullptr);
    EXPECT_EQ(s.query("SELECT count(*) FROM t"), std::vector<std::string>{"0"});
    EXPECT_EQ(load(f), 0) << "starting it again under the same name is fine";
    // Database names fold case as well. Once stopped, the name is unknown to stop and to connect
    // alike.
    EXPECT_EQ(unload("DBN=DBSTART_APP.DATA"), 0);
    EXPECT_EQ(unload("DBN=dbstart_app.data"), CLI_E_UNKNOWN_DBN);
    EXPECT_NE(s.message().find("dbstart_app.data"), std::string::npos);
    EXPECT_EQ(s.connect("DBN=dbstart_app.data"), nullptr);
    EXPECT_EQ(s.code(), CLI_E_UNKNOWN_DBN);
}

TEST_F(Databases, KeywordAndEngineForms) {
    std::string f = dir.file("kw.db");
    ASSERT_EQ(load("DBF={" + f + "};DBN=dbstart_named"), 0) << s.message();
    EXPECT_NE(s.connect("DBN=dbstart_named;ENG=sqlite"), nullptr);
    // A name already started may be started again for the same file, but not for another one.
    EXPECT_EQ(load("DBF=" + dir.file("other.db") + ";DBN=dbstart_named"), CLI_E_DBN_TAKEN);
    EXPECT_EQ(unload("DBN=dbstart_named"), 0);
    std::string g = dir.file("pref.db");
    // An engine prefix instead of keywords; the name again comes from the file, here pref.
    ASSERT_EQ(load("sqlite:" + g), 0) << s.message();
    EXPECT_EQ(access(g.c_str(), F_OK), 0);
    EXPECT_EQ(unload("dbn=pref"), 0);
    int32_t pg = load("postgresql://localhost/x");
    // Either code passes, so the check holds whether or not that engine is available.
    EXPECT_TRUE(pg == CLI_E_CANNOT_START || pg == CLI_E_ENGINE_UNAVAILABLE) << pg;
    EXPECT_EQ(load("DBN=only_a_name"), CLI_E_NO_DATABASE);
    EXPECT_EQ(load("ENG=oracle;DBF=" + f), CLI_E_UNKNOWN_ENGINE);
    // 14 is SQLite's SQLITE_CANTOPEN: the folder does not exist, and starting does not make it.
    EXPECT_EQ(load(dir.file("no/dir/x.db")), CLI_E_ENGINE_BASE - 14);
    EXPECT_EQ(unload("DBF=" + f), CLI_E_NO_DATABASE) << "stopping needs the name";
    /* A keyword text with a key misspelt is an error naming it, not a file. */
    EXPECT_EQ(load("DBX=" + f + ";DBN=dbstart_typo"), CLI_E_PARAM_UNKNOWN_KEY);
    EXPECT_NE(s.message().find("'DBX'"), std::string::npos) << s.message();
    // Blanks around the key do not turn the text into a file name.
    EXPECT_EQ(load("name = dbstart_typo; DBF=" + f), CLI_E_PARAM_UNKNOWN_KEY);
    // The misspelt text above also held a valid DBN, but a refused start must not register it.
    EXPECT_EQ(s.connect("DBN=dbstart_typo"), nullptr);
    // The text starts with a folder's path and not with a key, so it is a file name. When
    // stopping, the value runs on past the second '=', giving dbstart_a=b.
    std::string eq = dir.file("dbstart_a=b.db");
    EXPECT_EQ(load(eq), 0) << "an '=' elsewhere in a file name: " << s.message();
    EXPECT_EQ(access(eq.c_str(), F_OK), 0);
    EXPECT_EQ(unload("DBN=dbstart_a=b"), 0);
    EXPECT_EQ(unload("XYZ=1"), CLI_E_PARAM_UNKNOWN_KEY);
}

TEST_F(Databases, NewStartedFileIsInWalMode) {
    std::string f = dir.file("dbstart_wal.db");
    ASSERT_EQ(load(f), 0);
    // SQLite stores WAL mode in the file itself, so a later connection finds it without setting
    // it.
    ASSERT_NE(s.connect("DBN=dbstart_wal"), nullptr);
    EXPECT_EQ(s.query("PRAGMA journal_mode"), std::vector<std::string>{"wal"});
    EXPECT_EQ(unload("DBN=dbstart_wal"), 0);
    EXPECT_EQ(s.query("SELECT 1"), std::vector<std::string>{"1"})
        << "stopping the name leaves open connections alone";
}
