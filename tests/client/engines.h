/*
 * engines.h - the engines that the client library's shared tables of cases
 * run against: a fresh SQLite file in the test's folder, a fresh schema on
 * the private PostgreSQL server of the run, and the ODBC engine on a fresh
 * SQLite file, a fresh database of the private MariaDB server and a fresh
 * schema of the PostgreSQL server, each through its driver.  A test
 * written over `test_engines` gives the same answers on each.
 */
#ifndef CLIENT_ENGINES_H
#define CLIENT_ENGINES_H

#include <ostream>
#include <string>

#include "client_fixture.h"
#include "odbc_sources.h"
#include "pg_server.h"

/* How to reach one engine.  params fills *out with a parameter text for an
 * empty database and returns PG_SERVER_READY, or says in *why why not
 * (PG_SERVER_UNAVAILABLE: skip the test). */
struct EngineSetup {
    const char *name;
    pg_server_status (*params)(const TempDir &dir, std::string *out, std::string *why);
};

static inline pg_server_status sqlite_engine_params(const TempDir &dir, std::string *out,
                                                    std::string *) {
    *out = "ENG=sqlite;DBF={" + dir.file("test.db") + "}";
    return PG_SERVER_READY;
}

static inline pg_server_status postgres_engine_params(const TempDir &, std::string *out,
                                                      std::string *why) {
    pg_server srv;
    pg_server_status st = tarv_pg_server(&srv, why);
    if (st != PG_SERVER_READY) return st;
    std::string schema;
    if (tarv_pg_new_schema(srv, &schema, why) != 0) return PG_SERVER_BROKEN;
    *out = tarv_pg_params(srv, "", schema);
    return PG_SERVER_READY;
}

static inline pg_server_status odbc_sqlite_params(const TempDir &dir, std::string *out,
                                                  std::string *why) {
    pg_server_status st = tarv_odbc_driver_ready(TARV_ODBC_SQLITE, why);
    if (st != PG_SERVER_READY) return st;
    *out = tarv_odbc_params(std::string("DRIVER=") + TARV_ODBC_SQLITE +
                                ";Database=" + dir.file("test.db"),
                            "", "");
    return PG_SERVER_READY;
}

static inline pg_server_status odbc_mariadb_params(const TempDir &, std::string *out,
                                                   std::string *why) {
    maria_server srv;
    std::string db;
    pg_server_status st = tarv_maria_odbc_database(false, &srv, &db, why);
    if (st != PG_SERVER_READY) return st;
    *out = tarv_odbc_params(tarv_maria_odbc_string(srv, 1, db), srv.user, srv.password);
    return PG_SERVER_READY;
}

/* PostgreSQL's ODBC driver ready, the run's server into *srv and a new
 * schema of its own into *schema. */
static inline pg_server_status odbc_postgres_schema(pg_server *srv, std::string *schema,
                                                    std::string *why) {
    pg_server_status st = tarv_odbc_driver_ready(TARV_ODBC_POSTGRESQL, why);
    if (st != PG_SERVER_READY) return st;
    st = tarv_pg_server(srv, why);
    if (st != PG_SERVER_READY) return st;
    if (tarv_pg_new_schema(*srv, schema, why) != 0) return PG_SERVER_BROKEN;
    return PG_SERVER_READY;
}

static inline pg_server_status odbc_postgres_params(const TempDir &, std::string *out,
                                                    std::string *why) {
    pg_server srv;
    std::string schema;
    pg_server_status st = odbc_postgres_schema(&srv, &schema, why);
    if (st != PG_SERVER_READY) return st;
    *out = tarv_odbc_params(tarv_pg_odbc_string(srv, schema), srv.user, srv.password);
    return PG_SERVER_READY;
}

static const EngineSetup test_engines[] = {
    {"sqlite", sqlite_engine_params},
    {"postgresql", postgres_engine_params},
    {"odbc_sqlite", odbc_sqlite_params},
    {"odbc_mariadb", odbc_mariadb_params},
    {"odbc_postgresql", odbc_postgres_params},
};

/* Shown by GoogleTest in test names and messages. */
static inline void PrintTo(const EngineSetup &e, std::ostream *os) { *os << e.name; }

static inline std::string engine_test_name(const ::testing::TestParamInfo<EngineSetup> &i) {
    return std::string(i.param.name);
}

/* In a TEST_P body: `params` gets the engine's parameter text, or the test
 * is skipped (no server binaries) or fails. */
#define ENGINE_PARAMS(dir, params)                                              \
    do {                                                                        \
        std::string engine_why_;                                                \
        pg_server_status engine_st_ = GetParam().params((dir), &(params), &engine_why_); \
        if (engine_st_ == PG_SERVER_UNAVAILABLE) GTEST_SKIP() << engine_why_;   \
        ASSERT_EQ(engine_st_, PG_SERVER_READY) << engine_why_;                  \
    } while (0)

/* The fixture of a test over test_engines: a fresh database of the engine
 * in the test's folder (dir, its parameter text params) and a session
 * connected to it (s); skipped where the engine cannot run. */
class EngineSession : public ::testing::TestWithParam<EngineSetup> {
  protected:
    TempDir dir;
    std::string params;
    Session s;
    void SetUp() override {
        ENGINE_PARAMS(dir, params);
        ASSERT_NE(s.connect(params), nullptr) << s.message();
    }
};

#endif
