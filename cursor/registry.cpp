/*
 * registry.cpp - the prepared statements and declared cursors of the
 * current connection.
 *
 * Each connection keeps its own two lists, so every lookup, creation and
 * removal here works on the session's current connection; with none,
 * lookups find nothing and removals do nothing.  The registry never calls
 * the client library: dropping a statement there is the caller's step.
 * A cursor owns its result descriptor, released with the record.
 */
#include "hli_registry.h"

#include <assert.h>
#include <stddef.h>

#include "../api/hli_alloc.h"
#include "../connect/hli_connection.h"
#include "hli_sqlda.h"

/* The oldest record of `list` whose name (the field at name_offset)
 * equals `name`, or NULL. */
static void *find_named(const hli_list *list, size_t name_offset, const char *name) {
    for (hli_link *l = list->first; l; l = l->next) {
        const char *record_name = (const char *)l + name_offset;
        if (hli_name_equal(record_name, name)) return l;
    }
    return NULL;
}

hli_statement *hli_find_statement(hli_session *session, const char *name) {
    assert(session && name);
    if (!session->current) return NULL;
    return (hli_statement *)find_named(&session->current->statements,
                                       offsetof(hli_statement, name), name);
}

hli_cursor *hli_find_cursor(hli_session *session, const char *name) {
    assert(session && name);
    if (!session->current) return NULL;
    return (hli_cursor *)find_named(&session->current->cursors, offsetof(hli_cursor, name),
                                    name);
}

/* A new zero-filled statement named `name`, appended to the current
 * connection's statements; NULL with no current connection or no memory
 * (nothing linked then).  Names are not checked for uniqueness. */
hli_statement *hli_add_statement(hli_session *session, const char *name) {
    assert(session && name);
    if (!session->current) return NULL;
    hli_statement *s = (hli_statement *)hli_mem_zalloc(sizeof(hli_statement));
    if (!s) return NULL;
    hli_name_copy(s->name, name);
    hli_list_append(&session->current->statements, s);
    return s;
}

/* As hli_add_statement, for a cursor: not open, no statement name, no
 * result descriptor. */
hli_cursor *hli_add_cursor(hli_session *session, const char *name) {
    assert(session && name);
    if (!session->current) return NULL;
    hli_cursor *c = (hli_cursor *)hli_mem_zalloc(sizeof(hli_cursor));
    if (!c) return NULL;
    hli_name_copy(c->name, name);
    hli_list_append(&session->current->cursors, c);
    return c;
}

/* Unlinks the statement (trusted to be in the current connection) and
 * frees it.  NULL, or no current connection, does nothing. */
void hli_remove_statement(hli_session *session, hli_statement *statement) {
    assert(session);
    if (!session->current || !statement) return;
    hli_list_unlink(&session->current->statements, statement);
    hli_discard_statement(statement);
}

/* Unlinks the cursor (trusted to be in the current connection) and frees
 * it with its descriptor.  NULL, or no current connection, does nothing. */
void hli_remove_cursor(hli_session *session, hli_cursor *cursor) {
    assert(session);
    if (!session->current || !cursor) return;
    hli_list_unlink(&session->current->cursors, cursor);
    hli_discard_cursor(cursor);
}

/* After a statement was dropped in the library: each cursor declared over
 * it loses its statement name if it is open (it stays usable until
 * CLOSE), and is removed with its descriptor otherwise. */
void hli_drop_statement_cursors(hli_session *session, const char *statement_name) {
    assert(session && statement_name);
    if (!session->current) return;
    hli_list *cursors = &session->current->cursors;
    hli_link *l = cursors->first;
    while (l) {
        hli_link *next = l->next; /* l may be freed below */
        hli_cursor *c = (hli_cursor *)l;
        if (hli_name_equal(c->statement_name, statement_name)) {
            if (c->is_open) {
                c->statement_name[0] = '\0';
            } else {
                hli_list_unlink(cursors, c);
                hli_discard_cursor(c);
            }
        }
        l = next;
    }
}

/* Frees a detached statement record (an hli_release_fn). */
void hli_discard_statement(void *statement) { hli_mem_free(statement); }

/* Frees a detached cursor record with its result descriptor, column
 * buffers and indicator array (an hli_release_fn). */
void hli_discard_cursor(void *cursor) {
    hli_cursor *c = (hli_cursor *)cursor;
    if (!c) return;
    if (c->result_sqlda) {
        hli_sqlda_free_buffers(c->result_sqlda);
        hli_sqlda_free(c->result_sqlda);
    }
    hli_mem_free(c);
}
