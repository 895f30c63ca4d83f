/*
 * fuzz_shell_split.cpp - the fuzz target over the shell's statement scan
 * (tools/tarvsh/split.cpp): arbitrary texts in arbitrary lexical rules.
 *
 * An input is two bytes of rules (the CLI_LEX_ flags, low byte first; the
 * bits above the flags are dropped), one byte that sets the length of the
 * parts the text is fed in (1 to 64), then the text.
 *
 * What must hold, checked against a small lexer of this file's own that
 * reads the same rules its own way (one state per byte, no waiting):
 *   - the pieces cover the text byte for byte, in order, and put together
 *     they are the text;
 *   - every piece but the last ends with a ';' that stands at the top
 *     level (outside every quote and comment), the last one too when it
 *     is ended;
 *   - without the words BEGIN and CASE (no block can open) every ';' at
 *     the top level ends a piece;
 *   - the text ends inside a quote or a slash-star comment exactly when
 *     this lexer says so;
 *   - fed in parts, the scan ends the same statements and ends open or
 *     not the same way;
 *   - the word and change scans over each piece do not fail.
 * A broken rule aborts, which the fuzzer reports as a crash.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "client/tarvclnt.h"
#include "tools/tarvsh/split.h"

namespace {

[[noreturn]] void broken(const char *rule, const std::string &text, uint32_t rules) {
    fprintf(stderr, "fuzz_shell_split: %s (rules %u, %zu bytes)\n", rule, (unsigned)rules,
            text.size());
    abort();
}

bool word_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '$' || c >= 0x80;
}

/* 1 when "--" at k starts a comment in rules r. */
bool dash_comment(const std::string &t, size_t k, uint32_t r) {
    size_t n = t.size();
    if (k + 1 >= n || t[k] != '-' || t[k + 1] != '-') return false;
    if (!(r & CLI_LEX_DASH_BLANK) || k + 2 >= n) return true;
    unsigned char c = (unsigned char)t[k + 2];
    return c == ' ' || c < 0x20;
}

/* After a literal with backslash escapes closed at i - 1 (PostgreSQL's
 * rules): where the quote of its continuation stands (blanks and "--"
 * comments holding a line end between, no vertical tab before the first
 * line end), or 0. */
size_t continuation(const std::string &t, size_t i, uint32_t r) {
    size_t n = t.size(), k = i;
    bool line_end = false;
    for (;;) {
        char c = k < n ? t[k] : 0;
        if (k < n && (c == ' ' || c == '\t' || c == '\f' || (c == '\v' && line_end))) {
            k++;
        } else if (k < n && (c == '\n' || c == '\r')) {
            line_end = true;
            k++;
        } else if (dash_comment(t, k, r)) {
            size_t nl = t.find('\n', k);
            if (nl == std::string::npos) return 0;
            line_end = true;
            k = nl + 1;
        } else {
            break;
        }
    }
    return line_end && k < n && t[k] == '\'' ? k : 0;
}

/* For every byte of text: 1 when it stands at the top level (outside any
 * quote, quoted name, comment or dollar quote, and no part of their
 * opening or closing); and whether the text ends inside a quote or a
 * slash-star comment.  Words are read whole, so a '$' or an E inside one
 * opens nothing. */
std::vector<char> top_level(const std::string &t, uint32_t r, bool *open) {
    std::vector<char> top(t.size(), 0);
    size_t n = t.size(), i = 0;
    *open = false;
    auto at = [&](size_t k) -> unsigned char { return k < n ? (unsigned char)t[k] : 0; };
    while (i < n) {
        unsigned char c = at(i);
        /* Comments. */
        if (dash_comment(t, i, r) || (c == '#' && (r & CLI_LEX_HASH_COMMENTS))) {
            while (i < n && t[i] != '\n') i++;
            continue;
        }
        if (c == '/' && i + 1 < n && at(i + 1) == '*') {
            int depth = 1;
            i += 2;
            while (i < n && depth > 0) {
                if (at(i) == '*' && i + 1 < n && at(i + 1) == '/') {
                    depth--;
                    i += 2;
                } else if ((r & CLI_LEX_NESTED_COMMENTS) && at(i) == '/' && i + 1 < n &&
                           at(i + 1) == '*') {
                    depth++;
                    i += 2;
                } else {
                    i++;
                }
            }
            if (depth > 0) *open = true;
            continue;
        }
        /* Words, and PostgreSQL's parameters, whole. */
        bool dollar = c == '$' && (r & CLI_LEX_DOLLAR_QUOTES);
        bool e_string = false;
        if (dollar && at(i + 1) >= '0' && at(i + 1) <= '9') {
            top[i++] = 1;
            while (at(i) >= '0' && at(i) <= '9') top[i++] = 1;
            continue;
        }
        if (!dollar && word_byte(c)) {
            size_t j = i;
            while (j < n && word_byte(at(j))) top[j++] = 1;
            e_string = j == i + 1 && (c == 'E' || c == 'e') && at(j) == '\'' &&
                       (r & CLI_LEX_E_STRINGS);
            i = j;
            if (!e_string) continue;
            c = '\'';
        }
        /* Quotes. */
        char close = 0;
        bool escapes = false;
        if (c == '\'') {
            close = '\'';
            escapes = (r & CLI_LEX_BACKSLASH) || e_string;
        } else if (c == '"') {
            close = '"';
            escapes = (r & CLI_LEX_DQ_STRINGS) && (r & CLI_LEX_BACKSLASH);
        } else if (c == '`' && (r & CLI_LEX_BACKTICKS)) {
            close = '`';
        } else if (c == '[' && (r & CLI_LEX_BRACKETS)) {
            close = ']';
        }
        if (close) {
            i++;
            bool closed = false;
            while (i < n && !closed) {
                if (escapes && t[i] == '\\') {
                    i += 2;
                } else if (t[i] == close) {
                    if (close != ']' && i + 1 < n && t[i + 1] == close) {
                        i += 2;
                    } else {
                        i++;
                        closed = true;
                        size_t more = close == '\'' && escapes && (r & CLI_LEX_E_STRINGS)
                                          ? continuation(t, i, r)
                                          : 0;
                        if (more) {
                            i = more + 1;
                            closed = false;
                        }
                    }
                } else {
                    i++;
                }
            }
            if (!closed) *open = true;
            if (i > n) i = n;
            continue;
        }
        if (dollar) {
            size_t j = i + 1;
            while (j < n && t[j] != '$' && word_byte(at(j))) j++;
            if (j < n && t[j] == '$') {
                std::string tag = t.substr(i, j - i + 1);
                size_t end = t.find(tag, j + 1);
                if (end == std::string::npos) {
                    *open = true;
                    i = n;
                } else {
                    i = end + tag.size();
                }
                continue;
            }
        }
        top[i] = 1;
        i++;
    }
    return top;
}

/* 1 when text holds the word (letters folded) anywhere, even inside a
 * longer word. */
bool holds(const std::string &text, const char *word) {
    size_t k = strlen(word);
    for (size_t i = 0; i + k <= text.size(); i++)
        if (strncasecmp(text.c_str() + i, word, k) == 0) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    uint32_t rules = ((uint32_t)data[0] | (uint32_t)data[1] << 8) & 0x1FF;
    size_t part = (size_t)data[2] % 64 + 1;
    const std::string text((const char *)data + 3, size - 3);

    bool open = false;
    std::vector<tsh_piece> pieces = tsh_sql_pieces(text, rules, &open);
    bool ref_open = false;
    std::vector<char> top = top_level(text, rules, &ref_open);

    /* Byte for byte, in order. */
    std::string joined;
    size_t at = 0;
    for (size_t k = 0; k < pieces.size(); k++) {
        const tsh_piece &p = pieces[k];
        if (p.start != at || p.end <= p.start || p.end > text.size())
            broken("pieces leave a gap, overlap or run past the text", text, rules);
        joined.append(text, p.start, p.end - p.start);
        at = p.end;
        if (!p.ended && k + 1 != pieces.size()) broken("a piece inside the text is not ended", text, rules);
        if (p.ended && (text[p.end - 1] != ';' || !top[p.end - 1]))
            broken("a piece ends inside a quote or a comment, or not at a ';'", text, rules);
    }
    if (at != text.size() || joined != text) broken("the pieces are not the text", text, rules);
    if (open != ref_open) broken("open at the end differs from the reference lexer", text, rules);

    /* Without blocks every top-level ';' ends a statement. */
    if (!holds(text, "begin") && !holds(text, "case")) {
        size_t ends = 0;
        for (size_t i = 0; i < text.size(); i++) ends += text[i] == ';' && top[i];
        size_t ended = 0;
        for (const tsh_piece &p : pieces) ended += p.ended;
        if (ends != ended) broken("a top-level ';' ends no statement", text, rules);
    }

    /* Fed in parts: the same statements. */
    tsh_sql_scan scan;
    tsh_sql_scan_begin(&scan, rules);
    std::string grown;
    for (size_t i = 0; i < text.size(); i += part) {
        grown.append(text, i, part);
        tsh_sql_scan_more(&scan, grown);
        if (scan.at > grown.size()) broken("the scan read past its text", text, rules);
    }
    tsh_sql_scan_finish(&scan, grown);
    size_t ended = 0;
    for (const tsh_piece &p : pieces) ended += p.ended;
    if (scan.pieces.size() != ended) broken("fed in parts, other statements end", text, rules);
    for (size_t k = 0; k < scan.pieces.size(); k++)
        if (scan.pieces[k].end != pieces[k].end || scan.pieces[k].content != pieces[k].content)
            broken("fed in parts, a statement ends elsewhere", text, rules);
    if ((tsh_sql_scan_open(&scan) != 0) != open) broken("fed in parts, open differs", text, rules);

    for (const tsh_piece &p : pieces) {
        std::string one = text.substr(p.start, p.end - p.start);
        (void)tsh_sql_words(one, rules, 16);
        (void)tsh_sql_may_write(one, rules);
    }
    return 0;
}
