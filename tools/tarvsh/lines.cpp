/*
 * lines.cpp - comments, continuation, lines gathered into commands,
 * statements, words and masking of input lines.
 */
#include "lines.h"

#include <string.h>

#include "command/hli_keywords.h"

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

std::vector<tsh_item> tsh_items(const std::string &s) {
    std::vector<tsh_item> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && tsh_is_space(s[i])) i++;
        if (i >= s.size()) break;
        tsh_item it;
        it.start = i;
        it.quoted = false;
        it.hostvar = false;
        char c = s[i];
        if (c == '\'' || c == '"') {
            it.quoted = true;
            i++;
            while (i < s.size()) {
                if (s[i] == c) {
                    if (i + 1 < s.size() && s[i + 1] == c) {
                        it.text += c;
                        i += 2;
                        continue;
                    }
                    i++;
                    break;
                }
                it.text += s[i++];
            }
        } else if (c == ':') {
            it.hostvar = true;
            i++;
            while (i < s.size() && !tsh_is_space(s[i]) && s[i] != ',' && s[i] != ':')
                it.text += s[i++];
            /* An indicator and a comma belong to the reference. */
            while (i < s.size() && !tsh_is_space(s[i])) i++;
        } else {
            while (i < s.size() && !tsh_is_space(s[i])) it.text += s[i++];
        }
        it.end = i;
        out.push_back(it);
    }
    return out;
}

int tsh_keyword(const std::string &word) { return hli_keyword_lookup(word.data(), word.size()); }

/* The keyword of item i, or HLI_KW_NONE (quoted items and references are
 * never keywords). */
static int tsh_item_keyword(const std::vector<tsh_item> &items, size_t i) {
    if (i >= items.size() || items[i].quoted || items[i].hostvar) return HLI_KW_NONE;
    return tsh_keyword(items[i].text);
}

int tsh_item_is(const std::vector<tsh_item> &items, size_t i, int keyword) {
    if (i >= items.size() || items[i].quoted || items[i].hostvar) return 0;
    return hli_keyword_matches(items[i].text.data(), items[i].text.size(), keyword);
}

/* 1 when the words after ROLLBACK are [WORK | TRANSACTION] TO ...: SQL
 * that rolls back to a savepoint. */
static int tsh_rollback_names_savepoint(const std::vector<tsh_item> &items) {
    size_t i = 1;
    auto word = [&](size_t k) {
        std::string w = k < items.size() && !items[k].quoted && !items[k].hostvar ? items[k].text
                                                                                 : "";
        for (char &c : w)
            if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
        return w;
    };
    if (word(i) == "WORK" || word(i) == "TRANSACTION") i++;
    return word(i) == "TO";
}

int tsh_line_is_sql(const std::string &line) {
    if (tsh_line_is_blank(line) || tsh_line_is_shell_command(line)) return 0;
    std::vector<tsh_item> items = tsh_items(tsh_strip_semicolon(line));
    if (items.empty()) return 0;
    switch (tsh_item_keyword(items, 0)) {
    case HLI_KW_CLIP:
    case HLI_KW_CLOSE:
    case HLI_KW_COMMIT:
    case HLI_KW_EXECUTE:
    case HLI_KW_FETCH:
    case HLI_KW_OPEN:
        return 0;
    case HLI_KW_ROLLBACK:
        /* ROLLBACK [WORK | TRANSACTION] TO [SAVEPOINT] s undoes only what
         * came after the savepoint: the library's ROLLBACK reads no further
         * than its first word and would undo the whole transaction. */
        return tsh_rollback_names_savepoint(items);
    case HLI_KW_SET:
        return items.size() > 1 && !tsh_item_is(items, 1, HLI_KW_CONNECTION);
    case HLI_KW_START:
    case HLI_KW_STOP:
        return items.size() > 1 && !tsh_item_is(items, 1, HLI_KW_USING) &&
               !tsh_item_is(items, 1, HLI_KW_DATABASE);
    case HLI_KW_DROP:
        return items.size() > 1 && !tsh_item_is(items, 1, HLI_KW_STATEMENT);
    case HLI_KW_PREPARE:
        return items.size() > 2 && !tsh_item_is(items, 2, HLI_KW_FROM);
    case HLI_KW_DECLARE:
        return items.size() > 1 &&
               !(items.size() == 5 && tsh_item_is(items, 2, HLI_KW_CURSOR) &&
                 tsh_item_is(items, 3, HLI_KW_FOR));
    default:
        return 1;
    }
}

int tsh_sql_is_complete(const std::string &text, uint32_t rules) {
    tsh_sql_scan scan;
    tsh_sql_scan_begin(&scan, rules);
    tsh_sql_scan_finish(&scan, text);
    return tsh_sql_scan_complete(&scan, text);
}

std::vector<std::string> tsh_sql_split(const std::string &text, uint32_t rules) {
    bool open = false;
    std::vector<tsh_piece> pieces = tsh_sql_pieces(text, rules, &open);
    std::vector<std::string> out;
    for (size_t k = 0; k < pieces.size(); k++) {
        const tsh_piece &p = pieces[k];
        if (!p.content) continue; /* blanks and comments are no statement */
        size_t from = p.start, to = p.end - (p.ended ? 1 : 0);
        while (from < to && tsh_is_space(text[from])) from++;
        /* A text that ends inside a quote keeps its last bytes: they are
         * the quote's. */
        bool last_open = open && k + 1 == pieces.size();
        while (!last_open && to > from && tsh_is_space(text[to - 1])) to--;
        out.push_back(text.substr(from, to - from));
    }
    return out;
}

/* 1 when text, read to its end, stops inside a quote or a comment that is
 * not closed. */
static int tsh_sql_open_at_end(const std::string &text, uint32_t rules) {
    tsh_sql_scan scan;
    tsh_sql_scan_begin(&scan, rules);
    tsh_sql_scan_finish(&scan, text);
    return tsh_sql_scan_open(&scan);
}

void tsh_gather_begin(tsh_gather *g) {
    g->pending.clear();
    g->sql = false;
    g->first_line = 0;
    tsh_sql_scan_begin(&g->scan, 0);
}

void tsh_gather_line(tsh_gather *g, const std::string &line, size_t line_no, uint32_t rules,
                     std::vector<tsh_ready> *ready) {
    std::string trimmed = tsh_trim_right(line);
    if (g->sql) {
        if (tsh_sql_scan_open(&g->scan) || !tsh_line_is_shell_command(trimmed)) {
            g->pending += line;
            tsh_sql_scan_more(&g->scan, g->pending);
            if (tsh_sql_scan_complete(&g->scan, g->pending)) {
                ready->push_back(tsh_ready{g->pending, g->first_line});
                tsh_gather_begin(g);
            }
            return;
        }
        /* A shell command ends the statement that waits for its ';': the
         * statement runs first. */
        ready->push_back(tsh_ready{g->pending, g->first_line});
        tsh_gather_begin(g);
    }
    if (g->pending.empty()) {
        if (tsh_line_is_blank(trimmed)) return;
        g->first_line = line_no;
        if (tsh_line_is_shell_command(trimmed) || tsh_is_help_word(trimmed)) {
            ready->push_back(tsh_ready{tsh_trim_left(trimmed), line_no});
            return;
        }
    }
    std::string head;
    if (tsh_line_continues(trimmed, &head) && !tsh_sql_open_at_end(g->pending + head, rules)) {
        g->pending += head + "\n";
        return;
    }
    std::string command = g->pending + line;
    if (tsh_line_is_sql(command)) {
        tsh_sql_scan_begin(&g->scan, rules);
        tsh_sql_scan_more(&g->scan, command);
        if (!tsh_sql_scan_complete(&g->scan, command)) {
            g->pending = command;
            g->sql = true;
            return;
        }
        ready->push_back(tsh_ready{command, g->first_line});
    } else {
        ready->push_back(tsh_ready{tsh_trim_right(command), g->first_line});
    }
    tsh_gather_begin(g);
}

int tsh_is_help_word(const std::string &line) {
    std::string c = tsh_trim_right(tsh_trim_left(tsh_strip_semicolon(line)));
    if (!c.empty() && c[0] == '.') c = c.substr(1);
    return c.size() == 4 && strncasecmp(c.c_str(), "help", 4) == 0;
}

int tsh_gather_end(tsh_gather *g, tsh_ready *out) {
    if (g->pending.empty()) return 0;
    out->command = g->sql ? g->pending : tsh_trim_right(g->pending);
    out->line = g->first_line;
    tsh_gather_begin(g);
    return 1;
}

std::string tsh_strip_semicolon(const std::string &text) {
    std::string t = tsh_trim_right(text);
    if (!t.empty() && t.back() == ';') t = tsh_trim_right(t.substr(0, t.size() - 1));
    return t;
}
