/*
 * embed_row.cpp - the embedding hooks that read an open cursor's rows
 * (api/hli_embed.h): its current row's descriptor and the type each
 * column was described with, read in place, and the move to the next row.
 *
 * The two readers, like field access, call no client library, move no
 * cursor and allocate nothing; unlike the exports they make no session
 * and keep no result for tarvlasterror, so a host may ask between any two
 * commands without changing what the last one reported.  The move runs
 * in the frame of an export (the nested-call refusal, the session, the
 * kept result) and does what the FETCH command does for a FETCH without
 * INTO and without ABSOLUTE or RELATIVE, without the text: no scanning,
 * no buffers.
 */
#include "../api/hli_embed.h"

#include "../api/hli_client.h"
#include "../command/hli_hostvar.h"
#include "../cursor/hli_registry.h"
#include "../cursor/hli_sqlda.h"

/* The open cursor's descriptor, or NULL with *code set. */
static const SQLDA *find_descriptor(const char *cursor, int32_t *code) {
    hli_session *session = hli_session_find();
    if (!session || !session->current) {
        *code = HLI_NOT_CONNECTED;
        return NULL;
    }
    hli_cursor *c = cursor ? hli_find_cursor(session, cursor) : NULL;
    if (!c || !c->result_sqlda) {
        *code = HLI_NO_CURSOR;
        return NULL;
    }
    return c->result_sqlda;
}

/* Columns as field access counts them: never past the entries held. */
static int32_t column_count(const SQLDA *d) {
    int32_t n = d->sqld < d->sqln ? d->sqld : d->sqln;
    return n < 0 ? 0 : n;
}

int32_t hli_embed_cursor_row(const char *cursor, const SQLDA **row) {
    int32_t code = HLI_OK;
    const SQLDA *d = find_descriptor(cursor, &code);
    if (!d) return code;
    if (row) *row = d;
    return column_count(d);
}

int32_t hli_embed_column_types(const char *cursor, int16_t *types, int32_t room) {
    int32_t code = HLI_OK;
    const SQLDA *d = find_descriptor(cursor, &code);
    if (!d) return code;
    int32_t n = column_count(d);
    for (int32_t i = 0; i < n && i < room && types; i++) types[i] = hli_sqlda_described_type(d, i);
    return n;
}

/* The FETCH command's steps for the next row with no INTO list. */
static int32_t fetch_next(hli_session *session, const char *cursor, const SQLDA **row) {
    if (!cursor) return HLI_BAD_ARGUMENT;
    if (!session->current) return HLI_NOT_CONNECTED;
    hli_cursor *c = hli_find_cursor(session, cursor);
    if (!c) return HLI_NO_CURSOR;
    int32_t result = hli_client_fetch(session, cursor, CLI_FETCH_RELATIVE, 1, c->result_sqlda);
    if (row && c->result_sqlda && result >= 0 && result != HLI_NOTFOUND) *row = c->result_sqlda;
    return result;
}

int32_t hli_embed_fetch_next(const char *cursor, const SQLDA **row) {
    if (hli_hostvar_in_callback()) return HLI_NESTED_CALL;
    hli_session *session;
    if (hli_session_get(&session) != HLI_OK) return HLI_NO_MEMORY;
    int32_t result = fetch_next(session, cursor, row);
    hli_session_save_error(session, result);
    return result;
}
