// The interpreter against recording handlers: every row of the grammar
// reaches its handler with the right arguments, every form of START USING
// DATABASE, every failure reaches no handler, buffers are the command's
// own, and the scanner is reset after each command.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alloc_sweep.h"
#include "api/hli_alloc.h"
#include "api/hli_session.h"
#include "command/hli_interp.h"
#include "fake_host.h"
#include "recording_handlers.h"

using tarv_test::fake_host;
using tarv_test::handlers;

namespace {

// Fixture for the commands below. The session is the thread's own, so callbacks set by one test
// would still be there in the next; SetUp installs the fake host's again and empties the recorder
// each time.
struct InterpTest : ::testing::Test {
    hli_session *s = nullptr;
    fake_host host;
    void SetUp() override {
        ASSERT_EQ(hli_session_get(&s), HLI_OK);
        ASSERT_EQ(host.install(), HLI_OK);
        handlers().reset();
    }
    void TearDown() override {
        // Switches off an armed allocation failure, so that a test which stops halfway through a
        // sweep cannot make the next test's allocations fail.
        hli_mem_fail_at(0);
        handlers().reset();
    }
    // Runs one command; the scanner must be reset afterwards.
    int32_t run(const char *command) {
        int32_t r = hli_interpret(s, command);
        // Reads the session after the command has returned, so run() must not be used for a
        // command whose handler releases the session.
        EXPECT_EQ(s->token_start, nullptr) << (command ? command : "NULL");
        return r;
    }
};

// One command that must succeed. The expected call is written as the recorder prints it: handler
// name, then the arguments in parentheses, with NULL for a name that was not given and nothing at
// all for an empty one.
struct row {
    std::string command;
    std::string call;  // the one handler call expected
    std::string rest;  // what the scanner still holds when the handler runs
};

// Runs each row on the fixture's session. It takes the fixture itself because it needs both run()
// and the session pointer that the handler is expected to receive.
void check_rows(InterpTest &t, const std::vector<row> &rows) {
    for (auto &r : rows) {
        SCOPED_TRACE(r.command);
        // The recorder collects calls until it is reset; without this the count below would
        // include those of earlier rows.
        handlers().reset();
        // A result other than 0 shows that the interpreter hands the handler's value back and does
        // not report a success of its own.
        handlers().result = 4242;
        EXPECT_EQ(t.run(r.command.c_str()), 4242);  // the handler's result
        // ASSERT and not EXPECT, because the lines after it index calls[0]. A failure here leaves
        // check_rows, so the remaining rows of that table are not run.
        ASSERT_EQ(handlers().calls.size(), 1u);
        EXPECT_EQ(handlers().calls[0].text, r.call);
        EXPECT_EQ(handlers().calls[0].rest, r.rest);
        EXPECT_EQ(handlers().calls[0].session, t.s);
    }
}

// Keywords are matched in either case and may be cut short: "co" is COMMIT, "clo" is CLOSE, while
// "c" and "CL" give CLIP. Quotes turn a would-be keyword into a name, so EXECUTE 'i' runs a
// statement called i. FETCH without a direction is relative by 1, hence fetch(c1,0,1). Words after
// a complete command are no error; they stay in the scanner for the handler. STOP USING DATABASE
// goes to stop_database when its text holds an equals sign, as in "x=", and to disconnect in the
// other rows.
TEST_F(InterpTest, GrammarRows) {
    check_rows(*this, {
        {"CLIP BOTH k1", "clip(k1,1,1)", ""},
        {"CLIP DATA c1", "clip(c1,1,0)", ""},
        {"clip names k1 extra", "clip(k1,0,1)", "extra"},
        {"c b k1", "clip(k1,1,1)", ""},
        {"CL d k1", "clip(k1,1,0)", ""},
        {"CLOSE c1", "close(c1)", ""},
        {"CLOSE c1 now", "close(c1)", "now"},
        {"clo 'my cursor'", "close(my cursor)", ""},
        {"COMMIT", "commit()", ""},
        {"commit WORK", "commit()", "WORK"},
        {"  co  ", "commit()", ""},
        {"DECLARE k1 CURSOR FOR s1", "declare(k1,s1)", ""},
        {"de k1 c f s1", "declare(k1,s1)", ""},
        {"DROP STATEMENT s1", "drop_statement(s1)", ""},
        {"dr stat s1", "drop_statement(s1)", ""},
        {"EXECUTE IMMEDIATE 'delete from t'", "execute_immediate()", "'delete from t'"},
        {"EXECUTE i :text", "execute_immediate()", ":text"},
        {"e IMMEDIATE delete from t", "execute_immediate()", "delete from t"},
        {"EXECUTE 'i'", "execute(i,0)", ""},
        {"EXECUTE s1", "execute(s1,0)", ""},
        {"EXECUTE s1 USING :a, :b:bi", "execute(s1,1)", ":a, :b:bi"},
        {"EXECUTE s1 u :a", "execute(s1,1)", ":a"},
        {"EXECUTE s1 :a", "execute(s1,0)", ":a"},
        {"FETCH c1", "fetch(c1,0,1)", ""},
        {"FETCH ABSOLUTE 3 c1 INTO :a", "fetch(c1,1,3)", ":a"},
        {"FETCH RELATIVE -2 c1", "fetch(c1,0,-2)", ""},
        {"f a 0 c1 i :a, :b", "fetch(c1,1,0)", ":a, :b"},
        {"FETCH r +5 c1 :a", "fetch(c1,0,5)", ":a"},
        {"FETCH c1 INTO :a:ai,:b", "fetch(c1,0,1)", ":a:ai,:b"},
        {"FETCH 'a' c2", "fetch(a,0,1)", "c2"},
        {"OPEN k1", "open(k1,0)", ""},
        {"o k1", "open(k1,0)", ""},
        {"OPEN k1 USING :id, :b:bi", "open(k1,1)", ":id, :b:bi"},
        {"OPEN k1 u :a", "open(k1,1)", ":a"},
        {"OPEN k1 :a", "open(k1,0)", ":a"},
        {"PREPARE s1 FROM select 1", "prepare(s1)", "select 1"},
        {"p s1 f 'select 1'", "prepare(s1)", "'select 1'"},
        {"PREPARE s1 FROM :q", "prepare(s1)", ":q"},
        {"ROLLBACK", "rollback()", ""},
        {"ro work", "rollback()", "work"},
        {"SET CONNECTION", "set_connection(NULL)", ""},
        {"SET CONNECTION c2", "set_connection(c2)", ""},
        {"s con 'c 2'", "set_connection(c 2)", ""},
        {"STOP USING DATABASE", "disconnect(NULL)", ""},
        {"STOP USING DATABASE ALL", "disconnect(ALL)", ""},
        {"STOP USING DATABASE c1", "disconnect(c1)", ""},
        {"STOP USING DATABASE CURRENT", "disconnect(CURRENT)", ""},
        {"STOP USING DATABASE DBN=d1", "stop_database(DBN=d1)", ""},
        {"STOP USING DATABASE 'ENG=e; DBN=d'", "stop_database(ENG=e; DBN=d)", ""},
        {"sto u d x=", "stop_database(x=)", ""},
    });
}

// A reference such as :cur stands for the value the host returns, and that value is then treated
// like written text: "7" becomes the row number 7, and the value of :db goes to stop_database
// because it holds an equals sign. No variable "a" is put, since the interpreter leaves the INTO
// list unread in the rest for the handler.
TEST_F(InterpTest, NamesAndTextsFromHostVariables) {
    host.put("cur", "k9");
    host.put("stmt", "s9");
    host.put("conn", "c9");
    host.put("db", "ENG=e;DBF=/tmp/x.db");
    host.put("n", "7");
    host.put("u", "usr");
    host.put("pw", "secret");
    check_rows(*this, {
        {"CLOSE :cur", "close(k9)", ""},
        {"DECLARE :cur CURSOR FOR :stmt", "declare(k9,s9)", ""},
        {"FETCH ABSOLUTE :n, :cur INTO :a", "fetch(k9,1,7)", ":a"},
        // Without the comma the second reference is the first one's
        // indicator, and the next word is the cursor.
        {"FETCH ABSOLUTE :n :cur INTO :a", "fetch(INTO,1,7)", ":a"},
        {"SET CONNECTION :conn", "set_connection(c9)", ""},
        {"STOP USING DATABASE :db", "stop_database(ENG=e;DBF=/tmp/x.db)", ""},
        {"START USING DATABASE :db", "start_database(ENG=e;DBF=/tmp/x.db)", ""},
        {"START USING DATABASE AS :conn USER :u IDENTIFIED BY :pw",
         "connect(NULL,usr,secret,c9)", ""},
    });
}

// The arguments of connect are database, user, password and connection name. What the first word
// means depends on what follows it: "d1" alone is a database to start, "bob IDENTIFIED BY p" makes
// bob the user with no database, and "d1 bob IDENTIFIED BY p" gives both. Likewise "connect" is a
// database name when it stands alone and a keyword when a text follows, even in quotes. A quoted
// 'a' is a database, whereas a bare a is read as AS. An empty quoted password arrives as an empty
// text, not as NULL.
TEST_F(InterpTest, StartUsingDatabaseForms) {
    check_rows(*this, {
        {"START USING DATABASE d1", "start_database(d1)", ""},
        {"START USING DATABASE 'ENG=x;DBF=a b.db'   ", "start_database(ENG=x;DBF=a b.db)", ""},
        {"START USING DATABASE connect", "start_database(connect)", ""},
        {"START USING DATABASE connect t", "connect_text(t)", ""},
        {"START USING DATABASE CONNECT 'UID=u;DBF=x.db' more", "connect_text(UID=u;DBF=x.db)",
         "more"},
        {"START USING DATABASE 'Connect' t", "connect_text(t)", ""},
        {"START USING DATABASE AS c1 USER u IDENTIFIED BY p", "connect(NULL,u,p,c1)", ""},
        {"START USING DATABASE AS c1 'u' IDENTIFIED BY p", "connect(NULL,u,p,c1)", ""},
        {"START USING DATABASE AS c1 bob IDENTIFIED BY p", "connect(NULL,bob,p,c1)", ""},
        {"START USING DATABASE USER u IDENTIFIED BY p", "connect(NULL,u,p,NULL)", ""},
        {"START USING DATABASE bob IDENTIFIED BY p", "connect(NULL,bob,p,NULL)", ""},
        {"START USING DATABASE bob i b p", "connect(NULL,bob,p,NULL)", ""},
        {"START USING DATABASE d1 USER u IDENTIFIED BY p", "connect(d1,u,p,NULL)", ""},
        {"START USING DATABASE d1 AS c1 USER u IDENTIFIED BY p", "connect(d1,u,p,c1)", ""},
        {"START USING DATABASE d1 AS c1 bob IDENTIFIED BY p", "connect(d1,bob,p,c1)", ""},
        {"START USING DATABASE d1 bob IDENTIFIED BY p", "connect(d1,bob,p,NULL)", ""},
        {"START USING DATABASE e1:c:\\d\\x.db USER u1 IDENTIFIED BY ''",
         "connect(e1:c:\\d\\x.db,u1,,NULL)", ""},
        {"st u d a c1 u u i b p now", "connect(NULL,u,p,c1)", "now"},
        {"START USING DATABASE a c1 'u' i b p", "connect(NULL,u,p,c1)", ""},
        {"START USING DATABASE 'a' USER u IDENTIFIED BY p", "connect(a,u,p,NULL)", ""},
    });
}

// These commands are accepted for their form alone: they give HLI_OK without a handler, also when
// abbreviated or followed by further words.
TEST_F(InterpTest, DatabaseManagerDoesNothing) {
    const char *ok[] = {"START DATABASE MANAGER", "STOP DATABASE MANAGER", "st d m",
                        "sto database manager trailing"};
    for (const char *c : ok) {
        EXPECT_EQ(run(c), HLI_OK) << c;
        // The recorder is not reset inside the loop, so a call made by one command would also fail
        // the checks of those after it.
        EXPECT_TRUE(handlers().calls.empty()) << c;
    }
}

// Commands that reach no handler, with the result they give.
TEST_F(InterpTest, FailuresReachNoHandler) {
    // Names may have up to 30 characters and database texts up to 260; v31 and t261 are each one
    // over.
    host.put("v31", std::string(31, 'x'));
    host.put("v30", std::string(30, 'x'));
    // The host's read of this variable fails with -1234, a value that must come back from the
    // command unchanged wherever a name or text is read.
    host.put("bad", "").result = -1234;
    host.put("t261", std::string(261, 't'));
    host.put("nothing", "").null_value = true;
    // The host claims 9 bytes for a value of two characters; the mismatch must be refused as
    // HLI_BAD_HOSTVALUE, the same result as for a null value.
    host.put("liar", "ab").length = 9;
    // The same lengths written straight into the command. There an overlong name or text is
    // HLI_SYNTAX, while from a host variable it is HLI_VALUE_TOO_LONG, so the table has both
    // forms.
    std::string n31(31, 'n'), t261(261, 't');
    // Row numbers are the exception to the codes above: a failed or overlong host value gives
    // HLI_SYNTAX there, as does a number just outside the 32-bit range, such as 2147483648 or
    // -2147483649.
    struct {
        std::string command;
        int32_t result;
    } cases[] = {
        {"", HLI_SYNTAX},
        {"   \t\r\n", HLI_SYNTAX},
        {"d", HLI_SYNTAX},  // DATA: a keyword that is no command
        {"hold", HLI_SYNTAX},
        {"COMMITS", HLI_SYNTAX},
        {"frobnicate", HLI_SYNTAX},
        {"CLIP c1", HLI_SYNTAX},
        {"CLIP DATA", HLI_SYNTAX},
        {"CLOSE", HLI_SYNTAX},
        {"CLOSE " + n31, HLI_SYNTAX},
        {"CLOSE '" + n31 + "'", HLI_SYNTAX},  // quoted or not, too long is refused
        {"CLOSE \"" + n31, HLI_SYNTAX},
        {"CLOSE :v31", HLI_VALUE_TOO_LONG},
        {"CLOSE :bad", -1234},
        {"CLOSE :nothing", HLI_BAD_HOSTVALUE},
        {"CLOSE :liar", HLI_BAD_HOSTVALUE},
        {"CLOSE :unknown", -1},
        {"DECLARE c1 FOR s1", HLI_SYNTAX},
        {"DECLARE c1 CURSOR s1", HLI_SYNTAX},
        {"DECLARE c1 CURSOR FOR", HLI_SYNTAX},
        {"DECLARE c1 CURSOR FOR :v31", HLI_VALUE_TOO_LONG},
        {"DECLARE", HLI_SYNTAX},
        {"DROP s1", HLI_SYNTAX},
        {"DROP STATEMENT", HLI_SYNTAX},
        {"EXECUTE", HLI_SYNTAX},
        {"EXECUTE :bad", -1234},
        {"FETCH", HLI_SYNTAX},
        {"FETCH ABSOLUTE x c1", HLI_SYNTAX},
        {"FETCH ABSOLUTE c1", HLI_SYNTAX},   // c1 taken as the row number
        {"FETCH ABSOLUTE 3", HLI_SYNTAX},    // no cursor
        {"FETCH RELATIVE", HLI_SYNTAX},
        {"FETCH ABSOLUTE :bad c1", HLI_SYNTAX},  // an integer's read never passes its code
        {"FETCH RELATIVE :v31 c1", HLI_SYNTAX},
        {"FETCH RELATIVE 2147483648 c1", HLI_SYNTAX},
        {"FETCH ABSOLUTE -2147483649 c1", HLI_SYNTAX},
        {"FETCH ABSOLUTE 99999999999 c1", HLI_SYNTAX},
        {"FETCH :v31", HLI_VALUE_TOO_LONG},
        {"OPEN", HLI_SYNTAX},
        {"OPEN :bad", -1234},
        {"PREPARE s1", HLI_SYNTAX},
        {"PREPARE s1 select 1", HLI_SYNTAX},
        {"PREPARE", HLI_SYNTAX},
        {"SET", HLI_SYNTAX},
        {"SET c2", HLI_SYNTAX},
        {"SET CONNECTION :bad", -1234},
        {"SET CONNECTION :v31", HLI_VALUE_TOO_LONG},
        {"SET CONNECTION " + n31, HLI_SYNTAX},  // present but unreadable: not "no name"
        {"SET CONNECTION '" + n31 + "'", HLI_SYNTAX},
        {"START", HLI_SYNTAX},
        {"START DATABASE", HLI_SYNTAX},
        {"START DATABASE x", HLI_SYNTAX},
        {"START USING", HLI_SYNTAX},
        {"START USING d1", HLI_SYNTAX},
        {"START USING DATABASE", HLI_SYNTAX},
        {"START USING DATABASE " + t261, HLI_SYNTAX},
        {"START USING DATABASE :t261", HLI_VALUE_TOO_LONG},
        {"START USING DATABASE '" + t261 + "'", HLI_SYNTAX},
        {"START USING DATABASE '" + t261 + "' AS c1 USER u IDENTIFIED BY p", HLI_SYNTAX},
        {"START USING DATABASE connect '" + t261 + "'", HLI_SYNTAX},
        {"START USING DATABASE :" + n31, HLI_SYNTAX},  // no host name over 30
        {"START USING DATABASE :bad", -1234},
        {"START USING DATABASE connect :bad", -1234},
        {"START USING DATABASE d1 USER u", HLI_SYNTAX},
        {"START USING DATABASE d1 USER u IDENTIFIED", HLI_SYNTAX},
        {"START USING DATABASE d1 USER u IDENTIFIED BY", HLI_SYNTAX},
        {"START USING DATABASE d1 USER u IDENTIFIED p", HLI_SYNTAX},
        {"START USING DATABASE d1 USER u BY p", HLI_SYNTAX},
        {"START USING DATABASE d1 u p", HLI_SYNTAX},
        {"START USING DATABASE AS", HLI_SYNTAX},
        {"START USING DATABASE AS c1", HLI_SYNTAX},
        {"START USING DATABASE AS " + n31 + " USER u IDENTIFIED BY p", HLI_SYNTAX},
        {"START USING DATABASE AS c1 USER :v31 IDENTIFIED BY p", HLI_VALUE_TOO_LONG},
        {"START USING DATABASE AS c1 USER u IDENTIFIED BY :bad", -1234},
        {"START USING DATABASE USER " + n31 + " IDENTIFIED BY p", HLI_SYNTAX},
        {"START USING DATABASE USER u IDENTIFIED BY " + n31, HLI_SYNTAX},
        {"START USING DATABASE d1 AS c1 USER u IDENTIFIED BY :v31", HLI_VALUE_TOO_LONG},
        // The user of "u IDENTIFIED BY p" is read as a text: longer than a
        // name, it is refused.
        {"START USING DATABASE " + n31 + " IDENTIFIED BY p", HLI_SYNTAX},
        {"START USING DATABASE '" + std::string(200, 'u') + "' IDENTIFIED BY p", HLI_SYNTAX},
        {"START USING DATABASE :t261 IDENTIFIED BY p", HLI_VALUE_TOO_LONG},
        {"STOP", HLI_SYNTAX},
        {"STOP DATABASE", HLI_SYNTAX},
        {"STOP USING", HLI_SYNTAX},
        {"STOP USING DATABASE :bad", -1234},
        {"STOP USING DATABASE :t261", HLI_VALUE_TOO_LONG},
        {"STOP USING DATABASE " + t261, HLI_SYNTAX},  // present but unreadable
        {"STOP USING DATABASE '" + t261 + "'", HLI_SYNTAX},
        {"STOP USING DATABASE :" + n31, HLI_SYNTAX},
        {"WITH", HLI_SYNTAX},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.command);
        handlers().reset();
        EXPECT_EQ(run(c.command.c_str()), c.result);
        // A right result code is not enough: a command that called its handler before finding the
        // error would already have had an effect.
        EXPECT_TRUE(handlers().calls.empty());
    }
}

// The longest lengths that must still be accepted, against the refusals one character further on
// in the failure table.
TEST_F(InterpTest, BoundaryLengthsOfNamesAndTexts) {
    // The quotes do not count towards the limit: q30 takes 32 characters in the command but names
    // a cursor of 30.
    std::string n30(30, 'n'), n31(31, 'n'), q30 = "'" + std::string(30, 'q') + "'";
    std::string t260(260, 't');
    host.put("v30", std::string(30, 'v'));
    host.put("u30", std::string(30, 'u'));
    check_rows(*this, {
        {"CLOSE " + n30, "close(" + n30 + ")", ""},
        {"CLOSE " + q30, "close(" + std::string(30, 'q') + ")", ""},
        {"CLOSE :v30", "close(" + std::string(30, 'v') + ")", ""},
        {"START USING DATABASE " + t260, "start_database(" + t260 + ")", ""},
        {"STOP USING DATABASE " + t260, "disconnect(" + t260 + ")", ""},
        {"START USING DATABASE " + n30 + " IDENTIFIED BY p", "connect(NULL," + n30 + ",p,NULL)",
         ""},
        {"START USING DATABASE :u30 IDENTIFIED BY p",
         "connect(NULL," + std::string(30, 'u') + ",p,NULL)", ""},
    });
}

TEST_F(InterpTest, NullCommandIsABadArgument) {
    const char *stale = "left over";
    // Leaves the scanner in use on purpose, so that the token_start check in run() proves the
    // reset also happens when there is no command to scan.
    hli_scan_begin(s, stale);  // a scanner that was not reset: the command resets it
    EXPECT_EQ(run(nullptr), HLI_BAD_ARGUMENT);
    EXPECT_TRUE(handlers().calls.empty());
}

TEST_F(InterpTest, MissingGetCallback) {
    // Takes away the callbacks that SetUp installed on this thread's session. They need not be put
    // back here, as the next SetUp installs them again.
    tarvregisterfuncs(nullptr, nullptr);
    EXPECT_EQ(run("CLOSE :cur"), HLI_NO_CALLBACK);
    EXPECT_EQ(run("SET CONNECTION :c"), HLI_NO_CALLBACK);
    EXPECT_EQ(run("STOP USING DATABASE :c"), HLI_NO_CALLBACK);
    // A row number read does not pass on the reason for its failure, so the missing callback shows
    // up as a syntax error here, unlike in the three commands above.
    EXPECT_EQ(run("FETCH ABSOLUTE :n c1"), HLI_SYNTAX);
    EXPECT_TRUE(handlers().calls.empty());
}

// Every allocation a command makes can fail: the command then gives
// HLI_NO_MEMORY (not HLI_SYNTAX: the command is well formed) and runs no
// handler; past the last allocation it runs.
TEST_F(InterpTest, EveryBufferAllocationFailureIsNoMemory) {
    // Each command with the call expected once its allocations succeed. The forms differ in how
    // many names they hold. The FETCH row matters because other failures while reading a row
    // number become HLI_SYNTAX, and running out of memory must not.
    struct {
        const char *command;
        const char *call;
    } cases[] = {
        {"CLOSE c1", "close(c1)"},
        {"DECLARE k1 CURSOR FOR s1", "declare(k1,s1)"},
        {"START USING DATABASE d1 AS c1 USER u IDENTIFIED BY p", "connect(d1,u,p,c1)"},
        {"STOP USING DATABASE c1", "disconnect(c1)"},
        {"SET CONNECTION c1", "set_connection(c1)"},
        {"FETCH ABSOLUTE 2 k1", "fetch(k1,1,2)"},
    };
    const auto heap = tarv_test::heap_switch("interface", hli_mem_fail_at, hli_mem_failed);
    for (auto &c : cases) {
        SCOPED_TRACE(c.command);
        // The first function empties the recorder and the second runs the command; the last two
        // check a run that hit the failed allocation and the run that got through. Emptying the
        // recorder keeps the calls of the previous command out of the final comparison.
        tarv_test::alloc_sweep(
            heap, 8, [] { handlers().reset(); }, [&] { return run(c.command); },
            [](int32_t r, long) {
                EXPECT_EQ(r, HLI_NO_MEMORY);
                EXPECT_TRUE(handlers().calls.empty());
            },
            [&](int32_t, long) {
                EXPECT_EQ(handlers().texts(), std::vector<std::string>{c.call});
            });
    }
}

// A handler that released the session (the last disconnect): the result
// is the handler's and nothing touches the freed session (ASan).
TEST_F(InterpTest, HandlerThatReleasesTheSession) {
    // The count covers the sessions of the whole process, so the test compares it with its value
    // beforehand rather than with a fixed number.
    int before = hli_session_count();
    handlers().action = [](hli_session *, const tarv_test::handler_call &) {
        hli_session_release();
        return 17;
    };
    // Called directly because run() would look at the session afterwards, and by then it has been
    // freed. The pointer s must not be followed until it has been fetched again below.
    EXPECT_EQ(hli_interpret(s, "STOP USING DATABASE 'some name'"), 17);
    EXPECT_TRUE(hli_session_released());
    EXPECT_EQ(hli_session_count(), before - 1);
    // Drops the releasing action; otherwise the COMMIT at the end would release the new session as
    // well and return 17.
    handlers().reset();
    // The thread's next session is a fresh one.
    ASSERT_EQ(hli_session_get(&s), HLI_OK);
    EXPECT_FALSE(hli_session_released());
    // Callbacks belong to the session and are not carried over, so a host has to register them
    // again after its last disconnect.
    EXPECT_EQ(s->get_fn, nullptr);
    EXPECT_EQ(run("COMMIT"), 0);
}

// CLIP runs FETCH commands through the interpreter before it returns.
TEST_F(InterpTest, NestedCommandsInsideAHandler) {
    // This one action serves the outer CLIP and both nested FETCH commands, and tells them apart
    // by the recorded text.
    handlers().action = [](hli_session *session, const tarv_test::handler_call &c) -> int32_t {
        // rfind with position 0 matches only at the start of the text. For a FETCH, the relative
        // step by 1 reports a row with 0 and any other reports 100, so the two nested commands
        // below get different results.
        if (c.text.rfind("clip", 0) != 0) return c.text == "fetch(k1,0,1)" ? 0 : 100;
        EXPECT_EQ(hli_interpret(session, "FETCH k1"), 0);
        // Nested commands use the same session, and each leaves its scanner reset. A handler that
        // still needs the rest of its own command must therefore take it before it runs another.
        EXPECT_EQ(session->token_start, nullptr);
        EXPECT_EQ(hli_interpret(session, "FETCH RELATIVE 0 k1"), 100);
        return 5;
    };
    // The outer command returns the 5 of its own handler, not the 100 of the last nested one, and
    // run() finds the scanner reset once more.
    EXPECT_EQ(run("CLIP BOTH k1"), 5);
    EXPECT_EQ(handlers().texts(),
              (std::vector<std::string>{"clip(k1,1,1)", "fetch(k1,0,1)", "fetch(k1,0,0)"}));
}

// The exports run the same interpreter.
TEST_F(InterpTest, ExportsRunTheInterpreter) {
    // A handler's error code must pass through both exports unchanged.
    handlers().result = -401;
    EXPECT_EQ(tarvexec("CLOSE k1"), -401);
    EXPECT_EQ(tarvdbs("CLOSE k1"), -401);
    EXPECT_EQ(tarvexec("CLOSE"), HLI_SYNTAX);
    EXPECT_EQ(tarvdbs("CLOSE"), HLI_SYNTAX);
    EXPECT_EQ(tarvexec(nullptr), HLI_BAD_ARGUMENT);
    EXPECT_EQ(tarvdbs(nullptr), HLI_BAD_ARGUMENT);
    // Of the six calls only the two well-formed ones reached a handler, in the order they were
    // made.
    EXPECT_EQ(handlers().texts(), (std::vector<std::string>{"close(k1)", "close(k1)"}));
    // The exports take no session argument; they find the calling thread's own, which is the one
    // this fixture holds, so its scanner can be checked here.
    EXPECT_EQ(s->token_start, nullptr);
}

}  // namespace
