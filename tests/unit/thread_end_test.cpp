// A thread that ends without disconnecting, with the real client library:
// the client's context of the session (with an open connection) is
// cleaned up and the session goes.
#include <gtest/gtest.h>

#include <thread>

#include "api/hli_session.h"
#include "client/tarvclnt_testing.h"

namespace {

TEST(ThreadEnd, ClientContextAndSessionGoWithTheThread) {
    int sessions = hli_session_count();
    long live = cli_test_alloc_live();
    long during = 0;
    std::thread t([&] {
        hli_session *s = nullptr;
        ASSERT_EQ(hli_session_get(&s), HLI_OK);
        cli_startup(&s->sqlca);
        s->client_started = 1;
        void *c = cli_connect(&s->sqlca, "ENG=sqlite;DBF=:memory:");
        ASSERT_NE(c, nullptr) << s->sqlca.sqlcode;
        during = cli_test_alloc_live();
    });
    t.join();
    EXPECT_GT(during, live);  // the connection held client memory ...
    EXPECT_EQ(cli_test_alloc_live(), live);  // ... and it is all back
    EXPECT_EQ(hli_session_count(), sessions);
}

TEST(ThreadEnd, SessionWithoutClientGoesToo) {
    int sessions = hli_session_count();
    std::thread t([&] {
        char buf[64];
        EXPECT_EQ(tarvlasterror(buf, sizeof buf), HLI_OK);
        EXPECT_EQ(hli_session_count(), sessions + 1);
    });
    t.join();
    EXPECT_EQ(hli_session_count(), sessions);
}

}  // namespace
