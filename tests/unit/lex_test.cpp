// The SQL lexer beneath both libraries (base/lex.h) and the statement ends
// over it (base/ends.h), from tables of texts: doubled quotes, E'' escapes
// and their continuations, dollar quotes and their tags, nested comments,
// what is open at the end, markers beside casts, multibyte text, each
// database's own quotes; the same tokens whether a text comes whole or a
// byte at a time; and where statements with routine bodies end.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "base/ends.h"
#include "base/lex.h"

namespace {

const unsigned PG = HLI_LEX_DOLLAR_QUOTES | HLI_LEX_NESTED_COMMENTS | HLI_LEX_E_STRINGS;
const unsigned MY = HLI_LEX_BACKSLASH | HLI_LEX_DQ_STRINGS | HLI_LEX_BACKTICKS |
                    HLI_LEX_HASH_COMMENTS | HLI_LEX_DASH_BLANK;
const unsigned LITE = HLI_LEX_BACKTICKS | HLI_LEX_BRACKETS;
const unsigned STD = 0;

char letter(hli_token_kind k) {
    switch (k) {
    case HLI_TOKEN_COMMENT: return 'C';
    case HLI_TOKEN_WORD: return 'W';
    case HLI_TOKEN_STRING: return 'S';
    case HLI_TOKEN_NAME: return 'N';
    case HLI_TOKEN_PARAM: return 'P';
    case HLI_TOKEN_SYMBOL: return 'Y';
    default: return '?';
    }
}

// One token written as its kind's letter and its bytes, "S['a''b']"; a
// comment the server runs is "R[...]".
std::string shown(const std::string &text, const hli_token &t) {
    char k = t.kind == HLI_TOKEN_COMMENT && t.runs ? 'R' : letter(t.kind);
    return std::string(1, k) + "[" + text.substr(t.at, t.end - t.at) + "]";
}

// The tokens of a whole text but the blanks, each checked to start where
// the last ended; *open as hli_lex_open at the end.
std::string tokens_of(const std::string &text, unsigned rules, bool *open) {
    hli_lex lx;
    hli_lex_begin(&lx, rules, 0);
    std::string out;
    size_t at = 0;
    for (;;) {
        hli_token t = hli_lex_next(&lx, text.data(), text.size(), 0);
        EXPECT_EQ(t.at, at) << text;
        EXPECT_NE(t.kind, HLI_TOKEN_MORE) << text;
        if (t.kind == HLI_TOKEN_END) break;
        EXPECT_GT(t.end, t.at) << text;
        at = t.end;
        if (t.kind == HLI_TOKEN_BLANK) continue;
        if (!out.empty()) out += ' ';
        out += shown(text, t);
    }
    EXPECT_EQ(at, text.size()) << text;
    *open = hli_lex_open(&lx) != 0;
    return out;
}

struct Case {
    unsigned rules;
    std::string text;
    std::string tokens;
    bool open; // the text ends inside a quoted part or a block comment
};

const std::vector<Case> cases = {
    // Quotes doubled for themselves; a backslash ends no standard string.
    {STD, "'it''s' x", "S['it''s'] W[x]", false},
    {STD, "\"a\"\"b\" 'C:\\' ;", "N[\"a\"\"b\"] S['C:\\'] Y[;]", false},
    // E'' reads backslash escapes where the database has them; elsewhere the
    // E is a word and the literal ends at the escaped quote.
    {PG, "E'\\'' e'\\\\' ;", "S[E'\\''] S[e'\\\\'] Y[;]", false},
    {STD, "E'\\'' x", "W[E] S['\\'' x]", true},
    {PG, "some'x'", "W[some] S['x']", false},
    // A '...' after an E'...' on a later line (blanks and line comments
    // between) continues it with the escapes; on the same line, after a
    // block comment, or after a standard string it is a literal of its own.
    {PG, "E'a'\n  '\\';b'", "S[E'a'] S['\\';b']", false},
    {PG, "E'a' -- c\n'\\';b'", "S[E'a'] C[-- c\n] S['\\';b']", false},
    {PG, "E'a' '\\';b'", "S[E'a'] S['\\'] Y[;] W[b] S[']", true},
    {PG, "E'a'/* c */\n'\\';b'", "S[E'a'] C[/* c */] S['\\'] Y[;] W[b] S[']", true},
    {PG, "'a'\n'\\';b'", "S['a'] S['\\'] Y[;] W[b] S[']", true},
    // Dollar quotes: a tag is a name without '$'; $1 is a parameter; a '$'
    // inside a name is part of it.
    {PG, "$a$ x $b$ ; $b$ ; $a$ ;", "S[$a$ x $b$ ; $b$ ; $a$] Y[;]", false},
    {PG, "$$;$$$t$;$t$", "S[$$;$$] S[$t$;$t$]", false},
    {PG, "$1 a$b$ $ x", "P[$1] W[a$b$] Y[$] W[x]", false},
    {PG, "$1a$ ;", "P[$1] W[a$] Y[;]", false},
    {STD, "$$ ; $$", "W[$$] Y[;] W[$$]", false},
    // Block comments nest where the database nests them.
    {PG, "/* a /* b */ ; */ d", "C[/* a /* b */ ; */] W[d]", false},
    {STD, "/* a /* b */ ; */ d", "C[/* a /* b */] Y[;] Y[*] Y[/] W[d]", false},
    {PG, "/*/ x */ y", "C[/*/ x */] W[y]", false},
    // What the end of the text leaves open.
    {STD, "SELECT 'abc", "W[SELECT] S['abc]", true},
    {STD, "x /* y", "W[x] C[/* y]", true},
    {PG, "x $q$ y $q", "W[x] S[$q$ y $q]", true},
    {STD, "\"ab", "N[\"ab]", true},
    {PG, "x /* a /* b */", "W[x] C[/* a /* b */]", true},
    {STD, "x -- y", "W[x] C[-- y]", false},
    {PG, "E'a\\", "S[E'a\\]", true},
    // Markers are bytes of their own, beside casts too; inside quotes and
    // comments they are part of them.
    {PG, ":a::int ?::text", "Y[:] W[a] Y[:] Y[:] W[int] Y[?] Y[:] Y[:] W[text]", false},
    {PG, "':a ?' /* :b ? */ -- :c\n\":d\" $$:e$$ :f",
     "S[':a ?'] C[/* :b ? */] C[-- :c\n] N[\":d\"] S[$$:e$$] Y[:] W[f]", false},
    // Bytes from 0x80 are letters: UTF-8 names and text.
    {PG, "SELECT 'é;' AS \"ñ;\", naïve, :été", "W[SELECT] S['é;'] W[AS] N[\"ñ;\"] Y[,] W[naïve] "
                                              "Y[,] Y[:] W[été]",
     false},
    // MySQL: backslash escapes in '' and "", `names`, # comments, "--" a
    // comment only before a blank or a control character, slash-star-!
    // comments run.
    {MY, "'a\\'b' \"c\\\"d\" `e``f`", "S['a\\'b'] S[\"c\\\"d\"] N[`e``f`]", false},
    {MY, "# x;\n--x;\n-- y\n--\x01z\n", "C[# x;\n] Y[-] Y[-] W[x] Y[;] C[-- y\n] C[--\x01z\n]", false},
    {MY, "/*!40101 SET */ /*M!1 x */ /* y */ /*", "R[/*!40101 SET */] R[/*M!1 x */] C[/* y */] C[/*]",
     true},
    {STD, "# x;", "Y[#] W[x] Y[;]", false},
    // SQLite: [names] and `names`; elsewhere '[' is a byte.
    {LITE, "[a;b] `c;d` [e]]", "N[[a;b]] N[`c;d`] N[[e]] Y[]]", false},
    {STD, "[a;b]", "Y[[] W[a] Y[;] W[b] Y[]]", false},
    // NUL bytes are bytes like any other.
    {STD, std::string("'a\0;'\0;", 7), std::string("S['a\0;'] Y[\0] Y[;]", 18), false},
};

TEST(Lex, TableOfTexts) {
    for (const Case &c : cases) {
        bool open = false;
        EXPECT_EQ(tokens_of(c.text, c.rules, &open), c.tokens) << c.rules << ": " << c.text;
        EXPECT_EQ(open, c.open) << c.rules << ": " << c.text;
    }
}

// Fed one byte at a time, with more to come until the end, the lexer gives
// the tokens it gives for the whole text: a token the next bytes could
// change waits (nothing read), one the text ends inside goes on as a piece
// of the same kind, and blanks may come as several runs.
TEST(Lex, AGrowingTextGivesTheSameTokens) {
    for (const Case &c : cases) {
        hli_lex lx;
        hli_lex_begin(&lx, c.rules, 0);
        std::vector<hli_token> got;
        std::string grown;
        for (size_t i = 0; i <= c.text.size(); i++) {
            bool last = i == c.text.size();
            if (!last) grown += c.text[i];
            for (;;) {
                bool fresh = lx.inside == 0;
                size_t before = lx.at;
                hli_token t = hli_lex_next(&lx, grown.data(), grown.size(), !last);
                if (t.kind == HLI_TOKEN_MORE) {
                    ASSERT_FALSE(last);
                    ASSERT_EQ(lx.at, before) << "a token that waits reads nothing";
                    break;
                }
                if (t.kind == HLI_TOKEN_END) break;
                bool blanks = t.kind == HLI_TOKEN_BLANK && !got.empty() &&
                              got.back().kind == HLI_TOKEN_BLANK && got.back().end == t.at;
                if (fresh && !blanks) {
                    got.push_back(t);
                } else {
                    ASSERT_FALSE(got.empty());
                    EXPECT_EQ(t.kind, got.back().kind) << c.text;
                    EXPECT_EQ(t.at, got.back().end) << c.text;
                    got.back().end = t.end;
                }
            }
        }
        hli_lex whole;
        hli_lex_begin(&whole, c.rules, 0);
        for (const hli_token &g : got) {
            hli_token t = hli_lex_next(&whole, c.text.data(), c.text.size(), 0);
            EXPECT_EQ(shown(c.text, g), shown(c.text, t)) << c.rules << ": " << c.text;
        }
        EXPECT_EQ(hli_lex_next(&whole, c.text.data(), c.text.size(), 0).kind, HLI_TOKEN_END)
            << c.text;
        EXPECT_EQ(hli_lex_open(&lx), hli_lex_open(&whole)) << c.text;
    }
}

TEST(Lex, WhatTheNextBytesTellWaits) {
    struct {
        unsigned rules;
        const char *text;
    } waits[] = {
        {STD, "SELEC"}, {STD, "x -"},   {STD, "x /"},  {MY, "x --"}, {MY, "x /*"},
        {MY, "x /*M"},  {PG, "x $"},    {PG, "x $ab"}, {PG, "$1"},   {PG, "E"},
    };
    for (const auto &w : waits) {
        hli_lex lx;
        hli_lex_begin(&lx, w.rules, 0);
        hli_token t;
        do t = hli_lex_next(&lx, w.text, strlen(w.text), 1);
        while (t.kind != HLI_TOKEN_MORE && t.kind != HLI_TOKEN_END);
        EXPECT_EQ(t.kind, HLI_TOKEN_MORE) << w.text;
        EXPECT_LT(lx.at, strlen(w.text)) << w.text;
    }
    // Inside a quote or comment: a closing quote that may be doubled, a
    // backslash, a '*' before a possible '/', a tag's first bytes.
    struct {
        unsigned rules;
        const char *text;
        size_t stops_at;
    } inside[] = {
        {STD, "'ab'", 3}, {MY, "'ab\\", 3}, {STD, "/* a *", 5}, {PG, "$t$ x $t", 6},
    };
    for (const auto &w : inside) {
        hli_lex lx;
        hli_lex_begin(&lx, w.rules, 0);
        hli_token t = hli_lex_next(&lx, w.text, strlen(w.text), 1);
        EXPECT_EQ(t.end, w.stops_at) << w.text;
        EXPECT_TRUE(hli_lex_open(&lx)) << w.text;
        EXPECT_EQ(hli_lex_next(&lx, w.text, strlen(w.text), 1).kind, HLI_TOKEN_MORE) << w.text;
    }
}

// Statements end at a ';' of the top level, but not inside the blocks of a
// routine's body.
TEST(Ends, StatementsEndOutsideEveryBlock) {
    struct {
        unsigned rules;
        const char *text;
        std::vector<std::string> ends; // the text up to each ';' that ends a statement
    } cases[] = {
        {STD, "SELECT 1; SELECT ';'; x", {"SELECT 1;", " SELECT ';';"}},
        {LITE,
         "CREATE TRIGGER r AFTER INSERT ON t BEGIN UPDATE u SET a = CASE WHEN 1 THEN 2 END; END;"
         " SELECT 2;",
         {"CREATE TRIGGER r AFTER INSERT ON t BEGIN UPDATE u SET a = CASE WHEN 1 THEN 2 END; END;",
          " SELECT 2;"}},
        {MY,
         "CREATE PROCEDURE p() BEGIN IF 1 THEN SELECT 1; END IF; CASE x WHEN 1 THEN SELECT 2;"
         " END CASE; END; BEGIN;",
         {"CREATE PROCEDURE p() BEGIN IF 1 THEN SELECT 1; END IF; CASE x WHEN 1 THEN SELECT 2;"
          " END CASE; END;",
          " BEGIN;"}},
        {MY, "BEGIN /* a */ NOT ATOMIC SELECT 1; END; SELECT 2 # ;\n;",
         {"BEGIN /* a */ NOT ATOMIC SELECT 1; END;", " SELECT 2 # ;\n;"}},
        {PG, "CREATE FUNCTION f() RETURNS int AS $$ BEGIN RETURN 1; END $$ LANGUAGE plpgsql; x;",
         {"CREATE FUNCTION f() RETURNS int AS $$ BEGIN RETURN 1; END $$ LANGUAGE plpgsql;", " x;"}},
        {STD, "SELECT CASE WHEN 1 THEN 2 END; SELECT 3;", {"SELECT CASE WHEN 1 THEN 2 END;", " SELECT 3;"}},
    };
    for (const auto &c : cases) {
        hli_lex lx;
        hli_lex_begin(&lx, c.rules, 0);
        hli_ends e;
        hli_ends_begin(&e);
        std::vector<std::string> got;
        size_t start = 0, n = strlen(c.text);
        for (;;) {
            hli_token t = hli_lex_next(&lx, c.text, n, 0);
            if (t.kind == HLI_TOKEN_END) break;
            if (t.kind == HLI_TOKEN_BLANK || t.kind == HLI_TOKEN_COMMENT) continue;
            if (hli_ends_token(&e, c.text, &t)) {
                got.push_back(std::string(c.text + start, t.end - start));
                start = t.end;
            }
        }
        EXPECT_EQ(got, c.ends) << c.text;
    }
}

} // namespace
