// Each thread works in a session of its own, through the exports and the
// real handlers: a connection made on one thread is not current on
// another, callbacks registered on one are not seen by the other, and
// each thread's last error is its own.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "api/hli_session.h"
#include "db_files.h"
#include "fake_host.h"
#include "tarvcalt.h"

namespace {

template <typename F>
void on_new_thread(F f) {
    std::thread t(f);
    t.join();
}

TEST(ThreadSessions, ConnectionsCallbacksAndLastErrorStayWithTheirThread) {
    tarv_test::temp_folder dir;
    std::string file = dir.file("threads.db");
    ASSERT_EQ("", tarv_test::db_exec(file, "create table t(a text); insert into t values ('x');"));
    int sessions = hli_session_count();
    tarv_test::fake_host host;
    host.put("db", file);
    ASSERT_EQ(HLI_OK, host.install());
    ASSERT_EQ(HLI_OK, tarvexec("START USING DATABASE :db AS c1 USER u IDENTIFIED BY p"));
    ASSERT_EQ(HLI_OK, tarvexec("PREPARE s1 FROM SELECT a FROM t"));
    EXPECT_EQ(HLI_NO_STATEMENT, tarvexec("DROP STATEMENT nosuch"));

    on_new_thread([&] {
        // No current connection here, no callbacks, nothing saved.
        char text[128];
        EXPECT_EQ(HLI_OK, tarvlasterror(text, sizeof text));
        EXPECT_EQ(HLI_NOT_CONNECTED, tarvexec("PREPARE s2 FROM SELECT 1"));
        EXPECT_EQ(HLI_NOT_CONNECTED, tarvexec("DECLARE k1 CURSOR FOR s1"));
        EXPECT_EQ(HLI_NO_CALLBACK, tarvexec("CLOSE :k"));
        EXPECT_EQ(HLI_NO_CALLBACK, tarvlasterror(text, sizeof text));
        EXPECT_EQ(sessions + 2, hli_session_count());
    });
    EXPECT_EQ(sessions + 1, hli_session_count());  // the ended thread's session went

    // This thread's connection, statement and saved error are untouched.
    char text[128];
    EXPECT_EQ(HLI_NO_STATEMENT, tarvlasterror(text, sizeof text));
    ASSERT_EQ(HLI_OK, tarvexec("DECLARE k1 CURSOR FOR s1"));
    ASSERT_EQ(HLI_OK, tarvexec("OPEN k1"));
    ASSERT_EQ(HLI_OK, tarvexec("FETCH k1 INTO :a"));
    EXPECT_EQ("x", host.value_of("a"));
    ASSERT_EQ(HLI_OK, tarvexec("CLOSE k1"));
    EXPECT_EQ(HLI_OK, tarvexec("STOP USING DATABASE"));
    EXPECT_EQ(sessions, hli_session_count());
}

}  // namespace
