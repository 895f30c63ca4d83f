// Committed data survives the death of the host process.  A child
// process works through tarvexec on a SQLite file: each batch of rows is
// inserted, read back through a cursor, preceded by work that is rolled
// back, and committed; the child tells the parent through a pipe before
// and after each COMMIT.  The parent kills it with SIGKILL at a random
// moment, then looks into the file with SQLite directly: every batch
// whose COMMIT returned is there in full, the batch whose COMMIT was
// running is there in full or not at all, and nothing else is, neither
// rolled-back rows nor the rows of a batch not yet committed.  The next
// child goes on with the same file, so each trial also recovers the file
// that the last one left behind.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "api/hli_session.h"
#include "db_files.h"
#include "fake_host.h"
#include "tarvcalt.h"

namespace {

using tarv_test::db_exec;
using tarv_test::db_rows;
using tarv_test::fake_host;
using tarv_test::temp_folder;

constexpr int kTrials = 30;
constexpr int kRowsPerBatch = 6;
constexpr int kBatchesPerChild = 400;  // more than a child gets through

// One message from the child: 'P' before COMMIT, 'C' after it returned 0,
// 'E' when a command failed (the batch number is then the line).
struct report {
    char kind;
    int32_t batch;
};

void tell(int fd, char kind, int32_t batch) {
    report r{kind, batch};
    if (write(fd, &r, sizeof r) != (ssize_t)sizeof r) _exit(3);
}

int32_t must(int fd, int line, const std::string &command) {
    int32_t rc = tarvexec(command.c_str());
    if (rc != HLI_OK && rc != HLI_NOTFOUND) {
        tell(fd, 'E', line);
        _exit(4);
    }
    return rc;
}

// The child's work; never returns.
[[noreturn]] void child_work(const std::string &file, int fd, int first_batch) {
    fake_host host;
    if (host.install() != HLI_OK) _exit(2);
    host.put("db", file);
    must(fd, __LINE__, "START USING DATABASE :db AS c USER u IDENTIFIED BY p");
    must(fd, __LINE__, "PREPARE ins FROM INSERT INTO t (v, batch) VALUES (:v, :b)");
    must(fd, __LINE__, "PREPARE sel FROM SELECT v, batch FROM t "
                       "WHERE batch = (SELECT max(batch) FROM t) ORDER BY n");
    must(fd, __LINE__, "PREPARE del FROM DELETE FROM t WHERE batch < :b");
    for (int b = first_batch; b < first_batch + kBatchesPerChild; b++) {
        // Work that is rolled back: rows of batch -1, and a delete of
        // everything committed so far.
        host.put("b", "-1");
        for (int j = 0; j < 3; j++) {
            host.put("v", "junk");
            must(fd, __LINE__, "EXECUTE ins USING :v, :b");
        }
        host.put("b", std::to_string(b));
        must(fd, __LINE__, "EXECUTE del USING :b");
        must(fd, __LINE__, "ROLLBACK");
        // The batch itself, read back before it is committed.
        for (int j = 0; j < kRowsPerBatch; j++) {
            host.put("v", "b" + std::to_string(b) + "-" + std::to_string(j) +
                              std::string((size_t)(j * 97 % 700), 'x'));
            must(fd, __LINE__, "EXECUTE ins USING :v, :b");
        }
        must(fd, __LINE__, "DECLARE k CURSOR FOR sel");
        must(fd, __LINE__, "OPEN k");
        int seen = 0;
        while (must(fd, __LINE__, "FETCH k INTO :got, :gb") == HLI_OK) seen++;
        must(fd, __LINE__, "CLOSE k");
        if (seen != kRowsPerBatch) {
            tell(fd, 'E', __LINE__);
            _exit(5);
        }
        tell(fd, 'P', b);
        must(fd, __LINE__, "COMMIT");
        tell(fd, 'C', b);
    }
    pause();  // wait for the signal
    _exit(0);
}

// Reads the child's reports until the first commit; false after 20 s.
bool wait_for_commit(int fd, std::vector<report> &reports) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        report r;
        if (read(fd, &r, sizeof r) != (ssize_t)sizeof r) return false;
        reports.push_back(r);
        if (r.kind == 'C') return true;
        if (r.kind == 'E') return false;
    }
    return false;
}

TEST(CrashDurability, CommittedBatchesSurviveSigkill) {
    temp_folder dir;
    ASSERT_FALSE(dir.path.empty());
    std::string file = dir.file("crash.db");
    ASSERT_EQ("", db_exec(file, "PRAGMA journal_mode=WAL; "
                                "CREATE TABLE t (n INTEGER PRIMARY KEY, v TEXT, batch INTEGER)"));
    std::mt19937 rng(20240611);
    int next_batch = 1;
    int kills_after_commits = 0;
    for (int trial = 0; trial < kTrials; trial++) {
        int fds[2];
        ASSERT_EQ(0, pipe(fds));
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            child_work(file, fds[1], next_batch);
        }
        close(fds[1]);
        std::vector<report> reports;
        bool quick = trial % 5 == 0;
        if (quick) {
            // Killed while it starts: before anything was committed, mostly.
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
        } else {
            // Killed a random moment after its first commit, in the middle
            // of the work (the machine may be busy: wait for that commit).
            if (!wait_for_commit(fds[0], reports)) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
                FAIL() << "the child committed nothing within 20 s";
            }
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 40000));
        }
        ASSERT_EQ(0, kill(pid, SIGKILL));
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        report r;
        while (read(fds[0], &r, sizeof r) == (ssize_t)sizeof r) reports.push_back(r);
        close(fds[0]);
        int last_committed = next_batch - 1, last_pending = next_batch - 1;
        for (const report &x : reports) {
            ASSERT_NE('E', x.kind) << "the child failed at line " << x.batch;
            if (x.kind == 'C') last_committed = x.batch;
            if (x.kind == 'P') last_pending = x.batch;
        }
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself, status " << status;
        if (last_committed >= next_batch) kills_after_commits++;

        // What the file holds, read with SQLite directly.
        ASSERT_EQ(std::vector<std::string>{"ok"}, db_rows(file, "PRAGMA integrity_check"));
        std::map<int, int> batches;
        for (const std::string &row :
             db_rows(file, "SELECT batch, count(*) FROM t GROUP BY batch ORDER BY batch")) {
            size_t bar = row.find('|');
            ASSERT_NE(std::string::npos, bar) << row;
            batches[std::stoi(row.substr(0, bar))] = std::stoi(row.substr(bar + 1));
        }
        int present = batches.empty() ? 0 : batches.rbegin()->first;
        // Committed batches are all there; the one whose COMMIT was cut
        // short may be there or not; no later one, no rolled-back row.
        EXPECT_TRUE(present == last_committed || present == last_pending)
            << "trial " << trial << ": last batch in the file " << present << ", committed "
            << last_committed << ", pending " << last_pending;
        EXPECT_EQ(0u, batches.count(-1)) << "rolled-back rows were kept";
        for (int b = 1; b <= present; b++)
            EXPECT_EQ(kRowsPerBatch, batches[b]) << "trial " << trial << ", batch " << b;
        EXPECT_EQ((size_t)present, batches.size());
        next_batch = present + 1;
    }
    // The kills did land in the middle of work that had committed.
    EXPECT_GE(kills_after_commits, kTrials - (kTrials + 4) / 5);
    EXPECT_GT(next_batch, kTrials);
}

}  // namespace
