/*
 * lex.cpp - the SQL lexer of lex.h: one token at a time, a quoted part or
 * comment read on across calls when the text grows.
 *
 * Only what decides where a quoted part, a comment or a token ends is read
 * exactly; everything else is words and single bytes.  The rules follow
 * the servers' own lexers: a dollar quote's tag is a name without '$';
 * block comments nest where the target nests them; MySQL takes "--" as a
 * comment only before a blank or a control character, and runs what a
 * slash-star comment that opens with "!" or "M!" holds; PostgreSQL reads
 * a '...' that follows an E'...' across blanks holding a line end (and
 * line comments) as more of the same literal, with its backslash escapes.
 */
#include "lex.h"

#include <assert.h>
#include <string.h>

/* What an earlier token left open (hli_lex.inside). */
enum { IN_NONE, IN_STRING, IN_NAME, IN_LINE, IN_BLOCK, IN_DOLLAR };

/* hli_lex.join: where an E'...' may be continued. */
enum { JOIN_NONE, JOIN_SAME_LINE, JOIN_NEXT_LINE };

int hli_lex_word_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '$' || c >= 0x80;
}

int hli_lex_word_start(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}

static int is_blank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

static int is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

/* What may follow "--" for MySQL to read a comment. */
static int dash_blank(unsigned char c) { return c == ' ' || c < 0x20; }

void hli_lex_begin(hli_lex *lx, unsigned rules, size_t at) {
    memset(lx, 0, sizeof *lx);
    lx->at = at;
    lx->rules = rules;
}

int hli_lex_open(const hli_lex *lx) {
    return lx->inside == IN_STRING || lx->inside == IN_NAME || lx->inside == IN_BLOCK ||
           lx->inside == IN_DOLLAR;
}

int hli_lex_word_is(const char *text, const hli_token *t, const char *word) {
    if (t->kind != HLI_TOKEN_WORD) return 0;
    size_t n = t->end - t->at;
    for (size_t i = 0; i < n; i++) {
        char c = text[t->at + i];
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
        if (c != word[i]) return 0; /* also where word ends first */
    }
    return word[n] == '\0';
}

int hli_lex_word_in(const char *text, const hli_token *t, const char *const *words) {
    for (; *words; words++)
        if (hli_lex_word_is(text, t, *words)) return 1;
    return 0;
}

int hli_lex_symbol_is(const char *text, const hli_token *t, char c) {
    return t->kind == HLI_TOKEN_SYMBOL && text[t->at] == c;
}

/* ---- the insides of quoted parts and comments, from byte p ---- */

/* Each returns where the token's bytes end: past its close (lx->inside
 * cleared then), the end of the text, or, with more, the byte whose
 * meaning the next one tells. */

static size_t quote_body(hli_lex *lx, const char *t, size_t n, size_t p, int more) {
    char close = lx->close;
    int doubles = close != ']';
    while (p < n) {
        char c = t[p];
        if (lx->escapes && c == '\\') {
            if (p + 1 >= n) return more ? p : n;
            p += 2;
        } else if (c == close) {
            if (doubles && p + 1 >= n && more) return p; /* doubled or the end: not yet told */
            if (doubles && p + 1 < n && t[p + 1] == close) {
                p += 2;
                continue;
            }
            lx->inside = IN_NONE;
            return p + 1;
        } else {
            p++;
        }
    }
    return n;
}

static size_t line_body(hli_lex *lx, const char *t, size_t n, size_t p) {
    const char *nl = (const char *)memchr(t + p, '\n', n - p);
    if (!nl) return n;
    lx->inside = IN_NONE;
    return (size_t)(nl - t) + 1;
}

static size_t block_body(hli_lex *lx, const char *t, size_t n, size_t p, int more) {
    int nests = (lx->rules & HLI_LEX_NESTED_COMMENTS) != 0;
    while (p < n) {
        char c = t[p];
        if (c == '*' || (c == '/' && nests)) {
            if (p + 1 >= n) return more ? p : n;
            if (c == '*' && t[p + 1] == '/') {
                p += 2;
                if (--lx->depth == 0) {
                    lx->inside = IN_NONE;
                    return p;
                }
                continue;
            }
            if (c == '/' && t[p + 1] == '*') {
                p += 2;
                lx->depth++;
                continue;
            }
        }
        p++;
    }
    return n;
}

static size_t dollar_body(hli_lex *lx, const char *t, size_t n, size_t p, int more) {
    const char *tag = t + lx->tag_at;
    size_t k = lx->tag_length;
    while (p < n) {
        const char *d = (const char *)memchr(t + p, '$', n - p);
        if (!d) return n;
        p = (size_t)(d - t);
        if (n - p >= k) {
            if (memcmp(t + p, tag, k) == 0) {
                lx->inside = IN_NONE;
                return p + k;
            }
        } else if (more && memcmp(t + p, tag, n - p) == 0) {
            return p; /* perhaps the closing tag */
        }
        p++;
    }
    return n;
}

/* Reads on in what lx->inside holds, from lx->at. */
static size_t body(hli_lex *lx, const char *t, size_t n, size_t p, int more) {
    switch (lx->inside) {
    case IN_STRING:
    case IN_NAME: return quote_body(lx, t, n, p, more);
    case IN_LINE: return line_body(lx, t, n, p);
    case IN_BLOCK: return block_body(lx, t, n, p, more);
    default: assert(lx->inside == IN_DOLLAR); return dollar_body(lx, t, n, p, more);
    }
}

static hli_token_kind kind_inside(int inside) {
    switch (inside) {
    case IN_NAME: return HLI_TOKEN_NAME;
    case IN_LINE:
    case IN_BLOCK: return HLI_TOKEN_COMMENT;
    default: return HLI_TOKEN_STRING;
    }
}

/* ---- tokens at the top level ---- */

static hli_token make(hli_token_kind kind, size_t at, size_t end) {
    hli_token tok = {kind, at, end, 0};
    return tok;
}

/* A quoted part whose opening quote is at q (the token from at). */
static hli_token quoted(hli_lex *lx, const char *t, size_t n, size_t at, size_t q, int more,
                        int inside, char close, int escapes) {
    lx->inside = inside;
    lx->close = close;
    lx->escapes = escapes;
    hli_token_kind kind = kind_inside(inside);
    return make(kind, at, quote_body(lx, t, n, q + 1, more));
}

/* At '$' where dollar quotes are read: $NNN, a dollar-quoted body, or a
 * '$' of its own. */
static hli_token at_dollar(hli_lex *lx, const char *t, size_t n, size_t at, int more) {
    hli_token wait = make(HLI_TOKEN_MORE, at, at);
    size_t p = at + 1;
    if (p < n && is_digit((unsigned char)t[p])) {
        while (p < n && is_digit((unsigned char)t[p])) p++;
        if (p == n && more) return wait;
        return make(HLI_TOKEN_PARAM, at, p);
    }
    /* $tag$: the tag is empty or a name without '$'. */
    if (p < n && hli_lex_word_start((unsigned char)t[p]))
        while (p < n && t[p] != '$' && hli_lex_word_byte((unsigned char)t[p])) p++;
    if (p == n && more) return wait;
    if (p == n || t[p] != '$') return make(HLI_TOKEN_SYMBOL, at, at + 1);
    lx->inside = IN_DOLLAR;
    lx->tag_at = at;
    lx->tag_length = p - at + 1;
    return make(HLI_TOKEN_STRING, at, dollar_body(lx, t, n, p + 1, more));
}

/* At '/': a block comment, or a '/' of its own. */
static hli_token at_slash(hli_lex *lx, const char *t, size_t n, size_t at, int more) {
    hli_token wait = make(HLI_TOKEN_MORE, at, at);
    size_t left = n - at;
    if (left < 2) return more ? wait : make(HLI_TOKEN_SYMBOL, at, at + 1);
    if (t[at + 1] != '*') return make(HLI_TOKEN_SYMBOL, at, at + 1);
    int runs = 0;
    if (lx->rules & HLI_LEX_HASH_COMMENTS) {
        if (more && (left < 3 || (t[at + 2] == 'M' && left < 4))) return wait;
        runs = (left >= 3 && t[at + 2] == '!') ||
               (left >= 4 && t[at + 2] == 'M' && t[at + 3] == '!');
    }
    lx->inside = IN_BLOCK;
    lx->depth = 1;
    hli_token tok = make(HLI_TOKEN_COMMENT, at, block_body(lx, t, n, at + 2, more));
    tok.runs = runs;
    return tok;
}

/* At '-': a line comment, or a '-' of its own. */
static hli_token at_dash(hli_lex *lx, const char *t, size_t n, size_t at, int more) {
    hli_token wait = make(HLI_TOKEN_MORE, at, at);
    size_t left = n - at;
    if (left < 2) return more ? wait : make(HLI_TOKEN_SYMBOL, at, at + 1);
    if (t[at + 1] != '-') return make(HLI_TOKEN_SYMBOL, at, at + 1);
    if (lx->rules & HLI_LEX_DASH_BLANK) {
        if (left < 3 && more) return wait;
        if (left >= 3 && !dash_blank((unsigned char)t[at + 2]))
            return make(HLI_TOKEN_SYMBOL, at, at + 1);
    }
    lx->inside = IN_LINE;
    return make(HLI_TOKEN_COMMENT, at, line_body(lx, t, n, at + 2));
}

/* At a quote: a string or a quoted name where the rules read one there,
 * else a byte of its own. */
static hli_token at_quote(hli_lex *lx, const char *t, size_t n, size_t at, int more) {
    unsigned r = lx->rules;
    switch (t[at]) {
    case '\'':
        return quoted(lx, t, n, at, at, more, IN_STRING, '\'',
                      (r & HLI_LEX_BACKSLASH) || lx->join == JOIN_NEXT_LINE);
    case '"':
        if (r & HLI_LEX_DQ_STRINGS)
            return quoted(lx, t, n, at, at, more, IN_STRING, '"', (r & HLI_LEX_BACKSLASH) != 0);
        return quoted(lx, t, n, at, at, more, IN_NAME, '"', 0);
    case '`':
        if (r & HLI_LEX_BACKTICKS) return quoted(lx, t, n, at, at, more, IN_NAME, '`', 0);
        break;
    default:
        assert(t[at] == '[');
        if (r & HLI_LEX_BRACKETS) return quoted(lx, t, n, at, at, more, IN_NAME, ']', 0);
        break;
    }
    return make(HLI_TOKEN_SYMBOL, at, at + 1);
}

/* At a byte that starts no quoted part or comment: a word (E'...' where
 * the rules read it), or a byte of its own. */
static hli_token at_word(hli_lex *lx, const char *t, size_t n, size_t at, int more) {
    unsigned char c = (unsigned char)t[at];
    if (!hli_lex_word_byte(c)) return make(HLI_TOKEN_SYMBOL, at, at + 1);
    size_t p = at + 1;
    while (p < n && hli_lex_word_byte((unsigned char)t[p])) p++;
    if (p == n && more) return make(HLI_TOKEN_MORE, at, at);
    if (p == at + 1 && p < n && (c == 'E' || c == 'e') && t[p] == '\'' &&
        (lx->rules & HLI_LEX_E_STRINGS))
        return quoted(lx, t, n, at, p, more, IN_STRING, '\'', 1); /* E'...' */
    return make(HLI_TOKEN_WORD, at, p);
}

static hli_token top(hli_lex *lx, const char *t, size_t n, size_t at, int more) {
    unsigned char c = (unsigned char)t[at];
    if (is_blank(c)) {
        size_t p = at + 1;
        while (p < n && is_blank((unsigned char)t[p])) p++;
        return make(HLI_TOKEN_BLANK, at, p);
    }
    switch (c) {
    case '-': return at_dash(lx, t, n, at, more);
    case '/': return at_slash(lx, t, n, at, more);
    case '#':
        if (!(lx->rules & HLI_LEX_HASH_COMMENTS)) break;
        lx->inside = IN_LINE;
        return make(HLI_TOKEN_COMMENT, at, line_body(lx, t, n, at + 1));
    case '\'':
    case '"':
    case '`':
    case '[': return at_quote(lx, t, n, at, more);
    case '$':
        if (lx->rules & HLI_LEX_DOLLAR_QUOTES) return at_dollar(lx, t, n, at, more);
        break;
    default: break;
    }
    return at_word(lx, t, n, at, more);
}

/* Where an E'...' may go on after the token tok, read with lx->inside
 * `was` before it (IN_NONE: from the top level): its closing quote starts
 * the watch, blanks and line comments keep it (a line end among them lets
 * a quote continue the literal), anything else ends it. */
static void watch_join(hli_lex *lx, const char *t, const hli_token *tok, int was) {
    if (tok->kind == HLI_TOKEN_STRING) {
        int closed = lx->inside == IN_NONE && was != IN_DOLLAR && t[tok->end - 1] == '\'';
        lx->join = closed && lx->escapes && (lx->rules & HLI_LEX_E_STRINGS) ? JOIN_SAME_LINE
                                                                          : JOIN_NONE;
        return;
    }
    if (lx->join == JOIN_NONE) return;
    if (tok->kind == HLI_TOKEN_BLANK) {
        for (size_t i = tok->at; i < tok->end && lx->join == JOIN_SAME_LINE; i++) {
            if (t[i] == '\n' || t[i] == '\r')
                lx->join = JOIN_NEXT_LINE;
            else if (t[i] == '\v')
                lx->join = JOIN_NONE;
        }
        return;
    }
    int line = was == IN_LINE || (was == IN_NONE && tok->kind == HLI_TOKEN_COMMENT &&
                                  t[tok->at] == '-');
    if (line) {
        if (lx->inside == IN_NONE) lx->join = JOIN_NEXT_LINE; /* ended by its line end */
        return;
    }
    lx->join = JOIN_NONE;
}

hli_token hli_lex_next(hli_lex *lx, const char *text, size_t length, int more) {
    assert(lx && (text || length == 0) && lx->at <= length);
    size_t at = lx->at;
    if (at >= length) return make(HLI_TOKEN_END, at, at);
    int was = lx->inside;
    hli_token tok;
    if (was == IN_NONE) {
        tok = top(lx, text, length, at, more);
        if (tok.kind == HLI_TOKEN_MORE) return tok;
    } else {
        hli_token_kind kind = kind_inside(was); /* before body() clears lx->inside */
        tok = make(kind, at, body(lx, text, length, at, more));
        if (tok.end == at) return make(HLI_TOKEN_MORE, at, at);
    }
    assert(tok.end > at && tok.end <= length);
    watch_join(lx, text, &tok, was);
    lx->at = tok.end;
    return tok;
}

hli_token hli_lex_significant(hli_lex *lx, const char *text, size_t length) {
    for (;;) {
        hli_token t = hli_lex_next(lx, text, length, 0);
        if (t.kind != HLI_TOKEN_BLANK && t.kind != HLI_TOKEN_COMMENT) return t;
    }
}
