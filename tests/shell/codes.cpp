/*
 * codes.cpp - the one table of result codes (base/codes.def) and its
 * readers: the two headers define exactly its codes with its numbers;
 * every code the headers define has its name in the shell's table
 * (tsh_code_name) and in the Python module's (tarvix/codes.py), which
 * also gives every failure of the table a kind and its constants the
 * table's numbers.  So a code added to the table or a header later cannot
 * go without its name, number or kind elsewhere.  The headers are read as
 * text: each "#define HLI_..., CLI_E_... or CLI_WARN_... number" is a code
 * (CLI_E_ENGINE_BASE, the base of SQLite's block, is none).
 */
#include <gtest/gtest.h>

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
};

const listed_code listed_codes[] = {
#define TARV_CODE(name, code, text) {#name, name, code},
#include "base/codes.def"
#undef TARV_CODE
};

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

/* Runs `body` (Python, with the module's names in ns) over the code
 * numbers given, one per line in codes.txt; returns each output line's
 * first word (a code) mapped to the rest of the line. */
std::map<int, std::string> python_answers(const std::string &body,
                                          const std::vector<int> &codes) {
    temp_dir dir;
    std::string list;
    for (int c : codes) list += std::to_string(c) + "\n";
    write_file(dir.file("codes.txt"), list);
    /* codes.py by itself, without the package (which loads the library). */
    write_file(dir.file("answers.py"),
               "import sys\n"
               "ns = {}\n"
               "exec(open(sys.argv[1]).read(), ns)\n"
               "for line in open(sys.argv[2]):\n"
               "    code = int(line)\n" +
                   body);
    int status = -1;
    std::string out = capture("python3 '" + dir.file("answers.py") + "' '" +
                                  std::string(TARV_SOURCE_DIR) +
                                  "/bindings/python/src/tarvix/codes.py' '" +
                                  dir.file("codes.txt") + "' 2>&1",
                              &status);
    EXPECT_EQ(status, 0) << out;
    std::map<int, std::string> answers;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        size_t space = line.find(' ');
        if (space != std::string::npos)
            answers[std::stoi(line.substr(0, space))] = line.substr(space + 1);
    }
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
    /* The name, the module's constant of that name (or "-" where it has
     * none), whether the kinds list the code, and its kind. */
    std::map<int, std::string> answers = python_answers(
        "    name = ns['code_name'](code)\n"
        "    print(code, name, ns.get(name, '-'), code in ns['_KIND_OF'],\n"
        "          ns['error_kind'](code))\n",
        numbers);
    for (const listed_code &c : listed_codes) {
        std::istringstream in(answers[c.table]);
        std::string name, constant, in_kinds, kind;
        in >> name >> constant >> in_kinds >> kind;
        EXPECT_EQ(name, c.name) << c.table;
        if (constant != "-") {
            EXPECT_EQ(constant, std::to_string(c.table)) << c.name;
        }
        /* The engines' catch-alls: any failure the engine does not sort. */
        bool other = c.table == CLI_E_PG_OTHER || c.table == CLI_E_ODBC_OTHER;
        if (c.table < 0) {
            /* A failure has a kind of its own; an engine's catch-all is OTHER. */
            EXPECT_TRUE(in_kinds == "True" || other) << c.name << " has no kind";
            EXPECT_EQ(kind == "other", other) << c.name << " is of kind " << kind;
        } else if (c.table != HLI_TRUNCATED && c.table != CLI_WARN_TRUNCATED) {
            EXPECT_EQ(kind, "None") << c.name << ": success and end conditions have no kind";
        }
    }
}

}  // namespace
