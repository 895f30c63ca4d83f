/*
 * lines.cpp - input lines: comments, continuation, the words of shell
 * commands, and passwords hidden from what the shell shows and keeps.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lines.h"

namespace {

TEST(Lines, BlankCommentAndShellCommand) {
    EXPECT_TRUE(tsh_line_is_blank(""));
    EXPECT_TRUE(tsh_line_is_blank("   \t"));
    EXPECT_TRUE(tsh_line_is_blank("  -- a comment"));
    EXPECT_TRUE(tsh_line_is_blank("# another"));
    EXPECT_FALSE(tsh_line_is_blank("COMMIT -- not a comment here"));
    EXPECT_FALSE(tsh_line_is_blank("-1"));
    EXPECT_TRUE(tsh_line_is_shell_command("  \\vars"));
    EXPECT_FALSE(tsh_line_is_shell_command("FETCH k"));
}

TEST(Lines, TrailingBackslashContinues) {
    std::string head;
    EXPECT_TRUE(tsh_line_continues("PREPARE s FROM SELECT \\", &head));
    EXPECT_EQ(head, "PREPARE s FROM SELECT ");
    EXPECT_TRUE(tsh_line_continues("a\\  \r\n", &head));
    EXPECT_EQ(head, "a");
    EXPECT_FALSE(tsh_line_continues("COMMIT", &head));
    EXPECT_FALSE(tsh_line_continues("", &head));
    EXPECT_EQ(tsh_trim_right("x \t\r\n"), "x");
    EXPECT_EQ(tsh_trim_left(" \t x "), "x ");
}

TEST(Lines, WordsAndQuotes) {
    std::vector<std::string> w;
    ASSERT_TRUE(tsh_split_words("  k1   out.csv --csv ", &w));
    EXPECT_EQ(w, (std::vector<std::string>{"k1", "out.csv", "--csv"}));
    ASSERT_TRUE(tsh_split_words("'my file.txt' 'it''s' 'a''b'c ''", &w));
    EXPECT_EQ(w, (std::vector<std::string>{"my file.txt", "it's", "a'bc", ""}));
    w = {"unchanged"};
    EXPECT_FALSE(tsh_split_words("'open", &w));
    EXPECT_EQ(w, (std::vector<std::string>{"unchanged"}));
    ASSERT_TRUE(tsh_split_words("", &w));
    EXPECT_TRUE(w.empty());
}

TEST(Lines, PasswordsAreMasked) {
    struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"START USING DATABASE db USER u IDENTIFIED BY secret",
         "START USING DATABASE db USER u IDENTIFIED BY ****"},
        {"start using database as c1 u identified by 'two words' ",
         "start using database as c1 u identified by '****' "},
        {"START USING DATABASE u i b s3cr3t", "START USING DATABASE u i b ****"},
        {"START USING DATABASE u IDENTIFIED BY :pw", "START USING DATABASE u IDENTIFIED BY ****"},
        {"START USING DATABASE connect 'UID=u;PWD=hunter2;DBF=x.db'",
         "START USING DATABASE connect 'UID=u;PWD=****;DBF=x.db'"},
        {"START USING DATABASE connect UID=u;pwd={a;b}}c};DBF=x",
         "START USING DATABASE connect UID=u;pwd=****;DBF=x"},
        {"START USING DATABASE connect bob,hunter2,app.db,c1",
         "START USING DATABASE connect bob,****,app.db,c1"},
        {"START USING DATABASE build/app.db", "START USING DATABASE build/app.db"},
        {"PREPARE s FROM SELECT 1", "PREPARE s FROM SELECT 1"},
        {"FETCH k INTO :identified, :by", "FETCH k INTO :identified, :by"},
    };
    for (const auto &c : cases) EXPECT_EQ(tsh_mask_secrets(c.in), c.out) << c.in;
}

} // namespace
