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
        /* The keys the library reads with blanks around them. */
        {"START USING DATABASE connect 'UID=u;pwd =secret;DBF=x'",
         "START USING DATABASE connect 'UID=u;pwd =****;DBF=x'"},
        {"START USING DATABASE connect 'UID=u; PWD = two words ;DBF=x'",
         "START USING DATABASE connect 'UID=u; PWD = **** ;DBF=x'"},
        {"\\set p 'ENG=postgresql;PWD={a;b};DBF=//h/d'", "\\set p 'ENG=postgresql;PWD=****;DBF=//h/d'"},
        /* URIs: the user information's password, however many '@' it holds,
         * and a password= parameter. */
        {"START USING DATABASE 'postgresql://u:secret@host/db' AS p USER u IDENTIFIED BY :pw",
         "START USING DATABASE 'postgresql://u:****@host/db' AS p USER u IDENTIFIED BY ****"},
        {"tarvsh postgresql://u:Uri@Sec:ret@127.0.0.1:5432/db",
         "tarvsh postgresql://u:****@127.0.0.1:5432/db"},
        {"x postgresql://u@host/db?sslmode=require&password=p%40ss&a=b",
         "x postgresql://u@host/db?sslmode=require&password=****&a=b"},
        {"DBF=//h/d?PASSWORD = s3 ;CON=c", "DBF=//h/d?PASSWORD = **** ;CON=c"},
        {"postgresql://host:5432/db", "postgresql://host:5432/db"},
        {"SELECT 'a@b', x FROM t", "SELECT 'a@b', x FROM t"},
    };
    for (const auto &c : cases) EXPECT_EQ(tsh_mask_secrets(c.in), c.out) << c.in;
}

TEST(Lines, SqlOrACommandOfTheLanguage) {
    struct {
        const char *line;
        int sql;
    } cases[] = {
        {"SELECT 1", 1},
        {"select * from t;", 1},
        {"INSERT INTO t VALUES (1)", 1},
        {"WITH x AS (SELECT 1) SELECT * FROM x", 1},
        {"CREATE TABLE t (a int)", 1},
        {"DROP TABLE t", 1},
        {"DROP STATEMENT s", 0},
        {"dr st s", 0},
        {"SET search_path TO x", 1},
        {"SET CONNECTION c1", 0},
        {"SET CONNECTION", 0},
        {"START TRANSACTION", 1},
        {"START USING DATABASE x.db", 0},
        {"STOP DATABASE MANAGER", 0},
        {"PREPARE s FROM SELECT 1", 0},
        {"PREPARE 'my s' FROM SELECT 1", 0},
        {"PREPARE p (int) AS SELECT $1", 1},
        {"DECLARE k CURSOR FOR s", 0},
        {"DECLARE k CURSOR FOR s;", 0},
        {"DECLARE c CURSOR FOR SELECT 1", 1},
        {"DECLARE c SCROLL CURSOR FOR SELECT 1", 1},
        {"COMMIT", 0},
        {"ROLLBACK WORK", 0},
        {"ROLLBACK", 0},
        {"rollback to savepoint a;", 1},
        {"ROLLBACK TO a", 1},
        {"ROLLBACK TRANSACTION TO SAVEPOINT a", 1},
        {"ROLLBACK WORK TO a", 1},
        {"ROLLBACK 'TO'", 0},
        {"EXECUTE IMMEDIATE CREATE TABLE t (a)", 0},
        {"FETCH k INTO :a", 0},
        {"CLOSE k", 0},
        {"OPEN k", 0},
        {"CLIP BOTH k", 0},
        {"VALUES (1)", 1},
        {"\\table k", 0},
        {"-- a comment", 0},
        {"", 0},
    };
    for (const auto &c : cases) EXPECT_EQ(tsh_line_is_sql(c.line), c.sql) << c.line;
}

TEST(Lines, StatementsEndAtASemicolonOfTheirOwn) {
    struct {
        const char *text;
        int complete;
    } cases[] = {
        {"SELECT 1;", 1},
        {"SELECT 1", 0},
        {"SELECT ';'", 0},
        {"SELECT 1; -- done", 0},
        {"SELECT 1 -- ;", 0},
        {"SELECT /* ; */ 1", 0},
        {"SELECT \"a;b\" FROM t;", 1},
        {"SELECT $$;$$", 0},
        {"SELECT $tag$ ; $tag$;", 1},
        {"CREATE TRIGGER r AFTER INSERT ON t BEGIN INSERT INTO u VALUES (1);", 0},
        {"CREATE TEMP TRIGGER r AFTER INSERT ON t BEGIN INSERT INTO u VALUES (1); END;", 1},
        {"SELECT 'it''s';", 1},
    };
    for (const auto &c : cases) EXPECT_EQ(tsh_sql_is_complete(c.text), c.complete) << c.text;
    EXPECT_EQ(tsh_sql_split("SELECT 1; SELECT ';' ; -- end\n"),
              (std::vector<std::string>{"SELECT 1", " SELECT ';' "}));
    EXPECT_EQ(tsh_sql_split("CREATE TRIGGER r AFTER INSERT ON t BEGIN SELECT 1; END; SELECT 2"),
              (std::vector<std::string>{"CREATE TRIGGER r AFTER INSERT ON t BEGIN SELECT 1; END",
                                        " SELECT 2"}));
    EXPECT_EQ(tsh_strip_semicolon("COMMIT ; "), "COMMIT");
    EXPECT_EQ(tsh_strip_semicolon("COMMIT"), "COMMIT");
}

} // namespace
