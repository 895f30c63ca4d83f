// The command scanner, table by table: tokens and white space, the
// keyword table and its abbreviations, words, quoted strings, the rest of
// the command, host-variable references, items and integers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/hli_names.h"
#include "command/hli_scan.h"
#include "fake_host.h"

using tarv_test::fake_host;

namespace {

// Drives the command scanner through one session, whose token_start and token_length mark the
// current token inside the caller's text. A test puts a text under the scanner with begin(), makes
// the call under test, and reads with token() where the scan now stands. Most tests are tables
// that give a text, the expected answer and the token afterwards, so that both moving on after a
// success and staying put after a refusal are checked. Items that name a host variable are read
// through the session's get_fn, which the fake host answers with the values a test has put there.
struct ScanTest : ::testing::Test {
    hli_session s{};
    fake_host host;
    void SetUp() override {
        host.activate();
        // The callbacks are set straight on the session, so host variables can be read here
        // without a connection or a registration call.
        s.get_fn = fake_host::get_callback;
        s.set_fn = fake_host::set_callback;
    }
    // The session keeps a pointer into text, not a copy, so the string must outlive the scan. That
    // is why tests build a named std::string first: begin((t + " next").c_str()) would leave
    // token_start pointing at freed memory once the statement ends.
    void begin(const char *text) { hli_scan_begin(&s, text); }
    std::string token() const {
        return s.token_start ? std::string(s.token_start, s.token_length) : "<none>";
    }
};

TEST_F(ScanTest, BeginSkipsExactlyTheSixWhiteSpaceCharacters) {
    begin(" \t\n\v\f\rword rest");
    EXPECT_EQ(token(), "word");
    // 0x1f is the byte just below the space, so a scanner that took everything up to 0x20 as white
    // space would fail here.
    begin("\x1f" "x y");  // unit separator is an ordinary character
    EXPECT_EQ(token(), "\x1f" "x");
    // These bytes are negative where char is signed; a plain comparison with ' ' would take them
    // for white space and end the token at "caf".
    begin("caf\xe9\xff z");  // bytes 128-255 too
    EXPECT_EQ(token(), "caf\xe9\xff");
    begin(":a,:b 'it is'");  // punctuation does not end a token
    EXPECT_EQ(token(), ":a,:b");
    const char *text = "   ";
    // A command of nothing but white space still has a position: three spaces put token_start at
    // text + 3 with length 0. Only the reset below makes the pointer null, so the two states can
    // be told apart.
    begin(text);
    EXPECT_EQ(s.token_start, text + 3);  // at the NUL
    EXPECT_EQ(s.token_length, 0);
    hli_scan_reset(&s);
    EXPECT_EQ(s.token_start, nullptr);
    EXPECT_EQ(s.token_length, 0);
}

TEST_F(ScanTest, KeywordTableIsAlphabeticalAndNumbered) {
    // A second copy of the table, written out by hand. Adding or renaming a keyword means changing
    // this list, the count of 35 and the positions checked at the end.
    const char *expected[] = {
        "ABSOLUTE", "AS",        "BOTH",      "BY",       "CLIP",      "CLOSE",
        "COMMIT",   "CONNECTION", "CURSOR",   "DATA",     "DATABASE",  "DECLARE",
        "DROP",     "EXECUTE",   "FETCH",     "FOR",      "FROM",      "HOLD",
        "IDENTIFIED", "IMMEDIATE", "INTO",    "MANAGER",  "NAMES",     "OPEN",
        "PREPARE",  "RELATIVE",  "RESTART",   "ROLLBACK", "SET",       "START",
        "STATEMENT", "STOP",     "USER",      "USING",    "WITH"};
    // HLI_KW_NONE is both the answer for no match and the number of keywords, which works because
    // it lies one past the last index, 34. The check must stop the test on failure, since the loop
    // below uses it as the bound for reading expected.
    ASSERT_EQ(HLI_KW_NONE, 35);
    for (int k = 0; k < HLI_KW_NONE; k++) {
        EXPECT_STREQ(hli_keywords[k], expected[k]) << k;
        // Strictly less, so a keyword entered twice fails as well as one out of order.
        if (k > 0) {
            EXPECT_LT(strcmp(hli_keywords[k - 1], hli_keywords[k]), 0);
        }
    }
    // Ties the constants to positions in the table: COMMIT is the seventh entry, hence 6. A
    // constant out of step with the strings would make the lookup answer with the wrong command.
    EXPECT_EQ(HLI_KW_COMMIT, 6);
    EXPECT_EQ(HLI_KW_START, 29);
    EXPECT_EQ(HLI_KW_WITH, 34);
}

TEST_F(ScanTest, CommandLookupTakesTheFirstKeywordTheTokenBegins) {
    // Table order decides what an abbreviation means. "co" begins both COMMIT (6) and CONNECTION
    // (7), so COMMIT wins; "sta" gives START (29), while "stat" no longer fits START and falls to
    // STATEMENT (30). A new keyword placed earlier can therefore take over an existing
    // abbreviation: COLUMN would sort before COMMIT and claim "co".
    struct {
        const char *text;
        int keyword;
        const char *next;  // token afterwards
    } cases[] = {
        {"  commit", HLI_KW_COMMIT, ""},
        {"COMMIT WORK", HLI_KW_COMMIT, "WORK"},
        {"co", HLI_KW_COMMIT, ""},
        {"c x", HLI_KW_CLIP, "x"},
        {"CL", HLI_KW_CLIP, ""},
        {"clo", HLI_KW_CLOSE, ""},
        {"con", HLI_KW_CONNECTION, ""},
        {"d", HLI_KW_DATA, ""},
        {"Da", HLI_KW_DATA, ""},
        {"de", HLI_KW_DECLARE, ""},
        {"dr", HLI_KW_DROP, ""},
        {"e", HLI_KW_EXECUTE, ""},
        {"f", HLI_KW_FETCH, ""},
        {"o", HLI_KW_OPEN, ""},
        {"p", HLI_KW_PREPARE, ""},
        {"r", HLI_KW_RELATIVE, ""},
        {"re", HLI_KW_RELATIVE, ""},
        {"ro", HLI_KW_ROLLBACK, ""},
        {"s", HLI_KW_SET, ""},
        {"Se", HLI_KW_SET, ""},
        {"st", HLI_KW_START, ""},
        {"sta", HLI_KW_START, ""},
        {"stat", HLI_KW_STATEMENT, ""},
        {"sto", HLI_KW_STOP, ""},
        {"a", HLI_KW_ABSOLUTE, ""},
        {"with", HLI_KW_WITH, ""},
        {"hOlD", HLI_KW_HOLD, ""},
        {"\tFeTcH\nc1", HLI_KW_FETCH, "c1"},
    };
    for (auto &c : cases) {
        begin(c.text);
        EXPECT_EQ(hli_scan_command(&s), c.keyword) << c.text;
        EXPECT_EQ(token(), c.next) << c.text;
    }
}

TEST_F(ScanTest, CommandLookupFindsNothingWithoutMoving) {
    // The token must be a beginning of the keyword, not the other way round, so "COMMITS" and
    // "SETS" fail. "FETCH:x" fails because punctuation does not end a token and the whole of it is
    // compared.
    const char *cases[] = {"", "   \t ", "COMMITS", "SETS", "FETCH:x", "x", "@commit",
                           "comm1t", "\xc3\xa9", "commit\xe9"};
    for (const char *text : cases) {
        begin(text);
        std::string before = token();
        EXPECT_EQ(hli_scan_command(&s), HLI_KW_NONE) << text;
        EXPECT_EQ(token(), before) << text;
    }
    // With no command token_start is null, and the lookup has to answer without reading through
    // it.
    hli_scan_reset(&s);
    EXPECT_EQ(hli_scan_command(&s), HLI_KW_NONE);  // no command at all
}

// Every prefix of every keyword, in upper, lower and mixed case, and every
// such prefix with one more character, stands for the first keyword in
// table order that it begins (or for none).  The lookup skips to the
// keywords of the token's first letter, which relies on the table's order.
TEST_F(ScanTest, CommandLookupAgreesWithTheFirstMatchOverTheWholeTable) {
    for (int k = 1; k < HLI_KW_NONE; k++)
        ASSERT_LT(std::strcmp(hli_keywords[k - 1], hli_keywords[k]), 0) << hli_keywords[k];
    // The plain model the real lookup is held against: it tries all keywords from index 0 and uses
    // no knowledge of their order. The size test rejects tokens longer than the keyword, such as
    // "COMMITS" with 7 characters against 6.
    auto first_match = [](const std::string &t) {
        for (int k = 0; k < HLI_KW_NONE; k++) {
            std::string kw = hli_keywords[k];
            std::string up = t;
            // Folds a to z by hand, so the result does not depend on the locale and a byte such as
            // 0xe9 stays as it is.
            for (char &c : up)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            if (!up.empty() && up.size() <= kw.size() && kw.compare(0, up.size(), up) == 0)
                return k;
        }
        // The cast makes this return an int like k above; the lambda's return type can be deduced
        // only if both agree.
        return static_cast<int>(HLI_KW_NONE);
    };
    int checked = 0;
    for (int k = 0; k < HLI_KW_NONE; k++) {
        std::string kw = hli_keywords[k];
        for (size_t n = 1; n <= kw.size(); n++) {
            std::string upper = kw.substr(0, n), lower = upper, mixed = upper;
            for (size_t j = 0; j < n; j++) {
                // The shift holds because the keywords consist of A to Z alone; a digit or
                // underscore in a keyword would turn into some other character here.
                lower[j] = static_cast<char>(lower[j] - 'A' + 'a');
                // Lowers the odd positions, so COMMIT becomes "CoMmIt".
                if (j % 2) mixed[j] = lower[j];
            }
            // A prefix with one more character may still be a prefix: "U" + "S" is "US" and finds
            // USER, "e" + "x" is "ex" and finds EXECUTE. The expected answer therefore comes from
            // first_match and is not assumed to be none.
            for (const std::string &t :
                 {upper, lower, mixed, upper + "S", lower + "x", upper + ":", upper + "\xe9"}) {
                std::string text = t + " next";
                begin(text.c_str());
                int expect = first_match(t);
                EXPECT_EQ(hli_scan_command(&s), expect) << t;
                // On a miss the token is still the whole of t, including an added ":" or 0xe9,
                // since neither ends a token.
                EXPECT_EQ(token(), expect == HLI_KW_NONE ? t : "next") << t;
                checked++;
            }
        }
    }
    // Guards against loops that quietly test too little: 35 * 7 is what a single prefix for each
    // keyword would give, so a higher count shows that longer prefixes ran too.
    EXPECT_GT(checked, 35 * 7);
}

// The pure lookup of command/hli_keywords.h that the shell uses: only the
// given bytes count (the word need not end in a NUL), the bytes next to
// the letters in the code table fold to none, and the first keyword in
// table order wins.
TEST(KeywordLookup, ReadsTheGivenBytesAndFoldsOnlyLetters) {
    // The length decides, not the NUL: the first 6 bytes of "COMMITTED" are COMMIT, while all 9 of
    // "committed" fit nothing. With length 0 even "OPEN" must give none, although an empty prefix
    // would formally begin every keyword and so yield the first one.
    struct {
        const char *word;
        unsigned long length;
        int expect;
    } cases[] = {
        {"COMMITTED", 6, HLI_KW_COMMIT}, {"committed", 9, HLI_KW_NONE},
        {"d", 1, HLI_KW_DATA},           {"de", 2, HLI_KW_DECLARE},
        {"S", 1, HLI_KW_SET},            {"st", 2, HLI_KW_START},
        {"sTaTeMeNt", 9, HLI_KW_STATEMENT}, {"", 0, HLI_KW_NONE},
        {"@", 1, HLI_KW_NONE},           {"[", 1, HLI_KW_NONE},
        {"`", 1, HLI_KW_NONE},           {"{", 1, HLI_KW_NONE},
        {"\xc3\x81", 2, HLI_KW_NONE},     {"C@", 2, HLI_KW_NONE},
        {"OPEN", 0, HLI_KW_NONE},        {"with", 4, HLI_KW_WITH},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(hli_keyword_lookup(c.word, c.length), c.expect) << c.word << "/" << c.length;
        int first = HLI_KW_NONE;  // the first match over the whole table
        // Runs from 34 down to 0 and overwrites first at each match, so the lowest matching index
        // is left. For "d" it passes DROP (12), DECLARE (11) and DATABASE (10) and ends with DATA
        // (9).
        for (int k = HLI_KW_NONE; k-- > 0;)
            if (hli_keyword_matches(c.word, c.length, k)) first = k;
        EXPECT_EQ(first, c.expect) << c.word << "/" << c.length;
    }
    // The boundary of a full-length match: 10 characters are the entire keyword, and an eleventh
    // can no longer be a prefix of it.
    EXPECT_EQ(hli_keyword_matches("IDENTIFIED", 10, HLI_KW_IDENTIFIED), 1);
    EXPECT_EQ(hli_keyword_matches("IDENTIFIEDX", 11, HLI_KW_IDENTIFIED), 0);
    EXPECT_EQ(hli_keyword_matches("by", 2, HLI_KW_BY), 1);
    EXPECT_EQ(hli_keyword_matches("bz", 2, HLI_KW_BY), 0);
}

// Here the caller names the keyword it expects, so an earlier table entry does not take the
// abbreviation. "u" is accepted for USING and "f" for FOR, although the command lookup would
// answer USER and FETCH.
TEST_F(ScanTest, KeywordTriesOnlyTheOneKeyword) {
    struct {
        const char *text;
        int keyword;
        int expect;
    } cases[] = {
        {"u", HLI_KW_USER, 1},        {"us", HLI_KW_USER, 1},
        {"USER", HLI_KW_USER, 1},     {"users", HLI_KW_USER, 0},
        {"u", HLI_KW_USING, 1},       {"i", HLI_KW_IDENTIFIED, 1},
        {"i", HLI_KW_IMMEDIATE, 1},   {"by", HLI_KW_BY, 1},
        {"b", HLI_KW_BY, 1},          {"x", HLI_KW_BY, 0},
        {"", HLI_KW_BY, 0},           {"Cursor", HLI_KW_CURSOR, 1},
        {"cursor", HLI_KW_CLOSE, 0},  {"f", HLI_KW_FOR, 1},
    };
    for (auto &c : cases) {
        std::string text = std::string(c.text) + " next";
        begin(text.c_str());
        EXPECT_EQ(hli_scan_keyword(&s, c.keyword), c.expect) << c.text;
        // With an empty text the scanner is given " next", so its current token is already "next"
        // and stays so when BY does not match.
        EXPECT_EQ(token(), c.expect ? "next" : (*c.text ? c.text : "next")) << c.text;
    }
}

TEST_F(ScanTest, WordCopiesTheTokenWithinItsMaximum) {
    char buf[64];
    std::string w30(30, 'n'), w31(31, 'n');
    // The maximum counts characters without the closing NUL, so the buffer needs one byte more:
    // "a" fits a maximum of 1 and "ab" does not.
    struct {
        std::string text;
        int32_t maximum;
        int expect;
    } cases[] = {
        {"c1 rest", 30, 1}, {w30 + " x", 30, 1}, {w31 + " x", 30, 0},
        {"", 30, 0},        {"a", 1, 1},         {"ab", 1, 0},
        {"'quoted", 30, 1},  // a word is the token as it stands
    };
    for (auto &c : cases) {
        begin(c.text.c_str());
        std::string before = token();
        // A known content beforehand shows that a refused word leaves the caller's buffer alone,
        // not merely that 0 is returned.
        strcpy(buf, "untouched");
        EXPECT_EQ(hli_scan_word(&s, buf, c.maximum), c.expect) << c.text;
        if (c.expect) {
            EXPECT_EQ(std::string(buf), before);
            EXPECT_NE(token(), before);
        } else {
            EXPECT_STREQ(buf, "untouched");
            EXPECT_EQ(token(), before);
        }
    }
}

TEST_F(ScanTest, QuotedStrings) {
    // Unlike the maximum of a word, size is the whole buffer with its NUL. What counts is the
    // value after doubled quotes are joined: 'a''b' yields three characters and needs size 4. The
    // token seen before the call ends at the first white space, as "'it" in 'it is', but the
    // quoted scan reads on to the closing quote; a refusal leaves that first token in place.
    struct {
        const char *text;
        int32_t size;
        int expect;
        const char *value;
        const char *next;
    } cases[] = {
        {"'it''s' x", 31, 1, "it's", "x"},
        {"\"it's\" x", 31, 1, "it's", "x"},
        {"'say \"hi\"'", 31, 1, "say \"hi\"", ""},
        {"\"a\"\"b\"", 31, 1, "a\"b", ""},
        {"'it is' y", 31, 1, "it is", "y"},
        {"'no end at all", 31, 1, "no end at all", ""},
        {"''", 31, 1, "", ""},
        {"'' z", 31, 1, "", "z"},
        {"'abc'def ghi", 31, 1, "abc", "def"},  // stops right after the quote
        {"'abc' g", 4, 1, "abc", "g"},          // size - 1 characters fit
        {"'abcd' g", 4, 0, nullptr, "'abcd'"},  // one more is refused, never cut
        {"'abc' g", 1, 0, nullptr, "'abc'"},
        {"'' g", 1, 1, "", "g"},
        {"'a''b' g", 4, 1, "a'b", "g"},         // a doubled quote counts once
        {"'a''b' g", 3, 0, nullptr, "'a''b'"},
        {"'no end but long", 8, 0, nullptr, "'no"},
        {"plain", 31, 0, nullptr, "plain"},
        {"", 31, 0, nullptr, ""},
    };
    for (auto &c : cases) {
        begin(c.text);
        char buf[64];
        strcpy(buf, "untouched");
        EXPECT_EQ(hli_scan_quoted(&s, buf, c.size), c.expect) << c.text;
        EXPECT_STREQ(buf, c.expect ? c.value : "untouched") << c.text;
        EXPECT_EQ(token(), c.next) << c.text;
    }
}

// A quoted item holds as many characters as a plain one; a longer one is
// refused like a plain word, so two names that differ only past the 29th
// character stay two, and a long text is never cut to another one.
TEST_F(ScanTest, QuotedItemsKeepTheMaximumAndRefuseLonger) {
    char buf[HLI_NAME_SIZE];
    // Starts at a value other than HLI_OK, so the later check proves that the call itself stored
    // the result.
    int32_t result = 1;
    std::string q30 = "'" + std::string(29, 'q') + "a' next";
    begin(q30.c_str());
    ASSERT_EQ(hli_scan_item(&s, buf, HLI_NAME_MAX, &result), 1);
    EXPECT_EQ(std::string(buf), std::string(29, 'q') + "a");
    EXPECT_EQ(result, HLI_OK);
    EXPECT_EQ(token(), "next");
    // Covers both quote characters and a string without a closing quote, each over the 30
    // characters allowed.
    for (std::string text : {"'" + std::string(31, 'q') + "' next",
                             "\"" + std::string(40, 'q') + "\" next", "'" + std::string(31, 'q')}) {
        SCOPED_TRACE(text);
        begin(text.c_str());
        std::string before = token();
        strcpy(buf, "untouched");
        result = 1;
        EXPECT_EQ(hli_scan_item(&s, buf, HLI_NAME_MAX, &result), 0);
        EXPECT_EQ(result, HLI_OK);  // no host read failed
        EXPECT_STREQ(buf, "untouched");
        EXPECT_EQ(token(), before);
    }
}

TEST_F(ScanTest, RestAndRestLength) {
    char buf[64];
    begin("  a b\t c  ");
    // Leading white space is already skipped, but what follows is counted as written: a, space, b,
    // tab, space, c and two trailing spaces make 8. The maximum excludes the NUL, so 7 is refused
    // and 8 succeeds.
    EXPECT_EQ(hli_scan_rest_length(&s), 8);
    EXPECT_EQ(hli_scan_rest(&s, buf, 7), 0);  // too long: no move
    EXPECT_EQ(token(), "a");
    EXPECT_EQ(hli_scan_rest(&s, buf, 8), 1);
    EXPECT_STREQ(buf, "a b\t c  ");
    EXPECT_EQ(s.token_length, 0);
    EXPECT_EQ(*s.token_start, '\0');
    EXPECT_EQ(hli_scan_rest_length(&s), 0);
    // An empty rest is a failure, not an empty success, so a caller can tell that the text it
    // needs was left out.
    EXPECT_EQ(hli_scan_rest(&s, buf, 8), 0);  // nothing left
    hli_scan_reset(&s);
    EXPECT_EQ(hli_scan_rest_length(&s), 0);
    EXPECT_EQ(hli_scan_rest(&s, buf, 8), 0);
}

TEST_F(ScanTest, HostVariableReferences) {
    std::string n30(30, 'v'), n31(31, 'v');
    struct {
        std::string text;
        bool with_indicator;
        int expect;
        // The buffers may change even when the reference is refused: ":a," leaves "a" in name and
        // empties the indicator, yet returns 0. A caller must go by the return value and not by
        // what the buffers hold.
        const char *name;       // buffer afterwards
        const char *indicator;  // buffer afterwards (with_indicator only)
        const char *next;       // token afterwards
    } cases[] = {
        {":a", true, 1, "a", "", ""},
        {":name:ind rest", true, 1, "name", "ind", "rest"},
        {":name:ind rest", false, 1, "name", "", "rest"},
        {":name: rest", true, 1, "name", "", "rest"},
        {":a,:b", true, 1, "a", "", ":b"},
        {":a, :b", true, 1, "a", "", ":b"},
        {":a , :b", true, 1, "a", "", ":b"},
        {":a :b", true, 1, "a", "b", ""},  // no comma: b is a's indicator
        {":a:ai x", true, 1, "a", "ai", "x"},
        {":a : ai , x", true, 1, "a", "", "ai"},  // ":" then white space: empty indicator
        {":a:ai,:b:bi", true, 1, "a", "ai", ":b:bi"},
        {":a,", true, 0, "a", "", ":a,"},     // a comma promises another item
        {":a,   ", true, 0, "a", "", ":a,"},
        {":" + n30 + " x", true, 1, n30.c_str(), "", "x"},
        {":" + n31 + " x", true, 0, "old", "", (":" + n31).c_str()},
        {":a:" + n31 + " x", true, 1, "a", "", "x"},  // too-long indicator skipped
        {": x", true, 0, "old", "", ":"},
        {"::x", true, 0, "old", "", "::x"},
        {"a", true, 0, "old", "", "a"},
        {"", true, 0, "old", "old", ""},  // no token: nothing written
        {":a'b c", true, 1, "a'b", "", "c"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.text);
        begin(c.text.c_str());
        std::string before = token();
        char name[HLI_NAME_SIZE] = "old";
        char ind[HLI_NAME_SIZE] = "old";
        // A null indicator buffer means that the caller wants none; the indicator is still
        // consumed, so ":name:ind rest" goes on at "rest" either way.
        int r = hli_scan_hostvar(&s, name, HLI_NAME_MAX, c.with_indicator ? ind : nullptr,
                                 HLI_NAME_MAX);
        EXPECT_EQ(r, c.expect);
        EXPECT_STREQ(name, c.name);
        if (c.with_indicator) {
            EXPECT_STREQ(ind, c.indicator);
        }
        if (r) {
            EXPECT_EQ(token(), c.next);
        } else {
            EXPECT_EQ(token(), before);  // a failure does not move
        }
    }
}

TEST_F(ScanTest, ListOfReferencesReadsInOrder) {
    begin("INTO :a:ai, :b ,:c:ci");
    ASSERT_EQ(hli_scan_keyword(&s, HLI_KW_INTO), 1);
    std::string got;
    char name[HLI_NAME_SIZE], ind[HLI_NAME_SIZE];
    // Each call also takes the comma after its reference, so the next one starts at the following
    // colon. The text is read as "a" with "ai", "b" with an empty indicator and "c" with "ci";
    // then no token is left and the 0 ends the loop.
    while (hli_scan_hostvar(&s, name, HLI_NAME_MAX, ind, HLI_NAME_MAX))
        got += std::string(name) + "/" + ind + ";";
    EXPECT_EQ(got, "a/ai;b/;c/ci;");
    EXPECT_TRUE(hli_scan_at_end(&s));
}

TEST_F(ScanTest, Items) {
    host.put("cur", "k1");
    host.put("v30", std::string(30, 'x'));
    host.put("v31", std::string(31, 'x'));
    host.put("fail", "").result = -1234;
    host.put("one", "ok").result = 1;  // positive: success
    // A success without a value pointer: the scanner must refuse it with HLI_BAD_HOSTVALUE and not
    // read through the null.
    host.put("nothing", "").null_value = true;
    host.put("spaced", "a b");
    std::string w30(30, 'w'), w31(31, 'w');
    struct {
        std::string text;
        int expect;
        // Tells apart two kinds of failure. A refused host value leaves a non-zero code, such as
        // the host's own -1234, while an overlong word or a missing item returns 0 with result 0,
        // which leaves it to the caller to report the syntax.
        int32_t result;
        std::string value;  // buffer when expect == 1
        const char *next;
    } cases[] = {
        {":cur x", 1, 0, "k1", "x"},
        {":v30", 1, 0, std::string(30, 'x'), ""},
        {":v31", 0, HLI_VALUE_TOO_LONG, "", ""},
        {":fail", 0, -1234, "", ""},
        {":one", 1, 0, "ok", ""},
        {":nothing", 0, HLI_BAD_HOSTVALUE, "", ""},
        {":unknown", 0, -1, "", ""},
        {":spaced", 1, 0, "a b", ""},
        {"'quoted name' x", 1, 0, "quoted name", "x"},
        {w30 + " x", 1, 0, w30, "x"},
        {w31 + " x", 0, 0, "", ""},
        {":cur, x", 1, 0, "k1", "x"},
        {":cur,", 1, 0, ":cur,", ""},  // not a reference: taken as a word
        {"", 0, 0, "", ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.text);
        begin(c.text.c_str());
        // Eight bytes more than the item may use, filled with '#', so that the loop at the end
        // catches a write past HLI_NAME_SIZE.
        char buf[HLI_NAME_SIZE + 8];
        memset(buf, '#', sizeof buf);
        // No row expects 99, so each row also proves that result is set, even when there is no
        // token at all.
        int32_t result = 99;
        std::string before = token();
        int r = hli_scan_item(&s, buf, HLI_NAME_MAX, &result);
        EXPECT_EQ(r, c.expect);
        EXPECT_EQ(result, c.result);
        if (r) {
            EXPECT_EQ(std::string(buf), c.value);
            EXPECT_EQ(token(), c.next);
        } else {
            EXPECT_EQ(token(), before);  // a failed item, its host variable's too, does not move
        }
        for (size_t i = HLI_NAME_SIZE; i < sizeof buf; i++)
            ASSERT_EQ(buf[i], '#') << "written past the item's buffer";
    }
}

TEST_F(ScanTest, ItemTakesTheHostTextOnlyUpToTheReportedLength) {
    host.put("long", "abcdefgh").length = 3;
    // The reported 10 goes beyond the text, so the NUL after "ab" falls among the counted
    // characters and the value is refused. It is not shortened to "ab".
    host.put("liar", "ab").length = 10;
    char buf[HLI_NAME_SIZE];
    int32_t result;
    begin(":long");
    ASSERT_EQ(hli_scan_item(&s, buf, HLI_NAME_MAX, &result), 1);
    EXPECT_STREQ(buf, "abc");
    begin(":liar");
    EXPECT_EQ(hli_scan_item(&s, buf, HLI_NAME_MAX, &result), 0);
    EXPECT_EQ(result, HLI_BAD_HOSTVALUE);
}

TEST_F(ScanTest, ItemTextMaximum) {
    std::string w260(260, 't'), w261(261, 't');
    // The quotes do not count towards the maximum: q260 is 262 characters long in the command and
    // still fits, as its value has 260.
    std::string q260 = "'" + std::string(260, 'q') + "'", q261 = "'" + std::string(261, 'q') + "'";
    host.put("t260", w260);
    host.put("t261", w261);
    std::vector<char> buf(HLI_TEXT_SIZE);
    int32_t result;
    begin(w260.c_str());
    EXPECT_EQ(hli_scan_item(&s, buf.data(), HLI_TEXT_MAX, &result), 1);
    begin(w261.c_str());
    EXPECT_EQ(hli_scan_item(&s, buf.data(), HLI_TEXT_MAX, &result), 0);
    begin(q260.c_str());
    ASSERT_EQ(hli_scan_item(&s, buf.data(), HLI_TEXT_MAX, &result), 1);
    EXPECT_EQ(strlen(buf.data()), 260u);
    begin(q261.c_str());
    EXPECT_EQ(hli_scan_item(&s, buf.data(), HLI_TEXT_MAX, &result), 0);
    begin(":t260");
    EXPECT_EQ(hli_scan_item(&s, buf.data(), HLI_TEXT_MAX, &result), 1);
    EXPECT_EQ(std::string(buf.data()), w260);
    begin(":t261");
    EXPECT_EQ(hli_scan_item(&s, buf.data(), HLI_TEXT_MAX, &result), 0);
    EXPECT_EQ(result, HLI_VALUE_TOO_LONG);
}

// A host variable's name has at most 30 characters whatever the item's
// maximum: a text item never hands the host a longer name, and a
// reference with one is refused rather than taken as a plain word.
TEST_F(ScanTest, HostVariableNamesOfTextItemsKeepTheNameMaximum) {
    std::string n30(30, 'n'), n31(31, 'n'), n200(200, 'n');
    host.put(n30, "value30");
    host.put(n31, "value31");
    host.put(n200, "value200");
    std::vector<char> buf(HLI_TEXT_SIZE);
    int32_t result = 99;
    std::string text = ":" + n30 + " x";
    begin(text.c_str());
    ASSERT_EQ(hli_scan_item(&s, buf.data(), HLI_TEXT_MAX, &result), 1);
    EXPECT_STREQ(buf.data(), "value30");
    EXPECT_EQ(token(), "x");
    // The name is measured up to the colon or comma after it. The last one shows the difference
    // from ":cur," in Items, which was taken as a plain word: with an overlong name the same form
    // is refused.
    for (const std::string &name : {n31, n200, n31 + ":ind", n31 + ","}) {
        SCOPED_TRACE(name.size());
        text = ":" + name + " x";
        begin(text.c_str());
        std::string before = token();
        result = 99;
        EXPECT_EQ(hli_scan_item(&s, buf.data(), HLI_TEXT_MAX, &result), 0);
        EXPECT_EQ(result, HLI_OK);  // no host read failed: the command's syntax
        EXPECT_EQ(token(), before);
    }
    // The fake host lists the names it was asked for, so this shows that none of the refused
    // references reached it.
    EXPECT_EQ(host.gets, (std::vector<std::string>{n30}));
}

TEST_F(ScanTest, Integers) {
    host.put("n", "15");
    host.put("neg", "-2147483648");
    host.put("v14", "12345678901234");       // 14 characters: read, then out of range
    host.put("v15", "123456789012345");      // 15 characters: over the limit of 14
    host.put("bad", "").result = -77;
    host.put("word", "x1");
    // Two of the six characters count, so the number is 12 and not 123456.
    host.put("cut", "123456").length = 2;
    // A sign alone is the number 0. Both ends of the 32-bit range are accepted and one step beyond
    // is refused. The digits have to be gathered with room to spare or checked on the way: 15
    // nines wrapped to 32 bits could pass for a valid number.
    struct {
        const char *text;
        int expect;
        int32_t value;
        const char *next;
    } cases[] = {
        {"-12 c1", 1, -12, "c1"},
        {"+ c1", 1, 0, "c1"},
        {"- c1", 1, 0, "c1"},
        {"007", 1, 7, ""},
        {"+42", 1, 42, ""},
        {"2147483647", 1, INT32_MAX, ""},
        {"-2147483648", 1, INT32_MIN, ""},
        {"2147483648 c1", 0, 0, "c1"},  // outside 32 bits: refused, consumed
        {"-2147483649", 0, 0, ""},
        {"999999999999999", 0, 0, ""},  // 15 digits, far outside
        {"-00000000000042 c1", 1, -42, "c1"},  // 15 characters
        {"000000000000042", 1, 42, ""},
        {"12a c1", 0, 0, "c1"},         // consumed all the same
        {"1234567890123456", 0, 0, ""},  // 16 characters
        {"x c1", 0, 0, "c1"},
        {"1-2", 0, 0, ""},
        {"--1", 0, 0, ""},
        {":n c1", 1, 15, "c1"},
        {":neg", 1, INT32_MIN, ""},
        {":v14", 0, 0, ""},
        {":v15", 0, 0, ""},
        {":bad", 0, 0, ""},
        {":word", 0, 0, ""},
        {":cut", 1, 12, ""},
        {":missing", 0, 0, ""},
        {"", 0, 0, ""},
    };
    for (auto &c : cases) {
        begin(c.text);
        std::string before = token();
        int32_t v = 12345;
        EXPECT_EQ(hli_scan_integer(&s, &v), c.expect) << c.text;
        if (c.expect) {
            // The value is compared only after a success; the table promises nothing about v when
            // the call returns 0.
            EXPECT_EQ(v, c.value) << c.text;
        }
        if (c.text[0] != ':' || c.expect) {
            EXPECT_EQ(token(), c.next) << c.text;
        } else {
            // Only a literal token is consumed when it is no integer; a
            // host variable that gives none leaves the scanner where it was.
            EXPECT_EQ(token(), before) << c.text;
        }
    }
    hli_scan_reset(&s);
    int32_t v;
    EXPECT_EQ(hli_scan_integer(&s, &v), 0);  // no command
}

// Trailing white space counts as the end, and so does a reset scanner, so a caller checking for
// leftover text need not treat a missing command separately. A token not yet consumed, as in " x
// ", is not the end.
TEST_F(ScanTest, AtEnd) {
    begin("   ");
    EXPECT_TRUE(hli_scan_at_end(&s));
    begin(" x ");
    EXPECT_FALSE(hli_scan_at_end(&s));
    hli_scan_reset(&s);
    EXPECT_TRUE(hli_scan_at_end(&s));
}

}  // namespace
