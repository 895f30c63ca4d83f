/*
 * database.cpp - build/tarvsh run as a process on SQLite databases:
 * variables flowing through EXECUTE USING and FETCH INTO, continued lines,
 * \table and where it leaves the cursor, \export read back by sqlite3,
 * NULL and empty text, \clip.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "run_shell.h"

namespace {

/* A script that connects to a fresh database in dir, then body. */
std::string connected(const std::string &body) {
    // The body goes in as it stands, so it must end in a newline or its last command would run
    // into STOP USING DATABASE. The name :db is a shell variable, so a script built here runs only
    // with the arguments of db_args.
    return "START USING DATABASE :db USER u IDENTIFIED BY p\n" + body +
           "STOP USING DATABASE\n";
}

// Arguments that set the variable db to a SQLite file t.db in dir. The tests that run sqlite3
// afterwards open the same file by that name, so the two must agree.
std::vector<std::string> db_args(const temp_dir &dir) {
    return {"-v", "db=sqlite:" + dir.file("t.db")};
}

// Sends values out of the shell and back in: 7 goes in and comes out as 7 * 6 = 42, is inserted
// again from the fetched variables, and the last query counts that second row. A count of 1 means
// that the number, the doubled quote, the comma and the NULL all survived both ways.
TEST(ShellDatabase, VariablesFlowThroughExecuteUsingAndFetchInto) {
    temp_dir dir;
    std::string script = connected(
        "EXECUTE IMMEDIATE CREATE TABLE p (id INTEGER, name TEXT, note TEXT)\n"
        "PREPARE ins FROM INSERT INTO p VALUES (:id, :name, :note)\n"
        "\\set id 7\n"
        "\\set name 'O''Brien, Jr.'\n"
        "\\set note\n"
        "EXECUTE ins USING :id, :name, :note\n"
        "COMMIT\n"
        "PREPARE q FROM SELECT id * 6, name, note FROM p\n"
        "DECLARE k CURSOR FOR q\n"
        "OPEN k\n"
        "\\echo fetch\n"
        "FETCH k INTO :answer, :who, :what:what_ind\n"
        "\\echo off\n"
        "FETCH k INTO :answer\n"
        "CLOSE k\n"
        /* What came out goes back in. */
        "EXECUTE ins USING :answer, :who, :what\n"
        "PREPARE c FROM SELECT count(*) FROM p WHERE id = 42 AND name = 'O''Brien, Jr.' "
        "AND note IS NULL\n"
        "DECLARE kc CURSOR FOR c\n"
        "OPEN kc\n"
        "FETCH kc INTO :count\n"
        "\\unset db\n"
        "\\vars\n");
    // The script drops db before \vars, since the listing would otherwise hold a row with the
    // temporary path and the exact table below could not match.
    shell_run r = run_tarvsh(db_args(dir), script);
    EXPECT_EQ(r.status, 0) << r.err;
    // A NULL sets the indicator variable to -1. Here it comes from "\set note" without a value,
    // which makes the variable NULL and not empty text.
    EXPECT_TRUE(has(r.out, ":answer = 42\n:who = O'Brien, Jr.\n:what = NULL\n:what_ind = -1\n"))
        << r.out;
    EXPECT_TRUE(has(r.out, " name     | value        | indicator\n"
                           "----------+--------------+-----------\n"
                           " answer   | 42           |         0\n"
                           " count    | 1            |         0\n"
                           " id       | 7            |         0\n"
                           " name     | O'Brien, Jr. |         0\n"
                           " note     |              |        -1\n"
                           " what     |              |        -1\n"
                           " what_ind | -1           |         0\n"
                           " who      | O'Brien, Jr. |         0\n"
                           "(8 rows)\n"))
        << r.out;
    /* Only the end of the cursor was reported, by the second FETCH. */
    EXPECT_TRUE(has(r.err, "100 HLI_NOTFOUND")) << r.err;
    // Error codes are printed with a minus sign, as in -101, while the end of the cursor is plain
    // 100. No hyphen at all in standard error therefore means no error, and also that no other
    // message with a hyphen may appear there.
    EXPECT_FALSE(has(r.err, "-")) << r.err;
}

TEST(ShellDatabase, ContinuationLinesMakeOneCommand) {
    temp_dir dir;
    // A backslash at the end of a line joins the next one to it, so the first three lines are a
    // single PREPARE. The result shows that each part arrived: 1 + 2 gives the 3, and the name of
    // the column comes from the last line.
    shell_run r = run_tarvsh(db_args(dir), connected("PREPARE q FROM \\\n"
                                                     "  SELECT 1 + \\\n"
                                                     "  2 AS three\n"
                                                     "DECLARE k CURSOR FOR q\n"
                                                     "OPEN k\n"
                                                     "\\table k\n"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, " three\n-------\n     3\n(1 row)\n") << r.out;
}

// Script that fills table n with the rows (i, i * i, 'w' and i) for i from 1 to n, then opens
// cursor k on them in order, before the first row. For n = 3 the rows are 1 1 w1, 2 4 w2 and 3 9
// w3. The recursion's first SELECT has no condition, so an n below 1 still gives one row.
std::string numbers_script(int n) {
    return "EXECUTE IMMEDIATE CREATE TABLE n (i INTEGER, sq INTEGER, word TEXT)\n"
           "EXECUTE IMMEDIATE WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c "
           "WHERE i < " + std::to_string(n) + ") INSERT INTO n SELECT i, i * i, 'w' || i FROM c\n"
           "COMMIT\n"
           "PREPARE q FROM SELECT i, sq, word FROM n ORDER BY i\n"
           "DECLARE k CURSOR FOR q\n"
           "OPEN k\n";
}

// Follows one cursor over five rows: FETCH takes row 1, "\table k 2" shows 2 and 3, FETCH takes 4,
// a limit of 0 shows only the header and moves nothing, and the next \table shows the remaining
// row 5. One more finds no rows, which is an empty table and not a failure.
TEST(ShellDatabase, TableShowsRowsAndLeavesTheCursorAfterThem) {
    temp_dir dir;
    shell_run r = run_tarvsh(db_args(dir), connected(numbers_script(5) +
                                                     "FETCH k INTO :x\n"
                                                     "\\table k 2\n"
                                                     "FETCH k INTO :next\n"
                                                     "\\table k 0\n"
                                                     "\\table k\n"
                                                     "\\table k\n"
                                                     "\\unset db\n"
                                                     "\\set\n"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              " i | sq | word\n"
              "---+----+------\n"
              " 2 |  4 | w2\n"
              " 3 |  9 | w3\n"
              "(2 rows)\n"
              " i | sq | word\n"
              "---+----+------\n"
              "(0 rows)\n"
              " i | sq | word\n"
              "---+----+------\n"
              " 5 | 25 | w5\n"
              "(1 row)\n"
              " i | sq | word\n"
              "---+----+------\n"
              "(0 rows)\n"
              " name | value | indicator\n"
              "------+-------+-----------\n"
              " next | 4     |         0\n"
              " x    | 1     |         0\n"
              "(2 rows)\n")
        << r.out;
}

/* A value longer than a fetched value can be (32767 characters) is shown
 * as FETCH cut it, and the shell says so after the table: which value,
 * and how long it is; the command failed. */
TEST(ShellDatabase, TableSaysWhenAValueWasCut) {
    temp_dir dir;
    // The printf of SQLite builds a text of 40000 letters, 7233 more than the limit, without a
    // line of that length in the script.
    shell_run r = run_tarvsh(
        db_args(dir),
        connected("EXECUTE IMMEDIATE CREATE TABLE w (v TEXT)\n"
                  "EXECUTE IMMEDIATE INSERT INTO w VALUES (printf('%.*c', 40000, 'g'))\n"
                  "PREPARE q FROM SELECT v FROM w\n"
                  "DECLARE k CURSOR FOR q\n"
                  "OPEN k\n"
                  "\\table k\n"));
    EXPECT_EQ(r.status, 1) << r.err;
    // The space before and the newline after the letters fix the length at exactly 32767. A
    // failure prints only the size of the output, not the long value itself.
    EXPECT_TRUE(has(r.out, " " + std::string(32767, 'g') + "\n(1 row)\n")) << r.out.size();
    EXPECT_TRUE(has(r.err, "101 HLI_TRUNCATED: row 1: FETCH cut the value of column 1 (v) at "
                           "32767 characters"))
        << r.err;
    EXPECT_TRUE(has(r.err, "(it has 40000)")) << r.err;
}

/* The layout comes from the first page of 1000 rows; later rows keep it,
 * a wider cell widening only its own line. */
TEST(ShellDatabase, LargeTableInAPipeShowsNoProgress) {
    temp_dir dir;
    shell_run r = run_tarvsh(db_args(dir), connected(numbers_script(30000) + "\\table k\n"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The widths are those of the first 1000 rows: 4 for 1000, 7 for 1000000 and 5 for w1000, each
    // with a space on either side in the rule line.
    EXPECT_TRUE(has(r.out, "    i |      sq | word\n------+---------+-------\n"
                           "    1 |       1 | w1\n"))
        << r.out.substr(0, 300);
    // These two rows lie on either side of the page boundary, so a row lost, repeated or laid out
    // anew there would break the match.
    EXPECT_TRUE(has(r.out, "\n 1000 | 1000000 | w1000\n 1001 | 1002001 | w1001\n"));
    // Row 30000 needs 5 and 9 characters where the layout has 4 and 7, so its cells push the
    // separators to the right instead of being cut.
    EXPECT_TRUE(has(r.out, "\n 30000 | 900000000 | w30000\n(30000 rows)\n"));
}

/* Values that every delimited format must carry over unchanged. */
const char *kTricky =
    "EXECUTE IMMEDIATE CREATE TABLE src (a TEXT, b TEXT)\n"
    "PREPARE ins FROM INSERT INTO src VALUES (:a, :b)\n"
    "\\set a 'comma, here'\n\\set b 'say \"hi\"'\nEXECUTE ins USING :a, :b\n"
    "\\set a ' lead and trail '\n\\set b ''\nEXECUTE ins USING :a, :b\n"
    "\\set a \"starts with quote\n\\set b 'semi;colon'\nEXECUTE ins USING :a, :b\n"
    "\\set a \xc3\xa6\xc3\xb8\xc3\xa5 \xe2\x82\xac\n\\set b back\\slash\nEXECUTE ins USING :a, :b\n"
    "EXECUTE IMMEDIATE INSERT INTO src VALUES ('two' || char(10) || 'lines', "
    "'tab' || char(9) || 'in' || char(13) || char(10) || 'crlf')\n"
    "COMMIT\n"
    "PREPARE q FROM SELECT a, b FROM src ORDER BY rowid\n"
    "DECLARE k CURSOR FOR q\n";

TEST(ShellDatabase, CsvExportReadsBackIdenticallyInSqlite3) {
    temp_dir dir;
    std::string csv = dir.file("out.csv");
    // The script commits the rows before it opens the cursor, so the separate sqlite3 process
    // below finds them in the file.
    shell_run r = run_tarvsh(db_args(dir), connected(std::string(kTricky) + "OPEN k\n" +
                                                     "\\export k '" + csv + "' --csv\n"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "5 rows written to " + csv + "\n");
    std::string text = read_file(csv);
    // The first 33 bytes are the header and row 1: a comma puts a field in quotes, a quote inside
    // it is doubled, and lines end in CR LF.
    EXPECT_EQ(text.substr(0, 33), "a,b\r\n\"comma, here\",\"say \"\"hi\"\"\"\r\n");
    /* sqlite3 reads the file into a new table; both tables must agree
     * row for row. */
    int st = -1;
    std::string db = dir.file("t.db");
    // The import creates table back and takes its column names from the first line, so the export
    // must have its header. EXCEPT looks one way only, for rows of src that back lacks. With the
    // rowid in the comparison the five rows are distinct, so a count of 5 and a difference of 0
    // together prove both tables equal, order included.
    std::string out = capture("sqlite3 '" + db + "' \".import --csv '" + csv + "' back\" "
                              "\"SELECT count(*) FROM back;\" "
                              "\"SELECT count(*) FROM (SELECT rowid, a, b FROM src EXCEPT "
                              "SELECT rowid, a, b FROM back);\" 2>&1",
                              &st);
    EXPECT_EQ(st, 0) << out;
    EXPECT_EQ(out, "5\n0\n");
}

TEST(ShellDatabase, PlainExportReadsBackAndRefusesAmbiguousValues) {
    temp_dir dir;
    std::string txt = dir.file("out.txt");
    // Cursor k2 leaves out row 3, which starts with a quote that sqlite3 would read as the opening
    // of a quoted field, and row 5, which holds a tab and line ends. Cursor k has all five rows,
    // so its export must be refused.
    std::string body = std::string(kTricky) +
                       "PREPARE q2 FROM SELECT a, b FROM src WHERE rowid <= 4 AND rowid <> 3\n"
                       "DECLARE k2 CURSOR FOR q2\nOPEN k2\n" +
                       "\\export k2 " + txt + "\n" +
                       "OPEN k\n\\export k " + dir.file("bad.txt") + "\n";
    shell_run r = run_tarvsh(db_args(dir), connected(body));
    EXPECT_EQ(r.status, 1) << "the refused export failed: " << r.err;
    EXPECT_EQ(read_file(txt), "a\tb\ncomma, here\tsay \"hi\"\n lead and trail \t\n"
                              "\xc3\xa6\xc3\xb8\xc3\xa5 \xe2\x82\xac\tback\\slash\n");
    EXPECT_TRUE(has(r.err, "row 5, column a holds a delimiter")) << r.err;
    // Rows 1 to 4 could be written and only row 5 is refused, yet not even a partial file may
    // remain.
    EXPECT_EQ(access(dir.file("bad.txt").c_str(), F_OK), -1) << "a refused export left a file";
    int st = -1;
    // The rowid is left out of this comparison because row 4 of src becomes the third row of back.
    std::string out = capture("sqlite3 '" + dir.file("t.db") + "' \".mode tabs\" \".import '" +
                                  txt + "' back\" \"SELECT count(*) FROM (SELECT a, b FROM "
                                  "src WHERE rowid IN (1, 2, 4) EXCEPT SELECT a, b FROM back);\" "
                                  "\"SELECT count(*) FROM back;\" 2>&1",
                              &st);
    EXPECT_EQ(st, 0) << out;
    EXPECT_EQ(out, "0\n3\n");
}

TEST(ShellDatabase, ExportKeepsNullApartFromEmptyInCsv) {
    temp_dir dir;
    // The same row is exported twice, with CLOSE and OPEN between because the first export has
    // used it up. CSV writes NULL as nothing and empty text as a pair of quotes; the plain format
    // writes both as nothing, so there they look alike.
    shell_run r = run_tarvsh(db_args(dir),
                             connected("PREPARE q FROM SELECT NULL AS n, '' AS e, 1 AS one\n"
                                       "DECLARE k CURSOR FOR q\nOPEN k\n"
                                       "\\export k - --csv --no-header\n"
                                       "CLOSE k\nOPEN k\n\\export k - --delimiter=; --no-header\n"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, ",\"\",1\r\n;;1\n");
}

/* A target that is no regular file is written, not replaced: an export
 * renamed its finished file over a pipe (or a device such as /dev/null). */
TEST(ShellDatabase, ExportWritesIntoAPipeAndLeavesItAPipe) {
    temp_dir dir;
    std::string fifo = dir.file("rows.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    /* Open for reading first, without waiting for a writer, so that a
     * shell that never writes into the pipe cannot hang the test. */
    int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    std::atomic<bool> done{false};
    std::string got;
    // A read that returns nothing does not end the loop: it gives 0 while no writer has the pipe
    // open and -1 while one has it open but has sent nothing. Only done ends it, and the 50 ms
    // limit on poll lets the thread notice done when no data comes.
    std::thread reader([&] {
        char buf[4096];
        for (;;) {
            struct pollfd p = {fd, POLLIN, 0};
            poll(&p, 1, 50);
            ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0) {
                got.append(buf, (size_t)n);
                continue;
            }
            if (done) break;
        }
    });
    shell_run r = run_tarvsh(db_args(dir), connected(numbers_script(3) + "\\export k " + fifo +
                                                     " --no-header\n"));
    // The order matters: done is set once the shell has ended, join waits for the thread, and only
    // then is fd closed and got read, since the thread uses both without a lock.
    done = true;
    reader.join();
    close(fd);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(got, "1\t1\tw1\n2\t4\tw2\n3\t9\tw3\n");
    struct stat st;
    // The path is looked up again because fd would still refer to the old pipe even if a file had
    // taken its name.
    ASSERT_EQ(stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe was replaced by a file";
}

TEST(ShellDatabase, ClipKeepsWhatItGathered) {
    temp_dir dir;
    // The first \clip comes before any CLIP and gives only a message, with the status still 0.
    // CLIP BOTH gathers header and rows and reads k to its end, so the later CLIP DATA and \clip
    // add nothing: the text appears exactly once.
    shell_run r = run_tarvsh(db_args(dir), connected(numbers_script(3) + "\\clip\n"
                                                     "CLIP BOTH k\n\\clip\n"
                                                     "CLIP DATA k\n\\clip\n"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "i\tsq\tword\n1\t1\tw1\n2\t4\tw2\n3\t9\tw3\n") << r.out;
    EXPECT_TRUE(has(r.err, "no CLIP has run yet")) << r.err;
}

} // namespace
