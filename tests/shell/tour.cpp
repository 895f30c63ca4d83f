/*
 * tour.cpp - examples/tour.tsql, the main job behind make demo, run by
 * build/tarvsh on a fresh database: its output must be the expected one.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "run_shell.h"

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

} // namespace
