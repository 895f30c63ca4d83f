/*
 * inputs.cpp - the input values of EXECUTE and OPEN: the input descriptor
 * of the statement's parameters, filled from the host's variables.
 *
 * The descriptor has one entry per parameter (461, text with an
 * indicator); an entry's indicator is the host's, its value a copy in
 * blocks the command holds, made when the command runs.
 */
#include "hli_inputs.h"

#include <stddef.h>
#include <string.h>

#include "../api/hli_alloc.h"
#include "../base/copy.h"
#include "../client/tarvclnt.h" /* CLI_DESCRIBE_INPUT */
#include "../api/hli_names.h"
#include "../command/hli_hostvar.h"
#include "../command/hli_scan.h"
#include "hli_sqlda.h"

/* Names the host variable of input entry v into name[HLI_NAME_SIZE]: the
 * next reference of the USING list (written into the entry's sqlname
 * text, the rest of the field zero; its indicator part is read and
 * dropped), or without USING the name the describe gave.  0 when the
 * USING list has no further reference. */
static int name_parameter(hli_session *session, SQLVAR *v, int32_t with_using, char *name) {
    if (with_using) {
        /* The scan writes the name and its NUL over zeros, so the field
         * takes its 30 bytes as they are. */
        memset(name, 0, HLI_NAME_SIZE);
        if (!hli_scan_hostvar(session, name, HLI_NAME_MAX, NULL, 0)) return 0;
        memcpy(v->sqlname.data, name, sizeof v->sqlname.data);
        return 1;
    }
    int32_t n = hli_sqlda_name_length(v);
    memcpy(name, v->sqlname.data, (size_t)n);
    name[n] = '\0';
    return 1;
}

/* The copies of one command's values, one after the other in blocks
 * that the command holds: a value goes into the newest block when it
 * fits there, else into a new block, of VALUE_BLOCK_SIZE bytes or of the
 * value's size when that is more.  A block from the allocation layer's
 * store holds all the values of most statements, so a command takes one
 * block for its values instead of one a value; a block never moves, so a
 * copy stays where its entry points.  Each block starts with a link to
 * the one before it, and hli_inputs_release() gives them all back. */
#define VALUE_BLOCK_SIZE 496 /* the allocation layer's largest kept size */

struct hli_value_block {
    hli_value_block *previous;
    char text[1]; /* the copies, each with its NUL */
};

/* Room for n bytes in the store, or NULL when memory runs out (the
 * blocks held so far stay in the store). */
static char *value_room(hli_inputs *store, size_t n) {
    if (!store->newest || store->size - store->used < n) {
        size_t head = offsetof(hli_value_block, text);
        size_t size = n > VALUE_BLOCK_SIZE - head ? head + n : VALUE_BLOCK_SIZE;
        hli_value_block *b = (hli_value_block *)hli_mem_alloc(size);
        if (!b) return NULL;
        b->previous = store->newest;
        store->newest = b;
        store->used = 0;
        store->size = size - head;
    }
    char *room = store->newest->text + store->used;
    store->used += n;
    return room;
}

void hli_inputs_release(hli_inputs *inputs) {
    while (inputs->newest) {
        hli_value_block *b = inputs->newest;
        inputs->newest = b->previous;
        hli_mem_free(b);
    }
    /* The entries' values live in the blocks, not in buffers of their own. */
    hli_sqlda_free(inputs->sqlda);
    inputs->sqlda = NULL;
}

/* Fills input entry v from its host variable: the indicator through the
 * entry's own slot, the value's length and a copy of it in the store
 * (none when the host gave no value).  A value longer than the entry's
 * 16-bit length can hold is refused (HLI_VALUE_TOO_LONG), as is one the
 * host did not give as it reported; a negative GET result or
 * HLI_NO_MEMORY stops too.  A positive GET result counts as success. */
static int32_t fill_parameter(hli_session *session, SQLVAR *v, const char *name,
                              hli_inputs *store) {
    const char *value;
    int32_t length;
    v->sqldata = NULL;
    int32_t result =
        hli_hostvar_read(session, name, v->sqlind, SQL_MAX_TEXT_SIZE, 1, &value, &length);
    if (result != HLI_OK) return result;
    v->sqllen = (int16_t)length;
    if (value) {
        char *copy = value_room(store, (size_t)length + 1);
        if (!copy) return HLI_NO_MEMORY;
        hli_copy_bytes(copy, value, (size_t)length);
        copy[length] = '\0';
        v->sqldata = copy;
    }
    return HLI_OK;
}

/* The references that hli_scan_hostvar reads one after the other from
 * where the scanner stands, with *only 1 when nothing else follows them;
 * the scanner is put back where it stood, so the values are then read by
 * the same reads that were counted. */
static int32_t count_references(hli_session *session, int *only) {
    const char *start = session->token_start;
    *only = 1;
    if (!start) return 0;
    char name[HLI_NAME_SIZE];
    int32_t n = 0;
    while (hli_scan_hostvar(session, name, HLI_NAME_MAX, NULL, 0)) n++;
    *only = hli_scan_at_end(session);
    hli_scan_begin(session, start);
    return n;
}

int32_t hli_inputs_read(hli_session *session, uint16_t *number, int32_t with_using,
                        hli_inputs *inputs) {
    inputs->sqlda = NULL;
    inputs->newest = NULL;
    inputs->used = inputs->size = 0;
    /* What follows the name is looked at before the host is asked for
     * anything: without USING nothing may follow (references written
     * without the keyword would be dropped while the host is asked for
     * the parameters' names instead), with USING only references. */
    int32_t listed = 0;
    int only = 1;
    if (!with_using && !hli_scan_at_end(session)) return HLI_SYNTAX;
    if (with_using) listed = count_references(session, &only);
    int32_t result = HLI_OK;
    inputs->sqlda = hli_sqlda_describe(session, number, CLI_DESCRIBE_INPUT, &result);
    if (!inputs->sqlda) return result;
    SQLDA *input = inputs->sqlda;
    /* A list that runs out of references first ends with HLI_BAD_HOSTVAR
     * where the references stop, as a list that is too short. */
    if (!only && listed >= input->sqln) return HLI_SYNTAX;
    result = HLI_OK;
    char host_name[HLI_NAME_SIZE];
    for (SQLVAR *v = input->sqlvar, *end = v + input->sqln; v < end; v++) {
        v->sqltype = SQL_TYPE_STRING_IND;
        if (!name_parameter(session, v, with_using, host_name)) return HLI_BAD_HOSTVAR;
        result = fill_parameter(session, v, host_name, inputs);
        if (result != HLI_OK) return result;
    }
    return HLI_OK;
}
