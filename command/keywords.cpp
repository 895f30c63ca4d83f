/*
 * keywords.cpp - the keyword table of the command language.
 *
 * 35 upper-case keywords in alphabetical order.  The order is part of the
 * language: an abbreviation stands for the first keyword it begins, and
 * the interpreter dispatches on the numbers (HLI_KW_... in hli_scan.h).
 * Beside the table, where the keywords of each initial letter stand in
 * it, worked out from the table when the library is compiled, so that the
 * command lookup goes straight to the keywords a token can abbreviate.
 */
#include "hli_scan.h"

#define KEYWORDS                                                                         \
    "ABSOLUTE", "AS", "BOTH", "BY", "CLIP", "CLOSE", "COMMIT", "CONNECTION", "CURSOR",   \
        "DATA", "DATABASE", "DECLARE", "DROP", "EXECUTE", "FETCH", "FOR", "FROM", "HOLD", \
        "IDENTIFIED", "IMMEDIATE", "INTO", "MANAGER", "NAMES", "OPEN", "PREPARE",         \
        "RELATIVE", "RESTART", "ROLLBACK", "SET", "START", "STATEMENT", "STOP", "USER",   \
        "USING", "WITH"

const char *const hli_keywords[HLI_KW_NONE] = {KEYWORDS};

namespace {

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

constexpr hli_keyword_initials initials() {
    hli_keyword_initials t{};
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

} // namespace

const hli_keyword_initials hli_keyword_by_initial = initials();
