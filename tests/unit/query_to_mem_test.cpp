// Query to memory through tarvquerytomem and tarvquerytomemdelim on real
// SQLite data: the exact room a row needs, the step back when a row does
// not fit, a buffer of 0 bytes, names only, empty results, a large result
// paged through small buffers for several delimiter pairs, cursor names
// that must be quoted in the FETCH commands, long column delimiters, and
// every allocation failing in turn.  Every buffer has guard bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "retrieval_fixture.h"
#include "retrieve/hli_field.h"
#include "retrieve/hli_query.h"

namespace {

using tarv_test::exec;
using tarv_test::guarded_buffer;

struct result_set {
    std::vector<std::string> names;
    std::vector<std::vector<std::string>> rows;  // NULL written as ""
};

std::string row_text(const std::vector<std::string> &values, const std::string &c,
                     const std::string &r) {
    std::string out;
    for (size_t i = 0; i < values.size(); i++) out += (i ? c : "") + values[i];
    return out + r;
}

std::string whole_text(const result_set &rs, bool names, const std::string &c,
                       const std::string &r) {
    std::string out = names ? row_text(rs.names, c, r) : "";
    for (auto &row : rs.rows) out += row_text(row, c, r);
    return out;
}

struct query : tarv_test::retrieval_db {
    // One call into a guarded buffer; the text, the result, guards checked.
    int32_t call(const std::string &cursor, int32_t size, bool rows, bool names,
                 std::string *text, const char *c = "\t", const char *r = "\r\n",
                 bool delim = false) {
        guarded_buffer buf(size);
        int32_t result =
            delim ? tarvquerytomemdelim(cursor.c_str(), buf.data(), size, rows, names, c, r)
                  : tarvquerytomem(cursor.c_str(), buf.data(), size, rows, names);
        EXPECT_TRUE(buf.intact()) << "written past " << size << " bytes";
        if (size > 0) *text = buf.text();
        else {
            EXPECT_TRUE(buf.untouched());
            *text = "";
        }
        return result;
    }
};

// Two columns of two and one characters: the row takes 7 bytes with its
// NUL but needs 9; with names of one character the two rows take 12 and
// need 14.  A call that does not fit leaves the cursor where it was.
TEST_F(query, TheRoomARowNeeds) {
    load("create table q(x text, y text); insert into q values ('ab', 'c');");
    ASSERT_EQ(HLI_OK, open("k", "select x, y from q"));
    std::string text;
    for (int32_t size : {0, 1, 7, 8}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(HLI_BUFFER_FULL, call("k", size, true, false, &text));
        EXPECT_EQ("", text);
    }
    EXPECT_EQ(HLI_OK, call("k", 9, true, false, &text));
    EXPECT_EQ("ab\tc\r\n", text);
    EXPECT_EQ(7u, text.size() + 1);
    // Past the end now: the empty text.
    EXPECT_EQ(HLI_OK, call("k", 9, true, false, &text));
    EXPECT_EQ("", text);

    ASSERT_EQ(HLI_OK, exec("CLOSE k"));
    ASSERT_EQ(HLI_OK, exec("OPEN k"));
    EXPECT_EQ(HLI_BUFFER_FULL, call("k", 13, true, true, &text));
    EXPECT_EQ("x\ty\r\n", text);  // the names row alone
    EXPECT_EQ(HLI_OK, call("k", 14, true, true, &text));
    EXPECT_EQ("x\ty\r\nab\tc\r\n", text);
    EXPECT_EQ(12u, text.size() + 1);
}

// With an empty column delimiter a NULL value takes no room, so it is the
// room test before each column (the row delimiter and two bytes more
// free) that keeps a row of one NULL column out of 3 bytes; 4 take it.
TEST_F(query, TheRoomTestHoldsForANullColumnWithoutAColumnDelimiter) {
    load("create table n(v text); insert into n values (NULL), (NULL);");
    ASSERT_EQ(HLI_OK, open("k", "select v from n"));
    std::string text;
    EXPECT_EQ(HLI_BUFFER_FULL, call("k", 3, true, false, &text, "", "\r\n", true));
    EXPECT_EQ("", text);
    EXPECT_EQ(HLI_BUFFER_FULL, call("k", 4, true, false, &text, "", "\r\n", true));
    EXPECT_EQ("\r\n", text);
    EXPECT_EQ(HLI_OK, call("k", 4, true, false, &text, "", "\r\n", true));
    EXPECT_EQ("\r\n", text);
}

TEST_F(query, ABufferOfZeroBytesGetsNothingWritten) {
    load("create table q(x text); insert into q values ('a'), ('b');"
         "create table e(x text);");
    ASSERT_EQ(HLI_OK, open("k", "select x from q"));
    ASSERT_EQ(HLI_OK, open("e", "select x from e"));
    std::string text;
    EXPECT_EQ(HLI_BUFFER_FULL, call("k", 0, true, true, &text));
    EXPECT_EQ(HLI_BUFFER_FULL, call("k", 0, false, true, &text));
    EXPECT_EQ(HLI_BUFFER_FULL, call("k", 0, true, false, &text));
    EXPECT_EQ(HLI_OK, call("k", 0, false, false, &text));
    EXPECT_EQ(HLI_OK, call("e", 0, true, false, &text));  // no row to write
    // The fetched row was stepped back each time.
    EXPECT_EQ("a", next_a("k"));
}

TEST_F(query, ARowLongerThanTheBufferNeverFits) {
    load("create table q(x text); insert into q values ('" + std::string(100, 'L') +
         "'), ('s');");
    ASSERT_EQ(HLI_OK, open("k", "select x from q"));
    std::string text;
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(HLI_BUFFER_FULL, call("k", 50, true, false, &text));
        EXPECT_EQ("", text);
    }
    EXPECT_EQ(HLI_OK, call("k", 200, true, false, &text));
    EXPECT_EQ(std::string(100, 'L') + "\r\ns\r\n", text);
}

TEST_F(query, NamesOnlyNeitherAndEmptyResults) {
    load("create table q(first text, second text); insert into q values ('1', NULL);"
         "insert into q values ('', '2');"
         "create table e(only text);");
    ASSERT_EQ(HLI_OK, open("k", "select first, second from q"));
    ASSERT_EQ(HLI_OK, open("e", "select only from e"));
    std::string text;
    // Names only: the cursor does not move.
    EXPECT_EQ(HLI_OK, call("k", 100, false, true, &text));
    EXPECT_EQ("first\tsecond\r\n", text);
    // Neither: the empty text, whatever the name.
    EXPECT_EQ(HLI_OK, call("no such cursor", 100, false, false, &text));
    EXPECT_EQ("", text);
    // A NULL and an empty value both give nothing between delimiters.
    EXPECT_EQ(HLI_OK, call("k", 100, true, false, &text));
    EXPECT_EQ("1\t\r\n\t2\r\n", text);
    // An empty result: the names row alone, or the empty text.
    EXPECT_EQ(HLI_OK, call("e", 100, true, true, &text));
    EXPECT_EQ("only\r\n", text);
    EXPECT_EQ(HLI_OK, call("e", 100, true, false, &text));
    EXPECT_EQ("", text);
    // A full buffer is the saved result.
    EXPECT_EQ(HLI_BUFFER_FULL, call("k", 3, false, true, &text));
    char message[100];
    EXPECT_EQ(HLI_BUFFER_FULL, tarvlasterror(message, sizeof message));
}

TEST_F(query, ArgumentsAndCursorsThatCannotBeRead) {
    load("create table q(x text); insert into q values ('a');");
    ASSERT_EQ(HLI_OK, open("k", "select x from q"));
    guarded_buffer buf(20);
    EXPECT_EQ(HLI_BAD_ARGUMENT, tarvquerytomem(nullptr, buf.data(), 20, 1, 1));
    EXPECT_EQ(HLI_BAD_ARGUMENT, tarvquerytomem("k", nullptr, 20, 1, 1));
    EXPECT_EQ(HLI_BAD_ARGUMENT, tarvquerytomem("k", buf.data(), -1, 1, 1));
    EXPECT_EQ(HLI_BAD_ARGUMENT, tarvquerytomemdelim("k", buf.data(), -1, 0, 0, ",", ";"));
    EXPECT_TRUE(buf.untouched());
    std::string text;
    EXPECT_EQ(HLI_NO_CURSOR, call("nothing", 20, true, true, &text));
    EXPECT_EQ(HLI_NO_CURSOR, call("nothing", 20, true, false, &text));
    EXPECT_EQ(HLI_NO_CURSOR, call(std::string(31, 'k'), 20, true, false, &text));
    // Null delimiters count as empty ones.
    guarded_buffer nul(20);
    EXPECT_EQ(HLI_OK, tarvquerytomemdelim("k", nul.data(), 20, 1, 1, nullptr, nullptr));
    EXPECT_EQ("xa", nul.text());
    EXPECT_TRUE(nul.intact());
    // Without a current connection FETCH answers; with names, field access.
    ASSERT_LT(exec("START USING DATABASE " + dir.file("no/such/dir.db") +
                   " USER u IDENTIFIED BY p"),
              0);
    EXPECT_EQ(HLI_NOT_CONNECTED, call("k", 20, true, false, &text));
    EXPECT_EQ(HLI_NO_CURSOR, call("k", 20, true, true, &text));
    EXPECT_EQ("", text);
}

// Thousands of rows paged through a small buffer: the pages put together
// are the whole result exactly once, whatever the delimiters.
TEST_F(query, ALargeResultPagedThroughASmallBuffer) {
    const int n = 3000;
    const std::string abc = "abcdefghijklmnopqrstuvwxyz";
    load("create table big(a integer, b text, c text);"
         "with recursive s(i) as (select 1 union all select i + 1 from s where i < " +
         std::to_string(n) +
         ") insert into big select i, case when i % 7 = 0 then null else 'v' || i end,"
         " case when i % 11 = 0 then '' else substr('" + abc + "', 1, i % 27) end from s;");
    result_set rs;
    rs.names = {"a", "b", "c"};
    for (int i = 1; i <= n; i++)
        rs.rows.push_back({std::to_string(i), i % 7 == 0 ? "" : "v" + std::to_string(i),
                           i % 11 == 0 ? "" : abc.substr(0, i % 27)});
    struct pair {
        const char *c, *r;
        int32_t size;
    } pairs[] = {
        {"\t", "\r\n", 64}, {",", "\n", 45},       {"", "", 40},
        {"<col>", "<row>\n", 100}, {"|||", "\n", 57}, {";", "<<<<ROW>>>>", 97},
    };
    for (const pair &p : pairs) {
        SCOPED_TRACE(std::string("[") + p.c + "][" + p.r + "]");
        exec("CLOSE k");
        ASSERT_EQ(HLI_OK, open("k", "select a, b, c from big order by a"));
        std::string all, page;
        int32_t result = HLI_BUFFER_FULL;
        int calls = 0;
        for (bool first = true; result == HLI_BUFFER_FULL && calls < 10 * n; first = false) {
            result = call("k", p.size, true, first, &page, p.c, p.r, true);
            calls++;
            if (result == HLI_BUFFER_FULL) {
                ASSERT_FALSE(page.empty()) << "no progress";
                if (*p.r) {
                    ASSERT_EQ(p.r, page.substr(page.size() - strlen(p.r)));
                }
            }
            all += page;
        }
        EXPECT_EQ(HLI_OK, result);
        EXPECT_GT(calls, 100);
        EXPECT_EQ(whole_text(rs, true, p.c, p.r), all);
    }
}

// For every buffer size and several delimiter pairs: the answer is
// HLI_OK or HLI_BUFFER_FULL (never HLI_BAD_ARGUMENT), the text is made of
// complete rows only, a bigger buffer never holds less, and nothing is
// written past the size.
TEST_F(query, EverySizeGivesCompleteRowsOnly) {
    load("create table q(x text, y text, z text);"
         "insert into q values ('ab', NULL, 'c'), (NULL, NULL, NULL), ('d', 'ef', '');");
    result_set rs{{"x", "y", "z"}, {{"ab", "", "c"}, {"", "", ""}, {"d", "ef", ""}}};
    struct pair {
        const char *c, *r;
    } pairs[] = {{"\t", "\r\n"}, {"||", "\n"}, {"|||", "\n"}, {"<=====>", ";"},
                 {"", "\n"},     {",", ""},    {"#####", ""}};
    for (const pair &p : pairs) {
        std::string whole = whole_text(rs, true, p.c, p.r);
        std::vector<std::string> rows{row_text(rs.names, p.c, p.r)};
        for (auto &row : rs.rows) rows.push_back(row_text(row, p.c, p.r));
        size_t best = 0;
        for (int32_t size = 0; size <= (int32_t)whole.size() + 40; size++) {
            SCOPED_TRACE(std::string("[") + p.c + "][" + p.r + "] size " +
                         std::to_string(size));
            exec("CLOSE k");
            ASSERT_EQ(HLI_OK, open("k", "select x, y, z from q order by rowid"));
            std::string text;
            int32_t result = call("k", size, true, true, &text, p.c, p.r, true);
            ASSERT_TRUE(result == HLI_OK || result == HLI_BUFFER_FULL) << result;
            std::string prefix;
            size_t complete = 0;
            while (prefix.size() < text.size() && complete < rows.size())
                prefix += rows[complete++];
            EXPECT_EQ(prefix, text) << "not made of complete rows";
            EXPECT_GE(complete, best);
            best = complete;
            if (result == HLI_OK) {
                EXPECT_EQ(whole, text);
            }
        }
        EXPECT_EQ(rows.size(), best);
    }
}

// The exact thresholds where the column delimiter is longer than the
// row delimiter.  "a|||b\n" needs 11 bytes: at 11 the length offered for
// a third column comes out negative, yet the row is complete and fits.
// "||b\n" with a NULL first value needs 8; at 3 the NULL gets a length of
// 0, fits, and only the second value does not.  With "|||" a NULL value
// offered a negative length does not fit: its delimiter would not.
TEST_F(query, LongColumnDelimitersGiveBufferFullBelowTheThreshold) {
    load("create table q(x text, y text); insert into q values ('a', 'b');"
         "create table n(x text, y text); insert into n values (NULL, 'b');");
    struct c {
        const char *table, *cd, *rd, *row;
        int32_t needed;
    } cases[] = {
        {"q", "|||", "\n", "a|||b\n", 11},
        {"q", "||||||", "", "a||||||b", 17},
        {"n", "||", "\n", "||b\n", 8},
        {"n", "|||", "\n", "|||b\n", 10},  // at 3 the NULL has no room for "|||"
    };
    for (const c &k : cases) {
        for (int32_t size = 0; size <= k.needed + 2; size++) {
            SCOPED_TRACE(std::string(k.cd) + " size " + std::to_string(size));
            exec("CLOSE k");
            ASSERT_EQ(HLI_OK, open("k", std::string("select x, y from ") + k.table));
            std::string text;
            int32_t result = call("k", size, true, false, &text, k.cd, k.rd, true);
            if (size < k.needed) {
                EXPECT_EQ(HLI_BUFFER_FULL, result);
                EXPECT_EQ("", text);
            } else {
                EXPECT_EQ(HLI_OK, result);
                EXPECT_EQ(k.row, text);
            }
        }
    }
}

// A values row written the way the row is described: column by column
// with field access, each offered S - O - K bytes while S - O > r + 1,
// the column delimiter after each value, the last one replaced by the
// row delimiter; a value that does not fit (or a NULL with no room for
// its delimiter) leaves the buffer cut back to the row start.
int32_t reference_row(hli_session *session, const char *cursor, char *buffer, int64_t S,
                      const std::string &cd, const std::string &rd, int32_t *row_start,
                      bool *cut) {
    int64_t c = (int64_t)cd.size(), r = (int64_t)rd.size(), K = std::max(c, r) + 1;
    int64_t P = *row_start, O = P;
    if (P < S) buffer[P] = '\0';
    for (int32_t k = 0;; k++) {
        if (S - O <= r + 1) break;
        int64_t offered = S - O - K;
        int32_t give = offered < 0 ? 0 : (int32_t)offered;
        int16_t out = 0;
        int32_t code = hli_get_field(session, cursor, k, &out, buffer + O, give);
        if (code == HLI_NO_SUCH_COLUMN) {
            if (k > 0) O -= c;
            memcpy(buffer + O, rd.data(), rd.size());
            buffer[O + r] = '\0';
            *row_start = (int32_t)(O + r);
            return HLI_OK;
        }
        if (code == HLI_TRUNCATED && out > 0 && give > 0 &&
            strnlen(buffer + O, (size_t)give) < (size_t)give - 1) {
            *cut = true;  // a value that FETCH cut, written whole
            code = HLI_OK;
        }
        if (code == HLI_TRUNCATED) break;
        if (code < 0) {
            if (P < S) buffer[P] = '\0';
            return code;
        }
        if (offered < 0) break;
        int64_t length = give > 0 ? (int64_t)strnlen(buffer + O, (size_t)give) : 0;
        memcpy(buffer + O + length, cd.data(), cd.size());
        O += length + c;
        buffer[O] = '\0';
    }
    if (P < S) buffer[P] = '\0';
    return HLI_BUFFER_FULL;
}

// The row writer of query to memory, which reads the descriptor in one
// pass, answers and writes exactly what the column-by-column reading
// does, byte for byte (what lies past the text included), for every size
// of buffer, row start and delimiter pair, on NULL, empty and longer
// values, a value that FETCH cut, a cursor without columns to read and no
// cursor at all.
TEST_F(query, TheRowWriterWritesWhatFieldAccessReads) {
    load("create table q(a text, b text, c text, d text);"
         "insert into q values ('abc', NULL, '', 'defghij'), (NULL, 'x', NULL, NULL);"
         "create table w(v text); insert into w values (printf('%.*c', 33000, 'w'));");
    ASSERT_EQ(HLI_OK, open("k", "select a, b, c, d from q order by rowid"));
    ASSERT_EQ(HLI_OK, open("w", "select v from w"));
    hli_session *session = tarv_test::own_session();
    struct pair {
        const char *c, *r;
    } pairs[] = {{"\t", "\r\n"}, {"", "\n"}, {",", ""}, {"|||", "\n"}, {"<==>", ";"}};
    auto compare = [&](const char *cursor, int32_t size, int32_t start, const pair &p) {
        std::string at = std::string(cursor) + " size " + std::to_string(size) + " start " +
                         std::to_string(start) + " [" + p.c + "][" + p.r + "]";
        std::vector<char> want(size + 8, '\x7f'), got(size + 8, '\x7f');
        if (start < size) want[start] = got[start] = '\0';
        int32_t want_start = start, got_start = start;
        bool cut = false;
        int32_t want_code =
            reference_row(session, cursor, want.data(), size, p.c, p.r, &want_start, &cut);
        if (want_code == HLI_OK && cut) want_code = HLI_TRUNCATED;
        int32_t got_code = hli_query_put_row(session, cursor, got.data(), size, HLI_ROW_VALUES,
                                             p.c, p.r, &got_start);
        EXPECT_EQ(want_code, got_code) << at;
        EXPECT_EQ(want_start, got_start) << at;
        EXPECT_TRUE(want == got) << at;
    };
    for (int row = 0; row < 3; row++) {  // before the first FETCH, then two rows
        for (const pair &p : pairs)
            for (int32_t size = 0; size <= 40; size++)
                for (int32_t start : {0, 3})
                    if (start <= size) compare("k", size, start, p);
        exec("FETCH k");
    }
    ASSERT_EQ(CLI_WARN_TRUNCATED, exec("FETCH w"));
    for (const pair &p : pairs)
        for (int32_t size : {0, 10, 32768, 32769, 32770, 32771, 32772, 32773, 40000})
            compare("w", size, 0, p);
    for (const pair &p : pairs)
        for (int32_t size : {0, 2, 3, 20}) compare("nothing", size, 0, p);
}

// Names that are no plain word reach the FETCH commands quoted, so the
// rows come from the cursor of the full name and no other cursor moves.
TEST_F(query, CursorNamesThatNeedQuotes) {
    load("create table one(v text); insert into one values ('o1'), ('o2');"
         "create table two(v text); insert into two values ('t1'), ('t2'), ('t3');");
    ASSERT_EQ(HLI_OK, exec("PREPARE s1 FROM select v from one"));
    ASSERT_EQ(HLI_OK, exec("PREPARE s2 FROM select v from two"));
    host.put("a", "decoy");
    struct c {
        const char *declared;  // as written in DECLARE
        const char *name;      // as passed to query to memory
        const char *other;     // a cursor its first word or unquoted form names
    } cases[] = {
        {"'my cur'", "my cur", "my"},
        {"'tab\there'", "tab\there", "tab"},
        {"'it''s'", "it's", "it's"},
        {"':a'", ":a", "decoy"},
        {"'\"dq'", "\"dq", "dq"},
        {"'''q'", "'q", "q"},
        {"''", "", ""},  // the empty name
    };
    for (const c &k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(HLI_OK, exec(std::string("DECLARE ") + k.declared + " CURSOR FOR s1"));
        ASSERT_EQ(HLI_OK, exec(std::string("OPEN ") + k.declared));
        bool has_other = std::string(k.other) != k.name;
        if (has_other) {
            ASSERT_EQ(HLI_OK, exec(std::string("DECLARE '") + k.other + "' CURSOR FOR s2"));
            ASSERT_EQ(HLI_OK, exec(std::string("OPEN '") + k.other + "'"));
        }
        std::string text;
        EXPECT_EQ(HLI_BUFFER_FULL, call(k.name, 12, true, true, &text));
        EXPECT_EQ("v\r\no1\r\n", text);
        EXPECT_EQ(HLI_OK, call(k.name, 100, true, false, &text));
        EXPECT_EQ("o2\r\n", text);
        if (has_other) {
            EXPECT_EQ(HLI_OK, call(k.other, 100, true, false, &text));
            EXPECT_EQ("t1\r\nt2\r\nt3\r\n", text);
            exec(std::string("CLOSE '") + k.other + "'");
        }
        exec(std::string("CLOSE ") + k.declared);
    }
    // A plain name of 30 characters is passed as it is.
    std::string thirty(30, 'p');
    ASSERT_EQ(HLI_OK, exec("DECLARE " + thirty + " CURSOR FOR s1"));
    ASSERT_EQ(HLI_OK, exec("OPEN " + thirty));
    std::string text;
    EXPECT_EQ(HLI_OK, call(thirty, 100, true, false, &text));
    EXPECT_EQ("o1\r\no2\r\n", text);
    // A name of 30 characters that needs quotes is written whole, so the
    // cursor named by its first 29 characters does not move.
    std::string spaced = "x y" + std::string(26, 'z') + "w", prefix = spaced.substr(0, 29);
    ASSERT_EQ(HLI_OK, exec("DECLARE '" + spaced + "' CURSOR FOR s1"));
    ASSERT_EQ(HLI_OK, exec("OPEN '" + spaced + "'"));
    ASSERT_EQ(HLI_OK, exec("DECLARE '" + prefix + "' CURSOR FOR s2"));
    ASSERT_EQ(HLI_OK, exec("OPEN '" + prefix + "'"));
    EXPECT_EQ(HLI_BUFFER_FULL, call(spaced, 7, true, false, &text));
    EXPECT_EQ("o1\r\n", text);
    EXPECT_EQ(HLI_OK, call(spaced, 100, true, false, &text));
    EXPECT_EQ("o2\r\n", text);
    EXPECT_EQ(HLI_OK, call(prefix, 100, true, false, &text));
    EXPECT_EQ("t1\r\nt2\r\nt3\r\n", text);
}

// Every allocation that a call makes (the interpreter's buffers and
// FETCH's own, for each row) fails in turn: the call answers
// HLI_NO_MEMORY with complete rows, the cursor has not skipped a row, and
// the next call goes on from there.
TEST_F(query, EveryAllocationFailsInTurn) {
    load("create table q(x text, y text);"
         "insert into q values ('1', 'a'), ('2', NULL), ('3', 'c'), ('4', 'd');");
    result_set rs{{"x", "y"}, {{"1", "a"}, {"2", ""}, {"3", "c"}, {"4", "d"}}};
    const std::string whole = whole_text(rs, false, "\t", "\r\n");
    std::string first;
    long failures = 0;
    ASSERT_NO_FATAL_FAILURE(failures = tarv_test::alloc_sweep(
        tarv_test::interface_heap, 99,
        [&] {
            ASSERT_EQ(HLI_OK, reopen("k", "select x, y from q order by x"));
            first.clear();
        },
        [&] { return call("k", 200, true, false, &first); },
        [&](int32_t result, long) {
            EXPECT_EQ(HLI_NO_MEMORY, result);
            std::string rest;
            EXPECT_EQ(HLI_OK, call("k", 200, true, false, &rest));
            EXPECT_EQ(whole, first + rest);
        },
        [&](int32_t result, long) {
            EXPECT_EQ(HLI_OK, result);
            EXPECT_EQ(whole, first);
        }));
    // Two allocations for each of the five FETCH commands.
    EXPECT_EQ(10, failures);
}

// With a small buffer the step back can fail too: the call then answers
// the failure, never HLI_BUFFER_FULL, so no row is lost unseen.
TEST_F(query, AFailedStepBackIsReported) {
    load("create table q(x text); insert into q values ('11'), ('22'), ('33');");
    struct pages {
        std::string all;
        bool failure_seen = false;
    };
    int reported = 0;
    ASSERT_NO_FATAL_FAILURE(tarv_test::alloc_sweep(
        tarv_test::interface_heap, 59,
        [&] { ASSERT_EQ(HLI_OK, reopen("k", "select x from q order by x")); },
        [&] {
            pages got;
            std::string page;
            int32_t result = HLI_BUFFER_FULL;
            [&] {  // ASSERT_ ends the pages, then the sweep
                for (int i = 0; i < 20 && result != HLI_OK; i++) {
                    result = call("k", 7, true, false, &page);
                    ASSERT_TRUE(result == HLI_OK || result == HLI_BUFFER_FULL ||
                                result == HLI_NO_MEMORY)
                        << result;
                    if (result == HLI_NO_MEMORY) got.failure_seen = true;
                    got.all += page;
                }
            }();
            return got;
        },
        [&](const pages &got, long) {
            if (!got.failure_seen) {
                ADD_FAILURE() << "an allocation failed unreported";
                return;
            }
            reported++;
            // At most the one row that was on the cursor when the step back
            // failed is missing, and only after the failure was answered.
            EXPECT_TRUE(got.all == "11\r\n22\r\n33\r\n" || got.all == "11\r\n33\r\n" ||
                        got.all == "11\r\n22\r\n")
                << got.all;
        },
        [](const pages &, long) {}));
    EXPECT_GT(reported, 0);
}

}  // namespace
