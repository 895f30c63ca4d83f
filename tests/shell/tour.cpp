/*
 * tour.cpp - examples/tour.tsql, the main job behind make demo, run by
 * build/tarvsh on a fresh database: its output must be the expected one,
 * on SQLite and, unchanged, on the private PostgreSQL server of the run.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "pg_server.h"
#include "run_shell.h"
#include "tour_cells.h"

namespace {

/* Run the way make demo runs it, from a folder with build/ in it, so
 * that the output is the demo's to the byte. */
TEST(Tour, RunsAndPrintsTheExpectedOutput) {
    temp_dir dir;
    ASSERT_EQ(mkdir(dir.file("build").c_str(), 0755), 0);
    std::string tour = std::string(TARV_SOURCE_DIR) + "/examples/tour.tsql";
    std::vector<std::string> args = {"-v", "db=sqlite:build/tour.db", tour};
    shell_run r = run_tarvsh(args, "", {}, dir.path);
    /* The tour shows one error on purpose: a failed command makes the
     * status 1, and that error is all there is on the error stream. */
    EXPECT_EQ(r.status, 1) << r.err;
    std::string expected = read_file(std::string(TARV_SOURCE_DIR) + "/tests/shell/tour.expected");
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(r.out, expected);
    /* The one error of the tour, with its line, code, name and text. */
    EXPECT_EQ(r.err, std::string(TARV_SOURCE_DIR) + "/examples/tour.tsql:71: -401 HLI_NO_CURSOR: "
                                                   "no cursor of that name, or one without a "
                                                   "result descriptor\n");
    /* The shell stopped the connection at the end: the file is closed and
     * checkpointed, nothing beside it. */
    EXPECT_EQ(access(dir.file("build/tour.db-wal").c_str(), F_OK), -1);
    EXPECT_EQ(access(dir.file("build/tour.db-shm").c_str(), F_OK), -1);
    /* Running it again starts over: the table is made anew. */
    shell_run again = run_tarvsh(args, "", {}, dir.path);
    EXPECT_EQ(again.status, 1) << again.err;
    EXPECT_EQ(again.out, r.out);
}

/* The same script on PostgreSQL, as the user demo that the tour names,
 * in a schema of its own. */
TEST(Tour, RunsUnchangedOnPostgresqlWithTheSameOutput) {
    pg_server srv;
    TARV_NEED_PG(srv);
    std::string schema, why;
    ASSERT_EQ(tarv_pg_new_schema(srv, &schema, &why), 0) << why;
    ASSERT_EQ(tarv_pg_grant_demo(srv, schema, &why), 0) << why;
    temp_dir dir;
    std::string db = "postgresql://" + srv.host + ":" + srv.port + "/" + srv.database +
                     "?options=-c%20search_path%3D" + schema;
    std::string tour = std::string(TARV_SOURCE_DIR) + "/examples/tour.tsql";
    shell_run r = run_tarvsh({"-v", "db=" + db, tour}, "", {}, dir.path);
    EXPECT_EQ(r.status, 1) << "the one error, made on purpose: " << r.err;
    /* The one error of the tour and the server's notice of DROP TABLE IF
     * EXISTS of a table not there, as its own client shows it. */
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    EXPECT_NE(r.err.find(": NOTICE:  table \"fruit\" does not exist, skipping\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(": -401 HLI_NO_CURSOR: "), std::string::npos) << r.err;
    std::vector<std::string> want =
        tour_cells(read_file(std::string(TARV_SOURCE_DIR) + "/tests/shell/tour.expected"), false,
                   false);
    ASSERT_FALSE(want.empty());
    /* Where the engines differ: number formats (a real without a fraction
     * is "6.0" on SQLite, "6" on PostgreSQL), and the database text. */
    const std::pair<std::string, std::string> differ[] = {
        {"5|elderberry|black|6.0", "5|elderberry|black|6"},
        {"db|sqlite:build/tour.db|0", "db|" + db + "|0"},
    };
    for (const auto &d : differ) {
        auto at = std::find(want.begin(), want.end(), d.first);
        ASSERT_NE(at, want.end()) << d.first;
        *at = d.second;
    }
    EXPECT_EQ(tour_cells(r.out, false, false), want) << r.out;
}

} // namespace
