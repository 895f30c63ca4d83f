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
 * EXECUTE takes its values as OPEN does (inputs.cpp).  Every buffer and
 * descriptor made here lives for one command and is released on every
 * path.
 */
#include "hli_statements.h"

#include <stdint.h>
#include <string.h>

#include "../api/hli_alloc.h"
#include "../api/hli_client.h"
#include "../api/hli_names.h"
#include "../command/hli_hostvar.h"
#include "../command/hli_scan.h"
#include "../connect/hli_connection.h"
#include "hli_inputs.h"
#include "hli_registry.h"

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
    int32_t code = hli_client_free_statement(session, &statement->number);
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
        result = hli_client_compile(session, &number, text);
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
        result = hli_client_run_text(session, text);
    }
    hli_mem_free(buffer);
    return result;
}

/* EXECUTE name [USING :a[:ai], ...]: describes the statement's input
 * parameters, takes one host value per parameter (from the USING list in
 * order, or by the described names) and runs the statement.  Too few
 * references: HLI_BAD_HOSTVAR, nothing run.  References past the last
 * parameter are not read, but must be references: anything else after
 * USING, or anything at all after the name without it, is HLI_SYNTAX
 * before the host is asked (hli_inputs_read()). */
int32_t hli_do_execute(hli_session *session, const char *name, int32_t with_using) {
    if (!session->current) return HLI_NOT_CONNECTED;
    hli_statement *statement = hli_find_statement(session, name);
    if (!statement) return HLI_NO_STATEMENT;
    hli_inputs inputs;
    int32_t result = hli_inputs_read(session, &statement->number, with_using, &inputs);
    if (result == HLI_OK) {
        result = hli_client_run_statement(session, &statement->number, inputs.sqlda);
    }
    hli_inputs_release(&inputs);
    return result;
}
