/*
 * params.cpp - the connection-parameter text of a connect.
 *
 * Two forms, chosen by the database text alone:
 *   keyword form (a database text holding ":"):
 *     UID=user;PWD=password;ENG=before-first-colon;DBF=after-it;CON=name
 *     with the parts of absent arguments left out;
 *   positional form (otherwise): user,password,database,name, absent
 *     fields empty, always exactly three commas.
 * A value that could be read as a separator or a brace (it holds ";", ","
 * "{" or "}", or starts or ends with white space) is written in braces
 * with every "}" doubled, so no user, password, database text or name can
 * add or change a key; the client library reads braced values back
 * exactly.  Every other value is copied as it stands.
 */
#include "hli_connection.h"

#include <assert.h>
#include <string.h>

namespace {

/* The text being built: at most HLI_PARAMS_SIZE - 1 characters. */
struct builder {
    char *out;
    size_t length;
    int overflow; /* 1 once something did not fit */
};

void put_char(builder *b, char c) {
    if (b->length + 1 >= HLI_PARAMS_SIZE) {
        b->overflow = 1;
        return;
    }
    b->out[b->length++] = c;
    b->out[b->length] = '\0';
}

void put_text(builder *b, const char *text) {
    for (; *text; text++) put_char(b, *text);
}

int is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int needs_braces(const char *value, size_t n) {
    if (n == 0) return 0;
    if (is_blank(value[0]) || is_blank(value[n - 1])) return 1;
    for (size_t i = 0; i < n; i++) {
        char c = value[i];
        if (c == ';' || c == ',' || c == '{' || c == '}') return 1;
    }
    return 0;
}

/* Appends the n characters of value, braced when they need it. */
void put_value(builder *b, const char *value, size_t n) {
    if (!needs_braces(value, n)) {
        for (size_t i = 0; i < n; i++) put_char(b, value[i]);
        return;
    }
    put_char(b, '{');
    for (size_t i = 0; i < n; i++) {
        put_char(b, value[i]);
        if (value[i] == '}') put_char(b, '}');
    }
    put_char(b, '}');
}

/* "KEY=value", preceded by ";" unless the text is still empty. */
void put_pair(builder *b, const char *key, const char *value, size_t n) {
    if (b->length > 0) put_char(b, ';');
    put_text(b, key);
    put_char(b, '=');
    put_value(b, value, n);
}

void put_field(builder *b, const char *value) {
    if (value) put_value(b, value, strlen(value));
}

}  // namespace

/* Builds the parameter text of a connect into out[HLI_PARAMS_SIZE].
 * NULL arguments are absent.  Returns 1 for the keyword form, 0 for the
 * positional form, -1 when the text would not fit in HLI_PARAMS_SIZE - 1
 * characters (out then holds a cut text that must not be used). */
int hli_build_params(char *out, const char *database, const char *user,
                     const char *password, const char *name) {
    assert(out);
    builder b = {out, 0, 0};
    out[0] = '\0';
    const char *colon = database ? strchr(database, ':') : NULL;
    if (colon) {
        if (user) put_pair(&b, "UID", user, strlen(user));
        if (password) put_pair(&b, "PWD", password, strlen(password));
        put_pair(&b, "ENG", database, (size_t)(colon - database));
        put_char(&b, ';');
        put_text(&b, "DBF=");
        put_value(&b, colon + 1, strlen(colon + 1));
        if (name) put_pair(&b, "CON", name, strlen(name));
    } else {
        put_field(&b, user);
        put_char(&b, ',');
        put_field(&b, password);
        put_char(&b, ',');
        put_field(&b, database);
        put_char(&b, ',');
        put_field(&b, name);
    }
    if (b.overflow) return -1;
    return colon ? 1 : 0;
}
