/*
 * session.cpp - the per-thread sessions and the process-wide session list.
 *
 * The list is the only structure shared by threads; every walk, insert
 * and unlink runs under the session-list lock, held for that list
 * operation only.  A thread-local pointer remembers the session that the
 * walk found (or created) for the calling thread, so that a call's lookup
 * does not grow with the number of threads.  Only the owning thread ever
 * releases its session, and releasing clears the pointer, so the
 * shortcut answers exactly what the walk would: a released session is
 * never found again.
 *
 * Ownership: the list owns the sessions; a session owns its connection
 * records (and through them their statements and cursors) and the store
 * of small blocks that its thread's allocations give back, which goes
 * back to the heap when the session goes.
 */
#include "hli_session.h"

#include <assert.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "../connect/hli_connection.h"
#include "hli_alloc.h"
#include "hli_client.h"
#include "hli_embed.h"
#include "hli_platform.h"

static hli_list sessions;                         /* newest first */
static thread_local hli_session *own_session;     /* walk's answer for this thread */
static thread_local unsigned long own_session_ends; /* thread_ends when it was taken */
static thread_local int session_was_released;     /* see hli_session_released */
/* Sessions freed by hli_session_thread_ended, which cannot clear the
 * ending thread's shortcut; a shortcut taken before the latest such end is
 * checked by a walk before it is trusted again. */
static std::atomic<unsigned long> thread_ends{0};

/* The session of thread `id` in the list, or NULL.  Caller holds the
 * lock. */
static hli_session *find_locked(uint32_t id) {
    for (hli_link *l = sessions.first; l; l = l->next) {
        hli_session *s = (hli_session *)l;
        if (s->thread_id == id) return s;
    }
    return NULL;
}

/* The calling thread's session without creating one, or NULL. */
static hli_session *find_own(void) {
    unsigned long ends = thread_ends.load(std::memory_order_acquire);
    if (own_session && own_session_ends == ends) return own_session;
    uint32_t id = hli_thread_id();
    hli_sessions_lock();
    hli_session *s = find_locked(id);
    hli_sessions_unlock();
    own_session = s;
    own_session_ends = ends;
    return s;
}

/* Finds the calling thread's session, creating (zero-filled, at the front
 * of the list) and watching it on the thread's first call.  *out is NULL
 * and nothing is added when memory runs out. */
int32_t hli_session_get(hli_session **out) {
    assert(out);
    session_was_released = 0;
    hli_session *s = find_own();
    if (!s) {
        s = (hli_session *)hli_mem_zalloc(sizeof(hli_session));
        if (!s) {
            *out = NULL;
            return HLI_NO_MEMORY;
        }
        s->thread_id = hli_thread_id();
        hli_sessions_lock();
        assert(find_locked(s->thread_id) == NULL);
        hli_list_push_front(&sessions, s);
        hli_sessions_unlock();
        hli_platform_watch_thread();
        hli_embed_session_made(s);
    }
    own_session = s;
    hli_mem_use_cache(&s->blocks);
    *out = s;
    return HLI_OK;
}

/* Unlinks and frees the calling thread's session with its connection
 * records; the client library is not called.  Marks the session released
 * for the interpreter and the export frame. */
void hli_session_release(void) {
    hli_session *s = find_own();
    own_session = NULL;
    session_was_released = 1;
    if (!s) return;
    hli_embed_session_gone(s);
    hli_sessions_lock();
    hli_list_unlink(&sessions, s);
    hli_sessions_unlock();
    hli_list_release_all(&s->connections, hli_free_connection);
    hli_mem_cache_drain(&s->blocks);
    hli_mem_free(s);
}

hli_session *hli_session_find(void) { return find_own(); }

int hli_session_released(void) { return session_was_released; }

/* Keeps a non-zero result and the SQLCA's message arguments as they stand:
 * exactly sqlerrml bytes (0 to 70) are copied, no NUL added. */
void hli_session_save_error(hli_session *session, int32_t result) {
    assert(session);
    int32_t noted = session->note_result;
    session->note_result = 0;
    if (result == 0) return;
    int16_t length = session->sqlca.sqlerrml;
    session->saved_result = result;
    session->saved_message_length = length;
    size_t n = length < 0 ? 0 : (size_t)length;
    if (n > sizeof session->saved_message) n = sizeof session->saved_message;
    memcpy(session->saved_message, session->sqlca.sqlerrmc, n);
    session->saved_note = noted == result;
    if (session->saved_note)
        memcpy(session->saved_note_text, session->note, sizeof session->saved_note_text);
}

void hli_session_note(hli_session *session, int32_t result, const char *format, ...) {
    assert(session && format && result != 0);
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(session->note, sizeof session->note, format, ap);
    va_end(ap);
    if (n < 0) session->note[0] = '\0';
    session->note_result = result;
}

const char *hli_session_saved_note(hli_session *session) {
    assert(session);
    if (!session->saved_note) return NULL;
    memcpy(session->note, session->saved_note_text, sizeof session->note);
    session->note_result = session->saved_result;
    return session->saved_note_text;
}

int hli_session_count(void) {
    int n = 0;
    hli_sessions_lock();
    for (hli_link *l = sessions.first; l; l = l->next) n++;
    hli_sessions_unlock();
    return n;
}

/* The thread is ending with its session still there: the client library
 * rolls back and closes everything of the session (when it was started
 * for it), then the session goes, so that a later thread that receives
 * the same identity starts afresh.  The session is found by the walk
 * alone and the thread-local shortcut is not touched: on Windows this
 * runs in the DLL's thread-detach notice, after the compiler's runtime
 * has already freed the ending thread's thread-local variables. */
void hli_session_thread_ended(void) {
    uint32_t id = hli_thread_id();
    hli_sessions_lock();
    hli_session *s = find_locked(id);
    if (s) {
        hli_list_unlink(&sessions, s);
        thread_ends.fetch_add(1, std::memory_order_release);
    }
    hli_sessions_unlock();
    if (!s) return;
    hli_embed_session_gone(s);
    if (s->client_started) hli_client_cleanup(s);
    hli_list_release_all(&s->connections, hli_free_connection);
    hli_mem_cache_drain(&s->blocks);
    hli_mem_free(s);
}

/* In a forked child the one thread has a new identity: the walk would not
 * find the forking thread's session for it, so the shortcut must not. */
void hli_session_thread_forked(void) {
    own_session = NULL;
    hli_mem_use_cache(NULL);
}
