// Connect failures on PostgreSQL through the exports: the text that
// tarvlasterror gives is libpq's own, whole, with no password in it, for
// passwords given as IDENTIFIED BY, in the URI's userinfo and in its
// password= query values.  Passwords are short (e), common words (tarv)
// and hold '@', '%', ':' and '/'; a password that is right in each of the
// three places connects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connected_db.h"
#include "fake_host.h"
#include "pg_server.h"
#include "tarvcalt.h"

namespace {

using tarv_test::exec;

// Both tests go through one path: connect() puts the database URI, user and password into host
// variables, runs the command and fetches the last error's text, and the test compares code and
// text with a table of cases. SetUp makes a new schema and installs the fake host before any
// command runs. After each case the session is released and the host installed again, so every
// case starts with a session and host of its own.
struct PgConnectMessages : ::testing::Test {
    pg_server srv;
    tarv_test::fake_host host;
    std::string schema;
    void SetUp() override {
        TARV_NEED_PG(srv);
        std::string why;
        ASSERT_EQ(tarv_pg_new_schema(srv, &schema, &why), 0) << why;
        ASSERT_EQ(HLI_OK, host.install());
    }
    void TearDown() override { tarv_test::release_own_session(); }

    // Has no scheme and no userinfo, so a case can put "user:password@" before it and "?password="
    // after it.
    std::string at() const { return srv.host + ":" + srv.port + "/" + srv.database; }

    /* START USING DATABASE with the three items from host variables; the
     * result, and the last error's text in *text. */
    int32_t connect(const std::string &db, const std::string &user, const std::string &pw,
                    std::string *text) {
        host.put("db", db);
        host.put("u", user);
        host.put("pw", pw);
        // The command text names only the variables, so a password such as n@m%e:x/y needs no
        // quoting here. IDENTIFIED BY is present even when the password is in the URI; its value
        // is then the empty string.
        int32_t rc = exec("START USING DATABASE :db AS c USER :u IDENTIFIED BY :pw");
        char buf[1024];
        text->clear();
        // The text is taken only if tarvlasterror answers the same code as the command. Otherwise
        // *text stays empty, and the search for the expected words fails.
        if (rc != HLI_OK && tarvlasterror(buf, sizeof buf) == rc) *text = buf;
        return rc;
    }
};

TEST_F(PgConnectMessages, AFailedConnectShowsLibpqsTextWholeAndNoPassword) {
    const std::string refused = "connection to server at \"" + srv.host + "\", port " + srv.port +
                                " failed: FATAL:  password authentication failed for user \"" +
                                srv.user + "\"";
    struct Case {
        const char *what;
        std::string db, pw;
        int32_t code;
        std::string says;                 /* the text holds this */
        std::vector<std::string> secrets; /* and none of these */
    };
    const std::string u = srv.user;
    const std::vector<Case> cases = {
        {"a one-letter password as IDENTIFIED BY", "postgresql://" + at(), "e", -1402, refused, {}},
        {"a common word as IDENTIFIED BY", "postgresql://" + at(), "tarv", -1402, refused, {}},
        {"a one-letter password in the userinfo", "postgresql://" + u + ":e@" + at(), "", -1402,
         refused, {}},
        {"a common word as password=", "postgresql://" + at() + "?password=tarv", "", -1402,
         refused, {}},
        {"'@', '%', ':' and '/' percent-encoded in the userinfo",
         "postgresql://" + u + ":n%40m%25e:x%2Fz@" + at(), "", -1402, refused,
         {"n%40m%25e:x%2Fz", "n@m%e:x/z", "x%2Fz", "m%e"}},
        {"'@', '%', ':' and '/' percent-encoded as password=",
         "postgresql://" + at() + "?sslmode=disable&password=n%40m%25e%3Ax%2Fz", "", -1402,
         refused, {"n%40m%25e%3Ax%2Fz", "n@m%e:x/z", "x%2Fz", "m%e"}},
        {"a raw '@': libpq ends the userinfo at the first one",
         "postgresql://" + u + ":Uri@Secret@" + at(), "", -1010, "write an '@'",
         {"Uri", "Secret"}},
        {"a raw '@' in the user name", "postgresql://us@er:Pw1x@" + at(), "", -1010,
         "write an '@'", {"Pw1x", "er:"}},
        {"a bad percent token in the userinfo's password", "postgresql://" + u + ":p%zz@" + at(),
         "", -1010, "bad percent token", {"p%zz"}},
        {"a bad percent token as password=", "postgresql://" + at() + "?password=q%4", "", -1010,
         "bad percent token", {"q%4"}},
        {"'=' in a password= value", "postgresql://" + at() + "?password=a=b9", "", -1010,
         "not key=value", {"a=b9"}},
        {"%00 in the userinfo's password", "postgresql://" + u + ":ab%00Zq9@" + at(), "", -1010,
         "%00", {"Zq9"}},
        {"%00 in a password= value", "postgresql://" + at() + "?password=ab%00Zq9", "", -1010,
         "%00", {"Zq9"}},
        /* An '@' in a query value is no userinfo: the userinfo ends before
         * the first '/'. */
        {"an '@' in the query's user", "postgresql://" + at() + "?user=me@example.com&password=Pw7q",
         "", -1402, refused, {"Pw7q"}},
        /* libpq quotes the whole URI when it refuses its host list, and an
         * IPv6 address ends only at its ']': a '?' inside does not start
         * the query. */
        {"a '?' inside IPv6 brackets", "postgresql://[::1?x]z/db?password=Pw8q", "", -1010,
         "after the ']'", {"Pw8q"}},
        {"an IPv6 address left open", "postgresql://" + u + ":Pw9q@[::1?/db?password=Pw9r", "",
         -1010, "closing ']'", {"Pw9q", "Pw9r"}},
        /* A raw '/' in the userinfo ends the host list early: the rest,
         * which holds the password's tail, would be the database name. */
        {"a raw '/' in the userinfo's password", "postgresql://" + u + ":ab/Pw10q@" + at(), "",
         -1010, "in the database name", {"Pw10q", "ab/"}},
        /* A raw '&' in a password= value starts another parameter, which
         * libpq would name when it refuses it. */
        {"a raw '&' in a password= value", "postgresql://" + at() + "?password=ab&Pw11q", "",
         -1010, "not key=value", {"Pw11q"}},
        {"a raw '&' and '=' in a password= value", "postgresql://" + at() + "?password=ab&Pw12q=1",
         "", -1010, "is not read by libpq", {"Pw12q"}},
        /* sslpassword is taken out too, so a refused URI cannot show it. */
        {"sslpassword= where libpq refuses the URI",
         "postgresql://" + at() + "?sslpassword=Pw13q&nosuchkey=1", "", -1010,
         "is not read by libpq", {"Pw13q"}},
        {"sslpassword= on a refused login", "postgresql://" + at() + "?sslpassword=Pw14q", "e",
         -1402, refused, {"Pw14q"}},
        /* Without a database name, a raw '/' of a password= value is the
         * first '/' of the text and ends libpq's search for a userinfo;
         * taken out with its password, it would let a later '@' make the
         * host list a userinfo, and the server another one. */
        {"a raw '/' in a password= value before an '@'",
         "postgresql://" + srv.host + ":" + srv.port +
             "?dbname=" + srv.database + "&password=ab/Pw15q&application_name=me@nowhere",
         "", -1010,
         "reads otherwise", {"Pw15q", "nowhere"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string text;
        EXPECT_EQ(connect(c.db, u, c.pw, &text), c.code) << text;
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
        for (const std::string &secret : c.secrets)
            EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in: " << text;
        tarv_test::release_own_session();
        ASSERT_EQ(HLI_OK, host.install());
    }
}

TEST_F(PgConnectMessages, APasswordHoldingAtPercentColonAndSlashConnectsFromEachPlace) {
    // Roles belong to the whole server and not to one database, so the name is built from the new
    // schema's name.
    const std::string role = "r_" + schema;
    const std::string pw = "n@m%e:x/y";
    std::string out;
    // The password can stand between the quotes as it is because it holds no single quote.
    ASSERT_EQ(tarv_psql(srv, "CREATE ROLE " + role + " LOGIN PASSWORD '" + pw + "'", &out), 0)
        << out;
    struct Case {
        const char *what;
        std::string db, pw;
    };
    // Where two places give a password, the losing one is wrong, so connecting proves which was
    // used: IDENTIFIED BY first, then password=, then the userinfo. An empty IDENTIFIED BY counts
    // as none and leaves the choice to the URI.
    const std::vector<Case> cases = {
        {"as IDENTIFIED BY, as it is", "postgresql://" + at(), pw},
        {"in the userinfo, percent-encoded but for ':'",
         "postgresql://" + role + ":n%40m%25e:x%2Fy@" + at(), ""},
        {"as password=, percent-encoded", "postgresql://" + at() + "?password=n%40m%25e%3Ax%2Fy",
         ""},
        {"IDENTIFIED BY wins over a wrong one in the URI",
         "postgresql://" + role + ":wrong@" + at() + "?password=wrong2", pw},
        {"password= wins over the userinfo's", "postgresql://" + role + ":wrong@" + at() +
                                                   "?password=n%40m%25e%3Ax%2Fy",
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string text;
        ASSERT_EQ(connect(c.db, role, c.pw, &text), HLI_OK) << text;
        // Reading current_user through a cursor shows that the session is usable and belongs to
        // the new role, which the result of the connect alone does not.
        EXPECT_EQ(exec("PREPARE s FROM SELECT current_user"), HLI_OK);
        EXPECT_EQ(exec("DECLARE k CURSOR FOR s"), HLI_OK);
        EXPECT_EQ(exec("OPEN k"), HLI_OK);
        EXPECT_EQ(exec("FETCH k INTO :who"), HLI_OK);
        EXPECT_EQ(host.value_of("who"), role);
        EXPECT_EQ(exec("CLOSE k"), HLI_OK);
        // c is the name that connect() gives with AS; every case uses it again.
        EXPECT_EQ(exec("STOP USING DATABASE c"), HLI_OK);
        tarv_test::release_own_session();
        ASSERT_EQ(HLI_OK, host.install());
    }
}

}  // namespace
