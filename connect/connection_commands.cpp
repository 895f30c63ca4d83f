/*
 * connection_commands.cpp - placeholder handlers for the connection
 * commands; every one answers HLI_NOT_CONNECTED until the real handlers
 * replace this file.
 */
#include "hli_connection.h"

int32_t hli_do_connect(hli_session *, const char *, const char *, const char *,
                       const char *) { return HLI_NOT_CONNECTED; }
int32_t hli_do_connect_text(hli_session *, const char *) { return HLI_NOT_CONNECTED; }
int32_t hli_do_start_database(hli_session *, const char *) { return HLI_NOT_CONNECTED; }
int32_t hli_do_stop_database(hli_session *, const char *) { return HLI_NOT_CONNECTED; }
int32_t hli_do_disconnect(hli_session *, const char *) { return HLI_NOT_CONNECTED; }
int32_t hli_do_set_connection(hli_session *, const char *) { return HLI_NOT_CONNECTED; }
int32_t hli_do_commit(hli_session *) { return HLI_NOT_CONNECTED; }
int32_t hli_do_rollback(hli_session *) { return HLI_NOT_CONNECTED; }
