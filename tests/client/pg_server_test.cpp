/*
 * pg_server_test.cpp - the private PostgreSQL server that the tests run
 * against: it lets in its test role by password only, keeps the password
 * out of every file but the two private ones, and refuses the superuser
 * over the network.
 */
#include "pg_server.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

/* psql with an explicit password and no password file. */
int psql_as(const pg_server &srv, const std::string &user, const std::string &password,
            std::string *out) {
    std::string cmd = "PGPASSFILE=/nonexistent PGPASSWORD='" + password + "' '" + srv.psql +
                      "' -X -A -t -w -h " + srv.host + " -p " + srv.port + " -U " + user +
                      " -d " + srv.database + " -c 'SELECT 1' 2>&1";
    return tarv_run_command(cmd, out);
}

std::string slurp(const std::string &path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(PgServer, TestRoleLogsInWithItsPasswordAndIsNoSuperuser) {
    pg_server srv;
    TARV_NEED_PG(srv);
    std::string out;
    ASSERT_EQ(tarv_psql(srv, "SELECT current_user, rolsuper FROM pg_roles WHERE rolname = current_user",
                        &out),
              0)
        << out;
    EXPECT_EQ(out, srv.user + "|f\n");
    EXPECT_EQ(psql_as(srv, srv.user, srv.password, &out), 0) << out;
}

TEST(PgServer, WrongPasswordAndNetworkSuperuserAreRefused) {
    pg_server srv;
    TARV_NEED_PG(srv);
    std::string out;
    EXPECT_NE(psql_as(srv, srv.user, srv.password + "x", &out), 0);
    EXPECT_NE(out.find("password authentication failed"), std::string::npos) << out;
    EXPECT_NE(psql_as(srv, "postgres", "", &out), 0);
    EXPECT_NE(out.find("pg_hba.conf rejects"), std::string::npos) << out;
}

TEST(PgServer, PasswordFilesArePrivateAndTheLogHoldsNoPassword) {
    pg_server srv;
    TARV_NEED_PG(srv);
    EXPECT_GE(srv.password.size(), 20u);
    for (const char *name : {"server.env", "pgpass"}) {
        struct stat st;
        std::string path = srv.state_dir + "/" + name;
        ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
    }
    std::string log = slurp(srv.log);
    EXPECT_FALSE(log.empty());
    EXPECT_EQ(log.find(srv.password), std::string::npos);
}

} // namespace
