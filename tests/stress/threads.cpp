// Many host threads at once, each with sessions and connections of its
// own: mixed commands, commits and rollbacks on a file of its own and on a
// file that all threads share, an in-memory database beside them read
// back through cursors, FETCH INTO, field access, query to memory and
// CLIP, disconnects that release the session and start a fresh one, and
// threads that end without disconnecting.  Afterwards every committed row is in
// its file and no other, no thread saw another's host variables or saved
// error, and every session and every block of both libraries is released.
//
// Built three times: plain, under AddressSanitizer/UBSan and under
// ThreadSanitizer (build-tsan/), where any data race fails the run.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/hli_alloc.h"
#include "api/hli_session.h"
#include "client/tarvclnt_testing.h"
#include "db_files.h"
#include "fake_host.h"
#include "retrieve/hli_clip.h"
#include "tarvcalt.h"

namespace {

using tarv_test::db_exec;
using tarv_test::db_rows;
using tarv_test::fake_host;
using tarv_test::temp_folder;

constexpr int kThreads = 32;
constexpr int kRounds = 20;        // connect ... disconnect cycles per thread
constexpr int kRowsPerRound = 4;   // inserts into the thread's own file per round
constexpr int kMemoryInserts = 6;  // inserts into the in-memory database per round

int32_t exec(const std::string &command) { return tarvexec(command.c_str()); }

// What CLIP handed over on this thread.  The receiver is one for the
// whole process and runs on the thread of the CLIP it serves.
thread_local std::string clipped;
int32_t TARV_CALL keep_clip(void *, hli_clip_block, const char *text, int32_t length) {
    clipped.assign(text, (size_t)length);
    return 0;
}

// The text of the calling thread's last error.
std::string last_error_text(int32_t *code) {
    char buf[256];
    *code = tarvlasterror(buf, sizeof buf);
    return buf;
}

// What one thread did, for the checks after the join.
struct thread_log {
    std::vector<std::string> committed;       // own file: "k|v", in order
    std::vector<std::string> shared;          // shared file: "tid|n" committed
    std::vector<std::string> failures;        // unexpected results, as text
    int commands = 0;
};

struct worker {
    int tid;
    std::string own_file;
    std::string shared_file;
    bool ends_connected;  // the last round leaves its connections open
    thread_log log;
    fake_host host;

    // Runs one command and records it when the result differs.
    bool expect(int32_t want, const std::string &command) {
        log.commands++;
        int32_t got = exec(command);
        if (got == want) return true;
        int32_t code;
        std::string text = last_error_text(&code);
        log.failures.push_back("t" + std::to_string(tid) + ": " + command + " -> " +
                               std::to_string(got) + " (" + text + ")");
        return false;
    }

    // The saved error is this thread's own: a command that fails in a
    // known way leaves exactly its code, whatever other threads do.
    void check_own_error(const std::string &command, int32_t want) {
        log.commands++;
        int32_t got = exec(command);
        int32_t saved;
        std::string text = last_error_text(&saved);
        if (got != want || saved != want)
            log.failures.push_back("t" + std::to_string(tid) + ": " + command + " -> " +
                                   std::to_string(got) + ", saved " + std::to_string(saved));
    }

    // Inserts one row into the shared file and commits it, retrying when
    // another thread holds the write lock.
    void shared_insert(int n) {
        host.put("tid", std::to_string(tid));
        host.put("n", std::to_string(n));
        for (int attempt = 0; attempt < 20; attempt++) {
            int32_t rc = exec("EXECUTE sh_ins USING :tid, :n");
            if (rc == HLI_OK) rc = exec("COMMIT");
            log.commands += 2;
            if (rc == HLI_OK) {
                log.shared.push_back(std::to_string(tid) + "|" + std::to_string(n));
                return;
            }
            exec("ROLLBACK");
            std::this_thread::yield();
        }
        log.failures.push_back("t" + std::to_string(tid) + ": shared insert never succeeded");
    }

    void fail(const std::string &what) {
        log.failures.push_back("t" + std::to_string(tid) + ": " + what);
    }

    // Reads the in-memory table back every way there is; every value must
    // be this thread's own.
    void read_back() {
        std::string mine = "mem-" + std::to_string(tid) + "-";
        expect(HLI_OK, "PREPARE m_sel FROM SELECT k, v FROM m ORDER BY k");
        expect(HLI_OK, "DECLARE mk CURSOR FOR m_sel");
        expect(HLI_OK, "OPEN mk");
        for (int j = 0; j < 2; j++) {
            expect(HLI_OK, "FETCH mk INTO :fk, :fv:fvi");
            if (host.value_of("fv") != mine + std::to_string(j))
                fail("FETCH INTO gave " + host.value_of("fv"));
        }
        char buf[64];
        int16_t ind;
        log.commands += 2;
        if (tarvgetfield("mk", 1, &ind, buf, sizeof buf) != HLI_OK || buf != mine + "1")
            fail(std::string("field gave ") + buf);
        if (tarvgetcolumnname("mk", 0, &ind, buf, sizeof buf) != HLI_OK ||
            std::string(buf) != "k")
            fail(std::string("column name gave ") + buf);
        // The rows after the second, one call per buffer full.
        std::string text;
        int32_t rc;
        char small[24];
        do {
            log.commands++;
            rc = tarvquerytomemdelim("mk", small, sizeof small, 1, 0, "=", ";");
            text += small;
        } while (rc == HLI_BUFFER_FULL);
        std::string want;
        for (int j = 2; j < kMemoryInserts; j++)
            want += std::to_string(j) + "=" + mine + std::to_string(j) + ";";
        if (rc != HLI_OK || text != want) fail("query to memory gave " + text);
        expect(HLI_OK, "CLOSE mk");
        expect(HLI_OK, "OPEN mk");
        expect(HLI_OK, "FETCH ABSOLUTE " + std::to_string(kMemoryInserts - 1) + " mk");
        clipped.clear();
        expect(HLI_OK, "CLIP BOTH mk");
        std::string last = std::to_string(kMemoryInserts - 1);
        if (clipped != "k\tv\r\n" + last + "\t" + mine + last + "\r\n")
            fail("CLIP gave " + clipped);
        expect(HLI_OK, "CLOSE mk");
    }

    void round(int r, bool last) {
        ASSERT_EQ(HLI_OK, host.install());
        // A fresh session: nothing saved from before the last release.
        int32_t saved;
        last_error_text(&saved);
        if (saved != HLI_OK)
            log.failures.push_back("t" + std::to_string(tid) + ": fresh session saved " +
                                   std::to_string(saved));

        host.put("db", own_file);
        expect(HLI_OK, "START USING DATABASE :db AS own USER u IDENTIFIED BY p");
        expect(HLI_OK, "START USING DATABASE sqlite::memory: AS mem USER u IDENTIFIED BY p");
        expect(HLI_OK, "START USING DATABASE sqlite:" + shared_file +
                           " AS sh USER u IDENTIFIED BY p");

        // The in-memory database: a table of its own, filled and dropped.
        expect(HLI_OK, "SET CONNECTION mem");
        expect(HLI_OK, "EXECUTE IMMEDIATE CREATE TABLE m (k INTEGER, v TEXT)");
        expect(HLI_OK, "PREPARE m_ins FROM 'INSERT INTO m VALUES (:k, :v)'");
        for (int j = 0; j < kMemoryInserts; j++) {
            host.put("k", std::to_string(j));
            host.put("v", "mem-" + std::to_string(tid) + "-" + std::to_string(j));
            expect(HLI_OK, "EXECUTE m_ins USING :k, :v");
        }
        expect(HLI_OK, "COMMIT");
        read_back();
        check_own_error("EXECUTE no_such_" + std::to_string(tid), HLI_NO_STATEMENT);
        check_own_error("FETCH", HLI_SYNTAX);
        expect(HLI_OK, "DROP STATEMENT m_ins");

        // The thread's own file: rows committed, rows rolled back.
        expect(HLI_OK, "SET CONNECTION own");
        expect(HLI_OK, "PREPARE ins FROM INSERT INTO t (k, v) VALUES (:k, :v)");
        bool commit = (r + tid) % 3 != 0;
        std::vector<std::string> pending;
        for (int j = 0; j < kRowsPerRound; j++) {
            int k = r * 100 + j;
            std::string v = "t" + std::to_string(tid) + "-r" + std::to_string(r);
            host.put("k", std::to_string(k));
            host.put("v", v);
            if (expect(HLI_OK, "EXECUTE ins USING :k, :v"))
                pending.push_back(std::to_string(k) + "|" + v);
        }
        if (last && ends_connected) {
            // Ends with the transaction open, three connections and an
            // open cursor over the uncommitted rows.
            expect(HLI_OK, "PREPARE o_sel FROM SELECT k FROM t ORDER BY k");
            expect(HLI_OK, "DECLARE ok CURSOR FOR o_sel");
            expect(HLI_OK, "OPEN ok");
            expect(HLI_OK, "FETCH ok INTO :k");
            return;
        }
        if (commit) {
            if (expect(HLI_OK, "COMMIT"))
                log.committed.insert(log.committed.end(), pending.begin(), pending.end());
        } else {
            expect(HLI_OK, "ROLLBACK");
        }

        // The shared file, now and then.
        if (r % 3 == tid % 3) {
            expect(HLI_OK, "SET CONNECTION sh");
            expect(HLI_OK, "PREPARE sh_ins FROM INSERT INTO s (tid, n) VALUES (:tid, :n)");
            shared_insert(r);
        }

        // Disconnect one by one; the last one releases the session.
        expect(HLI_OK, "STOP USING DATABASE mem");
        expect(HLI_OK, "STOP USING DATABASE sh");
        check_own_error("SET CONNECTION nowhere_" + std::to_string(tid),
                        CLI_E_NO_CONNECTION);
        expect(HLI_OK, "STOP USING DATABASE own");
        if (!hli_session_released())
            log.failures.push_back("t" + std::to_string(tid) + ": session kept after last "
                                   "disconnect");
    }

    void run() {
        for (int r = 0; r < kRounds; r++) round(r, r == kRounds - 1);
    }
};

TEST(ThreadStress, SessionsStayApartAndAreAllReleased) {
    temp_folder dir;
    ASSERT_FALSE(dir.path.empty());
    std::string shared_file = dir.file("shared.db");
    ASSERT_EQ("", db_exec(shared_file, "PRAGMA journal_mode=WAL; "
                                       "CREATE TABLE s (tid INTEGER, n INTEGER)"));

    hli_clip_set_receiver(keep_clip, nullptr);
    int sessions = hli_session_count();
    long hli_live = hli_mem_live();
    long cli_live = cli_test_alloc_live();

    std::vector<std::unique_ptr<worker>> workers;
    for (int i = 0; i < kThreads; i++) {
        auto w = std::make_unique<worker>();
        w->tid = i;
        w->own_file = dir.file("t" + std::to_string(i) + ".db");
        w->shared_file = shared_file;
        w->ends_connected = i % 4 == 3;
        ASSERT_EQ("", db_exec(w->own_file, "CREATE TABLE t (k INTEGER, v TEXT)"));
        workers.push_back(std::move(w));
    }
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (auto &w : workers)
        threads.emplace_back([&ready, &w] {
            ready++;
            while (ready.load() < kThreads) std::this_thread::yield();
            w->run();
        });
    for (auto &t : threads) t.join();

    int commands = 0;
    std::multiset<std::string> shared_expected;
    for (auto &w : workers) {
        commands += w->log.commands;
        for (auto &f : w->log.failures) ADD_FAILURE() << f;
        // Exactly the committed rows, in the order they were inserted:
        // rolled-back rows and the open transaction of a thread that ended
        // without disconnecting are not there.
        EXPECT_EQ(w->log.committed, db_rows(w->own_file, "SELECT k, v FROM t ORDER BY rowid"))
            << "thread " << w->tid;
        shared_expected.insert(w->log.shared.begin(), w->log.shared.end());
    }
    std::vector<std::string> shared_rows = db_rows(shared_file, "SELECT tid, n FROM s");
    EXPECT_EQ(shared_expected, std::multiset<std::string>(shared_rows.begin(), shared_rows.end()));
    EXPECT_GT(commands, kThreads * kRounds * 20);

    // Every session is gone, those of the threads that ended connected too,
    // and both libraries have every block back.
    EXPECT_EQ(sessions, hli_session_count());
    EXPECT_EQ(hli_live, hli_mem_live());
    EXPECT_EQ(cli_live, cli_test_alloc_live());
    hli_clip_set_receiver(nullptr, nullptr);
}

}  // namespace
