/*
 * client.cpp - the one file of the interface that calls the client
 * library: the fixed calling convention of client/tarvclnt.h spelled out
 * once, behind the typed functions of hli_client.h.
 *
 * The library keeps its bookkeeping in two records that the caller holds:
 * one for statements, cursors and transactions, one for dropping and
 * switching connections.  Their contents are its business; nothing here
 * reads them.  Statements and cursors carry the module name; the
 * arguments the convention fixes at zero, and the flags of compile (3)
 * and of running a text (1), are the values it asks for.
 */
#include "hli_client.h"

#include "../client/tarvclnt.h"
#include "hli_session.h"

static cli_record module_record;     /* statements, cursors, transactions */
static cli_record connection_record; /* dropping and switching connections */

#define MODULE CLI_MODULE_NAME
#define NONE 0             /* an argument the convention fixes at zero */
#define COMPILE_FLAGS 3    /* cli_compile_statement's flags */
#define RUN_TEXT_FLAGS 1   /* cli_run_text's flags */

int32_t hli_client_startup(hli_session *session) {
    cli_startup(&session->sqlca);
    return session->sqlca.sqlcode;
}

int32_t hli_client_cleanup(hli_session *session) {
    cli_cleanup(&session->sqlca);
    return session->sqlca.sqlcode;
}

int32_t hli_client_parse_params(hli_session *session, const char *text, char **converted) {
    *converted = cli_parse_params(&session->sqlca, text, NONE, NONE, NONE);
    return session->sqlca.sqlcode;
}

void hli_client_release_params(char *converted) { cli_release_params(converted); }

int32_t hli_client_connect(hli_session *session, const char *params, void **handle) {
    *handle = cli_connect(&session->sqlca, params);
    return session->sqlca.sqlcode;
}

int32_t hli_client_load_database(hli_session *session, const char *params) {
    cli_load_database(&session->sqlca, params);
    return session->sqlca.sqlcode;
}

int32_t hli_client_unload_database(hli_session *session, const char *params) {
    cli_unload_database(&session->sqlca, params);
    return session->sqlca.sqlcode;
}

int32_t hli_client_drop_connection(hli_session *session, const char *name) {
    cli_drop_connection(&session->sqlca, &connection_record, name);
    return session->sqlca.sqlcode;
}

int32_t hli_client_switch_connection(hli_session *session, const char *name) {
    cli_switch_connection(&session->sqlca, &connection_record, name);
    return session->sqlca.sqlcode;
}

int32_t hli_client_use_connection(hli_session *session, void *handle) {
    cli_use_connection(&session->sqlca, &connection_record, handle);
    return session->sqlca.sqlcode;
}

int32_t hli_client_compile(hli_session *session, uint16_t *number, const char *text) {
    cli_compile_statement(&session->sqlca, &module_record, NONE, MODULE, number, text, NONE,
                          NONE, COMPILE_FLAGS);
    return session->sqlca.sqlcode;
}

int32_t hli_client_free_statement(hli_session *session, uint16_t *number) {
    cli_free_statement(&session->sqlca, &module_record, NONE, MODULE, number);
    return session->sqlca.sqlcode;
}

int32_t hli_client_describe(hli_session *session, uint16_t *number, SQLDA *da, int32_t what) {
    cli_describe_statement(&session->sqlca, &module_record, NONE, MODULE, number, da, what);
    return session->sqlca.sqlcode;
}

int32_t hli_client_run_statement(hli_session *session, uint16_t *number, SQLDA *input) {
    cli_run_statement(&session->sqlca, &module_record, NONE, MODULE, number, input, NONE);
    return session->sqlca.sqlcode;
}

int32_t hli_client_run_text(hli_session *session, const char *text) {
    cli_run_text(&session->sqlca, &module_record, text, RUN_TEXT_FLAGS);
    return session->sqlca.sqlcode;
}

int32_t hli_client_declare_cursor(hli_session *session, const char *cursor, uint16_t *number) {
    cli_declare_cursor(&session->sqlca, &module_record, cursor, NONE, MODULE, number, NONE);
    return session->sqlca.sqlcode;
}

int32_t hli_client_open_cursor(hli_session *session, const char *cursor, SQLDA *input) {
    cli_open_cursor(&session->sqlca, &module_record, cursor, input, NONE, NONE, NONE, NONE,
                    NONE, NONE);
    return session->sqlca.sqlcode;
}

int32_t hli_client_fetch(hli_session *session, const char *cursor, int32_t orientation,
                         int32_t offset, SQLDA *da) {
    cli_fetch_row(&session->sqlca, &module_record, cursor, orientation, offset, da, NONE, NONE);
    return session->sqlca.sqlcode;
}

int32_t hli_client_close_cursor(hli_session *session, const char *cursor) {
    cli_close_cursor(&session->sqlca, &module_record, cursor);
    return session->sqlca.sqlcode;
}

int32_t hli_client_commit(hli_session *session) {
    cli_commit_work(&session->sqlca, &module_record, NONE);
    return session->sqlca.sqlcode;
}

int32_t hli_client_rollback(hli_session *session) {
    cli_rollback_work(&session->sqlca, &module_record, NONE);
    return session->sqlca.sqlcode;
}

void hli_client_error_text(SQLCA *ca, char *buffer, int32_t length) {
    cli_error_text(ca, buffer, length);
}

int32_t hli_client_column_text_size(const SQLDA *da, int32_t entry) {
    return cli_column_text_size(da, entry);
}

int32_t hli_client_lexical_rules(hli_session *session) {
    return cli_lexical_rules(&session->sqlca);
}

int32_t hli_client_interrupt(SQLCA *ca, int32_t on) { return cli_interrupt(ca, on); }

void hli_client_set_notices(void(CLI_CALL *fn)(void *context, const char *text), void *context) {
    cli_set_notice_receiver(fn, context);
}
