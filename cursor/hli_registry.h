/*
 * hli_registry.h - statement and cursor records of the current connection.
 *
 * Each connection keeps its own name space of prepared statements and
 * declared cursors; every operation here works on the session's current
 * connection.  A cursor owns its result descriptor.
 */
#ifndef HLI_REGISTRY_H
#define HLI_REGISTRY_H

#include "../api/hli_names.h"
#include "../api/hli_session.h"

typedef struct hli_statement {
    hli_link link;
    char name[HLI_NAME_SIZE];
    uint16_t number; /* the client library's statement number */
} hli_statement;

typedef struct hli_cursor {
    hli_link link;
    char name[HLI_NAME_SIZE];
    char statement_name[HLI_NAME_SIZE]; /* empty once orphaned */
    int32_t is_open;
    SQLDA *result_sqlda; /* from the last successful OPEN, or NULL */
    /* 1 when query to memory has written a value that FETCH cut and has
     * not yet answered HLI_TRUNCATED for it; 0 again with a new or no
     * descriptor.  While 1, the first such value: its column (from 0),
     * the characters FETCH kept, its indicator. */
    int32_t unreported_cut;
    int32_t cut_column;
    int32_t cut_kept;
    int16_t cut_indicator;
} hli_cursor;

hli_statement *hli_find_statement(hli_session *session, const char *name);
hli_cursor *hli_find_cursor(hli_session *session, const char *name);
hli_statement *hli_add_statement(hli_session *session, const char *name);
hli_cursor *hli_add_cursor(hli_session *session, const char *name);
void hli_remove_statement(hli_session *session, hli_statement *statement);
void hli_remove_cursor(hli_session *session, hli_cursor *cursor);
void hli_drop_statement_cursors(hli_session *session, const char *statement_name);
void hli_discard_statement(void *statement);
void hli_discard_cursor(void *cursor);

#endif
