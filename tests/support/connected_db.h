/*
 * connected_db.h - what the end-to-end tests of connections, statements,
 * cursors and retrieval share: running a command through the exports,
 * the calling thread's session, releasing whatever the thread still has
 * open, and a fixture with a SQLite file in a temporary folder, a fake
 * host installed and a connection c1 to that file made through the
 * exports.
 *
 *     struct my_tests : tarv_test::connected_db {};
 *     TEST_F(my_tests, X) {
 *         load("create table t(a); insert into t values (1);");
 *         EXPECT_EQ(HLI_OK, tarv_test::exec("PREPARE s FROM select a from t"));
 *     }
 *
 * Header only.
 */
#ifndef TARV_TEST_CONNECTED_DB_H
#define TARV_TEST_CONNECTED_DB_H

#include <gtest/gtest.h>

#include <string>

#include "alloc_sweep.h"
#include "api/hli_alloc.h"
#include "api/hli_session.h"
#include "db_files.h"
#include "fake_host.h"
#include "tarvcalt.h"

namespace tarv_test {

/* The interface's allocations (the hli allocation layer), for alloc_sweep(). */
inline const auto interface_heap =
    heap_switch("interface", hli_mem_fail_at, hli_mem_failed, hli_mem_count);

inline int32_t exec(const std::string &command) { return tarvexec(command.c_str()); }

/* The calling thread's session (created when there is none). */
inline hli_session *own_session() {
    hli_session *s = nullptr;
    EXPECT_EQ(HLI_OK, hli_session_get(&s));
    return s;
}

/* Drops every connection the calling thread still has and releases its
 * session; when the library refuses the drop, its context is cleaned up
 * directly, so nothing of the thread is left behind. */
inline void release_own_session() {
    hli_session *s = own_session();
    if (s->client_started) {
        tarvexec("STOP USING DATABASE ALL");
        if (hli_session_released()) return;
        cli_cleanup(&s->sqlca);
    }
    hli_session_release();
}

struct connected_db : ::testing::Test {
    temp_folder dir;
    fake_host host;
    std::string file;

    void SetUp() override {
        ASSERT_FALSE(dir.path.empty());
        file = dir.file("db.db");
        ASSERT_EQ("", db_exec(file, "create table if not exists dummy(x)"));
        ASSERT_EQ(HLI_OK, host.install());
        ASSERT_EQ(HLI_OK, exec("START USING DATABASE " + file +
                               " AS c1 USER u IDENTIFIED BY p"));
    }
    void TearDown() override {
        hli_mem_fail_at(0);
        release_own_session();
    }
    /* Runs SQL on the file outside the interface (before cursors open). */
    void load(const std::string &sql) { ASSERT_EQ("", db_exec(file, sql)); }
};

}  // namespace tarv_test

#endif
