/*
 * statement_commands.cpp - placeholder handlers for the statement
 * commands; every one answers HLI_NOT_CONNECTED until the real handlers
 * replace this file.
 */
#include "hli_statements.h"

int32_t hli_do_prepare(hli_session *, const char *) { return HLI_NOT_CONNECTED; }
int32_t hli_do_execute(hli_session *, const char *, int32_t) { return HLI_NOT_CONNECTED; }
int32_t hli_do_execute_immediate(hli_session *) { return HLI_NOT_CONNECTED; }
int32_t hli_do_drop_statement(hli_session *, const char *) { return HLI_NOT_CONNECTED; }
