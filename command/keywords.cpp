/*
 * keywords.cpp - the keyword table of the command language and the
 * lookup of a word among them.
 *
 * 35 upper-case keywords in alphabetical order.  The order is part of the
 * language: an abbreviation stands for the first keyword it begins, and
 * the interpreter dispatches on the numbers (HLI_KW_... in hli_keywords.h).
 * Beside the table, where the keywords of each initial letter stand in
 * it, worked out from the table when the library is compiled, so that the
 * lookup goes straight to the keywords a word can abbreviate.
 */
#include "hli_keywords.h"

#include <assert.h>
#include <stdint.h>
#include <string.h>

#define KEYWORDS                                                                         \
    "ABSOLUTE", "AS", "BOTH", "BY", "CLIP", "CLOSE", "COMMIT", "CONNECTION", "CURSOR",   \
        "DATA", "DATABASE", "DECLARE", "DROP", "EXECUTE", "FETCH", "FOR", "FROM", "HOLD", \
        "IDENTIFIED", "IMMEDIATE", "INTO", "MANAGER", "NAMES", "OPEN", "PREPARE",         \
        "RELATIVE", "RESTART", "ROLLBACK", "SET", "START", "STATEMENT", "STOP", "USER",   \
        "USING", "WITH"

const char *const hli_keywords[HLI_KW_NONE] = {KEYWORDS};

namespace {

/* The keywords that begin with the letter 'A' + i are the numbers first[i]
 * to end[i] - 1 (none when the two are equal); keyword k has length[k]
 * letters. */
struct keyword_initials {
    unsigned char first[26];
    unsigned char end[26];
    unsigned char length[HLI_KW_NONE];
};

constexpr const char *table[HLI_KW_NONE] = {KEYWORDS};

constexpr int compare(const char *a, const char *b) {
    while (*a && *a == *b) {
        a++;
        b++;
    }
    return (unsigned char)*a - (unsigned char)*b;
}

/* 1 when every keyword is upper case, starts with a letter and comes
 * after the one before it. */
constexpr int well_formed() {
    for (int k = 0; k < HLI_KW_NONE; k++) {
        for (const char *p = table[k]; *p; p++)
            if (*p < 'A' || *p > 'Z') return 0;
        if (k > 0 && compare(table[k - 1], table[k]) >= 0) return 0;
    }
    return 1;
}
static_assert(well_formed(), "the keywords are upper-case words in alphabetical order");

constexpr keyword_initials initials() {
    keyword_initials t{};
    for (int k = 0; k < HLI_KW_NONE; k++) {
        int i = table[k][0] - 'A';
        if (t.end[i] == 0) t.first[i] = (unsigned char)k;
        t.end[i] = (unsigned char)(k + 1);
        int n = 0;
        while (table[k][n]) n++;
        t.length[k] = (unsigned char)n;
    }
    return t;
}

constexpr keyword_initials by_initial = initials();

} // namespace

/* Every keyword is made of the letters A to Z alone, so a byte of the
 * word matches a keyword's letter exactly when it equals it with bit 5
 * (the one that tells 'a' from 'A') taken away: only that letter and its
 * lower-case twin do.  The mask works on each byte alone, so the word's
 * bytes are compared four at a time, the keyword's (no fewer than the
 * word's) with them. */
int hli_keyword_matches(const char *word, unsigned long length, int keyword) {
    assert(keyword >= 0 && keyword < HLI_KW_NONE);
    if (!word || length == 0 || length > by_initial.length[keyword]) return 0;
    const char *k = hli_keywords[keyword];
    int n = (int)length, i = 0;
    for (; i + 4 <= n; i += 4) {
        uint32_t a, b;
        memcpy(&a, word + i, 4);
        memcpy(&b, k + i, 4);
        if ((a & 0xDFDFDFDFu) != b) return 0;
    }
    for (; i < n; i++)
        if ((word[i] & ~0x20) != k[i]) return 0;
    return 1;
}

/* The table is in alphabetical order, so the keywords that begin with the
 * word's first letter stand together, and only those can match. */
int hli_keyword_lookup(const char *word, unsigned long length) {
    if (!word || length == 0) return HLI_KW_NONE;
    unsigned char first = (unsigned char)(word[0] & ~0x20);
    if (first < 'A' || first > 'Z') return HLI_KW_NONE;
    int i = first - 'A';
    for (int k = by_initial.first[i]; k < by_initial.end[i]; k++)
        if (hli_keyword_matches(word, length, k)) return k;
    return HLI_KW_NONE;
}
