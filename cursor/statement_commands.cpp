/*
 * statement_commands.cpp - PREPARE, EXECUTE, EXECUTE IMMEDIATE and DROP
 * STATEMENT on the current connection.
 *
 * Statements are compiled under the module name with the module-wide
 * bookkeeping record and known afterwards by the number the library gave.
 * PREPARE and EXECUTE IMMEDIATE read their statement text from the
 * scanner (a host variable, a quoted string for PREPARE, or the rest of
 * the command) into a buffer sized for the whole rest of the command;
 * EXECUTE reads its USING list itself.  Every buffer and descriptor made
 * here lives for one command and is released on every path.
 */
#include "hli_statements.h"

#include <stddef.h>
#include <string.h>

#include "../api/hli_alloc.h"
#include "../api/hli_client.h"
#include "../api/hli_names.h"
#include "../command/hli_hostvar.h"
#include "../command/hli_scan.h"
#include "../connect/hli_connection.h"
#include "hli_registry.h"
#include "hli_sqlda.h"

/* The text of `name`'s host variable as statement text.  Any non-zero
 * GET result is returned as it stands; success without a value is refused
 * with HLI_BAD_HOSTVALUE.  *text is the host's own text, not a copy. */
static int32_t host_statement_text(hli_session *session, const char *name,
                                   const char **text) {
    int16_t indicator = 0;
    const char *value = NULL;
    int32_t length = 0;
    int32_t result = hli_hostvar_get(session, name, &indicator, &value, &length);
    if (result != HLI_OK) return result;
    if (!value) return HLI_BAD_HOSTVALUE;
    *text = value;
    return HLI_OK;
}

/* Reads the statement text of PREPARE (allow_quoted 1) or EXECUTE
 * IMMEDIATE (0) into buffer, which holds the rest of the command and its
 * NUL.  HLI_OK with *text set, a host-variable code, or HLI_SYNTAX when
 * nothing is left. */
static int32_t read_statement_text(hli_session *session, char *buffer, int32_t size,
                                   int allow_quoted, const char **text) {
    char indicator[HLI_NAME_SIZE];
    if (hli_scan_hostvar(session, buffer, HLI_NAME_MAX, indicator, HLI_NAME_MAX))
        return host_statement_text(session, buffer, text);
    if (allow_quoted && hli_scan_quoted(session, buffer, size)) {
        *text = buffer;
        return HLI_OK;
    }
    if (hli_scan_rest(session, buffer, size - 1)) {
        *text = buffer;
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
    int32_t result = read_statement_text(session, buffer, size, 1, &text);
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
    int32_t result = read_statement_text(session, buffer, size, 0, &text);
    if (result == HLI_OK) {
        cli_run_text(&session->sqlca, &hli_module_record, text, 1);
        result = session->sqlca.sqlcode;
    }
    hli_mem_free(buffer);
    return result;
}

/* Names the host variable of input entry v into name[HLI_NAME_SIZE]: the
 * next reference of the USING list (written into the entry's sqlname
 * text), or without USING the name the describe gave.  0 when the USING
 * list has no further reference. */
static int name_parameter(hli_session *session, SQLVAR *v, int32_t with_using, char *name) {
    if (with_using) {
        char indicator[HLI_NAME_SIZE];
        if (!hli_scan_hostvar(session, name, HLI_NAME_MAX, indicator, HLI_NAME_MAX))
            return 0;
        size_t n = strlen(name);
        memset(v->sqlname.data, 0, sizeof v->sqlname.data);
        memcpy(v->sqlname.data, name, n);
        return 1;
    }
    int32_t n = hli_sqlda_name_length(v);
    memcpy(name, v->sqlname.data, (size_t)n);
    name[n] = '\0';
    return 1;
}

/* Fills input entry v from its host variable: the host's length
 * (16 bits), the indicator through the entry's own slot, and a copy of
 * the value (none when the host gave no value).  A negative GET result or
 * HLI_NO_MEMORY stops; a positive GET result does not. */
static int32_t fill_parameter(hli_session *session, SQLVAR *v, const char *name) {
    const char *value = NULL;
    int32_t length = 0;
    int32_t result = hli_hostvar_get(session, name, v->sqlind, &value, &length);
    v->sqllen = (int16_t)length;
    if (result < 0) return result;
    v->sqldata = NULL;
    if (value) {
        size_t n = strlen(value);
        char *copy = (char *)hli_mem_alloc(n + 1);
        if (!copy) return HLI_NO_MEMORY;
        memcpy(copy, value, n + 1);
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
    for (int16_t i = 0; i < input->sqln && result == HLI_OK; i++) {
        SQLVAR *v = &input->sqlvar[i];
        char host_name[HLI_NAME_SIZE];
        v->sqltype = SQL_TYPE_STRING_IND;
        if (!name_parameter(session, v, with_using, host_name)) {
            result = HLI_BAD_HOSTVAR;
            break;
        }
        result = fill_parameter(session, v, host_name);
    }
    if (result == HLI_OK) {
        cli_run_statement(&session->sqlca, &hli_module_record, 0, HLI_MODULE,
                          &statement->number, input, 0);
        result = session->sqlca.sqlcode;
    }
    hli_sqlda_free_buffers(input);
    hli_sqlda_free(input);
    return result;
}
