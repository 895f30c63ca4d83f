/*
 * errors.cpp - the texts of the result codes (from base/codes.def), the
 * report of a failure into the SQLCA and the context's last error, and
 * cli_error_text.
 *
 * sqlerrmc gets the first 70 bytes of the full message and sqlerrml their
 * count; the full message stays in the context so that cli_error_text can
 * give all of it while the SQLCA still holds that error.  A failure also
 * ends a pending interrupt request (interrupt.cpp).
 */
#include <assert.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "cli_alloc.h"
#include "cli_engine.h"
#include "cli_internal.h"

/* Every code with its name and text, from the one table. */
typedef struct code_entry {
    int32_t code;
    const char *name;
    const char *text;
} code_entry;

static const code_entry listed_codes[] = {
#define TARV_CODE(name, code, kind, text) {code, #name, text},
#include "../base/codes.def"
#undef TARV_CODE
};

static const code_entry *find_code(int32_t code) {
    for (size_t i = 0; i < sizeof listed_codes / sizeof listed_codes[0]; i++)
        if (listed_codes[i].code == code) return &listed_codes[i];
    return NULL;
}

int cli_is_interface_code(int32_t code) {
    const code_entry *e = find_code(code);
    return e && strncmp(e->name, "HLI_", 4) == 0;
}

const char *cli_listed_text(int32_t code, int32_t first, int32_t last) {
    assert(first <= last);
    const code_entry *e = code >= first && code <= last ? find_code(code) : NULL;
    return e ? e->text : NULL;
}

const char *cli_code_text(int32_t code) {
    /* The engines' blocks lie below CLI_E_ENGINE_BASE; each engine built in
     * words its own, so a block of an engine left out has no text. */
    const char *t = code > CLI_E_ENGINE_BASE ? cli_listed_text(code, INT32_MIN, INT32_MAX) : NULL;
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
    // Clearing frees the previous message before the new one is formatted, so no format argument
    // may point into d->text.
    cli_diag_clear(d);
    d->code = code;
    // The measuring pass uses up ap, so the writing pass needs its own copy.
    va_list again;
    va_copy(again, ap);
    int n = vsnprintf(NULL, 0, format, ap);
    // n excludes the terminating NUL: "key %s" with "DBF" measures 7 and takes 8 bytes. If
    // formatting or allocation fails, text stays NULL but the code is still recorded, and
    // cli_finish then uses the code's own text.
    char *text = n < 0 ? NULL : (char *)cli_mem_alloc((size_t)n + 1);
    if (text) vsnprintf(text, (size_t)n + 1, format, again);
    va_end(again);
    d->text = text;
    return code;
}

// d must be initialised before the first call, because its old text is freed. Returning code lets
// a caller record and return a failure in one statement.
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

// Touches no context: the last error and a pending interrupt request both survive a success.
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

// Formats and allocates nothing, so it can still report when memory has run out.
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
    // Needs length of at least 1; 0 would turn into a huge size. With length 10 and 25 bytes of
    // text, 9 are copied and the NUL takes the tenth.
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
    // A negative count becomes 0 and a large one is capped, keeping the compare and scan below
    // inside sqlerrmc.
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
        // The same code can come with different messages, so the code alone does not prove a
        // match. A stored text of 200 bytes needs a count of 70 and equal first 70 bytes; one of
        // 20 needs a count of 20.
        if (head == ml && memcmp(full, ca->sqlerrmc, ml) == 0) {
            put_text(buffer, length, full, fl);
            return;
        }
    }
    /* Not the context's last error: the message as far as the SQLCA holds
     * it, else the code's own text. */
    if (ml > 0) {
        // Stops at a NUL even when the count reaches further.
        size_t n = 0;
        while (n < ml && ca->sqlerrmc[n]) n++;
        put_text(buffer, length, ca->sqlerrmc, n);
        return;
    }
    const char *t = cli_code_text(code);
    put_text(buffer, length, t, strlen(t));
}
