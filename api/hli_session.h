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
#include "hli_client.h"
#include "hli_list.h"

struct hli_connection;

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

/* Saves a non-zero result with the SQLCA's message arguments. */
void hli_session_save_error(hli_session *session, int32_t result);

/* Number of sessions in the list (tests and leak checks). */
int hli_session_count(void);

#endif
