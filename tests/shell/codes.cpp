/*
 * codes.cpp - every result code that include/tarvcalt.h and
 * client/tarvclnt.h define has its name in the shell's table
 * (tsh_code_name) and in the Python module's (tarvix/codes.py), so a code
 * added to a header later cannot go without one.  The headers are read as
 * text: each "#define HLI_..., CLI_E_... or CLI_WARN_... number" is a code
 * (CLI_E_ENGINE_BASE, the base of SQLite's block, is none).
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "codes.h"
#include "run_shell.h"

namespace {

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

TEST(CodeNames, EveryCodeOfTheHeadersHasItsNameInPython) {
    std::map<std::string, int> codes = header_codes();
    codes["CLI_E_PG_COMMIT_UNKNOWN"] = -1405;
    temp_dir dir;
    std::string list;
    for (const auto &c : codes) list += std::to_string(c.second) + "\n";
    write_file(dir.file("codes.txt"), list);
    /* codes.py by itself, without the package (which loads the library). */
    write_file(dir.file("names.py"),
               "import sys\n"
               "ns = {}\n"
               "exec(open(sys.argv[1]).read(), ns)\n"
               "for line in open(sys.argv[2]):\n"
               "    print(line.strip(), ns['code_name'](int(line)))\n");
    int status = -1;
    std::string out = capture("python3 '" + dir.file("names.py") + "' '" +
                                  std::string(TARV_SOURCE_DIR) +
                                  "/bindings/python/src/tarvix/codes.py' '" +
                                  dir.file("codes.txt") + "' 2>&1",
                              &status);
    ASSERT_EQ(status, 0) << out;
    std::map<int, std::string> named;
    std::istringstream in(out);
    int code;
    std::string name;
    while (in >> code >> name) named[code] = name;
    for (const auto &c : codes) EXPECT_EQ(named[c.second], c.first) << c.second;
}

}  // namespace
