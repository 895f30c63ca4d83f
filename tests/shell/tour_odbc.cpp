/*
 * tour_odbc.cpp - examples/tour.tsql, unchanged, run by build/tarvsh
 * through the ODBC engine: on a fresh SQLite file through SQLite's driver,
 * on a fresh database of the private MariaDB server through MariaDB's and
 * on a fresh schema of the private PostgreSQL server through PostgreSQL's,
 * as the user demo that the tour names.  The output is the expected one
 * cell by cell, apart from the database text that the shell lists among
 * its variables (and, on the servers, the way they write numbers: 6 for
 * 6.0).
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "odbc_sources.h"
#include "run_shell.h"
#include "tour_cells.h"

namespace {

void expect_tour(const std::string &db, bool numbers_plain) {
    tarv_odbc_environment();
    temp_dir dir;
    std::string tour = std::string(TARV_SOURCE_DIR) + "/examples/tour.tsql";
    shell_run r = run_tarvsh({"-v", "db=" + db, tour}, "", {}, dir.path);
    EXPECT_EQ(r.status, 1) << "the one error, made on purpose: " << r.err;
    EXPECT_NE(r.err.find(": -401 HLI_NO_CURSOR: "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("tour.tsql:", r.err.find("tour.tsql:") + 1), std::string::npos)
        << "one error only: " << r.err;
    std::string expected = read_file(std::string(TARV_SOURCE_DIR) + "/tests/shell/tour.expected");
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(tour_cells(r.out, numbers_plain, true), tour_cells(expected, numbers_plain, true));
    /* Once more: the tour makes its table anew. */
    shell_run again = run_tarvsh({"-v", "db=" + db, tour}, "", {}, dir.path);
    EXPECT_EQ(again.status, 1) << again.err;
    EXPECT_EQ(again.out, r.out);
}

TEST(TourOdbc, RunsThroughSqlitesDriverWithTheExpectedOutput) {
    tarv_odbc_environment();
    if (!tarv_odbc_has_driver(TARV_ODBC_SQLITE)) GTEST_SKIP() << "no SQLite ODBC driver";
    temp_dir dir;
    expect_tour(std::string("odbc:DRIVER=") + TARV_ODBC_SQLITE + ";Database=" + dir.file("tour.db"),
                false);
}

TEST(TourOdbc, RunsThroughMariadbsDriverWithTheSameOutput) {
    tarv_odbc_environment();
    if (!tarv_odbc_has_driver(TARV_ODBC_MARIADB)) GTEST_SKIP() << "no MariaDB ODBC driver";
    maria_server srv;
    std::string why;
    pg_server_status st = tarv_maria_server(false, &srv, &why);
    if (st == PG_SERVER_UNAVAILABLE) GTEST_SKIP() << why;
    ASSERT_EQ(st, PG_SERVER_READY) << why;
    std::string db = "tarv_tour" + std::to_string((long)getpid()), out;
    ASSERT_EQ(tarv_mariadb(srv, 1, srv.database, "CREATE DATABASE IF NOT EXISTS " + db, &out), 0)
        << out;
    expect_tour("odbc:" + tarv_maria_odbc_string(srv, 1, db), true);
}

TEST(TourOdbc, RunsThroughPostgresqlsDriverWithTheSameOutput) {
    tarv_odbc_environment();
    if (!tarv_odbc_has_driver(TARV_ODBC_POSTGRESQL)) GTEST_SKIP() << "no PostgreSQL ODBC driver";
    pg_server srv;
    TARV_NEED_PG(srv);
    std::string schema, why;
    ASSERT_EQ(tarv_pg_new_schema(srv, &schema, &why), 0) << why;
    ASSERT_EQ(tarv_pg_grant_demo(srv, schema, &why), 0) << why;
    expect_tour("odbc:" + tarv_pg_odbc_string(srv, schema), true);
}

}  // namespace
