/*
 * pg_uri.cpp - taking the passwords out of a PostgreSQL URI by where libpq
 * finds them (pg_uri.h).  The walk follows libpq's URI reader step by
 * step: the userinfo up to the first '@' that comes before any '/', its
 * user up to the first ':'; then the host list, netloc by netloc, an IPv6
 * address inside '[' and ']' (where '/', '?', ',' and ':' end nothing),
 * each host up to ':', '/', '?' or ',', each port up to '/', '?' or ','; the
 * database name up to '?'; then the query, split at '&' and at '=', names
 * and values percent-decoded, no '+' for a blank.
 *
 * Whatever libpq would refuse is refused here before libpq sees it: its
 * refusals quote the text, and a password written wrongly (a raw '&', '/'
 * or '@') would show there in pieces.  The host list and the query's
 * shape are checked on the walk; the rest (a user name's percent tokens,
 * a query key libpq does not know) by libpq's own reader on the text
 * without its passwords, whose message is dropped, and libpq's reader
 * must read the text as given and the text passed on alike, passwords
 * aside (libpq_agrees).
 */
#include "pg_uri.h"

#include <assert.h>
#include <libpq-fe.h>
#include <string.h>

#include "../base/wipe.h"
#include "cli_alloc.h"
#include "tarvclnt.h"

#define URI_HEAD "postgresql:"

static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

static void wipe_free(char *text) {
    hli_wipe_text(text);
    cli_mem_free(text);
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
            hli_wipe(v, n + 1);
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

void pg_uri_free(pg_uri *u) {
    if (!u) return;
    wipe_free(u->uri);
    wipe_free(u->password);
    wipe_free(u->sslpassword);
    u->uri = NULL;
    u->password = NULL;
    u->sslpassword = NULL;
}

/* Which password the n bytes at s name once decoded: 1 "password", 2
 * "sslpassword", 0 neither (an undecodable name is neither: libpq's
 * reader refuses it, and so the check of the text passed on does). */
static int names_password(const char *s, size_t n) {
    char *name = NULL;
    if (decode(s, n, &name) != 0) return 0;
    int which = strcmp(name, "password") == 0 ? 1 : strcmp(name, "sslpassword") == 0 ? 2 : 0;
    cli_mem_free(name);
    return which;
}

static int32_t refuse(cli_diag *d, const char *why) {
    return cli_diag_set(d, CLI_E_PARAM_SYNTAX, "the PostgreSQL database text %s", why);
}

static int32_t no_memory(cli_diag *d) {
    return cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory connecting");
}

/* Copies n bytes to *at and moves it on. */
static void put(char **at, const char *s, size_t n) {
    memcpy(*at, s, n);
    *at += n;
}

/* The host list that starts at p, walked as libpq walks it: where it ends
 * (at '\0', '/' or '?') in *end.  0, or a refusal of what libpq refuses
 * (an IPv6 address that is empty, lacks its ']' or is followed by
 * anything but ':', '/', '?', ',' or the end), or of an '@' in a host or
 * port: one of a user name or password not written %40, whose rest libpq
 * would look up as a host or read as a port, and quote. */
static int32_t walk_hosts(const char *p, const char **end, cli_diag *d) {
    for (;;) {
        const char *netloc = p;
        if (*p == '[') {
            const char *close = strchr(p + 1, ']');
            if (!close) return refuse(d, "has an IPv6 address without its closing ']'");
            if (close == p + 1) return refuse(d, "has an empty IPv6 address '[]'");
            p = close + 1;
            if (*p && !strchr(":/?,", *p))
                return refuse(d, "has something other than ':', '/', '?' or ',' after the ']' "
                                 "of an IPv6 address");
        } else {
            p += strcspn(p, ":/?,");
        }
        if (*p == ':') p += 1 + strcspn(p + 1, "/?,");
        if (memchr(netloc, '@', (size_t)(p - netloc)))
            return refuse(d, "holds '@' in a host name or port: write an '@' of a user name "
                             "or password as %40");
        if (*p != ',') break;
        p++;
    }
    *end = p;
    return 0;
}

/* Frees libpq's options, their passwords wiped first. */
static void free_options(PQconninfoOption *options) {
    for (PQconninfoOption *o = options; o && o->keyword; o++)
        if (strcmp(o->keyword, "password") == 0 || strcmp(o->keyword, "sslpassword") == 0)
            hli_wipe_text(o->val);
    PQconninfoFree(options);
}

/* 1 when libpq's option `keyword` reads as the password `ours` (NULL and
 * empty alike: libpq takes an empty one for none). */
static int same_password(PQconninfoOption *options, const char *keyword, const char *ours) {
    const char *theirs = NULL;
    for (PQconninfoOption *o = options; o && o->keyword; o++)
        if (strcmp(o->keyword, keyword) == 0) theirs = o->val;
    if (!ours || !ours[0]) return !theirs || !theirs[0];
    return theirs && strcmp(theirs, ours) == 0;
}

/* The checks of libpq's reader that the walk does not make itself: libpq
 * must read the text passed on, which holds no password (its message,
 * which quotes the text, is dropped).  And taking the passwords out must
 * change nothing else of what libpq reads: a '/' of a password= value,
 * once gone, no longer ends the userinfo's scan, and an '@' after it would
 * then make one.  So libpq's reader also reads the text as given (its
 * message, which may quote a password, is wiped and dropped), the two
 * must give the same options, and the passwords found must be libpq's. */
static int32_t libpq_agrees(const char *tail, const char *uri, char *const found[3],
                            cli_diag *d) {
    char *passed_message = NULL;
    PQconninfoOption *passed = PQconninfoParse(uri, &passed_message);
    if (!passed) {
        int32_t rc =
            !passed_message
                ? no_memory(d)
                : refuse(d, "is not read by libpq: see that every query parameter is key=value "
                            "with a key libpq knows, and that a user name's percent tokens are "
                            "right (write '%', '&', '=' and '/' of a value as %25, %26, %3D and "
                            "%2F)");
        PQfreemem(passed_message);
        return rc;
    }
    size_t n = sizeof URI_HEAD - 1 + strlen(tail);
    char *given = (char *)cli_mem_alloc(n + 1);
    if (!given) {
        PQconninfoFree(passed);
        return no_memory(d);
    }
    memcpy(given, URI_HEAD, sizeof URI_HEAD - 1);
    memcpy(given + sizeof URI_HEAD - 1, tail, n - (sizeof URI_HEAD - 1) + 1);
    char *message = NULL;
    PQconninfoOption *theirs = PQconninfoParse(given, &message);
    hli_wipe(given, n);
    cli_mem_free(given);
    if (message) {
        hli_wipe_text(message);
        PQfreemem(message);
    }
    if (!theirs) {
        PQconninfoFree(passed);
        if (!message) return no_memory(d);
        return refuse(d, "is not read by libpq: see that every query parameter is key=value "
                         "with a key libpq knows, and write '%', '&', '=', '/' and '@' of a "
                         "value as %25, %26, %3D, %2F and %40");
    }
    int same = 1;
    for (PQconninfoOption *o = passed; same && o->keyword; o++) {
        if (strcmp(o->keyword, "password") == 0 || strcmp(o->keyword, "sslpassword") == 0)
            continue;
        const char *was = NULL;
        for (PQconninfoOption *t = theirs; t->keyword; t++)
            if (strcmp(t->keyword, o->keyword) == 0) was = t->val;
        same = (!was && !o->val) || (was && o->val && strcmp(was, o->val) == 0);
    }
    same = same && same_password(theirs, "password", found[1]) &&
           same_password(theirs, "sslpassword", found[2]);
    free_options(theirs);
    PQconninfoFree(passed);
    if (same) return 0;
    return refuse(d, "reads otherwise once its passwords are taken out: write '/', '&', '=' "
                     "and '@' of a password as %2F, %26, %3D and %40");
}

int32_t pg_uri_split(const char *tail, pg_uri *out, cli_diag *d) {
    out->uri = NULL;
    out->password = NULL;
    out->sslpassword = NULL;
    if (!tail[0]) tail = "//";
    assert(strncmp(tail, "//", 2) == 0);
    size_t len = strlen(tail);

    /* Userinfo: up to the first '@' that comes before any '/'. */
    const char *start = tail + 2;
    const char *p = start + strcspn(start, "@/");
    const char *hosts = start;
    const char *pw = NULL, *pw_end = NULL; /* the userinfo's ":password" */
    if (*p == '@') {
        const char *colon = (const char *)memchr(start, ':', (size_t)(p - start));
        if (colon) {
            pw = colon;
            pw_end = p;
        }
        hosts = p + 1;
    }
    const char *hosts_end = NULL;
    int32_t rc = walk_hosts(hosts, &hosts_end, d);
    if (rc != 0) return rc;
    /* The database name, up to the query. */
    const char *query = NULL;
    if (*hosts_end == '/') {
        const char *dbname = hosts_end + 1;
        const char *dbname_end = dbname + strcspn(dbname, "?");
        if (memchr(dbname, '@', (size_t)(dbname_end - dbname)))
            return refuse(d, "holds '@' in the database name: write it %40 (a '/' of a user "
                             "name or password, written %2F, does not end the host list)");
        if (*dbname_end == '?') query = dbname_end + 1;
    } else if (*hosts_end == '?') {
        query = hosts_end + 1;
    }

    char *uri = (char *)cli_mem_alloc(sizeof URI_HEAD + len);
    if (!uri) return no_memory(d);
    char *at = uri;
    put(&at, URI_HEAD, sizeof URI_HEAD - 1);
    char *found[3] = {NULL, NULL, NULL}; /* [1] password, [2] sslpassword */
    if (pw && pw_end > pw + 1) {
        int r = decode(pw + 1, (size_t)(pw_end - pw - 1), &found[1]);
        if (r < 0) rc = no_memory(d);
        if (r > 0)
            rc = refuse(d, "has a password with a bad percent token or %00 (write '%' as %25)");
    }
    if (rc == 0) {
        /* Everything up to the query, less ":password" of the userinfo. */
        const char *head_end = query ? query - 1 : tail + len;
        if (pw) {
            put(&at, tail, (size_t)(pw - tail));
            put(&at, pw_end, (size_t)(head_end - pw_end));
        } else {
            put(&at, tail, (size_t)(head_end - tail));
        }
    }
    /* The query, less its password= and sslpassword= parameters (the last
     * of each wins).  libpq refuses a parameter without '=' or with two,
     * but takes an '&' at the very end. */
    int kept = 0;
    for (const char *q = query; rc == 0 && q && *q;) {
        const char *end = q + strcspn(q, "&");
        const char *eq = (const char *)memchr(q, '=', (size_t)(end - q));
        if (!eq || memchr(eq + 1, '=', (size_t)(end - eq - 1))) {
            rc = refuse(d, "has a query parameter that is not key=value (write '&' and '=' "
                           "of a value as %26 and %3D)");
            break;
        }
        int which = names_password(q, (size_t)(eq - q));
        if (which) {
            char *value = NULL;
            int r = decode(eq + 1, (size_t)(end - eq - 1), &value);
            if (r < 0) rc = no_memory(d);
            if (r > 0)
                rc = refuse(d, which == 1 ? "has a password= value with a bad percent token "
                                            "or %00 (write '%' as %25)"
                                          : "has an sslpassword= value with a bad percent "
                                            "token or %00 (write '%' as %25)");
            if (r == 0) {
                wipe_free(found[which]);
                found[which] = value;
            }
        } else {
            put(&at, kept ? "&" : "?", 1);
            put(&at, q, (size_t)(end - q));
            kept = 1;
        }
        q = *end ? end + 1 : NULL;
    }
    if (rc == 0) {
        *at = '\0';
        rc = libpq_agrees(tail, uri, found, d);
    }
    if (rc != 0) {
        wipe_free(found[1]);
        wipe_free(found[2]);
        hli_wipe(uri, sizeof URI_HEAD + len);
        cli_mem_free(uri);
        return rc;
    }
    out->uri = uri;
    out->password = found[1];
    out->sslpassword = found[2];
    return 0;
}
