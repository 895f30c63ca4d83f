/*
 * hli_session.h - the per-thread session and the session list.
 *
 * One hli_session exists per host thread that has called the library; it
 * is the root of everything the thread builds up.  The process-wide
 * session list is the only structure shared by threads: its lookups,
 * insertions and removals run under one lock held only for the list
 * operation.  Nothing inside a session is locked.
 */
#ifndef HLI_SESSION_H
#define HLI_SESSION_H

#include <stdint.h>

#include "../include/tarvcalt.h"
#include "hli_alloc.h"
#include "../include/tarvarea.h" /* SQLCA, held in the session */
#include "../base/list.h"

struct hli_connection;

/* Room for a note's text and its NUL (hli_session_note). */
#define HLI_NOTE_SIZE 160

typedef struct hli_session {
    hli_link link;                  /* membership in the session list */
    uint32_t thread_id;             /* owning thread */
    hli_list connections;           /* hli_connection records, oldest first */
    struct hli_connection *current; /* current connection or NULL */
    const char *token_start;        /* scanner: NULL between commands */
    int32_t token_length;           /* scanner: characters of the token */
    hli_get_var_fn get_fn;          /* host GET callback or NULL */
    hli_set_var_fn set_fn;          /* host SET callback or NULL */
    int32_t client_started;         /* 1 once cli_startup ran */
    int32_t connection_count;       /* counted connections not yet dropped */
    int32_t saved_result;           /* last non-zero export result */
    int16_t saved_message_length;   /* sqlerrml that went with it */
    char saved_message[70];         /* sqlerrmc bytes, no NUL */
    SQLCA sqlca;                    /* this thread's communication area */
    hli_mem_cache blocks;           /* small blocks given back, for reuse */
    /* Why the running export answers a result that the interface made
     * itself (a value cut to the host's buffer, a host callback's own
     * code): note_result is that result (0: no note), note its text.  The
     * frame keeps the note with the saved error when the export answers
     * that very result (saved_note 1, the text in saved_note_text), and
     * tarvlasterror then gives it as the text. */
    int32_t note_result;
    char note[HLI_NOTE_SIZE];
    int32_t saved_note;
    char saved_note_text[HLI_NOTE_SIZE];
} hli_session;

/* Finds the calling thread's session, creating it on first use.
 * HLI_OK or HLI_NO_MEMORY (then *out is NULL and nothing is added). */
int32_t hli_session_get(hli_session **out);

/* The calling thread's session, or NULL: none is made. */
hli_session *hli_session_find(void);

/* Releases the calling thread's session, if any: unlinks it, frees its
 * connection records (with their statements and cursors) and the record.
 * Does not call the client library.  Afterwards hli_session_released()
 * answers 1 on this thread until the next hli_session_get. */
void hli_session_release(void);

/* 1 when the calling thread's session was released since its last
 * hli_session_get: nothing may touch the old session pointer. */
int hli_session_released(void);

/* Saves a non-zero result with the SQLCA's message arguments, and with
 * the running export's note when the note is for that result.  Every call
 * ends the running export's note. */
void hli_session_save_error(hli_session *session, int32_t result);

/* Notes why the running export is about to answer `result` (non-zero), a
 * printf format and its arguments, cut to HLI_NOTE_SIZE - 1 characters; a
 * later note of the same export replaces it. */
void hli_session_note(hli_session *session, int32_t result, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

/* The saved error's note (NUL-terminated), or NULL when it has none.  It
 * is noted again for the saved result, so that the frame's save after
 * tarvlasterror keeps it. */
const char *hli_session_saved_note(hli_session *session);

/* Number of sessions in the list (tests and leak checks). */
int hli_session_count(void);

#endif
