// tarvlasterror with the real client library's texts: the saved code
// comes back with a text, never written past the host's length.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "tarvcalt.h"

namespace {

// Checks that a failed command leaves a code and a text which tarvlasterror hands back. Each test
// body runs on a thread of its own, so that it starts without an error saved by an earlier test;
// the join makes its checks finish before the test ends.
template <typename F>
void on_new_thread(F f) {
    std::thread t(f);
    t.join();
}

TEST(LastError, SyntaxErrorComesBackWithAText) {
    on_new_thread([] {
        char buf[256];
        EXPECT_EQ(tarvexec("frobnicate"), HLI_SYNTAX);
        EXPECT_EQ(tarvlasterror(buf, sizeof buf), HLI_SYNTAX);
        EXPECT_GT(strlen(buf), 0u);
        std::string first = buf;
        EXPECT_EQ(tarvexec("START DATABASE MANAGER"), HLI_OK);
        // Neither the first reading nor the successful command in between clears the saved error.
        EXPECT_EQ(tarvlasterror(buf, sizeof buf), HLI_SYNTAX);
        EXPECT_EQ(first, buf);
    });
}

TEST(LastError, TextStaysWithinTheLength) {
    on_new_thread([] {
        EXPECT_EQ(tarvexec("CLOSE"), HLI_SYNTAX);
        char buf[32];
        // Length 0 allows no write at all, 1 leaves room for the NUL alone, and 5 for at most four
        // characters and the NUL.
        for (int32_t length : {0, 1, 5}) {
            memset(buf, '#', sizeof buf);
            EXPECT_EQ(tarvlasterror(buf, length), HLI_SYNTAX);
            for (size_t i = (size_t)length; i < sizeof buf; i++)
                ASSERT_EQ(buf[i], '#') << "length " << length << " byte " << i;
            if (length > 0) {
                EXPECT_NE(memchr(buf, '\0', (size_t)length), nullptr);
            }
        }
    });
}

TEST(LastError, NothingSavedIsZero) {
    on_new_thread([] {
        char buf[64];
        EXPECT_EQ(tarvlasterror(buf, sizeof buf), HLI_OK);
        EXPECT_EQ(tarvlasterror(buf, sizeof buf), HLI_OK);
    });
}

}  // namespace
