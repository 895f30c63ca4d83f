/*
 * placeholder.cpp - a client library that is not there yet: every
 * operation answers sqlcode -101.  The SQLite engine replaces this file.
 */
#include "tarvclnt.h"

#include <string.h>

// Common failure path of the operations below. Zeroing sqlerrml keeps message arguments of an
// earlier call from being read as belonging to this error; the other SQLCA fields keep their
// values. ca is written unchecked, so it must not be NULL.
static void not_ready(SQLCA *ca) {
    ca->sqlcode = -101;
    ca->sqlerrml = 0;
}

// Sets just the byte count (136, as the header asserts); sqlcode keeps the value it had before the
// call.
void cli_startup(SQLCA *ca) { ca->sqlcabc = (int32_t)sizeof(SQLCA); }
void cli_cleanup(SQLCA *) {}
char *cli_parse_params(SQLCA *ca, const char *, int32_t, int32_t, int32_t) {
    not_ready(ca);
    return NULL;
}
// Nothing to free, since cli_parse_params hands out only NULL.
void cli_release_params(char *) {}
// NULL agrees with sqlcode here: the header defines non-NULL as success.
void *cli_connect(SQLCA *ca, const char *) {
    not_ready(ca);
    return NULL;
}
void cli_load_database(SQLCA *ca, const char *) { not_ready(ca); }
void cli_unload_database(SQLCA *ca, const char *) { not_ready(ca); }
void cli_drop_connection(SQLCA *ca, cli_record *, const char *) { not_ready(ca); }
void cli_switch_connection(SQLCA *ca, cli_record *, const char *) { not_ready(ca); }
// The caller's statement number is not written, so sqlcode alone tells that no statement was made.
void cli_compile_statement(SQLCA *ca, cli_record *, int32_t, const char *, uint16_t *,
                           const char *, int32_t, int32_t, int32_t) { not_ready(ca); }
void cli_free_statement(SQLCA *ca, cli_record *, int32_t, const char *, uint16_t *) {
    not_ready(ca);
}
void cli_describe_statement(SQLCA *ca, cli_record *, int32_t, const char *, uint16_t *,
                            SQLDA *, int32_t) { not_ready(ca); }
void cli_run_statement(SQLCA *ca, cli_record *, int32_t, const char *, uint16_t *, SQLDA *,
                       int32_t) { not_ready(ca); }
void cli_run_text(SQLCA *ca, cli_record *, const char *, int32_t) { not_ready(ca); }
void cli_declare_cursor(SQLCA *ca, cli_record *, const char *, int32_t, const char *,
                        uint16_t *, int32_t) { not_ready(ca); }
void cli_open_cursor(SQLCA *ca, cli_record *, const char *, int32_t, int32_t, int32_t,
                     int32_t, int32_t, int32_t, int32_t) { not_ready(ca); }
// -101 is an error, distinct from 100, which would mean no more rows.
void cli_fetch_row(SQLCA *ca, cli_record *, const char *, int32_t, int32_t, SQLDA *,
                   int32_t, int32_t) { not_ready(ca); }
void cli_close_cursor(SQLCA *ca, cli_record *, const char *) { not_ready(ca); }
void cli_commit_work(SQLCA *ca, cli_record *, int32_t) { not_ready(ca); }
void cli_rollback_work(SQLCA *ca, cli_record *, int32_t) { not_ready(ca); }
// Gives an empty text; the terminator needs one byte, so a NULL buffer or a length of 0 or less is
// left untouched.
void cli_error_text(SQLCA *, char *buffer, int32_t length) {
    if (buffer && length > 0) buffer[0] = '\0';
}
// Takes no SQLCA, so 0, meaning no text size, is its whole answer.
int32_t cli_column_text_size(const SQLDA *, int32_t) { return 0; }
