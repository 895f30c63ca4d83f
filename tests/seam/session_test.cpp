// Sessions and the export frame, with recording handlers and two client
// operations replaced by recording ones (cli_error_text, cli_cleanup):
// one session per thread, the saved error, tarvlasterror and
// tarvregisterfuncs, session release, and a thread's end.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "api/hli_alloc.h"
#include "api/hli_platform.h"
#include "api/hli_session.h"
#include "client/tarvclnt.h"
#include "command/hli_hostvar.h"
#include "fake_host.h"
#include "recording_handlers.h"

using tarv_test::fake_host;
using tarv_test::handlers;

// The client library's two operations that the frame and the sessions
// call, recorded.  They take the place of the library's own in this
// executable.
namespace {
struct error_text_call {
    const SQLCA *ca;
    int32_t sqlcode;
    std::string message;  // sqlerrml bytes of sqlerrmc
    char *buffer;
    int32_t length;
};
thread_local std::vector<error_text_call> error_text_calls;
std::mutex cleanup_mutex;
std::vector<const SQLCA *> cleanup_calls;
}  // namespace

extern "C" void CLI_CALL cli_error_text(SQLCA *ca, char *buffer, int32_t length) {
    int n = ca->sqlerrml < 0 ? 0 : ca->sqlerrml > 70 ? 70 : ca->sqlerrml;
    error_text_calls.push_back({ca, ca->sqlcode, std::string(ca->sqlerrmc, n), buffer, length});
    std::string text = "text " + std::to_string(ca->sqlcode);
    if (length > 0) {
        size_t k = std::min(text.size(), (size_t)length - 1);
        memcpy(buffer, text.data(), k);
        buffer[k] = '\0';
    }
}

extern "C" void CLI_CALL cli_cleanup(SQLCA *ca) {
    std::lock_guard<std::mutex> g(cleanup_mutex);
    cleanup_calls.push_back(ca);
}

namespace {

// Runs f on a new thread and waits for it (and for its end).
template <typename F>
void on_new_thread(F f) {
    std::thread t(f);
    t.join();
}

// Makes the next handler fail with `result` after putting message
// arguments into the SQLCA, as a client-library failure would.
void fail_next_with(int32_t result, const std::string &message) {
    handlers().action = [result, message](hli_session *s, const tarv_test::handler_call &) {
        s->sqlca.sqlcode = result;
        s->sqlca.sqlerrml = (int16_t)message.size();
        memcpy(s->sqlca.sqlerrmc, message.data(), message.size());
        int32_t r = result;
        handlers().action = nullptr;  // one call only; nothing captured is used after this
        return r;
    };
}

struct SessionTest : ::testing::Test {
    void SetUp() override {
        handlers().reset();
        error_text_calls.clear();
    }
    void TearDown() override { hli_mem_fail_at(0); }
};

TEST_F(SessionTest, SameThreadSameSessionCreatedZeroFilled) {
    on_new_thread([] {
        int before = hli_session_count();
        hli_session *a = nullptr, *b = nullptr;
        ASSERT_EQ(hli_session_get(&a), HLI_OK);
        ASSERT_EQ(hli_session_get(&b), HLI_OK);
        EXPECT_EQ(a, b);
        EXPECT_EQ(hli_session_count(), before + 1);
        EXPECT_EQ(a->thread_id, hli_thread_id());
        EXPECT_EQ(a->connections.first, nullptr);
        EXPECT_EQ(a->current, nullptr);
        EXPECT_EQ(a->token_start, nullptr);
        EXPECT_EQ(a->get_fn, nullptr);
        EXPECT_EQ(a->set_fn, nullptr);
        EXPECT_EQ(a->client_started, 0);
        EXPECT_EQ(a->connection_count, 0);
        EXPECT_EQ(a->saved_result, 0);
        EXPECT_EQ(a->saved_message_length, 0);
        EXPECT_EQ(a->note_result, 0);
        EXPECT_EQ(a->saved_note, 0);
        SQLCA zero{};
        EXPECT_EQ(memcmp(&a->sqlca, &zero, sizeof zero), 0);
    });
}

TEST_F(SessionTest, TwoThreadsGetTwoSessions) {
    hli_session *main_session = nullptr;
    fake_host host;
    host.put("cur", "k1");
    ASSERT_EQ(host.install(), HLI_OK);
    ASSERT_EQ(tarvexec("CLOSE :cur"), 0);
    ASSERT_EQ(handlers().calls.size(), 1u);
    main_session = handlers().calls[0].session;

    hli_session *other = nullptr;
    int32_t other_result = 0;
    on_new_thread([&] {
        handlers().reset();
        other_result = tarvexec("CLOSE :cur");  // no callbacks on this thread
        EXPECT_TRUE(handlers().calls.empty());
        EXPECT_EQ(tarvexec("COMMIT"), 0);
        ASSERT_EQ(handlers().calls.size(), 1u);
        other = handlers().calls[0].session;
    });
    EXPECT_EQ(other_result, HLI_NO_CALLBACK);
    EXPECT_NE(other, main_session);
    EXPECT_EQ(host.gets, (std::vector<std::string>{"cur"}));  // only the main thread asked
    tarvregisterfuncs(nullptr, nullptr);
}

TEST_F(SessionTest, ManyThreadsEachKeepTheirOwnSession) {
    const int threads = 12, calls = 400;
    int before = hli_session_count();
    std::atomic<int> mismatches{0};
    std::atomic<int> ready{0}, checked{0};
    std::vector<std::thread> pool;
    std::vector<hli_session *> seen(threads);
    for (int t = 0; t < threads; t++) {
        pool.emplace_back([&, t] {
            handlers().reset();
            for (int i = 0; i < calls; i++) {
                if (tarvexec("COMMIT") != 0) mismatches++;
                if (handlers().calls.back().session != handlers().calls[0].session) mismatches++;
            }
            seen[t] = handlers().calls[0].session;
            ready++;
            while (ready.load() < threads) std::this_thread::yield();  // all alive at once
            if (hli_session_count() < before + threads) mismatches++;
            checked++;
            while (checked.load() < threads) std::this_thread::yield();  // none ends early
        });
    }
    for (auto &t : pool) t.join();
    EXPECT_EQ(mismatches.load(), 0);
    for (int a = 0; a < threads; a++)
        for (int b = a + 1; b < threads; b++) EXPECT_NE(seen[a], seen[b]);
    EXPECT_EQ(hli_session_count(), before);  // every ended thread's session went
}

TEST_F(SessionTest, SavedErrorSurvivesSuccessAndLastError) {
    on_new_thread([] {
        char buf[80];
        EXPECT_EQ(tarvlasterror(buf, sizeof buf), HLI_OK);  // nothing saved yet
        fail_next_with(HLI_NO_CURSOR, "k1");
        EXPECT_EQ(tarvexec("CLOSE k1"), HLI_NO_CURSOR);
        EXPECT_EQ(tarvexec("COMMIT"), HLI_OK);            // 0 leaves it alone
        EXPECT_EQ(tarvregisterfuncs(nullptr, nullptr), HLI_OK);
        for (int i = 0; i < 3; i++) {
            error_text_calls.clear();
            EXPECT_EQ(tarvlasterror(buf, sizeof buf), HLI_NO_CURSOR);
            EXPECT_STREQ(buf, "text -401");
            ASSERT_EQ(error_text_calls.size(), 1u);
            EXPECT_EQ(error_text_calls[0].sqlcode, HLI_NO_CURSOR);
            EXPECT_EQ(error_text_calls[0].message, "k1");
            EXPECT_EQ(error_text_calls[0].buffer, buf);
            EXPECT_EQ(error_text_calls[0].length, (int32_t)sizeof buf);
        }
        hli_session *s;
        ASSERT_EQ(hli_session_get(&s), HLI_OK);
        EXPECT_EQ(error_text_calls[0].ca, &s->sqlca);  // the session's own SQLCA
        // A positive result is saved too.
        handlers().result = HLI_NOTFOUND;
        EXPECT_EQ(tarvexec("FETCH k1"), HLI_NOTFOUND);
        EXPECT_EQ(tarvlasterror(buf, sizeof buf), HLI_NOTFOUND);
    });
}

TEST_F(SessionTest, FrameSavesTheMessageArgumentsAsTheyStand) {
    on_new_thread([] {
        // A successful call leaves message arguments behind; the next
        // failure, one of the interface's own, is saved with them.
        handlers().action = [](hli_session *s, const tarv_test::handler_call &) {
            s->sqlca.sqlerrml = 2;
            memcpy(s->sqlca.sqlerrmc, "xy", 2);
            return 0;
        };
        EXPECT_EQ(tarvexec("COMMIT"), 0);
        EXPECT_EQ(tarvexec("CLOSE"), HLI_SYNTAX);
        hli_session *s;
        ASSERT_EQ(hli_session_get(&s), HLI_OK);
        EXPECT_EQ(s->saved_result, HLI_SYNTAX);
        EXPECT_EQ(s->saved_message_length, 2);
        EXPECT_EQ(std::string(s->saved_message, 2), "xy");
        // Restoring writes exactly the saved bytes and leaves the rest.
        memset(s->sqlca.sqlerrmc, '.', sizeof s->sqlca.sqlerrmc);
        char buf[32];
        EXPECT_EQ(tarvlasterror(buf, sizeof buf), HLI_SYNTAX);
        EXPECT_EQ(s->sqlca.sqlcode, HLI_SYNTAX);
        EXPECT_EQ(s->sqlca.sqlerrml, 2);
        EXPECT_EQ(std::string(s->sqlca.sqlerrmc, 4), "xy..");
    });
}

TEST_F(SessionTest, SavingCopiesAtMostSeventyBytes) {
    on_new_thread([] {
        hli_session *s;
        ASSERT_EQ(hli_session_get(&s), HLI_OK);
        memset(s->sqlca.sqlerrmc, 'm', sizeof s->sqlca.sqlerrmc);
        s->sqlca.sqlerrml = 70;
        hli_session_save_error(s, -5);
        EXPECT_EQ(std::string(s->saved_message, 70), std::string(70, 'm'));
        s->sqlca.sqlerrml = 500;  // a length past the field: still 70 bytes (ASan)
        hli_session_save_error(s, -6);
        EXPECT_EQ(s->saved_result, -6);
        s->sqlca.sqlerrml = 1;
        hli_session_save_error(s, 0);  // 0 is never saved
        EXPECT_EQ(s->saved_result, -6);
        char buf[8];
        EXPECT_EQ(tarvlasterror(buf, sizeof buf), -6);  // restores without overrun
    });
}

TEST_F(SessionTest, LastErrorBadArguments) {
    on_new_thread([] {
        fail_next_with(HLI_NO_CURSOR, "k1");
        EXPECT_EQ(tarvexec("CLOSE k1"), HLI_NO_CURSOR);
        EXPECT_EQ(tarvlasterror(nullptr, 10), HLI_BAD_ARGUMENT);
        EXPECT_TRUE(error_text_calls.empty());
        char buf[16];
        memset(buf, '#', sizeof buf);
        EXPECT_EQ(tarvlasterror(buf, -1), HLI_BAD_ARGUMENT);
        EXPECT_TRUE(error_text_calls.empty());
        for (char c : buf) ASSERT_EQ(c, '#');  // nothing written
        EXPECT_EQ(tarvlasterror(buf, sizeof buf), HLI_BAD_ARGUMENT);  // now the saved one
        EXPECT_STREQ(buf, "text -407");
        // A zero length is a usable (empty) size: the library writes nothing.
        EXPECT_EQ(tarvlasterror(buf, 0), HLI_BAD_ARGUMENT);
    });
}

int32_t TARV_CALL marker_set(const char *, int32_t, const char *, int32_t) { return 0; }
int32_t TARV_CALL marker_get(const char *, int16_t *, const char **v, int32_t *n) {
    *v = "k7";
    *n = 2;
    return 0;
}

TEST_F(SessionTest, RegisterFuncsTakesSetFirstAndGetSecond) {
    on_new_thread([] {
        ASSERT_EQ(tarvregisterfuncs(marker_set, marker_get), HLI_OK);
        hli_session *s;
        ASSERT_EQ(hli_session_get(&s), HLI_OK);
        EXPECT_EQ(s->set_fn, marker_set);
        EXPECT_EQ(s->get_fn, marker_get);
        EXPECT_EQ(tarvexec("CLOSE :c"), 0);
        EXPECT_EQ(handlers().texts(), std::vector<std::string>{"close(k7)"});
        // Only a SET callback: reading a variable has no callback.
        ASSERT_EQ(tarvregisterfuncs(marker_set, nullptr), HLI_OK);
        EXPECT_EQ(tarvexec("CLOSE :c"), HLI_NO_CALLBACK);
        EXPECT_EQ(hli_hostvar_set(s, "x", 0, "v", 1), HLI_OK);
        // Only a GET callback.
        ASSERT_EQ(tarvregisterfuncs(nullptr, marker_get), HLI_OK);
        EXPECT_EQ(hli_hostvar_set(s, "x", 0, "v", 1), HLI_NO_CALLBACK);
        EXPECT_EQ(tarvexec("CLOSE :c"), 0);
        // Neither.
        ASSERT_EQ(tarvregisterfuncs(nullptr, nullptr), HLI_OK);
        EXPECT_EQ(tarvexec("CLOSE :c"), HLI_NO_CALLBACK);
    });
}

// The last disconnect releases the session: the export returns the
// handler's result, saves nothing, and the next call starts a fresh
// session without callbacks or saved error.
TEST_F(SessionTest, ReleasedSessionIsNeverFoundAgain) {
    on_new_thread([] {
        fake_host host;
        host.put("c", "k1");
        ASSERT_EQ(host.install(), HLI_OK);  // makes the thread's session
        int before = hli_session_count();
        fail_next_with(HLI_NO_CURSOR, "k1");
        EXPECT_EQ(tarvexec("CLOSE k1"), HLI_NO_CURSOR);
        EXPECT_EQ(hli_session_count(), before);
        handlers().action = [](hli_session *, const tarv_test::handler_call &) {
            hli_session_release();
            return -3;
        };
        EXPECT_EQ(tarvexec("STOP USING DATABASE"), -3);
        EXPECT_EQ(hli_session_count(), before - 1);
        handlers().reset();
        char buf[16];
        EXPECT_EQ(tarvlasterror(buf, sizeof buf), HLI_OK);  // fresh: nothing saved
        EXPECT_EQ(tarvexec("CLOSE :c"), HLI_NO_CALLBACK);   // fresh: no callbacks
        EXPECT_EQ(hli_session_count(), before);
        ASSERT_EQ(host.install(), HLI_OK);
        EXPECT_EQ(tarvexec("CLOSE :c"), 0);
    });
}

TEST_F(SessionTest, ReleaseWithoutASessionIsHarmless) {
    on_new_thread([] {
        int before = hli_session_count();
        hli_session_release();
        EXPECT_TRUE(hli_session_released());
        EXPECT_EQ(hli_session_count(), before);
        hli_session *s;
        ASSERT_EQ(hli_session_get(&s), HLI_OK);
        EXPECT_FALSE(hli_session_released());
    });
}

TEST_F(SessionTest, NoMemoryForANewSession) {
    on_new_thread([] {
        int before = hli_session_count();
        char buf[8];
        hli_mem_fail_at(1);
        EXPECT_EQ(tarvexec("COMMIT"), HLI_NO_MEMORY);
        hli_mem_fail_at(1);
        EXPECT_EQ(tarvdbs("COMMIT"), HLI_NO_MEMORY);
        hli_mem_fail_at(1);
        EXPECT_EQ(tarvregisterfuncs(marker_set, marker_get), HLI_NO_MEMORY);
        hli_mem_fail_at(1);
        EXPECT_EQ(tarvlasterror(buf, sizeof buf), HLI_NO_MEMORY);
        hli_mem_fail_at(1);
        int16_t ind;
        EXPECT_EQ(tarvgetfield("k", 0, &ind, buf, sizeof buf), HLI_NO_MEMORY);
        hli_mem_fail_at(1);
        EXPECT_EQ(tarvgetcolumnname("k", 0, &ind, buf, sizeof buf), HLI_NO_MEMORY);
        hli_mem_fail_at(1);
        EXPECT_EQ(tarvquerytomem("k", buf, sizeof buf, 1, 1), HLI_NO_MEMORY);
        hli_mem_fail_at(1);
        EXPECT_EQ(tarvquerytomemdelim("k", buf, sizeof buf, 1, 1, ",", "\n"), HLI_NO_MEMORY);
        hli_mem_fail_at(0);
        EXPECT_TRUE(handlers().calls.empty());
        EXPECT_EQ(hli_session_count(), before);
        hli_session *s = nullptr;
        hli_mem_fail_at(1);
        EXPECT_EQ(hli_session_get(&s), HLI_NO_MEMORY);
        EXPECT_EQ(s, nullptr);
        // Once memory is there again the session is made, and nothing of
        // the failures was saved in it.
        EXPECT_EQ(tarvexec("COMMIT"), 0);
        EXPECT_EQ(hli_session_count(), before + 1);
        EXPECT_EQ(tarvlasterror(buf, sizeof buf), 0);
    });
}

// A thread that ends without disconnecting: its session goes, after the
// client library has cleaned up the session's SQLCA when it was started.
TEST_F(SessionTest, ThreadEndReleasesTheSession) {
    int before = hli_session_count();
    const SQLCA *started_ca = nullptr;
    {
        std::lock_guard<std::mutex> g(cleanup_mutex);
        cleanup_calls.clear();
    }
    on_new_thread([&] {
        EXPECT_EQ(tarvexec("COMMIT"), 0);
        EXPECT_EQ(hli_session_count(), before + 1);
        hli_session *s;
        ASSERT_EQ(hli_session_get(&s), HLI_OK);
        s->client_started = 1;
        started_ca = &s->sqlca;
    });
    EXPECT_EQ(hli_session_count(), before);
    {
        std::lock_guard<std::mutex> g(cleanup_mutex);
        EXPECT_EQ(cleanup_calls, std::vector<const SQLCA *>{started_ca});
        cleanup_calls.clear();
    }
    // Without a started client only the session goes.
    on_new_thread([&] { EXPECT_EQ(tarvexec("COMMIT"), 0); });
    EXPECT_EQ(hli_session_count(), before);
    std::lock_guard<std::mutex> g(cleanup_mutex);
    EXPECT_TRUE(cleanup_calls.empty());
}

// What the thread-end notice does, run in place on a live thread: the
// thread's next call finds a fresh session, not the old one.
TEST_F(SessionTest, ThreadEndedNoticeLeavesNothingForTheSameIdentity) {
    on_new_thread([] {
        fake_host host;
        ASSERT_EQ(host.install(), HLI_OK);
        fail_next_with(-9, "m");
        EXPECT_EQ(tarvexec("COMMIT"), -9);
        int before = hli_session_count();
        hli_session_thread_ended();
        EXPECT_EQ(hli_session_count(), before - 1);
        hli_session *s;
        ASSERT_EQ(hli_session_get(&s), HLI_OK);
        EXPECT_EQ(s->get_fn, nullptr);
        EXPECT_EQ(s->saved_result, 0);
        hli_session_thread_ended();  // twice: nothing left the second time
        hli_session_thread_ended();
        EXPECT_EQ(hli_session_count(), before - 1);
    });
}

}  // namespace

#include <sys/wait.h>
#include <unistd.h>

namespace {

// The child of a fork runs on a thread of its own identity: it gets a
// session of its own, not the forking thread's.
TEST_F(SessionTest, ForkedChildGetsASessionOfItsOwn) {
    hli_session *parent = nullptr;
    ASSERT_EQ(hli_session_get(&parent), HLI_OK);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        hli_session *child = nullptr;
        int ok = hli_session_get(&child) == HLI_OK && child != parent &&
                 child->thread_id == hli_thread_id() && tarvexec("COMMIT") == 0;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    hli_session *again = nullptr;
    ASSERT_EQ(hli_session_get(&again), HLI_OK);
    EXPECT_EQ(again, parent);
}

}  // namespace
