/*
 * connection.cpp - the connection records of a session and the client
 * library's start per session.
 *
 * A session owns its connection records, oldest first; a record owns its
 * statement and cursor records, which go with it when it is freed.  The
 * connection handlers (connection_commands.cpp) are the only callers that
 * create or remove single records; a session that goes frees all of its
 * records at once (api/session.cpp).
 */
#include "hli_connection.h"

#include <assert.h>
#include <stddef.h>

#include "../api/hli_alloc.h"
#include "../api/hli_client.h"
#include "../cursor/hli_registry.h"

/* Starts the client library for the session on first use.  A
 * cli_startup that failed (out of memory for its context) leaves the flag
 * at 0 and is answered, so that the command fails with the library's code
 * and the next one starts the library afresh; taking the start as done
 * would leave the session without a context for the rest of its life.
 * Once set, the flag never returns to 0. */
int32_t hli_client_ensure_started(hli_session *session) {
    assert(session);
    if (session->client_started) return HLI_OK;
    int32_t code = hli_client_startup(session);
    if (code < 0) return code;
    session->client_started = 1;
    return HLI_OK;
}

/* The oldest connection record whose name equals `name` (A-Z folded), or
 * NULL when none matches. */
hli_connection *hli_find_connection(hli_session *session, const char *name) {
    assert(session && name);
    for (hli_link *l = session->connections.first; l; l = l->next) {
        hli_connection *c = (hli_connection *)l;
        if (hli_name_equal(c->name, name)) return c;
    }
    return NULL;
}

/* A new zero-filled record named `name` (at most 30 characters kept),
 * appended to the session's connections; NULL when memory runs out, and
 * then nothing is linked. */
hli_connection *hli_add_connection(hli_session *session, const char *name) {
    assert(session && name);
    hli_connection *c = (hli_connection *)hli_mem_zalloc(sizeof(hli_connection));
    if (!c) return NULL;
    hli_name_copy(c->name, name);
    hli_list_clear(&c->statements);
    hli_list_clear(&c->cursors);
    hli_list_append(&session->connections, c);
    return c;
}

/* Frees a detached connection record with its cursors (and their result
 * descriptors) first, then its statements.  The client library is not
 * called.  Signature of an hli_release_fn so that lists can release it. */
void hli_free_connection(void *record) {
    hli_connection *c = (hli_connection *)record;
    if (!c) return;
    hli_list_release_all(&c->cursors, hli_discard_cursor);
    hli_list_release_all(&c->statements, hli_discard_statement);
    hli_mem_free(c);
}

/* Unlinks `record` from the session's connections and frees it; NULL does
 * nothing.  When it was the current connection, there is none afterwards,
 * so no pointer to the freed record is left behind. */
void hli_remove_connection(hli_session *session, hli_connection *record) {
    assert(session);
    if (!record) return;
    if (session->current == record) session->current = NULL;
    hli_list_unlink(&session->connections, record);
    hli_free_connection(record);
}
