/*
 * statement_commands.cpp - PREPARE, EXECUTE, EXECUTE IMMEDIATE and DROP
 * STATEMENT on the current connection.
 *
 * Statements are compiled under the module name with the module-wide
 * bookkeeping record and known afterwards by the number the library gave.
 * PREPARE and EXECUTE IMMEDIATE read their statement text from the
 * scanner (a host variable, a quoted string for PREPARE, or the rest of
 * the command) into a buffer sized for the whole rest of the command (a
 * host's value is copied there too, the buffer grown when it is longer);
 * EXECUTE reads its USING list itself.  Every buffer and descriptor made
 * here lives for one command and is released on every path; EXECUTE's
 * copies of the host's values share a few blocks of the command's own.
 */
#include "hli_statements.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "../api/hli_alloc.h"
#include "../api/hli_client.h"
#include "../api/hli_copy.h"
#include "../api/hli_names.h"
#include "../command/hli_hostvar.h"
#include "../command/hli_scan.h"
#include "../connect/hli_connection.h"
#include "hli_registry.h"
#include "hli_sqlda.h"

/* Longest statement text a host variable may give: its NUL must fit. */
#define HOST_TEXT_MAX (INT32_MAX - 1)

/* The statement text from the host variable whose name *buffer holds,
 * copied into *buffer (of *size bytes, grown when the value does not fit
 * there).  HLI_OK with *text set, the read's code (nothing run), or
 * HLI_NO_MEMORY; *buffer stays the caller's to release either way. */
static int32_t host_statement_text(hli_session *session, char **buffer, int32_t *size,
                                   const char **text) {
    const char *value;
    int32_t length;
    int32_t result = hli_hostvar_read(session, *buffer, NULL, HOST_TEXT_MAX, 0, &value, &length);
    if (result != HLI_OK) return result;
    if (length >= *size) {
        char *grown = (char *)hli_mem_realloc(*buffer, (size_t)length + 1);
        if (!grown) return HLI_NO_MEMORY;
        *buffer = grown;
        *size = length + 1;
    }
    memmove(*buffer, value, (size_t)length);
    (*buffer)[length] = '\0';
    *text = *buffer;
    return HLI_OK;
}

/* Reads the statement text of PREPARE (allow_quoted 1) or EXECUTE
 * IMMEDIATE (0) into *buffer, which holds the rest of the command and its
 * NUL (*size bytes) and grows for a host value that is longer.  HLI_OK
 * with *text set, a host-variable code, HLI_NO_MEMORY, or HLI_SYNTAX when
 * nothing is left. */
static int32_t read_statement_text(hli_session *session, char **buffer, int32_t *size,
                                   int allow_quoted, const char **text) {
    char indicator[HLI_NAME_SIZE];
    if (hli_scan_hostvar(session, *buffer, HLI_NAME_MAX, indicator, HLI_NAME_MAX))
        return host_statement_text(session, buffer, size, text);
    if (allow_quoted && hli_scan_quoted(session, *buffer, *size)) {
        *text = *buffer;
        return HLI_OK;
    }
    if (hli_scan_rest(session, *buffer, *size - 1)) {
        *text = *buffer;
        return HLI_OK;
    }
    return HLI_SYNTAX;
}

/* DROP STATEMENT name: drops it in the library, then removes it with the
 * cursors declared over it that are not open (open ones lose their
 * statement name).  When the library refuses, everything stays. */
int32_t hli_do_drop_statement(hli_session *session, const char *name) {
    if (!session->current) return HLI_NOT_CONNECTED;
    hli_statement *statement = hli_find_statement(session, name);
    if (!statement) return HLI_NO_STATEMENT;
    cli_free_statement(&session->sqlca, &hli_module_record, 0, HLI_MODULE,
                       &statement->number);
    int32_t code = session->sqlca.sqlcode;
    if (code < 0) return code;
    hli_drop_statement_cursors(session, statement->name);
    hli_remove_statement(session, statement);
    return code;
}

/* PREPARE name FROM text: drops a statement of that name first, then
 * compiles the text into a new record at the end of the current
 * connection's statements.  The new record is removed again on every
 * failure, so a failed PREPARE leaves the name without a statement. */
int32_t hli_do_prepare(hli_session *session, const char *name) {
    int32_t dropped = hli_do_drop_statement(session, name);
    if (dropped != HLI_OK && dropped != HLI_NO_STATEMENT) return dropped;

    hli_statement *statement = hli_add_statement(session, name);
    if (!statement) return HLI_NO_MEMORY;
    int32_t size = hli_scan_rest_length(session) + 1;
    char *buffer = (char *)hli_mem_alloc((size_t)size);
    if (!buffer) {
        hli_remove_statement(session, statement);
        return HLI_NO_MEMORY;
    }
    const char *text = NULL;
    int32_t result = read_statement_text(session, &buffer, &size, 1, &text);
    if (result == HLI_OK) {
        uint16_t number = 0;
        cli_compile_statement(&session->sqlca, &hli_module_record, 0, HLI_MODULE, &number,
                              text, 0, 0, 3);
        result = session->sqlca.sqlcode;
        if (result >= 0) {
            statement->number = number;
            hli_mem_free(buffer);
            return result;
        }
    }
    hli_remove_statement(session, statement);
    hli_mem_free(buffer);
    return result;
}

/* EXECUTE IMMEDIATE text: runs a host variable's text or the rest of the
 * command as written (quotes included); no record is made. */
int32_t hli_do_execute_immediate(hli_session *session) {
    if (!session->current) return HLI_NOT_CONNECTED;
    int32_t size = hli_scan_rest_length(session) + 1;
    char *buffer = (char *)hli_mem_alloc((size_t)size);
    if (!buffer) return HLI_NO_MEMORY;
    const char *text = NULL;
    int32_t result = read_statement_text(session, &buffer, &size, 0, &text);
    if (result == HLI_OK) {
        cli_run_text(&session->sqlca, &hli_module_record, text, 1);
        result = session->sqlca.sqlcode;
    }
    hli_mem_free(buffer);
    return result;
}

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

/* The copies of one EXECUTE's values, one after the other in blocks
 * that the command holds: a value goes into the newest block when it
 * fits there, else into a new block, of VALUE_BLOCK_SIZE bytes or of the
 * value's size when that is more.  A block from the allocation layer's
 * store holds all the values of most statements, so an EXECUTE takes one
 * block for its values instead of one a value; a block never moves, so a
 * copy stays where its entry points.  Each block starts with a link to
 * the one before it, and release_values() gives them all back. */
#define VALUE_BLOCK_SIZE 496 /* the allocation layer's largest kept size */

typedef struct value_block {
    struct value_block *previous;
    char text[1]; /* the copies, each with its NUL */
} value_block;

typedef struct value_store {
    value_block *newest;
    size_t used, size; /* bytes of newest->text taken and held */
} value_store;

/* Room for n bytes in the store, or NULL when memory runs out (the
 * blocks held so far stay in the store). */
static char *value_room(value_store *store, size_t n) {
    if (!store->newest || store->size - store->used < n) {
        size_t head = offsetof(value_block, text);
        size_t size = n > VALUE_BLOCK_SIZE - head ? head + n : VALUE_BLOCK_SIZE;
        value_block *b = (value_block *)hli_mem_alloc(size);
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

static void release_values(value_store *store) {
    while (store->newest) {
        value_block *b = store->newest;
        store->newest = b->previous;
        hli_mem_free(b);
    }
}

/* Fills input entry v from its host variable: the indicator through the
 * entry's own slot, the value's length and a copy of it in the store
 * (none when the host gave no value).  A value longer than the entry's
 * 16-bit length can hold is refused (HLI_VALUE_TOO_LONG), as is one the
 * host did not give as it reported; a negative GET result or
 * HLI_NO_MEMORY stops too.  A positive GET result counts as success. */
static int32_t fill_parameter(hli_session *session, SQLVAR *v, const char *name,
                              value_store *store) {
    const char *value;
    int32_t length;
    v->sqldata = NULL;
    int32_t result =
        hli_hostvar_read(session, name, v->sqlind, CLI_MAX_TEXT_SIZE, 1, &value, &length);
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

/* EXECUTE name [USING :a[:ai], ...]: describes the statement's input
 * parameters, takes one host value per parameter (from the USING list in
 * order, or by the described names) and runs the statement.  Too few
 * references: HLI_BAD_HOSTVAR, nothing run.  References past the last
 * parameter are not read. */
int32_t hli_do_execute(hli_session *session, const char *name, int32_t with_using) {
    if (!session->current) return HLI_NOT_CONNECTED;
    hli_statement *statement = hli_find_statement(session, name);
    if (!statement) return HLI_NO_STATEMENT;
    int32_t result = HLI_OK;
    SQLDA *input = hli_sqlda_describe(session, &statement->number, CLI_DESCRIBE_INPUT,
                                      &result);
    if (!input) return result;

    result = HLI_OK;
    value_store values = {NULL, 0, 0};
    char host_name[HLI_NAME_SIZE];
    for (SQLVAR *v = input->sqlvar, *end = v + input->sqln; v < end; v++) {
        v->sqltype = SQL_TYPE_STRING_IND;
        if (!name_parameter(session, v, with_using, host_name)) {
            result = HLI_BAD_HOSTVAR;
            break;
        }
        result = fill_parameter(session, v, host_name, &values);
        if (result != HLI_OK) break;
    }
    if (result == HLI_OK) {
        cli_run_statement(&session->sqlca, &hli_module_record, 0, HLI_MODULE,
                          &statement->number, input, 0);
        result = session->sqlca.sqlcode;
    }
    /* The entries' values live in the store, not in buffers of their own. */
    release_values(&values);
    hli_sqlda_free(input);
    return result;
}
