/*
 * format.cpp - how the shell writes values: CSV and plain delimited rows
 * for \export, aligned tables for \table and \vars, progress lines.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "csv.h"
#include "progress.h"
#include "table.h"

namespace {

// Checks the shell's text formatters by calling them directly and comparing their output with
// exact literals. Each test builds its own strings, formats and tables, so none depends on another
// having run. Many inputs come from V and N, whose second member is the null flag: V("") and N()
// carry the same empty text and differ only in that flag, which is how CSV output can keep them
// apart as "" and nothing.
tsh_field V(const char *s) { return tsh_field{s, false}; }
tsh_field N() { return tsh_field{"", true}; }

TEST(Csv, FieldsQuotedPerRfc4180) {
    struct {
        tsh_field in;
        const char *out;
    } cases[] = {
        {V("plain"), "plain"},
        {V("a,b"), "\"a,b\""},
        {V("say \"hi\""), "\"say \"\"hi\"\"\""},
        {V("two\nlines"), "\"two\nlines\""},
        {V("cr\rhere"), "\"cr\rhere\""},
        {V(" lead and trail "), " lead and trail "},
        {V("tab\there"), "tab\there"},
        {V(""), "\"\""},
        {N(), ""},
        {V("\xc3\xa6\xc3\xb8"), "\xc3\xa6\xc3\xb8"},
        {V("\xef\xbb\xbfmark"), "\"\xef\xbb\xbfmark\""}, /* else read as the file's mark */
    };
    for (const auto &c : cases) {
        std::string out;
        tsh_csv_field(&out, c.in, ',');
        EXPECT_EQ(out, c.out) << c.in.text;
    }
    // The separator passed in decides what needs quotes: with ';' the value a;b is quoted, though
    // it holds no comma.
    std::string out;
    tsh_csv_field(&out, V("a;b"), ';');
    EXPECT_EQ(out, "\"a;b\"");
}

TEST(Csv, RowsEndInCrLf) {
    tsh_export_format f = tsh_export_format_csv();
    std::string out;
    // Both calls are given the same string, so the second row has to be appended after the first.
    // The last argument may be NULL when the caller does not want the index of a refused column.
    ASSERT_TRUE(tsh_format_row(f, {V("1"), N(), V("x,y")}, &out, NULL));
    ASSERT_TRUE(tsh_format_row(f, {V("2"), V(""), V("z")}, &out, NULL));
    EXPECT_EQ(out, "1,,\"x,y\"\r\n2,\"\",z\r\n");
}

TEST(Plain, RefusesValuesHoldingADelimiterCharacter) {
    tsh_export_format f = tsh_export_format_plain();
    std::string out = "kept";
    // 99 is no column of these rows, so reading 1 after the refusal proves the index was written.
    // Columns count from 0.
    size_t bad = 99;
    EXPECT_TRUE(tsh_format_row(f, {V("a b"), V("c")}, &out, &bad));
    EXPECT_EQ(out, "kepta b\tc\n");
    out = "kept";
    // The first value is acceptable and only the second holds a tab. The output must still read
    // "kept", so a refused row leaves no half-written text behind.
    EXPECT_FALSE(tsh_format_row(f, {V("ok"), V("has\ttab")}, &out, &bad));
    EXPECT_EQ(bad, 1u);
    EXPECT_EQ(out, "kept");
    EXPECT_FALSE(tsh_format_row(f, {V("line\nend")}, &out, &bad));
    EXPECT_EQ(bad, 0u);
    /* Multi-character delimiters: a value ending in part of one would run
     * into it. */
    f.column_delimiter = "||";
    // Joined, this row would be a|||b, which a reader splitting at the first || takes as a and |b.
    EXPECT_FALSE(tsh_format_row(f, {V("a|"), V("b")}, &out, &bad));
    EXPECT_EQ(bad, 0u);
    out.clear();
    // A NULL adds no text of its own, so the two delimiters around it meet as four bars.
    EXPECT_TRUE(tsh_format_row(f, {V("a"), N(), V("b")}, &out, &bad));
    EXPECT_EQ(out, "a||||b\n");
}

TEST(Unescape, OptionValues) {
    EXPECT_EQ(tsh_unescape("\\t"), "\t");
    EXPECT_EQ(tsh_unescape("a\\nb\\r\\\\"), "a\nb\r\\");
    // An unknown escape keeps its backslash, and so does a lone backslash at the end of the text.
    EXPECT_EQ(tsh_unescape("\\x;"), "\\x;");
    EXPECT_EQ(tsh_unescape("end\\"), "end\\");
}

TEST(Table, AlignsColumnsAndNumbers) {
    tsh_table t;
    t.names = {"id", "name", "price"};
    // The empty price does not stop that column from being right-aligned as numbers. The literal
    // is split after \xa6 because the b of "ble" is a hex digit and would be taken into the
    // escape.
    t.rows = {{"1", "apple", "1.25"}, {"10", "kiwi", "-0.5"}, {"7", "\xc3\xa6" "ble", ""}};
    EXPECT_EQ(tsh_table_format(t),
              " id | name  | price\n"
              "----+-------+-------\n"
              "  1 | apple |  1.25\n"
              " 10 | kiwi  |  -0.5\n"
              "  7 | \xc3\xa6""ble  |\n"
              "(3 rows)\n");
}

TEST(Table, EscapesControlCharactersAndPadsShortRows) {
    tsh_table t;
    t.names = {"a", "b"};
    // Widths are measured after escaping: x, tab, y is shown as four characters, giving six dashes
    // with the two spaces. The missing cell is padded, and the third value gets a column with an
    // empty heading.
    t.rows = {{"x\ty"}, {"1\n2", "z", "extra"}};
    EXPECT_EQ(tsh_table_format(t),
              " a    | b |\n"
              "------+---+-------\n"
              " x\\ty |   |\n"
              " 1\\n2 | z | extra\n"
              "(2 rows)\n");
    tsh_table empty;
    empty.names = {"only"};
    EXPECT_EQ(tsh_table_format(empty), " only\n------\n(0 rows)\n");
    tsh_table one;
    one.names = {"n"};
    one.rows = {{"5"}};
    EXPECT_EQ(tsh_table_format(one), " n\n---\n 5\n(1 row)\n");
    one.names = {"n", "m"};
    one.rows = {{"5", "6"}, {"10", "12"}};
    // Column 1, counted from 0, is treated as text, so 6 and 12 stay left-aligned while 5 and 10
    // in column 0 line up on the right.
    one.text_columns = {1};
    EXPECT_EQ(tsh_table_format(one), "  n | m\n----+----\n  5 | 6\n 10 | 12\n(2 rows)\n");
}

TEST(Table, NumbersAndWidths) {
    struct {
        const char *text;
        int numeric;
    } cases[] = {{"0", 1},  {"-12", 1}, {"+3.5", 1}, {"1e10", 1}, {".5", 1}, {"1.", 1},
                 {"", 0},   {"-", 0},   {"1e", 0},   {"1x", 0},   {"0x10", 0}, {" 1", 0}};
    // At least one digit is needed, and digits must follow an exponent mark: "1." and ".5" pass,
    // "-" and "1e" do not.
    for (const auto &c : cases) EXPECT_EQ(tsh_looks_numeric(c.text), c.numeric) << c.text;
    EXPECT_EQ(tsh_text_width("abc"), 3u);
    EXPECT_EQ(tsh_text_width("\xc3\xa6\xe2\x82\xac"), 2u);
    // The backslash is doubled so that text really containing \x01 cannot be mistaken for an
    // escaped control byte.
    EXPECT_EQ(tsh_display_text("a\\b\x01"), "a\\\\b\\x01");
}

TEST(Table, DisplayWidthOfCharacters) {
    struct {
        const char *text;
        size_t width;
    } cases[] = {
        {"abc", 3},
        {"\xc3\xa6\xc3\xb8\xe2\x82\xac", 3},          /* two-byte and three-byte, one column each */
        {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", 6},  /* CJK ideographs */
        {"\xea\xb0\x80", 2},                          /* a Hangul syllable */
        {"\xef\xbc\xa1", 2},                          /* a fullwidth A */
        {"\xf0\x9f\x98\x80", 2},                      /* an emoji */
        {"e\xcc\x81", 1},                              /* e and a combining acute accent */
        {"a\xe2\x80\x8b" "b", 2},                         /* a zero-width space */
        {"\xe2\x9d\xa4\xef\xb8\x8f", 1},              /* a variation selector takes none */
        {"\xff\xc3", 2},                               /* bytes of no character: one each */
    };
    for (const auto &c : cases) EXPECT_EQ(tsh_text_width(c.text), c.width) << c.text;
    // The limit is in bytes, not characters: the first 3 bytes are one ideograph two columns wide,
    // and the x after them is not counted.
    EXPECT_EQ(tsh_text_width_prefix("\xe6\x97\xa5x", 3), 2u);
}

/* A table laid out from its first rows keeps that layout for the rest. */
TEST(Table, ALayoutFromTheFirstRowsServesTheRest) {
    tsh_layout l;
    // The calls go begin, add, finish, and only then header and rows. The "-" is what a NULL is
    // shown as, and a NULL among the first rows leaves the column n right-aligned.
    tsh_layout_begin(&l, {"n", "word"}, "-");
    tsh_layout_add(&l, {tsh_field{"1", false}, tsh_field{"ab", false}});
    tsh_layout_add(&l, {tsh_field{"", true}, tsh_field{"abc", false}});
    tsh_layout_finish(&l, {});
    EXPECT_EQ(tsh_layout_header(l), " n | word\n---+------\n");
    EXPECT_EQ(tsh_layout_row(l, {tsh_field{"", true}, tsh_field{"x", false}}), " - | x\n");
    // Values wider than the layout are written whole and push the line out; nothing is cut to fit.
    EXPECT_EQ(tsh_layout_row(l, {tsh_field{"12345", false}, tsh_field{"longer word", false}}),
              " 12345 | longer word\n");
    EXPECT_EQ(tsh_rows_footer(1), "(1 row)\n");
}

} // namespace

namespace {

TEST(Progress, RowsAndRate) {
    // The rate is rows over seconds, 12000 / 0.5 = 24000. After only 0.01 seconds it is left out.
    EXPECT_EQ(tsh_progress_text("\\table k", 12000, 0.5), "\\table k: 12000 rows, 24000 rows/s");
    EXPECT_EQ(tsh_progress_text("CLIP", 7, 0.01), "CLIP: 7 rows");
    /* Reporting switched off writes nothing and keeps no state. */
    tsh_progress p;
    tsh_progress_begin(&p, NULL, "x");
    tsh_progress_update(&p, 5);
    tsh_progress_end(&p);
    EXPECT_EQ(p.last_shown, 0);
    EXPECT_EQ(tsh_ticker_start(NULL, "x"), nullptr);
    // Stop accepts the null that start returned, so a caller can pair the two without testing
    // whether reporting is on.
    EXPECT_EQ(tsh_ticker_stop(NULL), 0);
}

} // namespace
