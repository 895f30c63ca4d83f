/*
 * pg_fixture.h - the fixture of the PostgreSQL engine's tests: the
 * private server of the run, a fresh schema for each test and its
 * parameter text, psql as a client of its own, and the parameters that
 * reach the server through a relay (pg_relay.h), and the end of a
 * session's backend.  (The set-up of a cursor is client_fixture.h's.)
 */
#ifndef CLIENT_PG_FIXTURE_H
#define CLIENT_PG_FIXTURE_H

#include <unistd.h>

#include "client_fixture.h"
#include "pg_relay.h"
#include "pg_server.h"

/* A connection-ready fixture: the server, a fresh schema, its params. */
class Postgres : public ::testing::Test {
protected:
    pg_server srv;
    std::string schema;
    std::string params;
    void SetUp() override {
        TARV_NEED_PG(srv);
        std::string why;
        ASSERT_EQ(tarv_pg_new_schema(srv, &schema, &why), 0) << why;
        params = tarv_pg_params(srv, "", schema);
    }
    /* What psql, in a session of its own, sees of `sql` in the schema. */
    std::string psql(const std::string &sql) {
        std::string out;
        int rc = tarv_psql(srv, "SET search_path = " + schema + "; " + sql, &out);
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return rc == 0 ? out : "<psql " + std::to_string(rc) + ": " + out + ">";
    }
    /* The parameters of a connection to the server through a loopback
     * port (a relay that counts round trips) in the test's schema. */
    std::string params_through(int port) const {
        return "ENG=postgresql;DBF=//127.0.0.1:" + std::to_string(port) + "/" + srv.database +
               "?sslmode=disable&gssencmode=disable&options=-c%20search_path%3D" + schema +
               ";UID=" + srv.user + ";PWD=" + tarv_param_value(srv.password);
    }
    /* The backend of pid `pid` ended by the server (57P01), waited for
     * until it is gone (two seconds at most). */
    void end_backend(const std::string &pid) {
        EXPECT_EQ(psql("SELECT pg_terminate_backend(" + pid + ")"), "t");
        for (int i = 0;
             i < 200 && psql("SELECT count(*) FROM pg_stat_activity WHERE pid = " + pid) != "0"; i++)
            usleep(10000);
    }
    /* `relay` started towards the server and `s` connected through it.
     * A failed step is a fatal failure: call it in ASSERT_NO_FATAL_FAILURE. */
    void connect_through(pg_relay &relay, Session &s) const {
        ASSERT_TRUE(relay.start(srv.host, srv.port));
        ASSERT_NE(s.connect(params_through(relay.port)), nullptr) << s.message();
    }
    /* The full error text and the 70 bytes of sqlerrmc. */
    static std::string sqlerrmc(const Session &s) {
        return std::string(s.ca.sqlerrmc, (size_t)s.ca.sqlerrml);
    }
};

#endif
