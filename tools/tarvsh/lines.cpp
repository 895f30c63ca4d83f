/*
 * lines.cpp - comments, continuation, words and masking of input lines.
 */
#include "lines.h"

#include <string.h>

static int tsh_is_space(char c) { return c == ' ' || (c >= 9 && c <= 13); }

std::string tsh_trim_right(const std::string &line) {
    size_t n = line.size();
    while (n > 0 && tsh_is_space(line[n - 1])) n--;
    return line.substr(0, n);
}

std::string tsh_trim_left(const std::string &line) {
    size_t i = 0;
    while (i < line.size() && tsh_is_space(line[i])) i++;
    return line.substr(i);
}

int tsh_line_is_blank(const std::string &line) {
    std::string t = tsh_trim_left(line);
    return t.empty() || t[0] == '#' || t.compare(0, 2, "--") == 0;
}

int tsh_line_is_shell_command(const std::string &line) {
    std::string t = tsh_trim_left(line);
    return !t.empty() && t[0] == '\\';
}

int tsh_line_continues(const std::string &line, std::string *head) {
    std::string t = tsh_trim_right(line);
    if (t.empty() || t[t.size() - 1] != '\\') return 0;
    *head = t.substr(0, t.size() - 1);
    return 1;
}

int tsh_split_words(const std::string &text, std::vector<std::string> *words) {
    std::vector<std::string> out;
    size_t i = 0, n = text.size();
    while (i < n) {
        while (i < n && tsh_is_space(text[i])) i++;
        if (i >= n) break;
        std::string word;
        while (i < n && !tsh_is_space(text[i])) {
            if (text[i] != '\'') {
                word += text[i++];
                continue;
            }
            i++; /* opening quote */
            for (;;) {
                if (i >= n) return 0;
                if (text[i] == '\'') {
                    if (i + 1 < n && text[i + 1] == '\'') {
                        word += '\'';
                        i += 2;
                        continue;
                    }
                    i++; /* closing quote */
                    break;
                }
                word += text[i++];
            }
        }
        out.push_back(word);
    }
    *words = out;
    return 1;
}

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

/* 1 when the token is a non-empty prefix of keyword, letters folded. */
static int tsh_token_is(const std::string &s, const tsh_token &t, const char *keyword) {
    size_t k = strlen(keyword);
    if (t.length == 0 || t.length > k) return 0;
    for (size_t i = 0; i < t.length; i++) {
        char c = s[t.start + i];
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
        if (c != keyword[i]) return 0;
    }
    return 1;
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

/* Masks the value after every PWD= (letters folded) up to ';' or the end
 * of the item; a braced value runs to its closing brace. */
static void tsh_mask_pwd(std::string *s) {
    size_t i = 0;
    while (i + 4 <= s->size()) {
        const char *p = s->c_str() + i;
        if ((p[0] == 'P' || p[0] == 'p') && (p[1] == 'W' || p[1] == 'w') &&
            (p[2] == 'D' || p[2] == 'd') && p[3] == '=' &&
            (i == 0 || (*s)[i - 1] == ';' || tsh_is_space((*s)[i - 1]) ||
             (*s)[i - 1] == '\'' || (*s)[i - 1] == '"')) {
            size_t from = i + 4, to = from;
            if (to < s->size() && (*s)[to] == '{') {
                to++;
                while (to < s->size()) {
                    if ((*s)[to] == '}') {
                        if (to + 1 < s->size() && (*s)[to + 1] == '}') {
                            to += 2;
                            continue;
                        }
                        to++;
                        break;
                    }
                    to++;
                }
            } else {
                while (to < s->size() && (*s)[to] != ';' && (*s)[to] != '\'' &&
                       (*s)[to] != '"' && !tsh_is_space((*s)[to]))
                    to++;
            }
            if (to > from) s->replace(from, to - from, "****");
            i = from + 4;
            continue;
        }
        i++;
    }
}

std::string tsh_mask_secrets(const std::string &command) {
    std::string s = command;
    std::vector<tsh_token> t = tsh_tokens(s);

    /* IDENTIFIED BY p: the item after BY.  Work from the end so that the
     * positions of earlier tokens stay valid. */
    for (size_t k = t.size(); k-- > 2;) {
        if (tsh_token_is(s, t[k - 2], "IDENTIFIED") && tsh_token_is(s, t[k - 1], "BY")) {
            size_t from = t[k].start;
            tsh_star(&s, from, tsh_item_end(s, from));
        }
    }

    /* START USING DATABASE connect u,p,d,n: the second field. */
    t = tsh_tokens(s);
    if (t.size() >= 5 && tsh_token_is(s, t[0], "START") && t[0].length >= 2 &&
        tsh_token_is(s, t[1], "USING") && tsh_token_is(s, t[2], "DATABASE")) {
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

    tsh_mask_pwd(&s);
    return s;
}
