/*
 * params.cpp - parameter texts.
 *
 * Keyword form: KEY=value pairs joined by ';', keys UID PWD ENG DBF DBN CON
 * in any letter case.  A value that holds ';', ',', '{' or '}', or starts
 * or ends with a blank, is written {...} with '}' doubled inside; a plain
 * value is taken without its surrounding blanks.  So no value can add or
 * change a key.  Positional form: "user,password,database,name", exactly
 * three separating commas, each field plain or braced; cli_parse_params
 * turns it into the keyword form.
 *
 * Messages name keys and fields, never their values: a password cannot
 * appear in any of them.  Every value read, and every text written, is
 * wiped before it is freed: besides PWD, a DBF may hold a password too (a
 * URI's, a connection string's), and the texts are those of a connect.
 */
#include <string.h>

#include "../base/text.h"
#include "../base/wipe.h"
#include "cli_alloc.h"
#include "cli_internal.h"

static const char *const key_names[CLI_KEY_COUNT] = {"UID", "PWD", "ENG", "DBF", "DBN", "CON"};

static int is_blank(char c) { return c == ' ' || c == '\t'; }

/* Key index of the n bytes at s (letter case ignored), or -1. */
static int key_index(const char *s, size_t n) {
    if (n != 3) return -1;
    for (int k = 0; k < CLI_KEY_COUNT; k++) {
        int same = 1;
        for (size_t i = 0; i < 3 && same; i++) {
            char c = s[i];
            if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
            if (c != key_names[k][i]) same = 0;
        }
        if (same) return k;
    }
    return -1;
}

/*
 * Reads one value starting at *pos up to the separator sep (or the end).
 * Braced: exactly the text inside, "}}" read as "}".  Plain: without
 * surrounding blanks; it may not hold a brace.  On success *out is a new
 * text (cli_mem) and *pos stands at the separator or the end.  what names
 * the value in messages.
 */
static int32_t read_value(const char **pos, char sep, const char *what, char **out,
                          cli_diag *d) {
    const char *p = *pos;
    while (is_blank(*p)) p++;
    if (*p == '{') {
        p++;
        size_t n = 0;
        const char *q = p;
        for (;;) {
            if (*q == '\0')
                return cli_diag_set(d, CLI_E_PARAM_SYNTAX,
                                    "parameter text: the braced value of %s has no closing '}'",
                                    what);
            if (*q == '}') {
                if (q[1] != '}') break;
                q += 2;
            } else {
                q++;
            }
            n++;
        }
        char *v = (char *)cli_mem_alloc(n + 1);
        if (!v) return cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory reading a parameter text");
        size_t i = 0;
        while (p < q) {
            v[i++] = *p;
            p += (*p == '}') ? 2 : 1;
        }
        v[i] = '\0';
        p = q + 1;
        while (is_blank(*p)) p++;
        if (*p != '\0' && *p != sep) {
            hli_wipe(v, n + 1);
            cli_mem_free(v);
            return cli_diag_set(d, CLI_E_PARAM_SYNTAX,
                                "parameter text: text follows the closing '}' of %s", what);
        }
        *pos = p;
        *out = v;
        return 0;
    }
    const char *start = p;
    while (*p && *p != sep) {
        if (*p == '{' || *p == '}')
            return cli_diag_set(d, CLI_E_PARAM_SYNTAX,
                                "parameter text: the value of %s holds a brace; write it in "
                                "braces with '}' doubled",
                                what);
        p++;
    }
    const char *end = p;
    while (end > start && is_blank(end[-1])) end--;
    char *v = cli_mem_strndup(start, (size_t)(end - start));
    if (!v) return cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory reading a parameter text");
    *pos = p;
    *out = v;
    return 0;
}

void cli_params_free(cli_params *p) {
    for (int k = 0; k < CLI_KEY_COUNT; k++) {
        hli_wipe_text(p->value[k]);
        cli_mem_free(p->value[k]);
        p->value[k] = NULL;
    }
}

int cli_params_look_like_keywords(const char *text) {
    const char *p = text;
    while (is_blank(*p)) p++;
    const char *k = p;
    while ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z')) p++;
    size_t n = (size_t)(p - k);
    while (is_blank(*p)) p++;
    return *p == '=' && n > 0;
}

int32_t cli_params_parse(const char *text, cli_params *out, cli_diag *d) {
    memset(out, 0, sizeof *out);
    const char *p = text;
    for (;;) {
        while (is_blank(*p)) p++;
        if (*p == '\0') return 0;
        if (*p == ';') {
            p++;
            continue;
        }
        const char *k = p;
        while (*p && *p != '=' && *p != ';') p++;
        const char *kend = p;
        while (kend > k && is_blank(kend[-1])) kend--;
        size_t kn = (size_t)(kend - k);
        if (*p != '=') {
            cli_params_free(out);
            return cli_diag_set(d, CLI_E_PARAM_SYNTAX,
                                "parameter text: part %d is not KEY=value",
                                (int)(k - text) + 1);
        }
        if (kn == 0) {
            cli_params_free(out);
            return cli_diag_set(d, CLI_E_PARAM_SYNTAX,
                                "parameter text: '=' without a key at character %d",
                                (int)(p - text) + 1);
        }
        int key = key_index(k, kn);
        if (key < 0) {
            cli_params_free(out);
            int shown = kn > 30 ? 30 : (int)kn;
            return cli_diag_set(d, CLI_E_PARAM_UNKNOWN_KEY,
                                "parameter text: unknown key '%.*s' (keys are UID, PWD, ENG, "
                                "DBF, DBN, CON)",
                                shown, k);
        }
        if (out->value[key]) {
            cli_params_free(out);
            return cli_diag_set(d, CLI_E_PARAM_DUPLICATE_KEY,
                                "parameter text: key %s is given twice", key_names[key]);
        }
        p++; /* '=' */
        int32_t rc = read_value(&p, ';', key_names[key], &out->value[key], d);
        if (rc != 0) {
            cli_params_free(out);
            return rc;
        }
        if (*p == ';') p++;
    }
}

/* ---- writing the keyword form ---- */

static int needs_braces(const char *v) {
    size_t n = strlen(v);
    if (n == 0) return 0;
    if (is_blank(v[0]) || is_blank(v[n - 1])) return 1;
    return strpbrk(v, ";,{}") != NULL;
}

/* Appends ";KEY=value" (no ';' first), the value braced when needed. */
static void put_pair(hli_text *b, const char *key, const char *v) {
    if (b->length) hli_text_append(b, ";", 1);
    hli_text_append(b, key, strlen(key));
    hli_text_append(b, "=", 1);
    if (!needs_braces(v)) {
        hli_text_append(b, v, strlen(v));
        return;
    }
    hli_text_append(b, "{", 1);
    for (const char *c = v; *c; c++) {
        if (*c == '}')
            hli_text_append(b, "}}", 2);
        else
            hli_text_append(b, c, 1);
    }
    hli_text_append(b, "}", 1);
}

/*
 * Converts the positional text "user,password,database,name" to the
 * keyword form, leaving out empty fields; the database becomes DBN= when a
 * database of that name is started, else DBF=.  NULL on failure, with
 * sqlcode telling why.
 */
char *cli_parse_params(SQLCA *ca, const char *text, int32_t, int32_t, int32_t) {
    cli_context *ctx = cli_enter_args(ca, text != NULL);
    if (!ctx) return NULL;
    static const char *const field_names[4] = {"the user (field 1)", "the password (field 2)",
                                               "the database (field 3)", "the name (field 4)"};
    char *field[4] = {NULL, NULL, NULL, NULL};
    cli_diag d = {0, NULL};
    const char *p = text;
    int n = 0;
    int32_t rc = 0;
    for (;;) {
        char *v = NULL;
        rc = read_value(&p, ',', n < 4 ? field_names[n] : "a field past the fourth", &v, &d);
        if (rc != 0) break;
        if (n < 4)
            field[n] = v;
        else {
            hli_wipe_text(v);
            cli_mem_free(v);
        }
        n++;
        if (*p != ',') break;
        p++;
    }
    if (rc == 0 && n != 4)
        rc = cli_diag_set(&d, CLI_E_PARAM_POSITIONAL,
                          "positional parameter text needs exactly three commas "
                          "(user,password,database,name); it has %d",
                          n - 1);
    char *result = NULL;
    if (rc == 0) {
        /* It holds the password: it grows by new blocks, the old ones wiped. */
        hli_text b;
        hli_text_init(&b, cli_mem_heap(), 64, 1);
        if (field[0][0]) put_pair(&b, "UID", field[0]);
        if (field[1][0]) put_pair(&b, "PWD", field[1]);
        if (field[2][0]) put_pair(&b, cli_dbn_exists(field[2]) ? "DBN" : "DBF", field[2]);
        if (field[3][0]) put_pair(&b, "CON", field[3]);
        hli_text_append(&b, "", 0); /* an empty text is a block too */
        result = hli_text_take(&b);
        if (!result)
            rc = cli_diag_set(&d, CLI_E_NO_MEMORY, "out of memory converting a parameter text");
    }
    for (int i = 0; i < 4; i++) {
        hli_wipe_text(field[i]);
        cli_mem_free(field[i]);
    }
    if (rc != 0) {
        cli_finish(ctx, ca, &d);
        return NULL;
    }
    cli_ok(ca);
    return result;
}

void cli_release_params(char *text) {
    if (!text) return;
    hli_wipe_text(text); /* it holds a password */
    cli_mem_free(text);
}
