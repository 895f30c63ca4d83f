/*
 * codes.cpp - the one table of result codes (base/codes.def) and its
 * readers: the two headers define exactly its codes with its numbers;
 * every code the headers define has its name in the shell's table
 * (tsh_code_name) and in the Python module's (tarvix/codes.py), whose
 * constants have the table's numbers; tarvcalt.h's grouping by kind
 * (tarv_error_kind) and the Python module's give every code, SQLite's
 * and every SQLSTATE the table's kind.  So a code added to the table or a
 * header later cannot go without its name, number or kind elsewhere.  The headers are read as
 * text: each "#define HLI_..., CLI_E_... or CLI_WARN_... number" is a code
 * (CLI_E_ENGINE_BASE, the base of SQLite's block, is none).
 */
#include <gtest/gtest.h>

#include <string.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "client/tarvclnt.h"
#include "codes.h"
#include "run_shell.h"
#include "tarvcalt.h"

namespace {

/* An entry of the table beside the number its header's macro gives. */
struct listed_code {
    const char *name;
    int header;
    int table;
    int32_t kind; /* TARV_KIND_... */
};

const listed_code listed_codes[] = {
#define TARV_CODE(name, code, kind, text) {#name, name, code, TARV_KIND_##kind},
#include "base/codes.def"
#undef TARV_CODE
};

/* SQLite's block: the code the client library answers, and its kind. */
struct sqlite_code {
    const char *name;
    int code;
    int32_t kind;
};

const sqlite_code sqlite_codes[] = {
#define TARV_SQLITE_CODE(name, primary, kind) \
    {#name, CLI_E_ENGINE_BASE - primary, TARV_KIND_##kind},
#include "base/codes.def"
#undef TARV_SQLITE_CODE
};

/* The table's SQLSTATEs and classes with their kinds, in its order. */
struct state_kind {
    const char *state;
    int32_t kind;
};

const state_kind state_kinds[] = {
#define TARV_STATE(state, kind) {state, TARV_KIND_##kind},
#include "base/codes.def"
#undef TARV_STATE
};

/* The kind the table gives a SQLSTATE: its first entry that begins it. */
int32_t table_state_kind(const std::string &state) {
    for (const state_kind &s : state_kinds)
        if (state.rfind(s.state, 0) == 0) return s.kind;
    return TARV_KIND_OTHER;
}

/* Every state the table names, and one of every class of two digits or
 * capitals beside it (XY000, XYZZZ), so that a class the table leaves out
 * is held to OTHER as well. */
std::vector<std::string> every_state() {
    std::vector<std::string> states;
    for (const state_kind &s : state_kinds)
        if (strlen(s.state) == 5) states.push_back(s.state);
    const std::string chars = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (char a : chars)
        for (char b : chars) {
            states.push_back(std::string{a, b} + "000");
            states.push_back(std::string{a, b} + "ZZZ");
        }
    return states;
}

/* name -> code of every code the two headers define. */
std::map<std::string, int> header_codes() {
    std::map<std::string, int> codes;
    for (const char *header : {"/include/tarvcalt.h", "/client/tarvclnt.h"}) {
        std::ifstream in(std::string(TARV_SOURCE_DIR) + header);
        EXPECT_TRUE(in.good()) << header;
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string define, name, value;
            if (!(words >> define >> name >> value) || define != "#define") continue;
            bool code = name.rfind("HLI_", 0) == 0 || name.rfind("CLI_E_", 0) == 0 ||
                        name.rfind("CLI_WARN_", 0) == 0;
            if (!code || name == "CLI_E_ENGINE_BASE") continue;
            if (value.size() > 2 && value.front() == '(' && value.back() == ')')
                value = value.substr(1, value.size() - 2);
            if (value.find_first_not_of("-0123456789") != std::string::npos) continue;
            codes[name] = std::stoi(value);
        }
    }
    return codes;
}

TEST(CodeNames, EveryCodeOfTheHeadersHasItsNameInTheShell) {
    std::map<std::string, int> codes = header_codes();
    /* The headers' own blocks are all there: the interface's, the client
     * library's, PostgreSQL's and ODBC's. */
    for (const char *some : {"HLI_SYNTAX", "CLI_WARN_TRUNCATED", "CLI_E_INTERRUPTED",
                             "CLI_E_PG_UNIQUE", "CLI_E_ODBC_CONSTRAINT", "CLI_E_ODBC_OTHER"})
        EXPECT_EQ(codes.count(some), 1u) << some;
    for (const auto &c : codes) {
        const char *name = tsh_code_name(c.second);
        EXPECT_STREQ(name ? name : "(none)", c.first.c_str()) << c.second;
    }
    /* And the names of the blocks that are named by number. */
    EXPECT_STREQ(tsh_code_name(-1405), "CLI_E_PG_COMMIT_UNKNOWN");
    EXPECT_STREQ(tsh_code_name(-1119), "SQLITE_CONSTRAINT");
}

/* Runs `body` (Python, with the module's names in ns) over the words
 * given, one per line in words.txt, each in `word`; returns each output
 * line's first word mapped to the rest of the line. */
std::map<std::string, std::string> python_lines(const std::string &body,
                                                const std::vector<std::string> &words) {
    temp_dir dir;
    std::string list;
    for (const std::string &w : words) list += w + "\n";
    write_file(dir.file("words.txt"), list);
    /* codes.py by itself, without the package (which loads the library). */
    write_file(dir.file("answers.py"),
               "import sys\n"
               "ns = {}\n"
               "exec(open(sys.argv[1]).read(), ns)\n"
               "for line in open(sys.argv[2]):\n"
               "    word = line.rstrip('\\n')\n" +
                   body);
    int status = -1;
    std::string out = capture("python3 '" + dir.file("answers.py") + "' '" +
                                  std::string(TARV_SOURCE_DIR) +
                                  "/bindings/python/src/tarvix/codes.py' '" +
                                  dir.file("words.txt") + "' 2>&1",
                              &status);
    EXPECT_EQ(status, 0) << out;
    std::map<std::string, std::string> answers;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        size_t space = line.find(' ');
        if (space != std::string::npos) answers[line.substr(0, space)] = line.substr(space + 1);
    }
    return answers;
}

/* python_lines over code numbers, each in `code`. */
std::map<int, std::string> python_answers(const std::string &body,
                                          const std::vector<int> &codes) {
    std::vector<std::string> words;
    for (int c : codes) words.push_back(std::to_string(c));
    std::map<int, std::string> answers;
    for (const auto &a : python_lines("    code = int(word)\n" + body, words))
        answers[std::stoi(a.first)] = a.second;
    return answers;
}

TEST(CodeNames, EveryCodeOfTheHeadersHasItsNameInPython) {
    std::map<std::string, int> codes = header_codes();
    codes["CLI_E_PG_COMMIT_UNKNOWN"] = -1405;
    std::vector<int> numbers;
    for (const auto &c : codes) numbers.push_back(c.second);
    std::map<int, std::string> named =
        python_answers("    print(code, ns['code_name'](code))\n", numbers);
    for (const auto &c : codes) EXPECT_EQ(named[c.second], c.first) << c.second;
}

TEST(CodeTable, TheHeadersDefineExactlyTheTablesCodes) {
    std::map<std::string, int> defined = header_codes();
    std::map<std::string, int> listed;
    for (const listed_code &c : listed_codes) {
        EXPECT_EQ(c.header, c.table) << c.name << ": the header's number and the table's differ";
        EXPECT_TRUE(listed.emplace(c.name, c.table).second) << c.name << " is listed twice";
    }
    for (const auto &d : defined) {
        auto l = listed.find(d.first);
        EXPECT_TRUE(l != listed.end() && l->second == d.second)
            << d.first << " (" << d.second << ") of a header is not in the table with that number";
    }
    for (const auto &l : listed)
        EXPECT_EQ(defined.count(l.first), 1u) << l.first << " of the table is in no header";
    /* One number, one code. */
    std::map<int, std::string> by_number;
    for (const listed_code &c : listed_codes)
        EXPECT_TRUE(by_number.emplace(c.table, c.name).second)
            << c.name << " has the number of " << by_number[c.table];
}

TEST(CodeTable, PythonGivesEveryCodeItsNameNumberAndKind) {
    std::vector<int> numbers;
    for (const listed_code &c : listed_codes) numbers.push_back(c.table);
    for (const sqlite_code &c : sqlite_codes) numbers.push_back(c.code);
    /* The name, the module's constant of that name (or "-" where it has
     * none), and its kind ("None" for success and end conditions). */
    std::map<int, std::string> answers = python_answers(
        "    name = ns['code_name'](code)\n"
        "    print(code, name, ns.get(name, '-'), ns['error_kind'](code))\n",
        numbers);
    for (const listed_code &c : listed_codes) {
        std::istringstream in(answers[c.table]);
        std::string name, constant, kind;
        in >> name >> constant >> kind;
        EXPECT_EQ(name, c.name) << c.table;
        if (constant != "-") {
            EXPECT_EQ(constant, std::to_string(c.table)) << c.name;
        }
        EXPECT_EQ(kind, c.kind == TARV_KIND_NONE ? "None" : tarv_kind_name(c.kind)) << c.name;
    }
    for (const sqlite_code &c : sqlite_codes) {
        std::istringstream in(answers[c.code]);
        std::string name, constant, kind;
        in >> name >> constant >> kind;
        EXPECT_EQ(name, c.name) << c.code;
        EXPECT_EQ(kind, tarv_kind_name(c.kind)) << c.name;
    }
}

/* tarvcalt.h's grouping is the table's: every code of it and of SQLite's
 * block by its code alone, and with a text that has no SQLSTATE line. */
TEST(CodeTable, TheHeaderGivesEveryCodeTheTablesKind) {
    for (const listed_code &c : listed_codes) {
        EXPECT_STREQ(tarv_kind_name(tarv_code_kind(c.table)), tarv_kind_name(c.kind)) << c.name;
        EXPECT_EQ(tarv_error_kind(c.table, "words\nDETAIL: more"), c.kind) << c.name;
        EXPECT_EQ(tarv_error_kind(c.table, NULL), c.kind) << c.name;
    }
    for (const sqlite_code &c : sqlite_codes)
        EXPECT_STREQ(tarv_kind_name(tarv_error_kind(c.code, "")), tarv_kind_name(c.kind))
            << c.name;
    /* Only the catch-alls are of no kind. */
    for (const listed_code &c : listed_codes)
        EXPECT_EQ(c.kind == TARV_KIND_OTHER,
                  c.table == CLI_E_PG_OTHER || c.table == CLI_E_ODBC_OTHER)
            << c.name;
    /* A code the table does not know: a failure of no kind, a positive
     * code none. */
    EXPECT_EQ(tarv_error_kind(-1234, NULL), TARV_KIND_OTHER);
    EXPECT_EQ(tarv_error_kind(-1100 - 99, ""), TARV_KIND_OTHER);
    EXPECT_EQ(tarv_error_kind(7, NULL), TARV_KIND_NONE);
}

/* The catch-alls and SQLITE_ERROR take the kind of their text's SQLSTATE,
 * by the table's list, in the header and in Python alike; the other codes
 * keep their own whatever the text says. */
TEST(CodeTable, TheCatchAllsTakeTheirSqlstatesKindInTheHeaderAndInPython) {
    std::vector<std::string> states = every_state();
    std::map<std::string, std::string> python = python_lines(
        "    kinds = [ns['error_kind'](c, t % word) for c in (-1101, -1499, -1599, -1420)\n"
        "             for t in ('words\\nSQLSTATE: %s', 'words\\nSQLSTATE: %s, native code 7',\n"
        "                       'SQLSTATE: %s\\nPOSITION: 3')]\n"
        "    print(word, ' '.join(kinds), ns['state_kind'](word))\n",
        states);
    for (const std::string &state : states) {
        SCOPED_TRACE(state);
        std::string expected = tarv_kind_name(table_state_kind(state));
        EXPECT_STREQ(tarv_kind_name(tarv_state_kind(state.c_str())), expected.c_str());
        std::string header;
        for (int32_t code : {-1101, -1499, -1599, -1420})
            for (const std::string &text :
                 {"words\nSQLSTATE: " + state, "words\nSQLSTATE: " + state + ", native code 7",
                  "SQLSTATE: " + state + "\nPOSITION: 3"}) {
                int32_t kind = tarv_error_kind(code, text.c_str());
                EXPECT_EQ(kind, code == -1420 ? TARV_KIND_CONSTRAINT : table_state_kind(state))
                    << code << " " << text;
                header += (header.empty() ? "" : " ") + std::string(tarv_kind_name(kind));
            }
        EXPECT_EQ(python[state], header + " " + expected);
    }
    /* A line that is no SQLSTATE line leaves the code's own kind. */
    for (const char *text : {"SQLSTATE: 2350", "SQLSTATE: 23505x", "the SQLSTATE: 23505",
                             "sqlstate: 23505", "SQLSTATE:23505", ""}) {
        EXPECT_EQ(tarv_error_kind(-1101, text), TARV_KIND_SYNTAX) << text;
        EXPECT_EQ(tarv_error_kind(-1599, text), TARV_KIND_OTHER) << text;
    }
    EXPECT_EQ(tarv_error_kind(-1101, "a\nSQLSTATE: 2350\nSQLSTATE: 23505"), TARV_KIND_CONSTRAINT);
    char state[6] = "junk";
    EXPECT_EQ(tarv_sqlstate("no line", state), 0);
    EXPECT_STREQ(state, "");
    EXPECT_EQ(tarv_sqlstate("x\nSQLSTATE: 40P01, native code 1", state), 1);
    EXPECT_STREQ(state, "40P01");
}

/* The header's names of the kinds are the Python module's. */
TEST(CodeTable, TheKindsHaveTheSameNamesInTheHeaderAndInPython) {
    std::map<std::string, std::string> python = python_lines(
        "    print(word, ns[word.upper()])\n",
        {"connection", "login", "syntax", "no_object", "constraint", "conflict", "data", "cut",
         "interrupted", "transaction", "unsupported", "resources", "usage", "other"});
    for (int32_t kind = TARV_KIND_CONNECTION; kind <= TARV_KIND_OTHER; kind++)
        EXPECT_EQ(python[tarv_kind_name(kind)], tarv_kind_name(kind)) << kind;
}

}  // namespace
