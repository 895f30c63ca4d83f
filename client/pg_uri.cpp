/*
 * pg_uri.cpp - taking the passwords out of a PostgreSQL URI by where libpq
 * finds them (pg_uri.h).  The rules follow libpq's URI reader: userinfo up
 * to the first '@' before any '/', user up to its first ':', query
 * parameters split at '&' and at their first '=', percent-decoding of both
 * names and values, no '+' for a blank.
 */
#include "pg_uri.h"

#include <assert.h>
#include <string.h>

#include "cli_alloc.h"
#include "tarvclnt.h"

#define URI_HEAD "postgresql:"

static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* Percent-decodes the n bytes at s into a new text (*out, cli_mem).  0,
 * or 1 for a bad token or %00 (*out NULL), or -1 when memory runs out. */
static int decode(const char *s, size_t n, char **out) {
    *out = NULL;
    char *v = (char *)cli_mem_alloc(n + 1);
    if (!v) return -1;
    size_t j = 0;
    for (size_t i = 0; i < n; i++) {
        if (s[i] != '%') {
            v[j++] = s[i];
            continue;
        }
        int hi = i + 1 < n ? hex_value(s[i + 1]) : -1;
        int lo = i + 2 < n ? hex_value(s[i + 2]) : -1;
        if (hi < 0 || lo < 0 || (hi | lo) == 0) {
            memset(v, 0, n + 1);
            cli_mem_free(v);
            return 1;
        }
        v[j++] = (char)(hi * 16 + lo);
        i += 2;
    }
    v[j] = '\0';
    *out = v;
    return 0;
}

static void wipe_free(char *text) {
    if (!text) return;
    volatile char *p = text;
    while (*p) *p++ = '\0';
    cli_mem_free(text);
}

void pg_uri_free(pg_uri *u) {
    if (!u) return;
    wipe_free(u->uri);
    wipe_free(u->password);
    u->uri = NULL;
    u->password = NULL;
}

/* 1 when the n bytes at s decode to "password" (an undecodable name is
 * not it: libpq refuses it before it looks at the value). */
static int names_password(const char *s, size_t n) {
    char *name = NULL;
    if (decode(s, n, &name) != 0) return 0;
    int is = strcmp(name, "password") == 0;
    cli_mem_free(name);
    return is;
}

static int32_t refuse(cli_diag *d, const char *why) {
    return cli_diag_set(d, CLI_E_PARAM_SYNTAX, "the PostgreSQL database text %s", why);
}

/* Copies n bytes to *at and moves it on. */
static void put(char **at, const char *s, size_t n) {
    memcpy(*at, s, n);
    *at += n;
}

int32_t pg_uri_split(const char *tail, pg_uri *out, cli_diag *d) {
    out->uri = NULL;
    out->password = NULL;
    if (!tail[0]) tail = "//";
    assert(strncmp(tail, "//", 2) == 0);
    size_t len = strlen(tail);
    char *uri = (char *)cli_mem_alloc(sizeof URI_HEAD + len);
    if (!uri) return cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory connecting");
    char *at = uri;
    put(&at, URI_HEAD, sizeof URI_HEAD - 1);

    /* Userinfo: up to the first '@' that comes before any '/'. */
    const char *start = tail + 2;
    const char *p = start;
    while (*p && *p != '@' && *p != '/') p++;
    const char *hosts = start;
    const char *pw = NULL, *pw_end = NULL; /* the userinfo's password */
    if (*p == '@') {
        const char *colon = (const char *)memchr(start, ':', (size_t)(p - start));
        if (colon) {
            pw = colon + 1;
            pw_end = p;
        }
        hosts = p + 1;
    }
    const char *query = strchr(hosts, '?');
    const char *hosts_end = hosts + strcspn(hosts, "/?");
    int32_t rc = 0;
    if (memchr(hosts, '@', (size_t)(hosts_end - hosts)))
        rc = refuse(d, "holds '@' in a host name: write an '@' of a user name or "
                       "password as %40");

    char *password = NULL;
    if (rc == 0 && pw && pw_end > pw) {
        int r = decode(pw, (size_t)(pw_end - pw), &password);
        if (r < 0) rc = cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory connecting");
        if (r > 0)
            rc = refuse(d, "has a password with a bad percent token or %00 (write '%' as %25)");
    }
    if (rc == 0) {
        /* Everything up to the query, less ":password" of the userinfo. */
        const char *head_end = query ? query : tail + len;
        if (pw) {
            put(&at, tail, (size_t)(pw - 1 - tail));
            put(&at, pw_end, (size_t)(head_end - pw_end));
        } else {
            put(&at, tail, (size_t)(head_end - tail));
        }
    }
    /* The query, less its password= parameters; the last one wins. */
    int kept = 0;
    for (const char *q = query ? query + 1 : NULL; rc == 0 && q;) {
        const char *end = q + strcspn(q, "&");
        const char *eq = (const char *)memchr(q, '=', (size_t)(end - q));
        if (eq && names_password(q, (size_t)(eq - q))) {
            const char *v = eq + 1;
            if (memchr(v, '=', (size_t)(end - v))) {
                rc = refuse(d, "has a password= value holding '=' (write it %3D)");
                break;
            }
            char *value = NULL;
            int r = decode(v, (size_t)(end - v), &value);
            if (r < 0) rc = cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory connecting");
            if (r > 0)
                rc = refuse(d, "has a password= value with a bad percent token or %00 "
                               "(write '%' as %25)");
            if (r == 0) {
                wipe_free(password);
                password = value;
            }
        } else {
            put(&at, kept ? "&" : "?", 1);
            put(&at, q, (size_t)(end - q));
            kept = 1;
        }
        q = *end ? end + 1 : NULL;
    }
    if (rc != 0) {
        wipe_free(password);
        cli_mem_free(uri);
        return rc;
    }
    *at = '\0';
    out->uri = uri;
    out->password = password;
    return 0;
}
