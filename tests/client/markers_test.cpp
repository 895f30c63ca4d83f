/*
 * markers_test.cpp - the rewrite of ? and :name markers (client/markers.cpp,
 * compiled into this test) from a table of texts: literals, quoted names,
 * comments, dollar quotes, casts, operators, ":=", subscripts and slices,
 * for PostgreSQL's $n and ODBC's ?.  Every case also checks the position
 * map: each byte of the rewritten text outside a marker maps back to the
 * same byte of the text as written.  The client library's allocation
 * layer is compiled in too, so that every allocation can be made to fail.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "alloc_sweep.h"
#include "cli_alloc.h"
#include "cli_markers.h"
#include "tarvclnt.h"

namespace {

// One row of the table test: source, form and lex go into cli_markers_rewrite, and text, names and
// params are what must come out. The tests here share one pattern: rewrite into a cli_marked,
// check it, free it if the rewrite succeeded, then expect cli_mem_live() to be 0, so that a leak
// is reported close to the text that caused it.
struct Case {
    const char *what;
    const char *source;
    cli_marker_form form;
    unsigned lex;
    const char *text;                 /* the rewritten text */
    // A parameter written as ? or by number has the name "". In "SELECT :a, ?1, ?" the ?1 refers
    // to the parameter that :a made, so there are two names, "a" and "", for three markers.
    std::vector<std::string> names;   /* one per parameter */
    // Counted from 0, while $n and ?NNN count from 1. A row must spell this out when a parameter
    // repeats or comes out of order: "SELECT ?2, ?1, ?" needs {1, 0, 2}.
    std::vector<int> params;          /* each marker's parameter; empty: 0, 1, 2 ... */
};

// With D the number stands in the text itself; with Q each marker becomes a bare ?, so only the
// marker's param tells which value belongs there. ":x, :y, :x, ?" in the Q form is four ? with
// params 0, 1, 0, 2.
const cli_marker_form D = CLI_MARKERS_DOLLAR, Q = CLI_MARKERS_QUESTION;
// Lexical rules are bit flags, so a row can add one to a set, as PG | CLI_LEX_BACKSLASH does, or
// build a dialect from single flags, as the SQLite row does.
const unsigned PG = CLI_LEX_POSTGRES, MY = CLI_LEX_MYSQL, STD = CLI_LEX_STANDARD;

// Backslashes are doubled for C++: '\\' in a row is a quoted single backslash in the SQL. Rows are
// independent of each other, so a new one can go anywhere.
const std::vector<Case> cases = {
    {"plain ?", "SELECT ?", D, PG, "SELECT $1", {""}, {}},
    {"names and ? number on", "INSERT INTO t VALUES (:id, :name, ?)", D, PG,
     "INSERT INTO t VALUES ($1, $2, $3)", {"id", "name", ""}, {}},
    {"a name again is the same parameter", "WHERE a = :x OR b = :x AND c = ? OR d = :X", D, PG,
     "WHERE a = $1 OR b = $1 AND c = $2 OR d = $3", {"x", "", "X"}, {0, 0, 1, 2}},
    {"?NNN and ? after it", "SELECT ?2, ?1, ?", D, PG, "SELECT $2, $1, $3", {"", "", ""},
     {1, 0, 2}},
    {"a name, then ?1 for the same", "SELECT :a, ?1, ?", D, PG, "SELECT $1, $1, $2", {"a", ""},
     {0, 0, 1}},
    {"PostgreSQL's own $n stay", "SELECT $1, $2 + ?", D, PG, "SELECT $1, $2 + $3",
     {"", "", ""}, {}},
    {"string literals", "SELECT '?', ':a', 'it''s ?', ?", D, PG,
     "SELECT '?', ':a', 'it''s ?', $1", {""}, {}},
    {"a backslash ends no standard string", "SELECT 'C:\\', ?", D, PG, "SELECT 'C:\\', $1", {""},
     {}},
    {"E'' strings read backslash escapes", "SELECT E'\\' ?', e'\\\\', ?", D, PG,
     "SELECT E'\\' ?', e'\\\\', $1", {""}, {}},
    /* PostgreSQL joins '...' literals that only blanks with a line end (and
     * line comments) separate, and reads the continuation as the first
     * part: in an E string, with its backslash escapes. */
    {"an E string continued on the next line keeps its escapes",
     "DELETE FROM t WHERE v = E'x'\n   '\\' ?' OR id = ?", D, PG,
     "DELETE FROM t WHERE v = E'x'\n   '\\' ?' OR id = $1", {""}, {}},
    {"a continuation after a line comment", "SELECT E'a\\'' -- :c ?\n'\\' :x', :y", D, PG,
     "SELECT E'a\\'' -- :c ?\n'\\' :x', $1", {"y"}, {}},
    {"several continuations, lines of blanks between",
     "SELECT e'a'\r\n\n'b'\t\n  \n'\\' ?', ?", D, PG,
     "SELECT e'a'\r\n\n'b'\t\n  \n'\\' ?', $1", {""}, {}},
    {"no line end: two literals, the second a standard one", "SELECT E'a' '\\' ?", D, PG,
     "SELECT E'a' '\\' $1", {""}, {}},
    {"a block comment between: two literals", "SELECT E'a'/* x */\n'\\' ?", D, PG,
     "SELECT E'a'/* x */\n'\\' $1", {""}, {}},
    {"a standard string continued stays standard", "SELECT 'a\\'\n'\\' ?", D, PG,
     "SELECT 'a\\'\n'\\' $1", {""}, {}},
    {"MySQL joins no lines: every literal reads backslashes anyway",
     "SELECT 'a\\''\n'\\' ?' , ?", Q, MY, "SELECT 'a\\''\n'\\' ?' , ?", {""}, {}},
    {"a word ending in e is no E string", "SELECT some'x', :a", D, PG, "SELECT some'x', $1",
     {"a"}, {}},
    {"quoted names", "SELECT \"a?b\", \"x\"\":y\" FROM t WHERE c = :c", D, PG,
     "SELECT \"a?b\", \"x\"\":y\" FROM t WHERE c = $1", {"c"}, {}},
    {"line and nested block comments",
     "SELECT ? -- what ?\n, /* :a /* nested ? */ still :z */ :b", D, PG,
     "SELECT $1 -- what ?\n, /* :a /* nested ? */ still :z */ $2", {"", "b"}, {}},
    {"dollar-quoted bodies", "DO $$ BEGIN x := ?; END $$; SELECT $fn$ :a $x$ ? $x$ $fn$, :a", D,
     PG, "DO $$ BEGIN x := ?; END $$; SELECT $fn$ :a $x$ ? $x$ $fn$, $1", {"a"}, {}},
    {"a name with $ in it is no dollar quote", "SELECT a$b$, c$1 FROM t WHERE d = ?", D, PG,
     "SELECT a$b$, c$1 FROM t WHERE d = $1", {""}, {}},
    {"an unterminated dollar quote runs to the end", "SELECT $q$ ? :a", D, PG,
     "SELECT $q$ ? :a", {}, {}},
    {"casts", "SELECT :a::int, x::text, ?::numeric(5,2), '1'::int", D, PG,
     "SELECT $1::int, x::text, $2::numeric(5,2), '1'::int", {"a", ""}, {}},
    {":= and a colon before no name", "SELECT f(a := 1), g(b => 2), :b, x : y, :1", D, PG,
     "SELECT f(a := 1), g(b => 2), $1, x : y, :1", {"b"}, {}},
    {"operators around markers", "SELECT a||?, b<>:c, d>=?, -?, ?-1", D, PG,
     "SELECT a||$1, b<>$2, d>=$3, -$4, $5-1", {"", "c", "", "", ""}, {}},
    {"subscripts and slices", "SELECT a[1:2], a[lo:hi], a[?:?], (a)[1:n], a[f(:k)], $1[i:j]",
     D, PG, "SELECT a[1:2], a[lo:hi], a[$1:$2], (a)[1:n], a[f($3)], $1[i:j]", {"", "", "k"},
     {0, 1, 2, 0}},
    {"ARRAY[...] is no subscript", "SELECT ARRAY[:x, :y], array[[:z]], '{1}'::int[] || ?", D,
     PG, "SELECT ARRAY[$1, $2], array[[$3]], '{1}'::int[] || $4", {"x", "y", "z", ""}, {}},
    {"a marker never runs into a name", "SELECT 1 LIMIT?OFFSET :o", D, PG,
     "SELECT 1 LIMIT $1 OFFSET $2", {"", "o"}, {}},
    {"an unterminated literal hides the rest", "SELECT 'abc ? :a", D, PG, "SELECT 'abc ? :a",
     {}, {}},
    {"names take letters, digits, _, $ and bytes from 0x80", "SELECT :n_1$x, :\xc3\xa9t\xc3\xa9",
     D, PG, "SELECT $1, $2", {"n_1$x", "\xc3\xa9t\xc3\xa9"}, {}},
    {"no markers: the text as it is", "SELECT 1", D, PG, "SELECT 1", {}, {}},
    {"the empty text", "", D, PG, "", {}, {}},
    /* ODBC's ?: a marker for each place, names repeat. */
    {"? form: a name again is another marker of the same parameter", "VALUES (:x, :y, :x, ?)",
     Q, STD, "VALUES (?, ?, ?, ?)", {"x", "y", ""}, {0, 1, 0, 2}},
    {"? form: ?NNN", "SELECT ?2, ?1", Q, STD, "SELECT ?, ?", {"", ""}, {1, 0}},
    {"MySQL: backslash escapes, backticks, # and -- comments",
     "SELECT 'it\\'s ?', \"q\\\"?\", `c?`, :a, ? # x ?\n-- :b ?\n--?", Q, MY,
     "SELECT 'it\\'s ?', \"q\\\"?\", `c?`, ?, ? # x ?\n-- :b ?\n--?", {"a", "", ""}, {}},
    {"MySQL: $ is part of a name, := stays", "SELECT @v := 1, $x, a$b, :c", Q, MY,
     "SELECT @v := 1, $x, a$b, ?", {"c"}, {}},
    {"PostgreSQL with standard_conforming_strings off: backslashes in '' only",
     "SELECT 'a\\' ?', \"b\\\", ?", D, PG | CLI_LEX_BACKSLASH,
     "SELECT 'a\\' ?', \"b\\\", $1", {""}, {}},
    {"SQLite: [names] and `names` hold no marker", "SELECT [a:b], `c?`, x, [d?e], :f", Q,
     CLI_LEX_BACKTICKS | CLI_LEX_BRACKETS, "SELECT [a:b], `c?`, x, [d?e], ?", {"f"}, {}},
    {"MySQL: -- before a control character is a comment", "SELECT ? --\x01 :a ?\n, ?", Q, MY,
     "SELECT ? --\x01 :a ?\n, ?", {"", ""}, {}},
    {"standard: block comments do not nest", "SELECT /* a /* b */ ?, :c */", Q, STD,
     "SELECT /* a /* b */ ?, ? */", {"", "c"}, {}},
    {"standard: no backslash escapes, no dollar quotes", "SELECT 'a\\', $$ ? $$, \"b\\\", ?",
     Q, STD, "SELECT 'a\\', $$ ? $$, \"b\\\", ?", {"", ""}, {}},
};

TEST(Markers, TableOfTexts) {
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        cli_marked m;
        // An ASSERT that fails here ends the whole table, not just this row, because there would
        // be no result to check; the EXPECTs below let the remaining rows run.
        ASSERT_EQ(cli_markers_rewrite(c.source, c.form, c.lex, &m), 0);
        EXPECT_EQ(std::string(m.text), c.text);
        // The comparison above stops at the first NUL in m.text; this one also catches a length
        // that counts the terminator or bytes after it.
        EXPECT_EQ(m.length, strlen(c.text));
        // Has to be an ASSERT: the loop below indexes c.names up to m.nparams.
        ASSERT_EQ(m.nparams, (int32_t)c.names.size());
        // The name is read as a C string, so an unnamed parameter must give "" and not a null
        // pointer.
        for (int32_t i = 0; i < m.nparams; i++) EXPECT_EQ(m.names[i], c.names[i]) << i;
        std::vector<int> params;
        for (int32_t i = 0; i < m.nmarkers; i++) params.push_back(m.markers[i].param);
        std::vector<int> want = c.params;
        // The default list takes its length from the result, so for these rows the comparison
        // checks the order of the parameters, not how many markers there are.
        if (want.empty())
            for (int32_t i = 0; i < m.nmarkers; i++) want.push_back(i);
        EXPECT_EQ(params, want);
        /* The map: bytes outside markers come back to the same byte;
         * bytes of a marker to the marker's first byte in the source. */
        size_t source_length = strlen(c.source);
        // k is the first marker that does not end before `at`. It only moves forward, which relies
        // on the markers being in text order. For "SELECT ?" rewritten to "SELECT $1", bytes 0 to
        // 6 map to themselves, bytes 7 and 8 are the marker and both map to 7, and the end, 9,
        // maps to 8.
        int32_t k = 0;
        for (size_t at = 0; at < m.length; at++) {
            while (k < m.nmarkers && at >= m.markers[k].text_at + m.markers[k].text_length) k++;
            size_t back = cli_markers_source_offset(&m, at);
            // Guards the reads of c.source[back] below. It also keeps the strchr check honest,
            // since strchr finds the terminating NUL too and would accept an offset at the end of
            // the source.
            ASSERT_LT(back, source_length);
            // Blanks that the rewrite adds, as in LIMIT?OFFSET becoming LIMIT $1 OFFSET, have no
            // byte of their own in the source, so they have to count as part of the marker's span
            // to pass here.
            if (k < m.nmarkers && at >= m.markers[k].text_at) {
                EXPECT_EQ(back, m.markers[k].source_at) << "in marker " << k << " at " << at;
                EXPECT_TRUE(strchr("?:$", c.source[back])) << at;
            } else {
                EXPECT_EQ(c.source[back], m.text[at]) << "at " << at;
            }
        }
        // The offset just past the last byte is valid as well. For the empty text the loop above
        // never runs and this is the only check of the map.
        EXPECT_EQ(cli_markers_source_offset(&m, m.length), source_length) << "the end";
        cli_markers_free(&m);
        EXPECT_EQ(cli_mem_live(), 0);
    }
}

TEST(Markers, NumbersOutOfRangeAreRefusedWithTheirPlace) {
    struct Bad {
        const char *source;
        unsigned lex;
        // Byte offset in the source of the first character of the refused marker.
        size_t at;
    };
    // Numbers run from 1 to 32766. $99999999999 does not fit in 32 bits and must be refused rather
    // than wrap round to a small number. In "SELECT ?32766, ?" the place is 15, the second marker,
    // because that is the one that would need 32767.
    const Bad bad[] = {
        {"SELECT ?0", PG, 7},       {"SELECT 1, ?32767", PG, 10}, {"SELECT $0", PG, 7},
        {"SELECT ?, $99999999999", PG, 10}, {"SELECT 'x', ?00", STD, 12},
        {"SELECT $32767", PG, 7},
        /* After the highest number there is no next one. */
        {"SELECT ?32766, ?", PG, 15}, {"SELECT $32766, :a", PG, 15},
    };
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.source);
        cli_marked m;
        EXPECT_EQ(cli_markers_rewrite(b.source, D, b.lex, &m), CLI_E_BAD_MARKER);
        EXPECT_EQ(m.bad_at, b.at);
        // A refused text leaves nothing to free, which is why this loop never calls
        // cli_markers_free.
        EXPECT_EQ(m.text, nullptr);
        EXPECT_EQ(cli_mem_live(), 0);
    }
    /* The highest number is fine in every spelling and form, and every
     * parameter below it is there. */
    struct Highest {
        const char *source;
        cli_marker_form form;
        const char *text;
    };
    // A plain ? or a new name takes the number after the highest so far, so ?32765 followed by ?
    // reaches 32766. In each row the last marker is the one with the highest number.
    const Highest highest[] = {
        {"SELECT ?32766", D, "SELECT $32766"},
        {"SELECT $32766", D, "SELECT $32766"},
        {"SELECT ?32766", Q, "SELECT ?"},
        {"SELECT $32766", Q, "SELECT ?"},
        {"SELECT ?32765, ?", D, "SELECT $32765, $32766"},
        {"SELECT ?32765, :last", Q, "SELECT ?, ?"},
    };
    cli_marked m;
    for (const Highest &h : highest) {
        SCOPED_TRACE(h.source);
        ASSERT_EQ(cli_markers_rewrite(h.source, h.form, PG, &m), 0);
        EXPECT_EQ(std::string(m.text), h.text);
        // The count follows the highest number, not the markers: a lone ?32766 makes 32766
        // parameters.
        EXPECT_EQ(m.nparams, CLI_MARKERS_MAX);
        // Parameter 1 appears in none of these texts, yet it must have its entry with an empty
        // name.
        EXPECT_STREQ(m.names[0], "");
        EXPECT_EQ(m.markers[m.nmarkers - 1].param, CLI_MARKERS_MAX - 1);
        cli_markers_free(&m);
    }
    /* In the ? form ?NNN is a number, not a marker followed by digits. */
    ASSERT_EQ(cli_markers_rewrite("SELECT ?1", Q, STD, &m), 0);
    EXPECT_EQ(std::string(m.text), "SELECT ?");
    cli_markers_free(&m);
    EXPECT_EQ(cli_mem_live(), 0);
}

TEST(Markers, EveryAllocationThatFailsGivesNoMemoryAndLeaksNothing) {
    /* Long enough for every table to grow more than once. */
    std::string source = "SELECT ";
    // The names p0 to p39 all differ, so none is merged with an earlier one: 40 names and 40 plain
    // ? make the 80 parameters expected below.
    for (int i = 0; i < 40; i++) source += ":p" + std::to_string(i) + ", ?, ";
    source += "'tail'";
    const auto heap = tarv_test::heap_switch("client", cli_mem_fail_at, cli_mem_failed);
    cli_marked m;
    long failures = 0;
    // An ASSERT inside a callback returns from that lambda alone; ASSERT_NO_FATAL_FAILURE is what
    // then stops the test. All attempts write to the same m, so each has to leave nothing behind
    // for the next.
    ASSERT_NO_FATAL_FAILURE(failures = tarv_test::alloc_sweep(
        heap, 9999, [&] { return cli_markers_rewrite(source.c_str(), D, PG, &m); },
        [&](int32_t rc, long) {
            EXPECT_EQ(rc, CLI_E_NO_MEMORY);
            EXPECT_EQ(m.text, nullptr);
            EXPECT_EQ(cli_mem_live(), 0);
        },
        [&](int32_t rc, long) {
            ASSERT_EQ(rc, 0);
            EXPECT_EQ(m.nparams, 80);
            cli_markers_free(&m);
        }));
    // Shows that the sweep really made several different allocations fail; without it, a sweep in
    // which none failed would pass too.
    EXPECT_GT(failures, 4);
    EXPECT_EQ(cli_mem_live(), 0);
}

} // namespace
