/*
 * engine_odbc_cancel.cpp - stopping the statement that an ODBC connection
 * runs, from a signal handler (a shell's Ctrl-C, through cli_interrupt) or
 * from another thread.
 *
 * Each connection says what it runs (odbc_run_begin, odbc_run_end: an
 * atomic, as cheap as a fetch of one row must stay); whoever calls
 * SQLCancel reads it and calls SQLCancel under a lock of the connection's,
 * which the connection takes before it frees a handle that has run
 * (odbc_watch_settle), so no handle is cancelled after it was freed.  A
 * run that begins while an interrupt request is pending does not start:
 * a request that came after the client library looked, and before the run
 * was marked, would otherwise find nothing to cancel.
 *
 * POSIX: SQLCancel may be called on a running handle from another thread,
 * but it is no async-signal-safe call, and cli_interrupt runs in signal
 * handlers.  So the engine's interrupt operation only marks the
 * connection (an atomic flag) and posts a semaphore, both
 * async-signal-safe; one cancel thread of the process waits on the
 * semaphore and calls SQLCancel on what each marked connection runs at
 * that moment, and again every RETRY_MS until that run ends (a cancel
 * that comes before the driver has really begun the statement stops
 * nothing).  The connections are in one list under a lock, which a
 * connection leaves before its handles are freed.  A mark left by a
 * request that was withdrawn is dropped when the next run begins.  The
 * thread starts with the first ODBC connection of the process and is
 * stopped and joined when the last one closes; it blocks every signal, so
 * signals reach the threads they reached before.
 *
 * Windows: there are no asynchronous signals; a console control handler,
 * and the C library's SIGINT handler, run on a thread of their own.  So
 * the interrupt takes the connection's lock and calls SQLCancel itself,
 * and there is no thread (none that a DLL notice would have to wait for).
 */
#include <assert.h>

#include <atomic>
#include <new>

#if !defined(_WIN32)
#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <time.h>
#endif

#include "cli_alloc.h"
#include "engine_odbc.h"
#include "tarvclnt.h"

#if defined(_WIN32)
typedef SRWLOCK odbc_lock;
static void lock_init(odbc_lock *l) { InitializeSRWLock(l); }
static void lock_destroy(odbc_lock *) {}
static void lock_take(odbc_lock *l) { AcquireSRWLockExclusive(l); }
static void lock_give(odbc_lock *l) { ReleaseSRWLockExclusive(l); }
#else
typedef pthread_mutex_t odbc_lock;
static void lock_init(odbc_lock *l) { pthread_mutex_init(l, NULL); }
static void lock_destroy(odbc_lock *l) { pthread_mutex_destroy(l); }
static void lock_take(odbc_lock *l) { pthread_mutex_lock(l); }
static void lock_give(odbc_lock *l) { pthread_mutex_unlock(l); }
#endif

/* What a canceller knows of one connection. */
struct odbc_watch {
    odbc_watch *prev, *next; /* the list of watched connections (list_lock; POSIX) */
    odbc_lock lock;          /* held around SQLCancel */
    std::atomic<SQLHSTMT> running; /* the handle a statement or fetch runs on; NULL none */
    std::atomic<int> asked;  /* an interrupt asked to stop what runs (POSIX) */
};

#if !defined(_WIN32)

static pthread_mutex_t list_lock = PTHREAD_MUTEX_INITIALIZER;
static odbc_watch *watched; /* the first of the list (list_lock) */

static pthread_mutex_t life_lock = PTHREAD_MUTEX_INITIALIZER; /* the thread's start and end */
static int connections;               /* ODBC connections open (life_lock) */
static std::atomic<int> thread_runs;  /* written under life_lock */
static std::atomic<int> stopping;     /* the thread is to end */
static sem_t wake;                    /* what the interrupt posts */
static pthread_t canceller;

/* Calls SQLCancel on what every connection that an interrupt marked runs;
 * a mark with nothing running is dropped (the client library's request
 * refuses the next operation).  Answers 1 when a marked run goes on: a
 * cancel that reaches the driver before the statement has really begun
 * (SQLite forgets an interrupt that comes while nothing steps; a server a
 * cancel while nothing runs) stops nothing, so it is sent again until
 * the run ends. */
static int cancel_marked(void) {
    int again = 0;
    pthread_mutex_lock(&list_lock);
    for (odbc_watch *w = watched; w; w = w->next) {
        if (!w->asked.load()) continue;
        lock_take(&w->lock);
        SQLHSTMT h = w->running.load();
        if (h) {
            SQLCancel(h);
            again = 1;
        } else {
            w->asked.store(0);
        }
        lock_give(&w->lock);
    }
    pthread_mutex_unlock(&list_lock);
    return again;
}

/* Waits for the semaphore, or at most RETRY_MS when a cancel is to be sent
 * again. */
#define RETRY_MS 100
static void wait_wake(int again) {
    if (!again) {
        while (sem_wait(&wake) != 0 && errno == EINTR) {
        }
        return;
    }
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_nsec += RETRY_MS * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec++;
        until.tv_nsec -= 1000000000L;
    }
    while (sem_timedwait(&wake, &until) != 0 && errno == EINTR) {
    }
}

static void *cancel_main(void *) {
    int again = 0;
    for (;;) {
        wait_wake(again);
        if (stopping.load()) return NULL;
        again = cancel_marked();
    }
}

/* Starts the thread for the first connection (life_lock held), with every
 * signal blocked in it.  Without a thread an interrupt waits for the next
 * operation, as the client library's request makes it anyway. */
static void start_thread(void) {
    if (thread_runs.load()) return;
    if (sem_init(&wake, 0, 0) != 0) return;
    sigset_t all, was;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &was);
    int rc = pthread_create(&canceller, NULL, cancel_main, NULL);
    pthread_sigmask(SIG_SETMASK, &was, NULL);
    if (rc != 0) {
        sem_destroy(&wake);
        return;
    }
    thread_runs.store(1);
}

/* Ends the thread with the last connection (life_lock held). */
static void stop_thread(void) {
    if (!thread_runs.load()) return;
    thread_runs.store(0);
    stopping.store(1);
    sem_post(&wake);
    pthread_join(canceller, NULL);
    stopping.store(0);
    sem_destroy(&wake);
}

#endif

int32_t odbc_watch_start(cli_engine_conn *c, cli_diag *d) {
    assert(!c->watch);
    odbc_watch *w = (odbc_watch *)cli_mem_zalloc(sizeof *w);
    if (!w) return cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory connecting");
    new (&w->asked) std::atomic<int>(0);
    new (&w->running) std::atomic<SQLHSTMT>(nullptr);
    lock_init(&w->lock);
#if !defined(_WIN32)
    pthread_mutex_lock(&life_lock);
    if (connections++ == 0) start_thread();
    pthread_mutex_unlock(&life_lock);
    pthread_mutex_lock(&list_lock);
    w->next = watched;
    if (watched) watched->prev = w;
    watched = w;
    pthread_mutex_unlock(&list_lock);
#endif
    c->watch = w;
    return 0;
}

void odbc_watch_stop(cli_engine_conn *c) {
    odbc_watch *w = c->watch;
    if (!w) return;
    assert(!w->running.load());
#if !defined(_WIN32)
    pthread_mutex_lock(&list_lock);
    if (w->prev)
        w->prev->next = w->next;
    else
        watched = w->next;
    if (w->next) w->next->prev = w->prev;
    pthread_mutex_unlock(&list_lock);
    pthread_mutex_lock(&life_lock);
    if (--connections == 0) stop_thread();
    pthread_mutex_unlock(&life_lock);
#endif
    odbc_watch_settle(c);
    lock_destroy(&w->lock);
    w->asked.~atomic();
    w->running.~atomic();
    cli_mem_free(w);
    c->watch = NULL;
}

void odbc_watch_settle(cli_engine_conn *c) {
    odbc_watch *w = c->watch;
    if (!w) return;
    assert(!w->running.load());
    /* A canceller that read the handle before its run ended is done with
     * it once it gives the lock back. */
    lock_take(&w->lock);
    lock_give(&w->lock);
}

/* The context's request flag, which signal handlers and other threads
 * write: read as a lock-free atomic. */
static int request_pending(const cli_engine_conn *c) {
    return c->interrupt && __atomic_load_n(c->interrupt, __ATOMIC_RELAXED) != 0;
}

int odbc_run_begin(cli_engine_conn *c, SQLHSTMT h) {
    odbc_watch *w = c->watch;
    int pending = request_pending(c);
    if (!w || pending) return pending;
    /* A mark that no pending request stands behind was withdrawn. */
    w->asked.store(0);
    w->running.store(h);
    /* A request that came while the run was being marked: the run does
     * not start (a canceller that looked before the mark found nothing). */
    if (request_pending(c)) {
        odbc_run_end(c);
        return 1;
    }
    return 0;
}

void odbc_run_end(cli_engine_conn *c) {
    odbc_watch *w = c->watch;
    if (!w) return;
    w->running.store(NULL);
    w->asked.store(0); /* what it asked for has ended */
}

int32_t odbc_stopped(cli_diag *d) {
    return cli_diag_set(d, CLI_E_ODBC_CANCELED, "interrupted before the statement ran");
}

void odbc_interrupt(cli_engine_conn *c) {
    if (!c || !c->watch) return;
    odbc_watch *w = c->watch;
#if defined(_WIN32)
    lock_take(&w->lock);
    SQLHSTMT h = w->running.load();
    if (h) SQLCancel(h);
    lock_give(&w->lock);
#else
    /* Async-signal-safe: an atomic store and a semaphore post. */
    w->asked.store(1);
    if (thread_runs.load()) sem_post(&wake);
#endif
}
