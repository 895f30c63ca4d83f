/*
 * hli_connection.h - connection records and the connection commands.
 *
 * A session owns its hli_connection records (oldest first); each record
 * owns its statement and cursor records.  The handlers carry out START /
 * STOP USING DATABASE, SET CONNECTION, COMMIT and ROLLBACK through the
 * client library with the session's SQLCA.
 */
#ifndef HLI_CONNECTION_H
#define HLI_CONNECTION_H

#include "../api/hli_names.h"
#include "../api/hli_session.h"

typedef struct hli_connection {
    hli_link link;
    char name[HLI_NAME_SIZE]; /* empty for a connection made without a name */
    void *handle;             /* the client library's connection (cli_connect's answer) */
    hli_list statements;      /* hli_statement records */
    hli_list cursors;         /* hli_cursor records */
} hli_connection;

/* Size of the buffer in which the connection-parameter text is built. */
#define HLI_PARAMS_SIZE 512

/* Starts the client library for the session unless it is started:
 * HLI_OK, or the negative sqlcode of a cli_startup that failed (the
 * session then stays unstarted, and the next command tries again). */
int32_t hli_client_ensure_started(hli_session *session);

/* Records. */
hli_connection *hli_find_connection(hli_session *session, const char *name);
hli_connection *hli_add_connection(hli_session *session, const char *name);
void hli_free_connection(void *record);
void hli_remove_connection(hli_session *session, hli_connection *record);

/* Builds the connection-parameter text of a connect into out
 * (HLI_PARAMS_SIZE bytes).  Returns 1 for the keyword form, 0 for the
 * positional form, -1 when it would not fit (nothing usable in out).
 * Values that could be read as separators or braces are written braced. */
int hli_build_params(char *out, const char *database, const char *user,
                     const char *password, const char *name);

/* Handlers. */
int32_t hli_do_connect(hli_session *session, const char *database, const char *user,
                       const char *password, const char *name);
int32_t hli_do_connect_text(hli_session *session, const char *params);
int32_t hli_do_start_database(hli_session *session, const char *params);
int32_t hli_do_stop_database(hli_session *session, const char *params);
int32_t hli_do_disconnect(hli_session *session, const char *name);
int32_t hli_do_set_connection(hli_session *session, const char *name);
int32_t hli_do_commit(hli_session *session);
int32_t hli_do_rollback(hli_session *session);

#endif
