/*
 * pg_fixture.h - the fixture of the PostgreSQL engine's tests: the
 * private server of the run, a fresh schema for each test and its
 * parameter text, psql as a client of its own, and the parameters that
 * reach the server through a relay (pg_relay.h).
 */
#ifndef CLIENT_PG_FIXTURE_H
#define CLIENT_PG_FIXTURE_H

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
    /* The full error text and the 70 bytes of sqlerrmc. */
    static std::string sqlerrmc(const Session &s) {
        return std::string(s.ca.sqlerrmc, (size_t)s.ca.sqlerrml);
    }
};

#endif
