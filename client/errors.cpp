/*
 * errors.cpp - result codes and their texts, the report of a failure into
 * the SQLCA and the context's last error, and cli_error_text.
 *
 * sqlerrmc gets the first 70 bytes of the full message and sqlerrml their
 * count; the full message stays in the context so that cli_error_text can
 * give all of it while the SQLCA still holds that error.  A failure also
 * ends a pending interrupt request (interrupt.cpp).
 */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "cli_alloc.h"
#include "cli_engine.h"
#include "cli_internal.h"

typedef struct code_text_entry {
    int32_t code;
    const char *text;
} code_text_entry;

/* Texts for the codes of the command interface. */
static const code_text_entry interface_codes[] = {
    {0, "success"},
    {100, "no row: the fetch moved off the result"},
    {101, "a value or name was cut to fit a buffer: the host's, or the 32767 characters of a "
          "fetched value"},
    {400, "the next row does not fit in the buffer"},
    {-86, "out of memory"},
    {-101, "not connected: no current connection, or the database client not started"},
    {-188, "no such column: the column number is past the last column"},
    {-400, "the command could not be read"},
    {-401, "no cursor of that name, or one without a result descriptor"},
    {-402, "no statement of that name"},
    {-403, "fewer host variables than the statement has parameters"},
    {-404, "a host variable's value is longer than the argument allows"},
    {-405, "the host callback needed for this command is not registered"},
    {-406, "the host reported a value it did not give"},
    {-407, "Tarvix HLI bad argument"},
    {-408, "the clipboard could not be opened or written"},
    {-409, "a command was run from inside a host callback of the same thread"},
    {-410, "the connection-parameter text would be longer than 511 characters"},
};

/* Texts for the codes of this library. */
static const code_text_entry library_codes[] = {
    {CLI_WARN_TRUNCATED, "a value was cut to the size of its buffer"},
    {CLI_E_NOT_STARTED, "the database client is not started for this SQLCA"},
    {CLI_E_NO_MEMORY, "the database client ran out of memory"},
    {CLI_E_BAD_ARGUMENT, "bad argument to the database client"},
    {CLI_E_PARAM_SYNTAX, "the parameter text cannot be read"},
    {CLI_E_PARAM_UNKNOWN_KEY, "unknown key in the parameter text"},
    {CLI_E_PARAM_DUPLICATE_KEY, "a key is given twice in the parameter text"},
    {CLI_E_PARAM_POSITIONAL, "the positional parameter text is not user,password,database,name"},
    {CLI_E_UNKNOWN_ENGINE, "unknown database engine"},
    {CLI_E_ENGINE_UNAVAILABLE, "that database engine is not available in this build"},
    {CLI_E_NO_DATABASE, "no database given (DBF or DBN)"},
    {CLI_E_UNKNOWN_DBN, "no database is started under that name"},
    {CLI_E_DBN_TAKEN, "that database name is started for another database"},
    {CLI_E_CANNOT_START, "this database engine cannot start databases"},
    {CLI_E_PARAM_CONFLICT, "DBF and DBN are both given"},
    {CLI_E_URI_FILENAME, "a SQLite database is named by its path, not by a file: URI"},
    {CLI_E_NOT_CONNECTED, "no current connection"},
    {CLI_E_NO_CONNECTION, "no connection of that name"},
    {CLI_E_NO_STATEMENT, "no prepared statement of that number"},
    {CLI_E_TOO_MANY_STATEMENTS, "all 65535 statement numbers are in use"},
    {CLI_E_OTHER_CONNECTION, "the statement belongs to another connection"},
    {CLI_E_BAD_INPUT, "the input values do not match the statement's parameters"},
    {CLI_E_BAD_DESCRIBE, "describe asks for neither result columns (1) nor parameters (2)"},
    {CLI_E_EMPTY_STATEMENT, "the statement text holds no statement"},
    {CLI_E_MULTIPLE_STATEMENTS, "the statement text holds more than one statement"},
    {CLI_E_BAD_MARKER, "a parameter number out of range (1 to 32766) in the statement text"},
    {CLI_E_NO_CURSOR, "no cursor of that name"},
    {CLI_E_CURSOR_NOT_OPEN, "the cursor is not open"},
    {CLI_E_CURSOR_OPEN, "the cursor is already open"},
    {CLI_E_NOT_A_QUERY, "the cursor's statement returns no rows"},
    {CLI_E_BAD_ORIENTATION, "fetch orientation is neither absolute (1) nor relative (2)"},
    {CLI_E_CURSOR_STATEMENT_GONE, "the cursor's statement was freed; declare the cursor again"},
    {CLI_E_INTERRUPTED, "interrupted"},
};

static const char *find_text(const code_text_entry *table, size_t n, int32_t code) {
    for (size_t i = 0; i < n; i++)
        if (table[i].code == code) return table[i].text;
    return NULL;
}

int cli_is_interface_code(int32_t code) {
    return find_text(interface_codes, sizeof interface_codes / sizeof interface_codes[0],
                     code) != NULL;
}

const char *cli_code_text(int32_t code) {
    const char *t =
        find_text(interface_codes, sizeof interface_codes / sizeof interface_codes[0], code);
    if (t) return t;
    t = find_text(library_codes, sizeof library_codes / sizeof library_codes[0], code);
    if (t) return t;
    for (size_t i = 0; cli_engines[i]; i++) {
        t = cli_engines[i]->code_text(code);
        if (t) return t;
    }
    if (code > 0) return "warning from the database client";
    return "error from the database client";
}

/* cli_diag_set with the arguments as a va_list. */
static int32_t diag_vset(cli_diag *d, int32_t code, const char *format, va_list ap) {
    cli_diag_clear(d);
    d->code = code;
    va_list again;
    va_copy(again, ap);
    int n = vsnprintf(NULL, 0, format, ap);
    char *text = n < 0 ? NULL : (char *)cli_mem_alloc((size_t)n + 1);
    if (text) vsnprintf(text, (size_t)n + 1, format, again);
    va_end(again);
    d->text = text;
    return code;
}

int32_t cli_diag_set(cli_diag *d, int32_t code, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    diag_vset(d, code, format, ap);
    va_end(ap);
    return code;
}

void cli_diag_clear(cli_diag *d) {
    cli_mem_free(d->text);
    d->text = NULL;
    d->code = 0;
}

/* Writes code and the head of text into the SQLCA, the rest of sqlerrmc
 * zero.  A message always starts at the first byte of sqlerrmc, so one
 * that is empty there and counted 0 leaves nothing to clear. */
static void fill_sqlca(SQLCA *ca, int32_t code, const char *text) {
    size_t len = text ? strlen(text) : 0;
    if (len > sizeof ca->sqlerrmc) len = sizeof ca->sqlerrmc;
    ca->sqlcode = code;
    if (len || ca->sqlerrml != 0 || ca->sqlerrmc[0] != '\0')
        memset(ca->sqlerrmc, 0, sizeof ca->sqlerrmc);
    if (len) memcpy(ca->sqlerrmc, text, len);
    ca->sqlerrml = (int16_t)len;
}

void cli_ok(SQLCA *ca) { fill_sqlca(ca, 0, NULL); }

int32_t cli_finish(cli_context *ctx, SQLCA *ca, cli_diag *d) {
    int32_t code = d->code;
    if (code == 0 || code == 100) {
        fill_sqlca(ca, code, NULL);
        if (d->text) cli_diag_clear(d);
        return code;
    }
    const char *text = d->text ? d->text : cli_code_text(code);
    fill_sqlca(ca, code, text);
    /* A failure ends the command that an interrupt request was for. */
    if (ctx && code < 0) cli_interrupt_set(ctx, 0);
    if (ctx) {
        cli_mem_free(ctx->last_text);
        ctx->last_code = code;
        ctx->last_text = d->text; /* may be NULL: then the code's text */
        d->text = NULL;
    }
    cli_diag_clear(d);
    return code;
}

int32_t cli_fail(cli_context *ctx, SQLCA *ca, int32_t code) {
    cli_diag d = {code, NULL};
    return cli_finish(ctx, ca, &d);
}

int32_t cli_report(cli_context *ctx, SQLCA *ca, int32_t code, const char *format, ...) {
    cli_diag d = {0, NULL};
    va_list ap;
    va_start(ap, format);
    diag_vset(&d, code, format, ap);
    va_end(ap);
    return cli_finish(ctx, ca, &d);
}

/* Copies text into buffer within length bytes, NUL-terminated. */
static void put_text(char *buffer, int32_t length, const char *text, size_t n) {
    if ((size_t)(length - 1) < n) n = (size_t)(length - 1);
    memcpy(buffer, text, n);
    buffer[n] = '\0';
}

void cli_error_text(SQLCA *ca, char *buffer, int32_t length) {
    if (!buffer || length < 1) return;
    if (!ca) {
        put_text(buffer, length, cli_code_text(CLI_E_BAD_ARGUMENT),
                 strlen(cli_code_text(CLI_E_BAD_ARGUMENT)));
        return;
    }
    int32_t code = ca->sqlcode;
    size_t ml = ca->sqlerrml > 0 ? (size_t)ca->sqlerrml : 0;
    if (ml > sizeof ca->sqlerrmc) ml = sizeof ca->sqlerrmc;
    if (cli_is_interface_code(code)) {
        const char *t = cli_code_text(code);
        put_text(buffer, length, t, strlen(t));
        return;
    }
    cli_context *ctx = cli_context_of(ca);
    if (ctx && ctx->last_code == code && code != 0) {
        const char *full = ctx->last_text ? ctx->last_text : cli_code_text(code);
        size_t fl = strlen(full);
        size_t head = fl < sizeof ca->sqlerrmc ? fl : sizeof ca->sqlerrmc;
        if (head == ml && memcmp(full, ca->sqlerrmc, ml) == 0) {
            put_text(buffer, length, full, fl);
            return;
        }
    }
    /* Not the context's last error: the message as far as the SQLCA holds
     * it, else the code's own text. */
    if (ml > 0) {
        size_t n = 0;
        while (n < ml && ca->sqlerrmc[n]) n++;
        put_text(buffer, length, ca->sqlerrmc, n);
        return;
    }
    const char *t = cli_code_text(code);
    put_text(buffer, length, t, strlen(t));
}
