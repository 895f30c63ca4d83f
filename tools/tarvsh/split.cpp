/*
 * split.cpp - the statement scan of split.h: one pass over the bytes, a
 * mode for each kind of quote and comment, and the words of the top level
 * counted for the blocks of routine bodies.
 */
#include "split.h"

#include <assert.h>
#include <string.h>

#include "client/tarvclnt.h"

enum {
    TSH_SCAN_TOP,
    TSH_SCAN_QUOTE,
    TSH_SCAN_LINE_COMMENT,
    TSH_SCAN_BLOCK_COMMENT,
    TSH_SCAN_DOLLAR
};

/* What the top level of a statement holds, one token at a time. */
enum { TSH_TOKEN_WORD, TSH_TOKEN_QUOTED, TSH_TOKEN_OTHER };

/* Told every top-level token of a scan (words, quotes as one token, each
 * other byte but blanks); NULL when nobody listens. */
typedef void (*tsh_token_sink)(void *context, const char *text, size_t length, int kind);

static int tsh_blank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

/* What may follow "--" for it to start a comment where a blank must. */
static int tsh_dash_blank(unsigned char c) { return c == ' ' || c < 0x20; }

static int tsh_word_char(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '$' || c >= 0x80;
}

/* 1 when the n bytes at w spell word (upper case), letters folded. */
static int tsh_word_is(const char *w, size_t n, const char *word) {
    size_t k = strlen(word);
    if (k != n) return 0;
    for (size_t i = 0; i < n; i++) {
        char c = w[i];
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
        if (c != word[i]) return 0;
    }
    return 1;
}

static void tsh_statement_reset(tsh_sql_scan *s, size_t start) {
    s->start = start;
    s->content = false;
    s->words = 0;
    s->create = false;
    s->begin_first = false;
    s->routine = false;
    s->blocks = 0;
    s->after_end = false;
}

void tsh_sql_scan_begin(tsh_sql_scan *scan, uint32_t rules) {
    scan->rules = rules;
    scan->at = 0;
    scan->mode = TSH_SCAN_TOP;
    scan->close = 0;
    scan->escapes = false;
    scan->depth = 0;
    scan->tag.clear();
    scan->pieces.clear();
    tsh_statement_reset(scan, 0);
}

/* A top-level word: counted, and in a routine the blocks it opens and
 * closes. */
static void tsh_on_word(tsh_sql_scan *s, const char *w, size_t n) {
    s->content = true;
    s->words++;
    if (s->words == 1) {
        s->create = tsh_word_is(w, n, "CREATE");
        s->begin_first = tsh_word_is(w, n, "BEGIN");
    }
    if (s->words == 2 && s->begin_first && tsh_word_is(w, n, "NOT")) {
        /* BEGIN NOT ATOMIC ... END: the BEGIN opened a block. */
        s->routine = true;
        s->blocks = 1;
        s->after_end = false;
        return;
    }
    if (s->create && !s->routine &&
        (tsh_word_is(w, n, "TRIGGER") || tsh_word_is(w, n, "PROCEDURE") ||
         tsh_word_is(w, n, "FUNCTION") || tsh_word_is(w, n, "EVENT")))
        s->routine = true;
    if (!s->routine) return;
    bool after_end = s->after_end;
    s->after_end = false;
    if (after_end && (tsh_word_is(w, n, "IF") || tsh_word_is(w, n, "LOOP") ||
                      tsh_word_is(w, n, "WHILE") || tsh_word_is(w, n, "REPEAT"))) {
        s->blocks++; /* that END closed a block that was never counted */
        return;
    }
    if (after_end && tsh_word_is(w, n, "CASE")) return; /* END CASE: the CASE counted */
    if (tsh_word_is(w, n, "BEGIN") || tsh_word_is(w, n, "CASE")) {
        s->blocks++;
    } else if (tsh_word_is(w, n, "END") && s->blocks > 0) {
        s->blocks--;
        s->after_end = true;
    }
}

static void tsh_on_other(tsh_sql_scan *s) {
    s->content = true;
    s->after_end = false;
}

/* Reads text from scan->at.  Unless final, stops before a byte whose
 * meaning the bytes after it tell when they are not there yet. */
static void tsh_scan_run(tsh_sql_scan *s, const std::string &text, bool final,
                         tsh_token_sink sink, void *sink_context) {
    const char *p = text.data();
    size_t n = text.size();
    size_t i = s->at;
    uint32_t r = s->rules;
    assert(i <= n);
#define TSH_WAIT_UNLESS_FINAL \
    do {                      \
        if (!final) {         \
            s->at = i;        \
            return;           \
        }                     \
    } while (0)
    while (i < n) {
        unsigned char c = (unsigned char)p[i];
        switch (s->mode) {
        case TSH_SCAN_LINE_COMMENT: {
            const void *nl = memchr(p + i, '\n', n - i);
            if (!nl) {
                i = n;
            } else {
                i = (size_t)((const char *)nl - p);
                s->mode = TSH_SCAN_TOP;
            }
            continue;
        }
        case TSH_SCAN_BLOCK_COMMENT:
            if (c == '*' || (c == '/' && (r & CLI_LEX_NESTED_COMMENTS))) {
                if (i + 1 >= n) {
                    TSH_WAIT_UNLESS_FINAL;
                    i++;
                    continue;
                }
                if (c == '*' && p[i + 1] == '/') {
                    i += 2;
                    if (--s->depth == 0) s->mode = TSH_SCAN_TOP;
                    continue;
                }
                if (c == '/' && p[i + 1] == '*') {
                    i += 2;
                    s->depth++;
                    continue;
                }
            }
            i++;
            continue;
        case TSH_SCAN_QUOTE:
            if (s->escapes && c == '\\') {
                if (i + 1 >= n) {
                    TSH_WAIT_UNLESS_FINAL;
                    i++;
                    continue;
                }
                i += 2;
                continue;
            }
            if (c == (unsigned char)s->close) {
                if (s->close != ']') {
                    /* A doubled quote stands for itself. */
                    if (i + 1 >= n) TSH_WAIT_UNLESS_FINAL;
                    if (i + 1 < n && p[i + 1] == s->close) {
                        i += 2;
                        continue;
                    }
                }
                i++;
                s->mode = TSH_SCAN_TOP;
                continue;
            }
            i++;
            continue;
        case TSH_SCAN_DOLLAR: {
            const void *d = memchr(p + i, '$', n - i);
            if (!d) {
                i = n;
                continue;
            }
            i = (size_t)((const char *)d - p);
            size_t t = s->tag.size();
            if (n - i < t) {
                if (text.compare(i, n - i, s->tag, 0, n - i) == 0) TSH_WAIT_UNLESS_FINAL;
                i++;
                continue;
            }
            if (text.compare(i, t, s->tag) == 0) {
                i += t;
                s->mode = TSH_SCAN_TOP;
                continue;
            }
            i++;
            continue;
        }
        default:
            break;
        }

        /* The top level. */
        if (tsh_blank(c)) {
            i++;
            continue;
        }
        if (c == '-') {
            if (i + 1 >= n) TSH_WAIT_UNLESS_FINAL;
            if (i + 1 < n && p[i + 1] == '-') {
                bool comment = true;
                if (r & CLI_LEX_DASH_BLANK) {
                    if (i + 2 >= n) TSH_WAIT_UNLESS_FINAL;
                    comment = i + 2 >= n || tsh_dash_blank((unsigned char)p[i + 2]);
                }
                if (comment) {
                    s->mode = TSH_SCAN_LINE_COMMENT;
                    i += 2;
                    continue;
                }
            }
        } else if (c == '#' && (r & CLI_LEX_HASH_COMMENTS)) {
            s->mode = TSH_SCAN_LINE_COMMENT;
            i++;
            continue;
        } else if (c == '/') {
            if (i + 1 >= n) TSH_WAIT_UNLESS_FINAL;
            if (i + 1 < n && p[i + 1] == '*') {
                if (r & CLI_LEX_HASH_COMMENTS) {
                    /* MySQL runs what a comment that opens with "!" or
                     * "M!" holds: no mere comment, so a statement of one
                     * is no empty one. */
                    if (i + 2 >= n || (p[i + 2] == 'M' && i + 3 >= n)) TSH_WAIT_UNLESS_FINAL;
                    if ((i + 2 < n && p[i + 2] == '!') ||
                        (i + 3 < n && p[i + 2] == 'M' && p[i + 3] == '!'))
                        s->content = true;
                }
                s->mode = TSH_SCAN_BLOCK_COMMENT;
                s->depth = 1;
                i += 2;
                continue;
            }
        } else if (c == '\'' || c == '"' || (c == '`' && (r & CLI_LEX_BACKTICKS)) ||
                   (c == '[' && (r & CLI_LEX_BRACKETS))) {
            s->mode = TSH_SCAN_QUOTE;
            s->close = c == '[' ? ']' : (char)c;
            if (c == '\'') {
                /* E'...' (the E a word of its own) reads escapes too. */
                bool e = (r & CLI_LEX_E_STRINGS) && i >= 1 && (p[i - 1] == 'E' || p[i - 1] == 'e') &&
                         (i < 2 || !tsh_word_char((unsigned char)p[i - 2]));
                s->escapes = (r & CLI_LEX_BACKSLASH) || e;
            } else if (c == '"') {
                s->escapes = (r & CLI_LEX_DQ_STRINGS) && (r & CLI_LEX_BACKSLASH);
            } else {
                s->escapes = false;
            }
            tsh_on_other(s);
            if (sink) sink(sink_context, p + i, 1, TSH_TOKEN_QUOTED);
            i++;
            continue;
        } else if (c == ';') {
            if (sink) sink(sink_context, p + i, 1, TSH_TOKEN_OTHER);
            if (s->blocks == 0) {
                s->pieces.push_back(tsh_piece{s->start, i + 1, s->content, true});
                tsh_statement_reset(s, i + 1);
            } else {
                tsh_on_other(s);
            }
            i++;
            continue;
        }
        if (c == '$' && (r & CLI_LEX_DOLLAR_QUOTES) &&
            (i == 0 || !tsh_word_char((unsigned char)p[i - 1]))) {
            /* $tag$ opens a dollar quote; $1 and a lone $ are words. */
            size_t j = i + 1;
            if (!(j < n && p[j] >= '0' && p[j] <= '9')) {
                while (j < n && p[j] != '$' && tsh_word_char((unsigned char)p[j])) j++;
                if (j >= n) TSH_WAIT_UNLESS_FINAL;
                if (j < n && p[j] == '$') {
                    s->tag.assign(p + i, j - i + 1);
                    s->mode = TSH_SCAN_DOLLAR;
                    tsh_on_other(s);
                    if (sink) sink(sink_context, p + i, 1, TSH_TOKEN_QUOTED);
                    i = j + 1;
                    continue;
                }
            }
        }
        if (tsh_word_char(c)) {
            size_t j = i;
            while (j < n && tsh_word_char((unsigned char)p[j])) j++;
            if (j >= n) TSH_WAIT_UNLESS_FINAL;
            tsh_on_word(s, p + i, j - i);
            if (sink) sink(sink_context, p + i, j - i, TSH_TOKEN_WORD);
            i = j;
            continue;
        }
        tsh_on_other(s);
        if (sink) sink(sink_context, p + i, 1, TSH_TOKEN_OTHER);
        i++;
    }
#undef TSH_WAIT_UNLESS_FINAL
    s->at = n;
}

void tsh_sql_scan_more(tsh_sql_scan *scan, const std::string &text) {
    tsh_scan_run(scan, text, false, NULL, NULL);
}

void tsh_sql_scan_finish(tsh_sql_scan *scan, const std::string &text) {
    tsh_scan_run(scan, text, true, NULL, NULL);
    assert(scan->at == text.size());
}

int tsh_sql_scan_open(const tsh_sql_scan *scan) {
    return scan->mode == TSH_SCAN_QUOTE || scan->mode == TSH_SCAN_BLOCK_COMMENT ||
           scan->mode == TSH_SCAN_DOLLAR;
}

int tsh_sql_scan_complete(const tsh_sql_scan *scan, const std::string &text) {
    return !scan->pieces.empty() && !tsh_sql_scan_open(scan) && !scan->content &&
           scan->at == text.size();
}

std::vector<tsh_piece> tsh_sql_pieces(const std::string &text, uint32_t rules, bool *open) {
    tsh_sql_scan scan;
    tsh_sql_scan_begin(&scan, rules);
    tsh_sql_scan_finish(&scan, text);
    if (scan.start < text.size())
        scan.pieces.push_back(tsh_piece{scan.start, text.size(), scan.content, false});
    if (open) *open = tsh_sql_scan_open(&scan) != 0;
    return scan.pieces;
}

/* The words of tsh_sql_words, gathered. */
struct tsh_word_list {
    std::vector<std::string> words;
    size_t max;
};

static void tsh_collect_word(void *context, const char *text, size_t length, int kind) {
    tsh_word_list *l = (tsh_word_list *)context;
    if (l->words.size() >= l->max) return;
    if (kind == TSH_TOKEN_OTHER && length == 1 && text[0] == '(') {
        l->words.push_back("(");
    } else if (kind == TSH_TOKEN_WORD) {
        std::string w(text, length);
        for (char &c : w)
            if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
        l->words.push_back(w);
    }
}

std::vector<std::string> tsh_sql_words(const std::string &text, uint32_t rules, size_t max) {
    tsh_word_list l;
    l.max = max;
    tsh_sql_scan scan;
    tsh_sql_scan_begin(&scan, rules);
    tsh_scan_run(&scan, text, true, tsh_collect_word, &l);
    return l.words;
}

/* What tsh_sql_may_write has seen so far of a statement's top level. */
struct tsh_write_watch {
    int tokens;
    bool writes;
    /* A write word waits for its next token: a '(' makes it a function. */
    bool candidate;
    /* The two words before the current one, for FOR [NO KEY] UPDATE. */
    std::string prev1, prev2;
};

static int tsh_one_of(const char *w, size_t n, const char *const *words) {
    for (; *words; words++)
        if (tsh_word_is(w, n, *words)) return 1;
    return 0;
}

static void tsh_watch_token(void *context, const char *text, size_t length, int kind) {
    static const char *const first_words[] = {"INSERT", "UPDATE", "DELETE", "REPLACE",
                                              "MERGE",  "UPSERT", "CALL",   "EXEC",
                                              "EXECUTE", "DO",    "COPY",   "LOAD",
                                              NULL};
    static const char *const inner_words[] = {"INSERT", "UPDATE", "DELETE", "MERGE", NULL};
    tsh_write_watch *w = (tsh_write_watch *)context;
    if (w->writes) return;
    bool paren = kind == TSH_TOKEN_OTHER && length == 1 && text[0] == '(';
    if (w->candidate) {
        w->candidate = false;
        if (!paren) {
            w->writes = true;
            return;
        }
    }
    if (kind == TSH_TOKEN_OTHER && text[0] == '(' && w->tokens == 0) return; /* (SELECT ...) */
    w->tokens++;
    if (kind != TSH_TOKEN_WORD) {
        w->prev2 = w->prev1;
        w->prev1 = paren ? "(" : "";
        return;
    }
    if (w->tokens == 1 && tsh_one_of(text, length, first_words)) {
        w->writes = true;
        return;
    }
    if (tsh_one_of(text, length, inner_words)) {
        bool lock = tsh_word_is(text, length, "UPDATE") &&
                    (w->prev1 == "FOR" || (w->prev1 == "KEY" && w->prev2 == "NO"));
        if (!lock) w->candidate = true;
    }
    std::string up(text, length);
    for (char &c : up)
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    w->prev2 = w->prev1;
    w->prev1 = up;
}

int tsh_sql_may_write(const std::string &text, uint32_t rules) {
    tsh_write_watch w;
    w.tokens = 0;
    w.writes = false;
    w.candidate = false;
    tsh_sql_scan scan;
    tsh_sql_scan_begin(&scan, rules);
    tsh_scan_run(&scan, text, true, tsh_watch_token, &w);
    return w.writes || w.candidate;
}
