/*
 * split.cpp - the statement scan of split.h: the tokens of the lexer
 * beneath the libraries (base/lex.h), the ends of statements as
 * base/ends.h tells them, and the top-level words for those who ask.
 */
#include "split.h"

#include <assert.h>
#include <string.h>

/* What the top level of a statement holds, one token at a time. */
enum { TSH_TOKEN_WORD, TSH_TOKEN_QUOTED, TSH_TOKEN_OTHER };

/* Told every top-level token of a scan (words, quotes as one token, each
 * other byte but blanks); NULL when nobody listens. */
typedef void (*tsh_token_sink)(void *context, const char *text, size_t length, int kind);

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

void tsh_sql_scan_begin(tsh_sql_scan *scan, uint32_t rules) {
    scan->rules = rules;
    scan->at = 0;
    hli_lex_begin(&scan->lex, rules, 0);
    hli_ends_begin(&scan->ends);
    scan->start = 0;
    scan->content = false;
    scan->pieces.clear();
}

/* What the sink is told of a token of the top level. */
static int tsh_sink_kind(const hli_token *t) {
    switch (t->kind) {
    case HLI_TOKEN_WORD:
    case HLI_TOKEN_PARAM: return TSH_TOKEN_WORD;
    case HLI_TOKEN_STRING:
    case HLI_TOKEN_NAME: return TSH_TOKEN_QUOTED;
    default: return TSH_TOKEN_OTHER;
    }
}

/* Reads text from scan->at.  Unless final, stops before a token whose
 * meaning the bytes after it tell when they are not there yet. */
static void tsh_scan_run(tsh_sql_scan *s, const std::string &text, bool final,
                         tsh_token_sink sink, void *sink_context) {
    const char *p = text.data();
    size_t n = text.size();
    assert(s->at <= n && s->lex.at == s->at);
    for (;;) {
        hli_token t = hli_lex_next(&s->lex, p, n, !final);
        if (t.kind == HLI_TOKEN_END || t.kind == HLI_TOKEN_MORE) break;
        if (t.kind == HLI_TOKEN_BLANK) continue;
        if (t.kind == HLI_TOKEN_COMMENT) {
            /* MySQL runs what a slash-star-! comment holds: no mere
             * comment, so a statement of one is no empty one. */
            if (t.runs) s->content = true;
            continue;
        }
        int kind = tsh_sink_kind(&t);
        if (sink) sink(sink_context, p + t.at, kind == TSH_TOKEN_WORD ? t.end - t.at : 1, kind);
        if (hli_ends_token(&s->ends, p, &t)) {
            s->pieces.push_back(tsh_piece{s->start, t.end, s->content, true});
            s->start = t.end;
            s->content = false;
            continue;
        }
        s->content = true;
    }
    s->at = s->lex.at;
}

void tsh_sql_scan_more(tsh_sql_scan *scan, const std::string &text) {
    tsh_scan_run(scan, text, false, NULL, NULL);
}

void tsh_sql_scan_finish(tsh_sql_scan *scan, const std::string &text) {
    tsh_scan_run(scan, text, true, NULL, NULL);
    assert(scan->at == text.size());
}

int tsh_sql_scan_open(const tsh_sql_scan *scan) { return hli_lex_open(&scan->lex); }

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
