/*
 * connection_commands.cpp - START / STOP USING DATABASE, SET CONNECTION,
 * COMMIT and ROLLBACK.
 *
 * Each handler calls the client library with the session's SQLCA and
 * returns its sqlcode unless said otherwise.  Only hli_do_connect counts
 * and records connections; a disconnect that leaves the count at 0 (or
 * drops ALL) shuts the client library down and releases the session, after
 * which nothing here touches it again.
 *
 * The client library runs every statement on its own current connection,
 * so after every command here that current connection is the session's
 * (none when the session has none): a connection made with a ready
 * parameter text, which is neither recorded nor counted, never becomes
 * current and never receives the work of a recorded one.  Such a
 * connection is reached only by a disconnect that names it (when no
 * record has its name) or drops ALL.  Records keep the connection that
 * cli_connect returned, because names can be shared and a name would not
 * always find the same connection in the library as in the session.
 */
#include <assert.h>
#include <stddef.h>

#include "../api/hli_client.h"
#include "../base/wipe.h"
#include "hli_connection.h"

/* Makes the client library's current connection the session's current
 * one, or none when the session has none.  The SQLCA is left as the call
 * before this one left it, so that the command's own answer and message
 * stay.  HLI_OK, or the library's negative code (then in the SQLCA). */
static int32_t follow_current(hli_session *session) {
    SQLCA kept = session->sqlca;
    int32_t code =
        hli_client_use_connection(session, session->current ? session->current->handle : NULL);
    assert(code >= 0); /* every record's connection is the library's */
    if (code < 0) return code;
    session->sqlca = kept;
    return HLI_OK;
}

/* Connects with user, password, database text and connection name (NULL:
 * absent).  The keyword-form text goes to cli_connect as built; the
 * positional one is converted by cli_parse_params first.  On success the
 * new record is current and counted; on failure there is no current
 * connection.  A text that would not fit (its braces can make it longer
 * than the items it is built from) is refused with HLI_PARAMS_TOO_LONG
 * before the library is asked; a connection whose record cannot be made is
 * dropped again and answers HLI_NO_MEMORY, uncounted. */
int32_t hli_do_connect(hli_session *session, const char *database, const char *user,
                       const char *password, const char *name) {
    int32_t started = hli_client_ensure_started(session);
    if (started != HLI_OK) return started;
    /* The text holds the password: wiped on every way out. */
    char text[HLI_PARAMS_SIZE];
    int form = hli_build_params(text, database, user, password, name);
    if (form < 0) {
        hli_wipe(text, sizeof text);
        return HLI_PARAMS_TOO_LONG;
    }

    char *converted = NULL;
    if (form == 0) {
        int32_t code = hli_client_parse_params(session, text, &converted);
        if (!converted) {
            hli_wipe(text, sizeof text);
            return code;
        }
    }
    void *handle = NULL;
    int32_t result = hli_client_connect(session, converted ? converted : text, &handle);
    if (converted) hli_client_release_params(converted);
    hli_wipe(text, sizeof text);
    if (!handle) {
        session->current = NULL;
        return result;
    }
    hli_connection *record = hli_add_connection(session, name ? name : "");
    if (!record) {
        /* The library's new connection is its current one. */
        hli_client_drop_connection(session, "CURRENT");
        session->current = NULL;
        return HLI_NO_MEMORY;
    }
    record->handle = handle;
    session->connection_count++;
    session->current = record;
    return result;
}

/* START USING DATABASE connect t: the text goes to cli_connect as given;
 * nothing is recorded or counted, and the current connection stays, in
 * the session and in the library, whether the connect succeeded or not
 * (the library makes a new connection current, and a failed connect
 * leaves it none). */
int32_t hli_do_connect_text(hli_session *session, const char *params) {
    int32_t started = hli_client_ensure_started(session);
    if (started != HLI_OK) return started;
    void *handle = NULL;
    int32_t result = hli_client_connect(session, params, &handle);
    int32_t followed = follow_current(session);
    return followed != HLI_OK ? followed : result;
}

/* START USING DATABASE t and STOP USING DATABASE t (t holding "="): the
 * text goes to the library as given; no record, count or current
 * connection changes. */
int32_t hli_do_start_database(hli_session *session, const char *params) {
    int32_t started = hli_client_ensure_started(session);
    if (started != HLI_OK) return started;
    return hli_client_load_database(session, params);
}

int32_t hli_do_stop_database(hli_session *session, const char *params) {
    int32_t started = hli_client_ensure_started(session);
    if (started != HLI_OK) return started;
    return hli_client_unload_database(session, params);
}

/* Drops the library's connection of `record` and the record: the
 * library is pointed at that connection, which is then dropped as its
 * current one, and pointed back at the session's current connection (none
 * when it was this one).  The answer is the drop's sqlcode; when the
 * library refuses, the record stays. */
static int32_t drop_recorded(hli_session *session, hli_connection *record) {
    SQLCA kept = session->sqlca;
    int32_t used = hli_client_use_connection(session, record->handle);
    if (used < 0) return used;
    session->sqlca = kept;
    int32_t code = hli_client_drop_connection(session, "CURRENT");
    if (code >= 0) {
        session->connection_count--;
        hli_remove_connection(session, record); /* clears current if it was */
    }
    int32_t followed = follow_current(session);
    return followed != HLI_OK ? followed : code;
}

/* Drops the named connection (NULL: CURRENT; ALL: every one).  The name
 * reaches the library as typed, except that a recorded connection is
 * dropped as exactly the connection its record holds.  A name that no
 * record has drops the library's connection of that name, one made with
 * a ready parameter text, which is not counted.  When the count reaches
 * 0, or with ALL, cli_cleanup runs and the session is released: the
 * caller learns of it through hli_session_released() and must not touch
 * the session. */
int32_t hli_do_disconnect(hli_session *session, const char *name) {
    if (!session->client_started) return HLI_NOT_CONNECTED;
    if (!name) name = "CURRENT";
    if (hli_name_equal(name, "ALL")) {
        int32_t code = hli_client_drop_connection(session, name);
        if (code < 0) return code;
        session->connection_count = 0;
    } else {
        hli_connection *record = hli_name_equal(name, "CURRENT")
                                     ? session->current
                                     : hli_find_connection(session, name);
        if (!record) {
            /* No such record: the library answers for a connection of its
             * own of that name, or for none.  Its current one, the
             * session's, is not that connection and stays. */
            return hli_client_drop_connection(session, name);
        }
        int32_t code = drop_recorded(session, record);
        if (code < 0 || session->connection_count != 0) return code;
    }
    int32_t result = hli_client_cleanup(session);
    hli_session_release();
    return result;
}

/* Makes the named connection current (NULL: the one made without a name).
 * After the library's success the current record is the one found under
 * the name, or none, and the library's current connection follows it;
 * after its failure both stay as they were. */
int32_t hli_do_set_connection(hli_session *session, const char *name) {
    if (!session->client_started) return HLI_NOT_CONNECTED;
    int32_t code = hli_client_switch_connection(session, name);
    if (code < 0) return code;
    session->current = hli_find_connection(session, name ? name : "");
    int32_t followed = follow_current(session);
    return followed != HLI_OK ? followed : code;
}

int32_t hli_do_commit(hli_session *session) {
    if (!session->current) return HLI_NOT_CONNECTED;
    return hli_client_commit(session);
}

int32_t hli_do_rollback(hli_session *session) {
    if (!session->current) return HLI_NOT_CONNECTED;
    return hli_client_rollback(session);
}
