/*
 * progress.cpp - progress lines and the running-time ticker.
 */
#include "progress.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

double tsh_now(void) {
    struct timespec ts;
    // Only differences between two readings mean anything; in return, setting the system clock
    // does not disturb them.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

std::string tsh_progress_text(const std::string &label, uint64_t rows, double seconds) {
    char buf[128];
    // The limit also keeps the division away from zero: 12000 rows in 0.25 seconds give 48000
    // rows/s, while at 0.05 seconds only the count is shown.
    if (seconds >= 0.1)
        snprintf(buf, sizeof buf, ": %llu rows, %.0f rows/s", (unsigned long long)rows,
                 (double)rows / seconds);
    else
        snprintf(buf, sizeof buf, ": %llu rows", (unsigned long long)rows);
    return label + buf;
}

void tsh_progress_begin(tsh_progress *p, FILE *stream, const std::string &label) {
    p->stream = stream;
    p->label = label;
    p->start = tsh_now();
    p->last_shown = 0;
}

void tsh_progress_update(tsh_progress *p, uint64_t rows) {
    if (!p->stream) return;
    double now = tsh_now();
    // Calls may come for every row, since most return after reading the clock. With calls at 0.4,
    // 0.6, 0.7 and 0.85 seconds, the line is written at 0.6 and 0.85.
    if (now - p->start < 0.5) return;
    if (p->last_shown != 0 && now - p->last_shown < 0.2) return;
    p->last_shown = now;
    // The carriage return and the erase sequence clear the old line first, so a shorter text
    // leaves no remains.
    fprintf(p->stream, "\r\033[K%s", tsh_progress_text(p->label, rows, now - p->start).c_str());
    fflush(p->stream);
}

void tsh_progress_end(tsh_progress *p) {
    if (p->stream && p->last_shown != 0) {
        fputs("\r\033[K", p->stream);
        fflush(p->stream);
    }
    p->last_shown = 0;
}

// The lock guards stop and shown while the thread runs. Whoever called tsh_ticker_start holds the
// object until tsh_ticker_stop deletes it.
struct tsh_ticker {
    FILE *stream;
    std::string label;
    std::mutex lock;
    std::condition_variable wake;
    bool stop;
    bool shown;
    std::thread thread;
};

static void tsh_ticker_run(tsh_ticker *t) {
    double start = tsh_now();
    std::unique_lock<std::mutex> guard(t->lock);
    /* Quiet for the first second: most commands are done by then. */
    auto wait = std::chrono::milliseconds(1000);
    // The wait gives up the lock while sleeping. Its predicate ends the loop at once if stop was
    // set before the thread got here, and ignores spurious wakeups; only a real timeout prints.
    while (!t->wake.wait_for(guard, wait, [t] { return t->stop; })) {
        fprintf(t->stream, "\r\033[K%s: running, %.1f s", t->label.c_str(), tsh_now() - start);
        fflush(t->stream);
        t->shown = true;
        wait = std::chrono::milliseconds(200);
    }
}

tsh_ticker *tsh_ticker_start(FILE *stream, const std::string &label) {
    if (!stream) return NULL;
    tsh_ticker *t = new tsh_ticker();
    t->stream = stream;
    t->label = label;
    t->stop = false;
    t->shown = false;
    /* Ctrl-C belongs to the thread that runs the command: the ticker's
     * thread starts with SIGINT blocked. */
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    // A new thread inherits its creator's signal mask, so the block has to come before the
    // creation and the old mask returns right after it.
    pthread_sigmask(SIG_BLOCK, &block, &old);
    t->thread = std::thread(tsh_ticker_run, t);
    pthread_sigmask(SIG_SETMASK, &old, NULL);
    return t;
}

int tsh_ticker_stop(tsh_ticker *t) {
    if (!t) return 0;
    {
        // The lock is released before the join: the thread must take it again to leave its wait,
        // and holding it here would make both wait forever.
        std::lock_guard<std::mutex> guard(t->lock);
        t->stop = true;
    }
    t->wake.notify_one();
    t->thread.join();
    // Read after the join, when the thread can no longer change it, and copied because the object
    // is deleted below.
    int shown = t->shown;
    if (shown) {
        fputs("\r\033[K", t->stream);
        fflush(t->stream);
    }
    delete t;
    return shown;
}
