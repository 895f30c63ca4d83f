/*
 * hli_scan.h - the command scanner.
 *
 * Reads a command text in place: its whole state is the token start and
 * token length in the session.  Operations that fail return 0 (35 for
 * hli_scan_command) and do not move, except as noted.
 */
#ifndef HLI_SCAN_H
#define HLI_SCAN_H

#include "../api/hli_session.h"
#include "hli_keywords.h"

/* Stands on the first token at or after position (white space skipped). */
void hli_scan_begin(hli_session *session, const char *position);
/* No command is being read: token start NULL (inline: every command
 * ends with it). */
static inline void hli_scan_reset(hli_session *session) {
    session->token_start = NULL;
    session->token_length = 0;
}
/* The first keyword in table order that the token abbreviates, moving past
 * it; HLI_KW_NONE (no move) when none does. */
int hli_scan_command(hli_session *session);
/* 1, moving past the token, when it abbreviates that one keyword. */
int hli_scan_keyword(hli_session *session, int keyword);
/* The token as it stands, 1 to maximum characters, into buffer[maximum + 1]. */
int hli_scan_word(hli_session *session, char *buffer, int32_t maximum);
/* A '...' or "..." string (quote doubled for itself) of at most size - 1
 * characters; a longer one is refused (0, nothing written or moved). */
int hli_scan_quoted(hli_session *session, char *buffer, int32_t size);
/* Everything left, 1 to maximum characters, into buffer[maximum + 1]. */
int hli_scan_rest(hli_session *session, char *buffer, int32_t maximum);
/* Characters left from the token start; 0 with no command. */
int32_t hli_scan_rest_length(hli_session *session);
/* ":" name [":" indicator] [","]; may write name and indicator even when
 * it fails.  indicator may be NULL (the indicator is then skipped). */
int hli_scan_hostvar(hli_session *session, char *name, int32_t name_maximum,
                     char *indicator, int32_t indicator_maximum);
/* How many references the rest of the command holds when it is nothing
 * but a list of them (0 when nothing is left); -1 when it is anything
 * else, a name or indicator of 0 or more than 30 characters included.
 * Does not move. */
int32_t hli_scan_reference_count(hli_session *session);
/* A host variable's value, a quoted string or a word, each of at most
 * maximum characters, into buffer[maximum + 1]; *result is the failed
 * host read's code, else 0. */
int hli_scan_item(hli_session *session, char *buffer, int32_t maximum, int32_t *result);
/* A 32-bit integer, literal or from a host variable; a literal token that
 * is no integer is consumed all the same. */
int hli_scan_integer(hli_session *session, int32_t *value);

/* 1 when nothing but white space is left (the current token is empty). */
int hli_scan_at_end(hli_session *session);

#endif
