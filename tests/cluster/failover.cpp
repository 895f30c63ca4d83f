// A PostgreSQL primary with a streaming standby (scripts/pg-test-cluster.sh),
// through the exports: multi-host texts and target_session_attrs choose the
// server; a server restarted under an idle connection fails its next
// command clearly and a reconnect works; a primary stopped hard under an
// open cursor and an open transaction answers the connection-lost code on
// every command, within seconds, while the standby goes on reading; the
// promoted standby is reached by the same multi-host text and holds every
// committed row and no uncommitted one.
//
// One program, one ctest entry: its tests run in this order on the one
// cluster it starts.  The cluster is stopped at the end, and also when the
// program dies in any way: a watcher in a session of its own waits on a
// pipe that only this process holds open, and stops the cluster when the
// pipe closes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "connected_db.h"
#include "fake_host.h"
#include "tarvcalt.h"

namespace {

using tarv_test::exec;

const int32_t LOST = -1401; /* CLI_E_PG_CONNECT */

std::string script() { return std::string(TARV_SOURCE_DIR) + "/scripts/pg-test-cluster.sh"; }

struct cluster_info {
    std::string dir;
    std::string primary, standby; /* ports */
    std::string user, password, database;
    bool ready = false;
    bool unavailable = false;
    std::string why;
} cluster;

int run_script(const std::string &action) {
    std::string cmd = "bash '" + script() + "' " + action + " '" + cluster.dir + "' >/dev/null";
    int st = system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

/* A process in a session of its own that stops the cluster once the pipe
 * from this process closes, however this process ends. */
void start_watcher() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        signal(SIGINT, SIG_IGN);
        signal(SIGTERM, SIG_IGN);
        signal(SIGHUP, SIG_IGN);
        int null = open("/dev/null", O_RDWR);
        dup2(fds[0], 3);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        for (int fd = 4; fd < 1024; fd++) close(fd);
        char c;
        while (read(3, &c, 1) > 0) {
        }
        std::string dir = cluster.dir;
        execl("/bin/bash", "bash", script().c_str(), "stop", dir.c_str(), (char *)nullptr);
        _exit(127);
    }
    close(fds[0]);
    /* Only this process holds the write end: not the servers, not system(). */
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
}

struct cluster_environment : ::testing::Environment {
    void SetUp() override {
        char tmpl[] = "/tmp/tarv-cluster-test.XXXXXX";
        if (!mkdtemp(tmpl)) return;
        cluster.dir = tmpl;
        start_watcher();
        int rc = run_script("start");
        if (rc == 77) {
            cluster.unavailable = true;
            return;
        }
        std::map<std::string, std::string> kv;
        std::ifstream in(cluster.dir + "/cluster.env");
        std::string line;
        while (std::getline(in, line)) {
            size_t eq = line.find('=');
            if (eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
        }
        cluster.primary = kv["PRIMARY_PORT"];
        cluster.standby = kv["STANDBY_PORT"];
        cluster.user = kv["PGUSER"];
        cluster.password = kv["PGPASSWORD"];
        cluster.database = kv["PGDATABASE"];
        cluster.ready = rc == 0 && !cluster.primary.empty();
        if (!cluster.ready) cluster.why = "pg-test-cluster.sh start answered " + std::to_string(rc);
    }
    void TearDown() override {
        if (!cluster.dir.empty()) run_script("stop"); /* its folder goes too */
    }
};

const ::testing::Environment *const env =
    ::testing::AddGlobalTestEnvironment(new cluster_environment);

struct Cluster : ::testing::Test {
    tarv_test::fake_host host;
    void SetUp() override {
        if (cluster.unavailable) GTEST_SKIP() << "no PostgreSQL server binaries installed";
        ASSERT_TRUE(cluster.ready) << cluster.why;
        ASSERT_EQ(HLI_OK, host.install());
    }
    void TearDown() override { tarv_test::release_own_session(); }

    static std::string hosts(const std::string &first, const std::string &second) {
        return "postgresql://127.0.0.1:" + first + (second.empty() ? "" : ",127.0.0.1:" + second) +
               "/" + cluster.database;
    }
    /* START USING DATABASE of that text as connection `name`. */
    int32_t connect(const std::string &db, const std::string &name) {
        host.put("db", db);
        host.put("u", cluster.user);
        host.put("pw", cluster.password);
        return exec("START USING DATABASE :db AS " + name + " USER :u IDENTIFIED BY :pw");
    }
    /* The first value of the first row of sql on the current connection,
     * or "<code>". */
    std::string value(const std::string &sql) {
        host.put("sql", sql);
        int32_t rc = exec("PREPARE value_q FROM :sql");
        if (rc == HLI_OK) rc = exec("DECLARE value_k CURSOR FOR value_q");
        if (rc == HLI_OK) rc = exec("OPEN value_k");
        if (rc == HLI_OK) rc = exec("FETCH value_k INTO :v");
        if (rc != HLI_OK) return "<" + std::to_string(rc) + ">";
        exec("CLOSE value_k");
        return host.value_of("v");
    }
    /* The result of a command, which must come within five seconds. */
    static int32_t timed(const std::string &command) {
        auto start = std::chrono::steady_clock::now();
        int32_t rc = exec(command);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(s, 5.0) << command << " took " << s << " s";
        return rc;
    }
};

TEST_F(Cluster, TargetSessionAttrsChooseTheServer) {
    const std::string &p = cluster.primary, &s = cluster.standby;
    struct Case {
        const char *attrs;
        std::string first, second, reached;
    };
    const Case cases[] = {
        {"read-write", s, p, p},     {"primary", s, p, p},  {"read-only", p, s, s},
        {"standby", p, s, s},        {"prefer-standby", p, s, s},
        {"prefer-standby", s, "", s}, {"any", s, p, s},
    };
    for (const Case &c : cases) {
        std::string db = hosts(c.first, c.second) + "?target_session_attrs=" + c.attrs;
        SCOPED_TRACE(db);
        ASSERT_EQ(connect(db, "c"), HLI_OK);
        EXPECT_EQ(value("SELECT inet_server_port()"), c.reached);
        EXPECT_EQ(exec("STOP USING DATABASE c"), HLI_OK);
        tarv_test::release_own_session();
        ASSERT_EQ(HLI_OK, host.install());
    }
    /* No standby among the hosts: refused with libpq's reason. */
    EXPECT_EQ(connect(hosts(p, "") + "?target_session_attrs=standby", "c"), LOST);
    char text[512];
    tarvlasterror(text, sizeof text);
    EXPECT_NE(std::string(text).find("server is not in hot standby mode"), std::string::npos)
        << text;
}

TEST_F(Cluster, AServerRestartedUnderAnIdleConnectionFailsTheNextCommandAndAReconnectWorks) {
    ASSERT_EQ(connect(hosts(cluster.primary, ""), "c"), HLI_OK);
    ASSERT_EQ(exec("EXECUTE IMMEDIATE CREATE TABLE r (a INTEGER)"), HLI_OK);
    ASSERT_EQ(exec("EXECUTE IMMEDIATE INSERT INTO r VALUES (1)"), HLI_OK);
    ASSERT_EQ(exec("COMMIT"), HLI_OK);
    ASSERT_EQ(run_script("restart-primary"), 0);
    EXPECT_EQ(timed("EXECUTE IMMEDIATE INSERT INTO r VALUES (2)"), LOST);
    char text[512];
    EXPECT_EQ(tarvlasterror(text, sizeof text), LOST);
    EXPECT_GT(strlen(text), 0u);
    EXPECT_EQ(timed("COMMIT"), LOST);
    EXPECT_EQ(exec("STOP USING DATABASE c"), HLI_OK);
    /* That was the last connection: the session starts afresh. */
    tarv_test::release_own_session();
    ASSERT_EQ(HLI_OK, host.install());
    ASSERT_EQ(connect(hosts(cluster.primary, ""), "c"), HLI_OK);
    EXPECT_EQ(value("SELECT count(*) FROM r"), "1");
    EXPECT_EQ(exec("EXECUTE IMMEDIATE INSERT INTO r VALUES (3)"), HLI_OK);
    EXPECT_EQ(exec("COMMIT"), HLI_OK);
    EXPECT_EQ(value("SELECT string_agg(a::text, ',' ORDER BY a) FROM r"), "1,3");
    EXPECT_EQ(exec("STOP USING DATABASE c"), HLI_OK);
}

/* Last: it takes the primary away for good. */
TEST_F(Cluster, LosingThePrimaryUnderACursorAndATransaction) {
    const std::string any_writer =
        hosts(cluster.primary, cluster.standby) + "?target_session_attrs=read-write";
    ASSERT_EQ(connect(any_writer, "p"), HLI_OK);
    ASSERT_EQ(value("SELECT inet_server_port()"), cluster.primary);
    ASSERT_EQ(exec("EXECUTE IMMEDIATE CREATE TABLE f (a INTEGER PRIMARY KEY)"), HLI_OK);
    ASSERT_EQ(exec("EXECUTE IMMEDIATE INSERT INTO f SELECT generate_series(1, 300)"), HLI_OK);
    ASSERT_EQ(exec("COMMIT"), HLI_OK);
    /* An open cursor on its first block, and a row not committed. */
    ASSERT_EQ(exec("PREPARE qp FROM SELECT a FROM f ORDER BY a"), HLI_OK);
    ASSERT_EQ(exec("DECLARE kp CURSOR FOR qp"), HLI_OK);
    ASSERT_EQ(exec("OPEN kp"), HLI_OK);
    ASSERT_EQ(exec("FETCH kp INTO :a"), HLI_OK);
    ASSERT_EQ(exec("EXECUTE IMMEDIATE INSERT INTO f VALUES (9999)"), HLI_OK);

    ASSERT_EQ(connect(hosts(cluster.primary, cluster.standby) + "?target_session_attrs=standby",
                      "s"),
              HLI_OK);
    ASSERT_EQ(exec("PREPARE qs FROM SELECT a FROM f ORDER BY a"), HLI_OK);
    ASSERT_EQ(exec("DECLARE ks CURSOR FOR qs"), HLI_OK);
    ASSERT_EQ(exec("OPEN ks"), HLI_OK);
    ASSERT_EQ(exec("FETCH ks INTO :b"), HLI_OK);
    EXPECT_EQ(host.value_of("b"), "1");

    ASSERT_EQ(run_script("stop-primary"), 0);

    ASSERT_EQ(exec("SET CONNECTION p"), HLI_OK);
    for (const char *command :
         {"FETCH kp INTO :a", "FETCH ABSOLUTE 280 kp INTO :a", "EXECUTE IMMEDIATE SELECT 1",
          "PREPARE x FROM SELECT 1", "EXECUTE qp", "COMMIT", "ROLLBACK"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(timed(command), LOST);
    }
    EXPECT_EQ(exec("CLOSE kp"), HLI_OK);
    EXPECT_EQ(exec("STOP USING DATABASE p"), HLI_OK);

    /* The standby goes on reading: a block it had not sent yet. */
    ASSERT_EQ(exec("SET CONNECTION s"), HLI_OK);
    EXPECT_EQ(exec("FETCH ABSOLUTE 300 ks INTO :b"), HLI_OK);
    EXPECT_EQ(host.value_of("b"), "300");
    EXPECT_EQ(exec("CLOSE ks"), HLI_OK);
    EXPECT_EQ(value("SELECT count(*) FROM f"), "300");

    /* Promoted, the standby is where the same multi-host text leads. */
    ASSERT_EQ(run_script("promote"), 0);
    ASSERT_EQ(connect(any_writer, "n"), HLI_OK);
    EXPECT_EQ(value("SELECT inet_server_port()"), cluster.standby);
    EXPECT_EQ(value("SELECT count(*) FROM f"), "300") << "every committed row";
    EXPECT_EQ(value("SELECT count(*) FROM f WHERE a = 9999"), "0") << "no uncommitted one";
    EXPECT_EQ(exec("EXECUTE IMMEDIATE INSERT INTO f VALUES (301)"), HLI_OK);
    EXPECT_EQ(exec("COMMIT"), HLI_OK);
    EXPECT_EQ(value("SELECT max(a) FROM f"), "301");
    EXPECT_EQ(exec("STOP USING DATABASE ALL"), HLI_OK);
}

}  // namespace
