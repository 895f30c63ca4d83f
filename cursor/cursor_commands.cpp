/*
 * cursor_commands.cpp - placeholder handlers for the cursor commands;
 * every one answers HLI_NOT_CONNECTED until the real handlers replace
 * this file.
 */
#include "hli_cursors.h"

int32_t hli_do_declare(hli_session *, const char *, const char *) { return HLI_NOT_CONNECTED; }
int32_t hli_do_open(hli_session *, const char *) { return HLI_NOT_CONNECTED; }
int32_t hli_do_fetch(hli_session *, const char *, int32_t, int32_t) { return HLI_NOT_CONNECTED; }
int32_t hli_do_close(hli_session *, const char *) { return HLI_NOT_CONNECTED; }
