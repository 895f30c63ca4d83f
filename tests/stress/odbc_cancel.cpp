// Interrupts of ODBC statements from many threads at once: each worker
// connects through SQLite's ODBC driver and runs a statement that would
// take minutes; another thread interrupts it (cli_interrupt, which may be
// called from any thread), the engine's cancel thread stops the statement
// and the connection goes on.  Connections come and go all the while, so
// the cancel thread starts and ends again and again.  Afterwards no thread
// of the engine is left and every block of the client library is
// released.  (The signal handler's way, cli_interrupt on the context's own
// thread, is tested in tests/client/interrupt_test.cpp.)
//
// Built three times: plain, under AddressSanitizer/UBSan and under
// ThreadSanitizer (build-tsan/), where any data race fails the run.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/tarvclnt.h"
#include "client/tarvclnt_testing.h"
#include "db_files.h"
#include "odbc_sources.h"
#include "process_threads.h"

namespace {

constexpr int kThreads = 6;
constexpr int kRounds = 4;

cli_record module_record;

// A statement that runs for minutes unless it is stopped.
const char *const kLong =
    "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 2000000000) "
    "SELECT count(*) FROM c";

int32_t run(SQLCA *ca, const char *sql) {
    cli_run_text(ca, &module_record, sql, 1);
    return ca->sqlcode;
}

TEST(OdbcCancel, ManyThreadsStopTheirStatementsWhileConnectionsComeAndGo) {
    tarv_odbc_environment();
    if (!tarv_odbc_has_driver(TARV_ODBC_SQLITE)) GTEST_SKIP() << "no SQLite ODBC driver";
    tarv_test::temp_folder dir;
    long live = cli_test_alloc_live();
    // A thread started and ended first: ThreadSanitizer starts one of its
    // own with the first thread a program makes.
    std::thread([] {}).join();
    int threads_before = tarv_test::thread_count();

    // busy[i]: the round (from 1) whose long statement worker i runs, its
    // SQLCA in cas[i]; handled[i]: the last round the interrupter has
    // interrupted (after which it touches that SQLCA no more).
    std::atomic<int> busy[kThreads], handled[kThreads];
    std::atomic<SQLCA *> cas[kThreads];
    std::atomic<int> done{0}, stopped_running{0};
    // unixODBC's connect and disconnect share buffers of their own between
    // threads: they take turns here.
    std::mutex connecting;
    std::vector<std::string> problems(kThreads);
    for (int i = 0; i < kThreads; i++) {
        busy[i] = 0;
        handled[i] = 0;
        cas[i] = nullptr;
    }
    std::vector<std::thread> workers;
    for (int i = 0; i < kThreads; i++) {
        workers.emplace_back([&, i] {
            std::string params = std::string("ENG=odbc;DBF={DRIVER=") + TARV_ODBC_SQLITE +
                                 ";Database=" + dir.file("w" + std::to_string(i) + ".db") + "}";
            std::string &problem = problems[i];
            for (int round = 1; round <= kRounds && problem.empty(); round++) {
                SQLCA ca;
                memset(&ca, 0, sizeof ca);
                cli_startup(&ca);
                bool connected;
                {
                    std::lock_guard<std::mutex> turn(connecting);
                    connected = cli_connect(&ca, params.c_str()) != nullptr;
                }
                if (!connected) {
                    problem = "connect: " + std::to_string(ca.sqlcode);
                } else if (run(&ca, "CREATE TABLE IF NOT EXISTS t(a)") != 0) {
                    problem = "create: " + std::to_string(ca.sqlcode);
                } else {
                    cas[i] = &ca;
                    busy[i] = round;
                    int32_t rc = run(&ca, kLong);
                    while (handled[i].load() < round) std::this_thread::yield();
                    busy[i] = 0;
                    cli_interrupt(&ca, 0);
                    char text[256];
                    cli_error_text(&ca, text, sizeof text);
                    if (rc == CLI_E_ODBC_CANCELED && strstr(text, "interrupted (9)"))
                        stopped_running.fetch_add(1); // SQLite's own words
                    if (rc != CLI_E_ODBC_CANCELED && rc != CLI_E_INTERRUPTED)
                        problem = "the long statement answered " + std::to_string(rc);
                    else if (run(&ca, "INSERT INTO t VALUES (1)") != 0)
                        problem = "insert after the interrupt: " + std::to_string(ca.sqlcode);
                    else {
                        cli_commit_work(&ca, &module_record, 0);
                        if (ca.sqlcode != 0) problem = "commit: " + std::to_string(ca.sqlcode);
                    }
                }
                std::lock_guard<std::mutex> turn(connecting);
                cli_cleanup(&ca);
            }
            done.fetch_add(1);
        });
    }
    // Each worker's long statement is interrupted once, from this thread.
    while (done.load() < kThreads) {
        for (int i = 0; i < kThreads; i++) {
            int round = busy[i].load();
            if (round > 0 && handled[i].load() < round) {
                cli_interrupt(cas[i].load(), 1);
                handled[i] = round;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (std::thread &t : workers) t.join();
    for (int i = 0; i < kThreads; i++) {
        EXPECT_EQ("", problems[i]) << "worker " << i;
        EXPECT_EQ(
            std::vector<std::string>{std::to_string(kRounds)},
            tarv_test::db_rows(dir.file("w" + std::to_string(i) + ".db"), "SELECT count(*) FROM t"))
            << "worker " << i;
    }
    // An interrupt may come before its statement runs (then the statement
    // is refused); most come while it runs.
    EXPECT_GT(stopped_running.load(), 0);
    EXPECT_EQ(threads_before, tarv_test::thread_count()) << "the cancel thread ends with the last connection";
    EXPECT_EQ(live, cli_test_alloc_live());
}

}  // namespace
