/*
 * lines.cpp - input lines: comments, continuation, the words of shell
 * commands, and passwords hidden from what the shell shows and keeps.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/tarvclnt.h"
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

/* The lexical rules of the three kinds of database the shell meets. */
const uint32_t kSqlite = CLI_LEX_BACKTICKS | CLI_LEX_BRACKETS;
const uint32_t kPostgres = CLI_LEX_DOLLAR_QUOTES | CLI_LEX_NESTED_COMMENTS | CLI_LEX_E_STRINGS;
const uint32_t kMariadb = CLI_LEX_BACKSLASH | CLI_LEX_DQ_STRINGS | CLI_LEX_BACKTICKS |
                          CLI_LEX_HASH_COMMENTS | CLI_LEX_DASH_BLANK;

TEST(Lines, StatementsEndAtASemicolonOfTheirOwn) {
    struct {
        const char *text;
        int complete;
    } cases[] = {
        {"SELECT 1;", 1},
        {"SELECT 1", 0},
        {"SELECT ';'", 0},
        {"SELECT 1; -- done", 1},
        {"SELECT 1; SELECT 2", 0},
        {"SELECT 1 -- ;", 0},
        {"SELECT /* ; */ 1", 0},
        {"SELECT \"a;b\" FROM t;", 1},
        {"SELECT 'it''s';", 1},
        {"SELECT 'a\\';", 1},
        {"CREATE TRIGGER r AFTER INSERT ON t BEGIN INSERT INTO u VALUES (1);", 0},
        {"CREATE TEMP TRIGGER r AFTER INSERT ON t BEGIN INSERT INTO u VALUES (1); END;", 1},
        {"CREATE TRIGGER r AFTER UPDATE ON t BEGIN UPDATE u SET a = CASE WHEN 1 THEN 2 END; END;", 1},
        {"CREATE TRIGGER r AFTER UPDATE ON t BEGIN UPDATE u SET a = CASE WHEN 1 THEN 2 END;", 0},
        {"SELECT `a;b` FROM t;", 1},
        {"SELECT [a;b] FROM t;", 1},
        {"SELECT 1 # ;", 1}, /* no comment here */
        {"SELECT $$;$$", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tsh_sql_is_complete(c.text, kSqlite), c.complete) << c.text;
    EXPECT_EQ(tsh_sql_split("SELECT 1; SELECT ';' ; -- end\n", kSqlite),
              (std::vector<std::string>{"SELECT 1", "SELECT ';'"}));
    EXPECT_EQ(tsh_sql_split("CREATE TRIGGER r AFTER INSERT ON t BEGIN SELECT 1; END; SELECT 2", kSqlite),
              (std::vector<std::string>{"CREATE TRIGGER r AFTER INSERT ON t BEGIN SELECT 1; END",
                                        "SELECT 2"}));
    EXPECT_EQ(tsh_strip_semicolon("COMMIT ; "), "COMMIT");
    EXPECT_EQ(tsh_strip_semicolon("COMMIT"), "COMMIT");
}

/* Each database's own quotes and comments: a ';' in one of them ends
 * nothing, and what another database reads as a comment is text here. */
TEST(Lines, EachDatabaseSplitsByItsOwnRules) {
    struct {
        uint32_t rules;
        const char *text;
        std::vector<std::string> statements;
    } cases[] = {
        /* MariaDB: # and "-- " comments, backticks, backslash escapes, "..."
         * strings; "--" before anything but a blank is two minus signs. */
        {kMariadb, "DELETE FROM t # the old row; see ticket 7\nWHERE id = 1;",
         {"DELETE FROM t # the old row; see ticket 7\nWHERE id = 1"}},
        {kMariadb, "DELETE FROM t -- x; y\nWHERE id = 2;", {"DELETE FROM t -- x; y\nWHERE id = 2"}},
        {kMariadb, "SELECT 5 --1; SELECT 2;", {"SELECT 5 --1", "SELECT 2"}},
        {kMariadb, "SELECT 5 --\t1; 2;\n3;", {"SELECT 5 --\t1; 2;\n3"}},
        {kMariadb, "SELECT `a;b` FROM t; SELECT 'it\\'s; here'; SELECT \"x;\\\"y\";",
         {"SELECT `a;b` FROM t", "SELECT 'it\\'s; here'", "SELECT \"x;\\\"y\""}},
        {kMariadb, "/*!40101 SET NAMES utf8 */; /* only a comment */;",
         {"/*!40101 SET NAMES utf8 */"}},
        {kMariadb,
         "CREATE PROCEDURE p() BEGIN IF 1 THEN SELECT 1; END IF; LOOP LEAVE x; END LOOP; END; "
         "SELECT 2;",
         {"CREATE PROCEDURE p() BEGIN IF 1 THEN SELECT 1; END IF; LOOP LEAVE x; END LOOP; END",
          "SELECT 2"}},
        {kMariadb, "BEGIN NOT ATOMIC SELECT 1; SELECT 2; END; BEGIN; SELECT 3;",
         {"BEGIN NOT ATOMIC SELECT 1; SELECT 2; END", "BEGIN", "SELECT 3"}},
        /* SQLite and PostgreSQL have no # comments and no backslash escapes. */
        {kSqlite, "DELETE FROM t # the old row; see ticket 7\nWHERE id = 1;",
         {"DELETE FROM t # the old row", "see ticket 7\nWHERE id = 1"}},
        {kSqlite, "SELECT 'a\\'; SELECT 2;", {"SELECT 'a\\'", "SELECT 2"}},
        {kPostgres, "SELECT 1 # 2; SELECT `x;`;", {"SELECT 1 # 2", "SELECT `x", "`"}},
        /* PostgreSQL: dollar quotes, E'' strings, nested comments. */
        {kPostgres, "CREATE FUNCTION f() RETURNS int AS $body$ BEGIN RETURN 1; END $body$ "
                    "LANGUAGE plpgsql; SELECT $1, x$y; SELECT 2;",
         {"CREATE FUNCTION f() RETURNS int AS $body$ BEGIN RETURN 1; END $body$ LANGUAGE plpgsql",
          "SELECT $1, x$y", "SELECT 2"}},
        {kPostgres, "SELECT E'a\\';b'; SELECT 'a\\'; SELECT 3;",
         {"SELECT E'a\\';b'", "SELECT 'a\\'", "SELECT 3"}},
        /* A '...' on the line after an E'...' continues it, escapes and all. */
        {kPostgres, "SELECT E'a'\n  '\\'; b'; SELECT 4;", {"SELECT E'a'\n  '\\'; b'", "SELECT 4"}},
        {kPostgres, "SELECT /* a /* b; */ c; */ 1; SELECT 2;",
         {"SELECT /* a /* b; */ c; */ 1", "SELECT 2"}},
        {kSqlite, "SELECT /* a /* b; */ c; */ 1;", {"SELECT /* a /* b; */ c", "*/ 1"}},
        {kPostgres, "SELECT $$ unclosed; SELECT 2;", {"SELECT $$ unclosed; SELECT 2;"}},
        /* A literal keeps its blanks and line ends, even when not closed. */
        {kSqlite, "INSERT INTO t VALUES ('a  \n\n-- b\n#c  \n');\n",
         {"INSERT INTO t VALUES ('a  \n\n-- b\n#c  \n')"}},
        {kSqlite, "SELECT 'open  \n  ", {"SELECT 'open  \n  "}},
        {kSqlite, " ;; -- nothing\n", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tsh_sql_split(c.text, c.rules), c.statements) << c.rules << ": " << c.text;
}

/* Pieces cover the text byte for byte, fed whole or in parts. */
TEST(Lines, PiecesPutTogetherAreTheText) {
    const std::string text = "SELECT 'x;\n' ; -- c\n INSERT INTO t VALUES (1);\n\nCREATE TRIGGER r "
                             "AFTER INSERT ON t BEGIN SELECT 1; END;\n SELECT 'tail";
    bool open = false;
    std::vector<tsh_piece> pieces = tsh_sql_pieces(text, kSqlite, &open);
    EXPECT_TRUE(open);
    ASSERT_EQ(pieces.size(), 4u);
    std::string joined;
    for (const tsh_piece &p : pieces) joined += text.substr(p.start, p.end - p.start);
    EXPECT_EQ(joined, text);
    EXPECT_EQ(text.substr(pieces[2].start, pieces[2].end - pieces[2].start),
              "\n\nCREATE TRIGGER r AFTER INSERT ON t BEGIN SELECT 1; END;");
    /* Fed a byte at a time, a scan ends the same statements. */
    tsh_sql_scan scan;
    tsh_sql_scan_begin(&scan, kSqlite);
    std::string grown;
    for (char c : text) {
        grown += c;
        tsh_sql_scan_more(&scan, grown);
    }
    tsh_sql_scan_finish(&scan, grown);
    ASSERT_EQ(scan.pieces.size(), 3u);
    for (size_t i = 0; i < 3; i++) EXPECT_EQ(scan.pieces[i].end, pieces[i].end) << i;
    EXPECT_TRUE(tsh_sql_scan_open(&scan));
}

/* Lines become commands: SQL goes on to its ';' with every line as it
 * was read; a shell command outside a quote ends the SQL that waits, a
 * backslash outside a quote continues a command of the language. */
TEST(Lines, LinesGatherIntoCommands) {
    struct {
        std::vector<std::string> lines;
        std::vector<std::string> commands;
    } cases[] = {
        {{"INSERT INTO t VALUES ('a  \n", "\n", "-- b\n", "# c\n", "\\x   \n", "');  \n"},
         {"INSERT INTO t VALUES ('a  \n\n-- b\n# c\n\\x   \n');  \n"}},
        {{"SELECT 1,\n", "\\print x\n"}, {"SELECT 1,\n", "\\print x"}},
        {{"-- a comment\n", "\n", "COMMIT ;\r\n"}, {"COMMIT ;"}},
        {{"PREPARE s FROM SELECT \\\n", "1\n"}, {"PREPARE s FROM SELECT \n1"}},
        {{"DECLARE k \\\n", "CURSOR FOR s\n"}, {"DECLARE k \nCURSOR FOR s"}},
        {{"SELECT 'C:\\dir\\\n", "';\n"}, {"SELECT 'C:\\dir\\\n';\n"}},
        {{"SELECT 1; SELECT\n", "2; -- x\n", "SELECT 3;\n"},
         {"SELECT 1; SELECT\n2; -- x\n", "SELECT 3;\n"}},
        {{"SELECT 1\n", "-- ;\n"}, {"SELECT 1\n-- ;\n"}},
    };
    for (const auto &c : cases) {
        tsh_gather g;
        tsh_gather_begin(&g);
        std::vector<tsh_ready> ready;
        size_t n = 0;
        for (const std::string &line : c.lines) tsh_gather_line(&g, line, ++n, kSqlite, &ready);
        tsh_ready last;
        if (tsh_gather_end(&g, &last)) ready.push_back(last);
        std::vector<std::string> got;
        for (const tsh_ready &r : ready) got.push_back(r.command);
        EXPECT_EQ(got, c.commands) << c.lines[0];
    }
}

/* Which statements that return rows may change data, and so leave work
 * to commit. */
TEST(Lines, ChangesThatReturnRows) {
    struct {
        uint32_t rules;
        const char *text;
        int writes;
    } cases[] = {
        {kSqlite, "INSERT INTO t VALUES (1) RETURNING id", 1},
        {kSqlite, "update t set a = 1 returning a", 1},
        {kSqlite, "/* c */ DELETE FROM t RETURNING *", 1},
        {kPostgres, "WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d", 1},
        {kPostgres, "(WITH u AS (UPDATE t SET a = 1 RETURNING a) SELECT a FROM u)", 1},
        {kPostgres, "EXPLAIN ANALYZE UPDATE t SET a = 1", 1},
        {kMariadb, "CALL p()", 1},
        {kSqlite, "SELECT * FROM t", 0},
        {kSqlite, "(SELECT 1)", 0},
        {kPostgres, "SELECT * FROM t FOR UPDATE", 0},
        {kPostgres, "SELECT * FROM t FOR NO KEY UPDATE SKIP LOCKED", 0},
        {kMariadb, "SELECT insert('abc', 1, 1, 'x')", 0},
        {kSqlite, "SELECT 'DELETE FROM t', \"update\" FROM update_log", 0},
        {kSqlite, "SELECT 1 -- DELETE FROM t", 0},
        {kMariadb, "SELECT 1 # DELETE FROM t", 0},
        {kSqlite, "SELECT 1 # DELETE FROM t", 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tsh_sql_may_write(c.text, c.rules), c.writes) << c.text;
}

} // namespace
