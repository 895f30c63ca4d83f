/*
 * markers.cpp - the parameter markers of a statement text rewritten for an
 * engine whose markers are not SQLite's (the rule is in cli_markers.h).
 *
 * One pass over the text, token by token as the target reads it (the
 * lexer of base/lex.h): quoted parts, comments and dollar-quoted bodies
 * are copied as they stand; every marker outside them is numbered the
 * way SQLite numbers it and written in the target's form.  The text and
 * the list of markers grow as base/text.h texts over the client's heap
 * (the markers as records one after another), so a failed growth sticks
 * and is looked at once per marker.  A small stack of open
 * brackets tells a subscript (where ':' is a slice) from an array
 * constructor or a parenthesis.
 */
#include "cli_markers.h"

#include <assert.h>
#include <stdio.h>
#include <string.h>

#include "../base/text.h"
#include "cli_alloc.h"
#include "tarvclnt.h"

#define MAX_DEPTH 64 /* brackets tracked; deeper ones count as no subscript */

/* What the last token that was neither blank nor comment was: a '['
 * after a name, a closing bracket, a literal or a marker opens a
 * subscript. */
enum prev_kind { PREV_NONE, PREV_NAME, PREV_ARRAY, PREV_CLOSE, PREV_LITERAL, PREV_MARKER };

/* A parameter's name as it stands in the source (length 0: unnamed). */
typedef struct name_ref {
    size_t at, length;
} name_ref;

typedef struct scan {
    const char *src;  /* the text as written: what is copied and named */
    const char *read; /* the same as the target reads it: what decides */
    size_t length;    /* bytes of each */
    hli_lex lx;       /* where the reading of read stands */
    size_t copied;    /* src before this is in out, or stood for by a marker */
    unsigned char last; /* the last byte written, as read */
    cli_marker_form form;
    hli_text out;     /* the rewritten text */
    hli_text marks;   /* the cli_marker records, one after another */
    int32_t nmarkers;
    name_ref *names; /* by parameter number - 1 */
    int32_t nparams, names_cap;
    int depth;
    unsigned char subscript[MAX_DEPTH]; /* 1: that open bracket is a subscript */
    enum prev_kind prev;
    int failed; /* memory ran out */
} scan;

static int is_ident(unsigned char c) { return hli_lex_word_byte(c); }

static int is_name_start(unsigned char c) { return hli_lex_word_start(c); }

static int is_digit(char c) { return c >= '0' && c <= '9'; }

/* Writes the source from s->copied up to (not including) end: the bytes
 * between two markers go out in one append. */
static void copy_to(scan *s, size_t end) {
    if (end <= s->copied) return;
    if (!hli_text_append(&s->out, s->src + s->copied, end - s->copied)) s->failed = 1;
    s->last = (unsigned char)s->read[end - 1];
    s->copied = end;
}

/* Makes room for parameter number n (1-based) in the names table. */
static int grow_names(scan *s, int32_t n) {
    if (n <= s->names_cap) return 1;
    int32_t cap = s->names_cap ? s->names_cap : 8;
    while (cap < n) cap *= 2;
    name_ref *t = (name_ref *)cli_mem_realloc(s->names, (size_t)cap * sizeof *t);
    if (!t) return 0;
    memset(t + s->names_cap, 0, (size_t)(cap - s->names_cap) * sizeof *t);
    s->names = t;
    s->names_cap = cap;
    return 1;
}

/* Writes the marker of parameter `number` (1-based) for the source bytes
 * [at, end) and moves the reading past them. */
static void put_marker(scan *s, int32_t number, size_t at, size_t end) {
    copy_to(s, at);
    if (s->failed) return;
    if (number > s->nparams) {
        if (!grow_names(s, number)) {
            s->failed = 1;
            return;
        }
        s->nparams = number;
    }
    cli_marker m;
    m.param = number - 1;
    m.source_at = at;
    m.source_length = end - at;
    m.text_at = s->out.length;
    char buf[16];
    int n = 1;
    if (s->form == CLI_MARKERS_QUESTION) {
        buf[0] = '?';
    } else {
        /* $n must not run into a name on either side ("LIMIT?" is fine
         * for SQLite; "LIMIT$1" would be one name). */
        int before = s->out.length > 0 && is_ident(s->last);
        int after = is_ident((unsigned char)s->read[end]);
        n = snprintf(buf, sizeof buf, "%s$%d%s", before ? " " : "", (int)number,
                     after ? " " : "");
    }
    m.text_length = (size_t)n;
    if (!hli_text_append(&s->out, buf, (size_t)n) ||
        !hli_text_append(&s->marks, (const char *)&m, sizeof m)) {
        s->failed = 1;
        return;
    }
    s->nmarkers++;
    s->last = (unsigned char)buf[n - 1];
    s->copied = end;
    s->lx.at = end;
    s->prev = PREV_MARKER;
}

/* At $NNN: parameter NNN (the token t).  0, or CLI_E_BAD_MARKER. */
static int32_t at_param(scan *s, const hli_token *t, cli_marked *out) {
    long number = 0;
    for (size_t i = t->at + 1; i < t->end; i++)
        if (number <= CLI_MARKERS_MAX) number = number * 10 + (s->read[i] - '0');
    if (number < 1 || number > CLI_MARKERS_MAX) {
        out->bad_at = t->at;
        return CLI_E_BAD_MARKER;
    }
    put_marker(s, (int32_t)number, t->at, t->end);
    return 0;
}

/* At the '?' at byte at: ?NNN or the next parameter. */
static int32_t at_question(scan *s, size_t at, cli_marked *out) {
    const char *p = s->read + at;
    size_t n = 1;
    long number = 0;
    while (is_digit(p[n])) {
        if (number <= CLI_MARKERS_MAX) number = number * 10 + (p[n] - '0');
        n++;
    }
    if (n == 1) {
        number = s->nparams + 1;
        if (number > CLI_MARKERS_MAX) {
            out->bad_at = at;
            return CLI_E_BAD_MARKER;
        }
    } else if (number < 1 || number > CLI_MARKERS_MAX) {
        out->bad_at = at;
        return CLI_E_BAD_MARKER;
    }
    put_marker(s, (int32_t)number, at, at + n);
    return 0;
}

/* At the ":name" at byte at: the parameter of that name, or the next one. */
static int32_t at_name(scan *s, size_t at, cli_marked *out) {
    size_t start = at + 1, end = start;
    while (is_ident((unsigned char)s->read[end])) end++;
    size_t len = end - start;
    for (int32_t i = 0; i < s->nparams; i++) {
        const name_ref *r = &s->names[i];
        if (r->length == len && memcmp(s->src + r->at, s->src + start, len) == 0) {
            put_marker(s, i + 1, at, end);
            return 0;
        }
    }
    int32_t number = s->nparams + 1;
    if (number > CLI_MARKERS_MAX) {
        out->bad_at = at;
        return CLI_E_BAD_MARKER;
    }
    put_marker(s, number, at, end);
    if (!s->failed) {
        s->names[number - 1].at = start;
        s->names[number - 1].length = len;
    }
    return 0;
}

static int in_subscript(const scan *s) {
    return s->depth > 0 && s->depth <= MAX_DEPTH && s->subscript[s->depth - 1];
}

static void open_bracket(scan *s, int subscript) {
    if (s->depth < MAX_DEPTH) s->subscript[s->depth] = (unsigned char)subscript;
    s->depth++;
}

/* A byte of its own that is no '?': a cast, a :name, a bracket. */
static int32_t at_symbol(scan *s, const hli_token *t, cli_marked *out) {
    const char *p = s->read + t->at;
    if (*p == ':' && p[1] == ':') {
        s->lx.at = t->at + 2; /* both colons of the cast */
        s->prev = PREV_NONE;
    } else if (*p == ':' && is_name_start((unsigned char)p[1]) && !in_subscript(s)) {
        return at_name(s, t->at, out);
    } else if (*p == '[') {
        open_bracket(s, s->prev == PREV_NAME || s->prev == PREV_CLOSE ||
                            s->prev == PREV_LITERAL || s->prev == PREV_MARKER);
        s->prev = PREV_NONE;
    } else if (*p == '(') {
        open_bracket(s, 0);
        s->prev = PREV_NONE;
    } else if (*p == ']' || *p == ')') {
        if (s->depth > 0) s->depth--;
        s->prev = PREV_CLOSE;
    } else {
        s->prev = PREV_NONE;
    }
    return 0;
}

/* The whole text, token by token; what is no marker is copied at the
 * next marker or at the end. */
static int32_t rewrite(scan *s, cli_marked *out) {
    for (;;) {
        hli_token t = hli_lex_next(&s->lx, s->read, s->length, 0);
        int32_t rc = 0;
        switch (t.kind) {
        case HLI_TOKEN_END:
            copy_to(s, s->length);
            return s->failed ? CLI_E_NO_MEMORY : 0;
        case HLI_TOKEN_STRING: s->prev = PREV_LITERAL; break;
        case HLI_TOKEN_NAME: s->prev = PREV_CLOSE; break;
        case HLI_TOKEN_PARAM: rc = at_param(s, &t, out); break;
        case HLI_TOKEN_WORD:
            s->prev = hli_lex_word_is(s->read, &t, "ARRAY") ? PREV_ARRAY : PREV_NAME;
            break;
        case HLI_TOKEN_SYMBOL:
            rc = s->read[t.at] == '?' ? at_question(s, t.at, out) : at_symbol(s, &t, out);
            break;
        default: assert(t.kind == HLI_TOKEN_BLANK || t.kind == HLI_TOKEN_COMMENT); break;
        }
        if (rc != 0) return rc;
        if (s->failed) return CLI_E_NO_MEMORY;
    }
}

/* The names table of the result: one block of texts, "" for unnamed. */
static int32_t finish_names(scan *s, cli_marked *out) {
    if (s->nparams == 0) return 0;
    size_t bytes = 0;
    for (int32_t i = 0; i < s->nparams; i++) bytes += s->names[i].length + 1;
    const char **names = (const char **)cli_mem_alloc((size_t)s->nparams * sizeof *names +
                                                      bytes);
    if (!names) return CLI_E_NO_MEMORY;
    char *text = (char *)(names + s->nparams);
    for (int32_t i = 0; i < s->nparams; i++) {
        const name_ref *r = &s->names[i];
        names[i] = text;
        memcpy(text, s->src + r->at, r->length);
        text[r->length] = '\0';
        text += r->length + 1;
    }
    out->names = names;
    return 0;
}

int32_t cli_markers_rewrite(const char *source, cli_marker_form form, unsigned lex,
                            cli_marked *out) {
    return cli_markers_rewrite_read(source, source, form, lex, out);
}

int32_t cli_markers_rewrite_read(const char *source, const char *read, cli_marker_form form,
                                 unsigned lex, cli_marked *out) {
    assert(source && read && out);
    memset(out, 0, sizeof *out);
    scan s;
    memset(&s, 0, sizeof s);
    s.src = source;
    s.read = read;
    s.length = strlen(read);
    assert(strlen(source) == s.length);
    hli_lex_begin(&s.lx, lex, 0);
    s.form = form;
    hli_text_init(&s.out, cli_mem_heap(), 64, 0);
    hli_text_init(&s.marks, cli_mem_heap(), 8 * sizeof(cli_marker) + 1, 0);
    /* An empty text is a text too. */
    int32_t rc = hli_text_append(&s.out, "", 0) ? rewrite(&s, out) : CLI_E_NO_MEMORY;
    if (rc == 0) rc = finish_names(&s, out);
    cli_mem_free(s.names);
    if (rc != 0) {
        size_t bad_at = out->bad_at;
        hli_text_release(&s.out);
        hli_text_release(&s.marks);
        memset(out, 0, sizeof *out);
        out->bad_at = bad_at;
        return rc;
    }
    out->length = s.out.length;
    out->text = hli_text_take(&s.out);
    out->nparams = s.nparams;
    out->nmarkers = s.nmarkers;
    out->markers = (cli_marker *)hli_text_take(&s.marks);
    assert(out->text && (out->nmarkers == 0) == (out->markers == NULL));
    return 0;
}

void cli_markers_free(cli_marked *m) {
    if (!m) return;
    cli_mem_free(m->text);
    cli_mem_free((void *)m->names);
    cli_mem_free(m->markers);
    memset(m, 0, sizeof *m);
}

size_t cli_markers_source_offset(const cli_marked *m, size_t at) {
    /* The last marker that starts at or before `at`. */
    int32_t lo = 0, hi = m->nmarkers; /* markers[lo..hi) are candidates */
    while (lo < hi) {
        int32_t mid = lo + (hi - lo) / 2;
        if (m->markers[mid].text_at <= at)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == 0) return at;
    const cli_marker *k = &m->markers[lo - 1];
    if (at < k->text_at + k->text_length) return k->source_at;
    return k->source_at + k->source_length + (at - k->text_at - k->text_length);
}
