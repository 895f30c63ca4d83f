/*
 * cursor_commands.cpp - DECLARE, OPEN, FETCH and CLOSE.
 *
 * A cursor is declared over a prepared statement of the current
 * connection.  OPEN builds the cursor's result descriptor, one text
 * buffer per column (a column whose text size is 0 gets none); FETCH
 * moves the cursor, leaves the row in that descriptor and, when the
 * command lists host-variable references, hands the columns to the host
 * through the SET callback; CLOSE releases the descriptor.  Field access
 * and query to memory read the current row from the same descriptor.
 *
 * Every library call gets the cursor name exactly as the command wrote
 * it; the record keeps the name it was first declared with.
 */
#include "hli_cursors.h"

#include <assert.h>

#include "../api/hli_alloc.h"
#include "../api/hli_client.h"
#include "../api/hli_names.h"
#include "../client/tarvclnt.h" /* CLI_DESCRIBE_RESULT, CLI_FETCH_ */
#include "../command/hli_hostvar.h"
#include "../command/hli_scan.h"
#include "hli_inputs.h"
#include "hli_registry.h"
#include "hli_sqlda.h"

/* Releases a cursor's result descriptor, value buffers first. */
static void drop_descriptor(hli_cursor *c) {
    hli_sqlda_free_buffers(c->result_sqlda);
    hli_sqlda_free(c->result_sqlda);
    c->result_sqlda = NULL;
    c->unreported_cut = 0;
}

/* Registers (or reuses) the cursor and declares it in the library over
 * the statement; only once the library has accepted does the record take
 * the statement's name.  A refusal changes nothing: a reused record keeps
 * the statement it was declared over, which the library goes on running,
 * and a record made for this command is removed again.  A warning of the
 * library is not reported. */
int32_t hli_do_declare(hli_session *session, const char *cursor, const char *statement) {
    assert(session && cursor && statement);
    if (!session->current) return HLI_NOT_CONNECTED;
    hli_statement *s = hli_find_statement(session, statement);
    if (!s) return HLI_NO_STATEMENT;
    hli_cursor *c = hli_find_cursor(session, cursor);
    hli_cursor *made = NULL;
    if (!c) {
        c = made = hli_add_cursor(session, cursor);
        if (!c) return HLI_NO_MEMORY;
    }
    int32_t code = hli_client_declare_cursor(session, cursor, &s->number);
    if (code < 0) {
        hli_remove_cursor(session, made);
        return code;
    }
    hli_name_copy(c->statement_name, statement);
    return HLI_OK;
}

/* Takes the statement's input values as EXECUTE does (with_using: from
 * the USING list that follows; else by the parameters' names), opens the
 * cursor in the library with them, then describes its statement into a
 * fresh result descriptor with a text buffer per column and puts it in
 * place of the old one.  Returns the open's sqlcode (0 or a warning).  A
 * value the host does not give, too few references or a tail that is no
 * list of them (hli_inputs_read()) stops the command before the library
 * opens anything.  When the describe or an allocation fails after the library
 * opened the cursor, the cursor stays flagged open and keeps the
 * descriptor it had. */
int32_t hli_do_open(hli_session *session, const char *cursor, int32_t with_using) {
    assert(session && cursor);
    if (!session->current) return HLI_NOT_CONNECTED;
    hli_cursor *c = hli_find_cursor(session, cursor);
    if (!c) return HLI_NO_CURSOR;
    hli_statement *s = hli_find_statement(session, c->statement_name);
    if (!s) return HLI_NO_STATEMENT;
    hli_inputs inputs;
    int32_t result = hli_inputs_read(session, &s->number, with_using, &inputs);
    if (result == HLI_OK) {
        result = hli_client_open_cursor(session, cursor, inputs.sqlda);
    }
    hli_inputs_release(&inputs);
    if (result < 0) return result;
    c->is_open = 1;
    int32_t code;
    SQLDA *d = hli_sqlda_describe(session, &s->number, CLI_DESCRIBE_RESULT, &code);
    if (!d) return code;
    if (!hli_sqlda_alloc_buffers(d)) {
        hli_sqlda_free(d);
        return HLI_NO_MEMORY;
    }
    drop_descriptor(c);
    c->result_sqlda = d;
    return result;
}

/* A 16-bit indicator as signed decimal text ("-1", "0", "32767") into
 * digits (room for 7 characters and the NUL); returns its length. */
static int32_t indicator_text(int16_t indicator, char *digits) {
    char reversed[6];
    int32_t n = 0;
    int32_t v = indicator < 0 ? -(int32_t)indicator : indicator;
    do {
        reversed[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    int32_t length = 0;
    if (indicator < 0) digits[length++] = '-';
    while (n > 0) digits[length++] = reversed[--n];
    digits[length] = '\0';
    return length;
}

/* Hands the fetched row to the host-variable references that follow in
 * the command, one column each, stopping at the first SET result that is
 * not 0 or when the references run out.  `names` holds two name buffers
 * of HLI_NAME_SIZE bytes.  Returns the last SET result, or `result`
 * when no column was delivered. */
static int32_t deliver(hli_session *session, const SQLDA *d, char *names, int32_t result) {
    char *name = names;
    char *indicator_name = names + HLI_NAME_SIZE;
    int16_t count = d ? d->sqln : 0;
    for (int16_t i = 0; i < count; i++) {
        if (!hli_scan_hostvar(session, name, HLI_NAME_MAX, indicator_name, HLI_NAME_MAX))
            break;
        const SQLVAR *v = &d->sqlvar[i];
        int16_t indicator = hli_sqlda_indicator(v);
        int32_t length;
        const char *text = hli_sqlda_text(v, &length);
        result = hli_hostvar_set(session, name, indicator, text, length);
        if (result != HLI_OK) break;
        if (indicator_name[0] != '\0') {
            char digits[8];
            int32_t n = indicator_text(indicator, digits);
            result = hli_hostvar_set(session, indicator_name, 0, digits, n);
            if (result != HLI_OK) break;
        }
    }
    return result;
}

/* Moves the cursor (absolute: to row `offset`; else `offset` rows from
 * the current one) and delivers the row to the references that follow.
 * Everything that can refuse the command is checked before the library
 * is called, so that a refusal leaves the cursor where it was: an INTO
 * list that is not a well-formed list of references (HLI_SYNTAX), one on
 * a cursor without a result descriptor, which has nowhere to take the
 * values from (HLI_NO_CURSOR), and the name buffers (HLI_NO_MEMORY).
 * HLI_NOTFOUND or a library error touches no host variable; a failing
 * SET callback stops delivery after the row has moved, the columns before
 * it delivered. */
int32_t hli_do_fetch(hli_session *session, const char *cursor, int32_t absolute,
                     int32_t offset) {
    assert(session && cursor);
    int32_t references = hli_scan_reference_count(session);
    if (references < 0) return HLI_SYNTAX;
    if (!session->current) return HLI_NOT_CONNECTED;
    hli_cursor *c = hli_find_cursor(session, cursor);
    if (!c) return HLI_NO_CURSOR;
    if (references > 0 && !c->result_sqlda) return HLI_NO_CURSOR;
    char *names = (char *)hli_mem_alloc(2 * HLI_NAME_SIZE);
    if (!names) return HLI_NO_MEMORY;
    int32_t result = hli_client_fetch(session, cursor,
                                      absolute ? CLI_FETCH_ABSOLUTE : CLI_FETCH_RELATIVE, offset,
                                      c->result_sqlda);
    if (references > 0 && result >= 0 && result != HLI_NOTFOUND)
        result = deliver(session, c->result_sqlda, names, result);
    hli_mem_free(names);
    return result;
}

/* Closes the cursor in the library; the descriptor is released whatever
 * the library answered, and the cursor counts as closed only when it did
 * not refuse. */
int32_t hli_do_close(hli_session *session, const char *cursor) {
    assert(session && cursor);
    if (!session->current) return HLI_NOT_CONNECTED;
    hli_cursor *c = hli_find_cursor(session, cursor);
    if (!c) return HLI_NO_CURSOR;
    int32_t code = hli_client_close_cursor(session, cursor);
    if (code >= 0) c->is_open = 0;
    drop_descriptor(c);
    return code;
}
