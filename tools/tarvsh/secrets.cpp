/*
 * secrets.cpp - passwords hidden in what the shell shows or keeps: after
 * IDENTIFIED BY, in a parameter text (PWD), in the positional connect
 * text, in a URI's user information and its password= parameter.
 */
#include "lines.h"

#include <string.h>

#include "command/hli_keywords.h"

/* A token of a command as the library reads it: a run of non-blanks. */
struct tsh_token {
    size_t start;
    size_t length;
};

static std::vector<tsh_token> tsh_tokens(const std::string &s) {
    std::vector<tsh_token> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && tsh_is_space(s[i])) i++;
        if (i >= s.size()) break;
        size_t start = i;
        while (i < s.size() && !tsh_is_space(s[i])) i++;
        out.push_back({start, i - start});
    }
    return out;
}

/* 1 when the token abbreviates the keyword, as the interpreter reads it. */
static int tsh_token_is(const std::string &s, const tsh_token &t, int keyword) {
    return hli_keyword_matches(s.data() + t.start, t.length, keyword);
}

/* End of the item that starts at pos: a quoted string runs to its closing
 * quote (a doubled quote stays inside), anything else to the next blank. */
static size_t tsh_item_end(const std::string &s, size_t pos) {
    if (pos < s.size() && (s[pos] == '\'' || s[pos] == '"')) {
        char q = s[pos];
        size_t i = pos + 1;
        while (i < s.size()) {
            if (s[i] == q) {
                if (i + 1 < s.size() && s[i + 1] == q) {
                    i += 2;
                    continue;
                }
                return i + 1;
            }
            i++;
        }
        return s.size();
    }
    size_t i = pos;
    while (i < s.size() && !tsh_is_space(s[i])) i++;
    return i;
}

/* Replaces [from, to) of s by stars, keeping the quotes of a quoted item. */
static void tsh_star(std::string *s, size_t from, size_t to) {
    if (to <= from) return;
    char q = (*s)[from];
    if ((q == '\'' || q == '"') && to - from >= 2) {
        bool closed = (*s)[to - 1] == q;
        s->replace(from, to - from, std::string(1, q) + "****" + (closed ? std::string(1, q) : ""));
        return;
    }
    s->replace(from, to - from, "****");
}

/* 1 when s[i..] begins with word, letters compared without regard to case. */
static int tsh_has_word_at(const std::string &s, size_t i, const char *word) {
    size_t n = strlen(word);
    if (i + n > s.size()) return 0;
    for (size_t k = 0; k < n; k++) {
        char c = s[i + k];
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
        if (c != word[k]) return 0;
    }
    return 1;
}

/* 1 when a key may start at i: at the start, or after a separator of a
 * parameter text, a URI query, a blank, a quote or a brace. */
static int tsh_key_boundary(const std::string &s, size_t i) {
    if (i == 0) return 1;
    char c = s[i - 1];
    return c == ';' || c == '?' || c == '&' || c == '\'' || c == '"' || c == '{' ||
           tsh_is_space(c);
}

/* End of a braced value that starts at from ('{'): after its closing
 * brace, "}}" standing for one brace inside. */
static size_t tsh_braced_end(const std::string &s, size_t from) {
    size_t to = from + 1;
    while (to < s.size()) {
        if (s[to] == '}') {
            if (to + 1 < s.size() && s[to + 1] == '}') {
                to += 2;
                continue;
            }
            return to + 1;
        }
        to++;
    }
    return to;
}

/* Masks the value of every key `key` (pwd, password): blanks may stand
 * around the "="; a braced value runs to its closing brace, any other to
 * one of the characters in `stops` (or the end).  A value of a parameter
 * text may hold blanks, so PWD's runs to ';' or a quote. */
static void tsh_mask_key(std::string *s, const char *key, const char *stops) {
    size_t n = strlen(key);
    size_t i = 0;
    while (i + n < s->size()) {
        if (!tsh_has_word_at(*s, i, key) || !tsh_key_boundary(*s, i)) {
            i++;
            continue;
        }
        size_t eq = i + n;
        while (eq < s->size() && ((*s)[eq] == ' ' || (*s)[eq] == '\t')) eq++;
        if (eq >= s->size() || (*s)[eq] != '=') {
            i++;
            continue;
        }
        size_t from = eq + 1;
        while (from < s->size() && ((*s)[from] == ' ' || (*s)[from] == '\t')) from++;
        size_t to = from;
        if (to < s->size() && (*s)[to] == '{') {
            to = tsh_braced_end(*s, to);
        } else {
            while (to < s->size() && !strchr(stops, (*s)[to])) to++;
            while (to > from && tsh_is_space((*s)[to - 1])) to--;
        }
        if (to > from) s->replace(from, to - from, "****");
        i = from + 4;
    }
}

/* Masks the password of every URI's user information: after "://", up
 * to the last "@" before the host's end (so a password holding "@" is
 * hidden whole, however a client splits it). */
static void tsh_mask_uri_passwords(std::string *s) {
    size_t i = 0;
    while ((i = s->find("://", i)) != std::string::npos) {
        size_t start = i + 3;
        size_t end = start;
        while (end < s->size() && !strchr("/?#'\" \t\r\n", (*s)[end])) end++;
        size_t at = s->rfind('@', end == 0 ? 0 : end - 1);
        if (at != std::string::npos && at >= start) {
            size_t colon = s->find(':', start);
            if (colon != std::string::npos && colon < at && at > colon + 1) {
                s->replace(colon + 1, at - colon - 1, "****");
                end = colon + 1 + 4;
            }
        }
        i = end > start ? end : start;
    }
}

std::string tsh_mask_secrets(const std::string &command) {
    std::string s = command;
    std::vector<tsh_token> t = tsh_tokens(s);

    /* IDENTIFIED BY p: the item after BY.  Work from the end so that the
     * positions of earlier tokens stay valid. */
    for (size_t k = t.size(); k-- > 2;) {
        if (tsh_token_is(s, t[k - 2], HLI_KW_IDENTIFIED) && tsh_token_is(s, t[k - 1], HLI_KW_BY)) {
            size_t from = t[k].start;
            tsh_star(&s, from, tsh_item_end(s, from));
        }
    }

    /* START USING DATABASE connect u,p,d,n: the second field. */
    t = tsh_tokens(s);
    if (t.size() >= 5 && tsh_token_is(s, t[0], HLI_KW_START) && t[0].length >= 2 &&
        tsh_token_is(s, t[1], HLI_KW_USING) && tsh_token_is(s, t[2], HLI_KW_DATABASE)) {
        size_t c = 3;
        std::string word = s.substr(t[c].start, t[c].length);
        for (char &ch : word)
            if (ch >= 'A' && ch <= 'Z') ch = (char)(ch - 'A' + 'a');
        if (word == "connect" || word == "'connect'" || word == "\"connect\"") {
            size_t from = t[c + 1].start, to = tsh_item_end(s, from);
            std::string item = s.substr(from, to - from);
            size_t first = item.find(',');
            size_t second = first == std::string::npos ? first : item.find(',', first + 1);
            if (second != std::string::npos && item.find('=') == std::string::npos &&
                second > first + 1)
                s.replace(from + first + 1, second - first - 1, "****");
        }
    }

    tsh_mask_key(&s, "pwd", ";'\"");
    tsh_mask_key(&s, "password", "&;'\" \t\r\n");
    tsh_mask_uri_passwords(&s);
    return s;
}
