/*
 * hli_client.h - the interface's calls into the client library, one typed
 * function per operation it uses.
 *
 * The client library's calling convention is fixed (client/tarvclnt.h):
 * arguments that must be zero, a bookkeeping record, the module name, and
 * flags whose values are part of the convention.  api/client.cpp is the one
 * file of the interface that spells them out; everything else calls these.
 * Each function runs the operation on the session's SQLCA and returns its
 * sqlcode afterwards (negative on failure, with the message in the SQLCA).
 */
#ifndef HLI_CLIENT_H
#define HLI_CLIENT_H

#include <stdint.h>

#include "../client/tarvclnt.h"

typedef struct hli_session hli_session;

/* Lifetime of the session's context in the library. */
int32_t hli_client_startup(hli_session *session);
int32_t hli_client_cleanup(hli_session *session);

/* Converts the positional parameter text to the keyword form into
 * *converted (released with hli_client_release_params); NULL on failure. */
int32_t hli_client_parse_params(hli_session *session, const char *text, char **converted);
void hli_client_release_params(char *converted);

/* Connects with a keyword-form text; *handle is the library's value for
 * the new connection, which becomes its current one, NULL on failure. */
int32_t hli_client_connect(hli_session *session, const char *params, void **handle);
int32_t hli_client_load_database(hli_session *session, const char *params);
int32_t hli_client_unload_database(hli_session *session, const char *params);
/* By name as the library reads it (CURRENT, ALL, a connection's name). */
int32_t hli_client_drop_connection(hli_session *session, const char *name);
int32_t hli_client_switch_connection(hli_session *session, const char *name);
/* Makes the connection of handle (NULL: none) the library's current one. */
int32_t hli_client_use_connection(hli_session *session, void *handle);

/* Statements by number. */
int32_t hli_client_compile(hli_session *session, uint16_t *number, const char *text);
int32_t hli_client_free_statement(hli_session *session, uint16_t *number);
/* what: CLI_DESCRIBE_RESULT or CLI_DESCRIBE_INPUT. */
int32_t hli_client_describe(hli_session *session, uint16_t *number, SQLDA *da, int32_t what);
int32_t hli_client_run_statement(hli_session *session, uint16_t *number, SQLDA *input);
int32_t hli_client_run_text(hli_session *session, const char *text);

/* Cursors by name. */
int32_t hli_client_declare_cursor(hli_session *session, const char *cursor, uint16_t *number);
int32_t hli_client_open_cursor(hli_session *session, const char *cursor, SQLDA *input);
/* orientation: CLI_FETCH_ABSOLUTE or CLI_FETCH_RELATIVE. */
int32_t hli_client_fetch(hli_session *session, const char *cursor, int32_t orientation,
                         int32_t offset, SQLDA *da);
int32_t hli_client_close_cursor(hli_session *session, const char *cursor);

/* Transactions of the current connection. */
int32_t hli_client_commit(hli_session *session);
int32_t hli_client_rollback(hli_session *session);

/* Answers that are no sqlcode, as the library gives them: the message
 * text of the SQLCA into buffer; the characters described entry `entry`
 * needs as text (0: none); the current connection's CLI_LEX_ flags (or a
 * negative code); cli_interrupt of an SQLCA (async-signal-safe: 0 when it
 * reached a context); where the server's notices go. */
void hli_client_error_text(SQLCA *ca, char *buffer, int32_t length);
int32_t hli_client_column_text_size(const SQLDA *da, int32_t entry);
int32_t hli_client_lexical_rules(hli_session *session);
int32_t hli_client_interrupt(SQLCA *ca, int32_t on);
void hli_client_set_notices(void(CLI_CALL *fn)(void *context, const char *text), void *context);

#endif
