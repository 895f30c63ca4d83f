/*
 * odbc_connstr.cpp - reading ODBC connection strings the way every
 * driver reads them alike, and adding the user and password to one
 * (odbc_connstr.h).
 */
#include "odbc_connstr.h"

#include <string.h>

#include "cli_alloc.h"
#include "tarvclnt.h"

// Takes six ASCII blanks whatever the locale; the function of the same name in params.cpp takes
// only space and tab, so the two trim differently.
static int is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Only a to z are folded, so the comparison does not depend on the locale and bytes outside ASCII
// must match exactly.
static char upper(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c; }

int odbc_key_is(const char *key, size_t n, const char *name) {
    // The key points into a longer string and has no terminator of its own, so its length is
    // compared first and the loop stays inside n bytes.
    if (strlen(name) != n) return 0;
    for (size_t i = 0; i < n; i++)
        if (upper(key[i]) != upper(name[i])) return 0;
    return 1;
}

static int32_t unclear(cli_diag *d, int number, const char *why) {
    return cli_diag_set(d, CLI_E_PARAM_SYNTAX,
                        "attribute %d of the ODBC connection string %s: drivers would read "
                        "it differently (a value that holds ';' or '{' is written {...}, and "
                        "none may hold '}')",
                        number, why);
}

int32_t odbc_next_attribute(odbc_reader *r, odbc_attribute *out, cli_diag *d) {
    const char *p = r->at;
    while (*p == ';' || is_blank(*p)) p++;
    // Stored before the end test, so a call repeated at the end returns 0 again. A refused
    // attribute leaves the reader here at its start with the number already counted, so callers
    // must stop at any result but 1.
    r->at = p;
    if (!*p) return 0;
    int number = ++r->number;
    memset(out, 0, sizeof *out);
    out->key = p;
    while (*p && *p != '=' && *p != ';') p++;
    size_t kn = (size_t)(p - out->key);
    while (kn && is_blank(out->key[kn - 1])) kn--;
    // May be 0, as for "=x": such an attribute is still returned, and its empty key matches no
    // name.
    out->key_length = kn;
    if (memchr(out->key, '{', kn) || memchr(out->key, '}', kn))
        return unclear(d, number, "has a brace in its key");
    if (*p == '=') {
        p++;
        while (is_blank(*p)) p++;
        if (*p == '{') {
            const char *value = ++p;
            // The first '}' closes the value, and a ';' before it is plain text: "{a;b}" gives the
            // three bytes a;b. For "{a}}b}" the value would end after a, and the second '}' then
            // makes the string refused below.
            const char *close = strchr(value, '}');
            if (!close) return unclear(d, number, "has a '{' that is never closed");
            out->value = value;
            out->value_length = (size_t)(close - value);
            out->braced = 1;
            p = close + 1;
            while (is_blank(*p)) p++;
            if (*p && *p != ';') return unclear(d, number, "has text after the '}' that closes it");
        } else {
            // Only ';' or the end stops a plain value, so a further '=' belongs to it: "KEY= a=b
            // ;" gives a=b, length 3.
            const char *value = p;
            while (*p && *p != ';') p++;
            size_t vn = (size_t)(p - value);
            while (vn && is_blank(value[vn - 1])) vn--;
            if (memchr(value, '{', vn) || memchr(value, '}', vn))
                return unclear(d, number, "has a brace in a value that is not braced");
            out->value = value;
            out->value_length = vn;
        }
    }
    // Left on the ';' or the terminator; the skipping loop of the next call steps over the
    // separator.
    r->at = p;
    return 1;
}

/* What a string names of its own. */
typedef struct string_keys {
    int user, password, savefile;
} string_keys;

static int32_t read_keys(const char *s, string_keys *out, cli_diag *d) {
    memset(out, 0, sizeof *out);
    odbc_reader r = {s, 0};
    odbc_attribute a;
    int32_t got;
    // Reads to the end even when every flag is set, so a malformed attribute anywhere in the
    // string is reported before anything is added to it.
    while ((got = odbc_next_attribute(&r, &a, d)) == 1) {
        if (odbc_key_is(a.key, a.key_length, "UID") || odbc_key_is(a.key, a.key_length, "USER") ||
            odbc_key_is(a.key, a.key_length, "USERNAME"))
            out->user = 1;
        if (odbc_key_is(a.key, a.key_length, "PWD") ||
            odbc_key_is(a.key, a.key_length, "PASSWORD"))
            out->password = 1;
        if (odbc_key_is(a.key, a.key_length, "SAVEFILE")) out->savefile = 1;
    }
    return got;
}

/* The user needs braces where a reader would end it early or cut its
 * blanks. */
static int user_needs_braces(const char *v) {
    size_t n = strlen(v);
    // The test of n keeps v[n - 1] from reading before an empty text.
    if (n && (is_blank(v[0]) || is_blank(v[n - 1]))) return 1;
    // A '}' is not looked for because odbc_connection_string has already refused it; braces could
    // not protect it.
    return strpbrk(v, ";{") != NULL;
}

/* Appends ";KEY=value", braced when brace says so. */
static char *append_attribute(char *at, const char *key, const char *value, int brace) {
    *at++ = ';';
    // There is no bounds check here: the caller's block must have room for the separator, key,
    // '=', value, braces and terminator. The returned pointer stands on the terminator, so the
    // next attribute overwrites it.
    size_t kn = strlen(key), vn = strlen(value);
    memcpy(at, key, kn);
    at += kn;
    *at++ = '=';
    if (brace) *at++ = '{';
    memcpy(at, value, vn);
    at += vn;
    if (brace) *at++ = '}';
    *at = '\0';
    return at;
}

int32_t odbc_connection_string(const char *database, const char *user, const char *password,
                               char **out, cli_diag *d) {
    *out = NULL;
    // Empty counts as not given from here on: it causes no conflict with the string's own keys and
    // adds no attribute.
    if (user && !user[0]) user = NULL;
    if (password && !password[0]) password = NULL;
    // Put in braces, a}b would become {a}b}, which ends at the first '}' and leaves b} behind as
    // stray text.
    if ((user && strchr(user, '}')) || (password && strchr(password, '}')))
        return cli_diag_set(d, CLI_E_PARAM_SYNTAX,
                            "a user or password that holds '}' cannot be put into an ODBC "
                            "connection string safely; connect through a data source name, "
                            "whose user and password are passed on their own");
    string_keys keys;
    int32_t rc = read_keys(database, &keys, d);
    if (rc != 0) return rc;
    if ((user && keys.user) || (password && keys.password))
        return cli_diag_set(d, CLI_E_PARAM_CONFLICT,
                            "the connection string names a %s of its own; give it there or "
                            "as USER and IDENTIFIED BY, not both",
                            user && keys.user ? "user" : "password");
    if (password && keys.savefile)
        return cli_diag_set(d, CLI_E_PARAM_CONFLICT,
                            "SAVEFILE would write the password into a file; it is not taken "
                            "beside a password");
    // Trailing separators go because each added attribute brings its own ';': "DSN=x; " with user
    // bob becomes "DSN=x;UID=bob". The cut cannot reach into a braced value, whose '}' stops it.
    size_t n = strlen(database);
    while (n && (database[n - 1] == ';' || is_blank(database[n - 1]))) n--;
    // The 1 is the terminator. Each 8 covers ';', a three-letter key, '=' and two braces, which is
    // 7 bytes, with one to spare; a longer key name would need more.
    size_t need = n + 1 + (user ? strlen(user) + 8 : 0) + (password ? strlen(password) + 8 : 0);
    char *s = (char *)cli_mem_alloc(need);
    if (!s) return cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory connecting");
    memcpy(s, database, n);
    // Ends the text for the case where neither user nor password is appended.
    s[n] = '\0';
    char *at = s + n;
    if (user) at = append_attribute(at, "UID", user, user_needs_braces(user));
    if (password) at = append_attribute(at, "PWD", password, 1);
    *out = s;
    return 0;
}

/* 1 when the n bytes at s hold word, letter case ignored. */
static int holds_word(const char *s, size_t n, const char *word) {
    size_t w = strlen(word);
    // Written as a sum because n - w would wrap around for a word longer than the value; here the
    // loop simply does not run.
    for (size_t i = 0; i + w <= n; i++)
        if (odbc_key_is(s + i, w, word)) return 1;
    return 0;
}

/* 1 when the string's DRIVER attribute holds one of the two words. */
static int driver_holds(const char *database, const char *one, const char *other) {
    odbc_reader r = {database, 0};
    odbc_attribute a;
    cli_diag ignored = {0, NULL};
    int found = 0;
    // A malformed attribute ends the search without an error, and a match found before it still
    // counts. With several DRIVER attributes, a match in one of them is enough.
    while (odbc_next_attribute(&r, &a, &ignored) == 1) {
        // The value is NULL for a bare DRIVER without '=', so it is tested before being searched.
        if (a.value && odbc_key_is(a.key, a.key_length, "DRIVER") &&
            (holds_word(a.value, a.value_length, one) ||
             holds_word(a.value, a.value_length, other)))
            found = 1;
    }
    cli_diag_clear(&ignored);
    return found;
}

int odbc_names_mysql_driver(const char *database) {
    return driver_holds(database, "mariadb", "mysql");
}

int odbc_names_postgresql_driver(const char *database) {
    return driver_holds(database, "postgres", "psqlodbc");
}

int odbc_names_key(const char *database, const char *const *keys) {
    odbc_reader r = {database, 0};
    odbc_attribute a;
    cli_diag ignored = {0, NULL};
    int found = 0;
    // Stops at the first match, so what follows it is not checked for syntax; a malformed
    // attribute before a match gives 0. The inner loop relies on the list's closing NULL.
    while (!found && odbc_next_attribute(&r, &a, &ignored) == 1)
        for (const char *const *k = keys; *k && !found; k++)
            found = odbc_key_is(a.key, a.key_length, *k);
    cli_diag_clear(&ignored);
    return found;
}
