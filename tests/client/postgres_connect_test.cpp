/*
 * postgres_connect_test.cpp - the PostgreSQL engine's connections against
 * the private server of the run: both engine names, the failures of a
 * connect and their codes (never with the password), a password of every
 * awkward character, notices kept off standard error, and a connection
 * the server ends, told by one code on every call.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "pg_fixture.h"

namespace {

/* A loopback port that nothing listens on (just released by the kernel). */
int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, (sockaddr *)&a, sizeof a) != 0 ||
        getsockname(fd, (sockaddr *)&a, &len) != 0) {
        if (fd >= 0) close(fd);
        return 1;
    }
    int port = ntohs(a.sin_port);
    close(fd);
    return port;
}

TEST_F(Postgres, ConnectsUnderBothEngineNamesAndRefusesAWrongDatabaseText) {
    for (const char *eng : {"postgresql", "postgres", "PostgreSQL"}) {
        Session s;
        std::string p = params;
        p.replace(p.find("postgresql"), strlen("postgresql"), eng);
        ASSERT_NE(s.connect(p), nullptr) << eng << ": " << s.message();
        EXPECT_EQ(s.query("SELECT current_user, current_schema()"),
                  std::vector<std::string>{srv.user + "|" + schema});
    }
    Session s;
    EXPECT_EQ(s.connect("ENG=postgresql;DBF=localhost/app;UID=u;PWD=p"), nullptr);
    EXPECT_EQ(s.code(), CLI_E_PARAM_SYNTAX);
    EXPECT_NE(s.message().find("//host:port/dbname"), std::string::npos) << s.message();
}

TEST_F(Postgres, ConnectFailuresGiveClearCodesAndNeverThePassword) {
    struct Case {
        const char *what;
        std::string params;
        int32_t code;
        const char *text;
        std::string secret;
    };
    const std::string uri = "//" + srv.host + ":" + srv.port + "/" + srv.database;
    const std::string wrong = "Wr0ngPassw0rd";
    const std::vector<Case> cases = {
        {"wrong password", "ENG=postgresql;DBF=" + uri + ";UID=" + srv.user + ";PWD=" + wrong,
         CLI_E_PG_AUTH, "password authentication failed", wrong},
        {"unknown user", "ENG=postgresql;DBF=" + uri + ";UID=nobody_here;PWD=" + wrong,
         CLI_E_PG_AUTH, "password authentication failed", wrong},
        {"wrong password inside the URI", "ENG=postgresql;DBF=//" + srv.user + ":UriSecret77@" +
                                              srv.host + ":" + srv.port + "/" + srv.database,
         CLI_E_PG_AUTH, "password authentication failed", "UriSecret77"},
        {"no database of that name",
         "ENG=postgresql;DBF=//" + srv.host + ":" + srv.port + "/no_such_db;UID=" + srv.user +
             ";PWD=" + srv.password,
         CLI_E_PG_NO_DATABASE, "does not exist", srv.password},
        {"nothing listens on the port",
         "ENG=postgresql;DBF=//127.0.0.1:" + std::to_string(free_port()) + "/x;UID=u;PWD=" + wrong,
         CLI_E_PG_CONNECT, "Connection refused", wrong},
        /* A password that would add keywords if it were spliced into a
         * connection string: here it is only a wrong password. */
        {"password that looks like more keywords",
         "ENG=postgresql;DBF=" + uri + ";UID=" + srv.user + ";PWD={x' host=192.0.2.1 port=1 '}",
         CLI_E_PG_AUTH, "password authentication failed", "host=192.0.2.1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Session s;
        EXPECT_EQ(s.connect(c.params), nullptr);
        EXPECT_EQ(s.code(), c.code) << s.message();
        std::string text = s.message();
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
        EXPECT_EQ(text.find(c.secret), std::string::npos) << text;
        EXPECT_EQ(sqlerrmc(s).find(c.secret), std::string::npos);
        EXPECT_EQ(text.compare(0, (size_t)s.ca.sqlerrml, sqlerrmc(s)), 0)
            << "sqlerrmc is the head of the full text";
        /* No connection is current after a failed connect. */
        EXPECT_NE(s.run("SELECT 1"), 0);
    }
}

TEST_F(Postgres, PasswordWithEveryAwkwardCharacterIsPassedAsItIs) {
    const std::string role = "r_" + schema;
    const std::string password = "a'b;c,d{e}}f\\g h=\"i\" ";
    std::string quoted;
    for (char ch : password) quoted += ch == '\'' ? std::string("''") : std::string(1, ch);
    ASSERT_EQ(psql("CREATE ROLE " + role + " LOGIN PASSWORD '" + quoted + "'"), "");
    std::string uri = "//" + srv.host + ":" + srv.port + "/" + srv.database;
    Session s;
    ASSERT_NE(s.connect("ENG=postgresql;DBF=" + uri + ";UID=" + role + ";PWD=" +
                        tarv_param_value(password)),
              nullptr)
        << s.message();
    EXPECT_EQ(s.query("SELECT current_user"), std::vector<std::string>{role});
}

TEST_F(Postgres, ServerNoticesNeverReachStandardError) {
    Session s;
    ASSERT_NE(s.connect(params), nullptr) << s.message();
    ASSERT_EQ(s.run("CREATE FUNCTION noisy() RETURNS integer LANGUAGE plpgsql AS $$ "
                    "BEGIN RAISE NOTICE 'from a function'; RAISE WARNING 'careful'; RETURN 1; "
                    "END $$"),
              0)
        << s.message();
    /* A role whose setting the server warns about while it logs in. */
    const std::string role = "n_" + schema;
    ASSERT_EQ(psql("CREATE ROLE " + role + " LOGIN PASSWORD 'Noisy1x'; ALTER ROLE " + role +
                   " SET default_text_search_config = 'public.nosuch'")
                  .find("<psql"),
              std::string::npos);
    const std::string noisy_params = "ENG=postgresql;DBF=//" + srv.host + ":" + srv.port + "/" +
                                     srv.database + ";UID=" + role + ";PWD=Noisy1x";
    fflush(stderr);
    FILE *caught = tmpfile();
    ASSERT_NE(caught, nullptr);
    int saved = dup(2);
    ASSERT_GE(saved, 0);
    dup2(fileno(caught), 2);
    EXPECT_EQ(s.run("DROP TABLE IF EXISTS no_such_table"), 0);
    EXPECT_EQ(s.run("DO $$ BEGIN RAISE NOTICE 'a notice'; END $$"), 0);
    uint16_t n = s.compile("SELECT noisy()");
    EXPECT_EQ(s.execute(n, nullptr), 0);
    EXPECT_EQ(s.query("SELECT noisy()"), std::vector<std::string>{"1"});
    EXPECT_EQ(s.commit(), 0);
    {
        Session n;
        EXPECT_NE(n.connect(noisy_params), nullptr) << n.message();
        EXPECT_EQ(n.query("SELECT current_user"), std::vector<std::string>{role});
    }
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text;
    rewind(caught);
    char buf[512];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, caught)) > 0) text.append(buf, got);
    fclose(caught);
    EXPECT_EQ(text, "") << "written to standard error";
}

TEST_F(Postgres, ALostConnectionAnswersOneCodeOnEveryCallTheFirstIncluded) {
    Session s;
    ASSERT_NE(s.connect(params), nullptr) << s.message();
    std::vector<std::string> pid = s.query("SELECT pg_backend_pid()");
    ASSERT_EQ(pid.size(), 1u);
    uint16_t n = 0;
    Sqlda d(1);
    ASSERT_NO_FATAL_FAILURE(open_cursor(s, "k", "SELECT g FROM generate_series(1, 10) AS g", d, &n));
    ASSERT_EQ(s.fetch("k", CLI_FETCH_RELATIVE, 1, d.get()), 0) << s.message();
    /* The server ends the session and the backend is gone. */
    end_backend(pid[0]);
    /* The next row is in the client's block, but the loss is told first. */
    EXPECT_EQ(s.fetch("k", CLI_FETCH_RELATIVE, 1, d.get()), CLI_E_PG_CONNECT) << s.message();
    EXPECT_EQ(s.run("SELECT 1"), CLI_E_PG_CONNECT) << s.message();
    EXPECT_FALSE(s.message().empty());
    EXPECT_EQ(s.fetch("k", CLI_FETCH_ABSOLUTE, 300, d.get()), CLI_E_PG_CONNECT);
    EXPECT_EQ(s.execute(n, nullptr), CLI_E_PG_CONNECT);
    EXPECT_EQ(s.compile("SELECT 2"), 0);
    EXPECT_EQ(s.code(), CLI_E_PG_CONNECT);
    EXPECT_EQ(s.commit(), CLI_E_PG_CONNECT);
    EXPECT_EQ(s.rollback(), CLI_E_PG_CONNECT);
    EXPECT_EQ(s.close("k"), 0);
    EXPECT_EQ(s.drop("CURRENT"), 0);
}

TEST_F(Postgres, AServerThatEndsTheSessionFirstIsTheConnectionLostCodeToo) {
    /* The first call after the server ended the session meets its FATAL
     * message (57P01) before libpq has seen the end of the stream. */
    Session s;
    ASSERT_NE(s.connect(params), nullptr) << s.message();
    std::vector<std::string> pid = s.query("SELECT pg_backend_pid()");
    ASSERT_EQ(pid.size(), 1u);
    uint16_t n = s.compile("SELECT 1");
    ASSERT_NE(n, 0);
    end_backend(pid[0]);
    EXPECT_EQ(s.execute(n, nullptr), CLI_E_PG_CONNECT) << s.message();
    EXPECT_EQ(s.execute(n, nullptr), CLI_E_PG_CONNECT) << s.message();
    EXPECT_EQ(s.drop("CURRENT"), 0);
}

} // namespace
