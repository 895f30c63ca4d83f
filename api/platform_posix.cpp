/*
 * platform_posix.cpp - the platform interface of the sessions on POSIX
 * systems: the kernel's thread id as thread identity, one pthread mutex
 * for the session list, a pthread key whose destructor tells the
 * sessions that a thread that owns one has ended, and a fork handler
 * (the child's thread has an identity of its own).
 *
 * The Win32 counterpart is platform_win32.cpp; everything here is
 * compiled only outside Windows.
 */
#ifndef _WIN32

#include "hli_platform.h"

#include <pthread.h>
#include <unistd.h>

static pthread_mutex_t sessions_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_once_t watch_once = PTHREAD_ONCE_INIT;
static pthread_key_t watch_key;
static int watch_key_made; /* 1 once watch_key exists */

/* The kernel's id of the calling thread: unique among running threads. */
uint32_t hli_thread_id(void) { return (uint32_t)gettid(); }

void hli_sessions_lock(void) { pthread_mutex_lock(&sessions_mutex); }

void hli_sessions_unlock(void) { pthread_mutex_unlock(&sessions_mutex); }

/* Key destructor: runs on the ending thread while its thread-local
 * storage is still there. */
static void thread_ending(void *) { hli_session_thread_ended(); }

/* Fork: the list lock is taken around the fork so that the child never
 * inherits it held by a thread it does not have. */
static void fork_prepare(void) { hli_sessions_lock(); }
static void fork_parent(void) { hli_sessions_unlock(); }
static void fork_child(void) {
    hli_sessions_unlock();
    hli_session_thread_forked();
}

static void make_watch_key(void) {
    watch_key_made = pthread_key_create(&watch_key, thread_ending) == 0;
    pthread_atfork(fork_prepare, fork_parent, fork_child);
}

/* Gives the key a non-null value on this thread, so that its destructor
 * runs when the thread ends.  The process's main thread ends through
 * exit(), which runs no key destructors: its session stays, as every
 * session does when the library is unloaded. */
void hli_platform_watch_thread(void) {
    pthread_once(&watch_once, make_watch_key);
    static char marker;
    if (watch_key_made) pthread_setspecific(watch_key, &marker);
}

#endif /* !_WIN32 */
