/*
 * help.cpp - \help and the man page: every shell command on one line of
 * \help and in tarvsh.1, the examples of \help run as shown, the man page
 * renders without a warning and names every option of --help.
 */
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "run_shell.h"

namespace {

/* The shell's commands, as backslash.cpp dispatches them. */
const char *const kCommands[] = {"set",   "unset", "vars",  "table",  "export", "import",
                                 "d",     "dt",    "dv",    "di",     "l",      "c",
                                 "conninfo", "i",  "x",     "pset",   "a",      "t",
                                 "o",     "clip",  "error", "echo",   "print",  "timing",
                                 "help",  "quit"};

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) out.push_back(l);
    return out;
}

TEST(Help, ListsEveryShellCommandOnOneLine) {
    shell_run r = run_tarvsh({"-c", "\\help"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Shell commands:");
    size_t end = 1;
    while (end < lines.size() && lines[end].compare(0, 3, "  \\") == 0) end++;
    ASSERT_LT(end, lines.size());
    EXPECT_EQ(lines[end].compare(0, 16, "Every other line"), 0) << "one line each: " << lines[end];
    std::set<std::string> listed;
    for (size_t i = 1; i < end; i++) {
        std::string name = lines[i].substr(3, lines[i].find_first_of(" [", 3) - 3);
        EXPECT_TRUE(listed.insert(name).second) << "listed twice: " << name;
    }
    for (const char *c : kCommands) EXPECT_EQ(listed.count(c), 1u) << c;
    EXPECT_EQ(listed.size(), sizeof kCommands / sizeof kCommands[0]);
    /* Each listed command is one the shell knows. */
    for (const std::string &c : listed) {
        shell_run u = run_tarvsh({"-c", "\\" + c + " --bad-option-for-the-test"});
        EXPECT_FALSE(u.err.find("unknown command") != std::string::npos) << c;
    }
}

/* The examples of \help, run in a fresh folder, work as they stand. */
TEST(Help, ExamplesRunAsShown) {
    temp_dir dir;
    shell_run h = run_tarvsh({"-c", "\\help"});
    std::vector<std::string> lines = lines_of(h.out);
    std::string script;
    bool in = false;
    for (const std::string &l : lines) {
        if (l.compare(0, 16, "Every other line") == 0) {
            in = true;
            continue;
        }
        if (in && l.compare(0, 2, "  ") != 0) break;
        if (in) script += l.substr(2) + "\n";
    }
    ASSERT_NE(script.find("START USING DATABASE"), std::string::npos) << h.out;
    EXPECT_EQ(script.find("START USING DATABASE"), 0u) << "the first example connects";
    shell_run r = run_tarvsh({"-"}, "\\echo fetch\n" + script, {}, dir.path);
    EXPECT_EQ(r.status, 0) << script << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(" id | name\n----+------\n  1 | one\n  2 | two\n(2 rows)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(":id = 1\n:name = one\n:name_ind = 0\n"), std::string::npos) << r.out;
}

/* "help" and ".help" typed alone say how to get help, as the shell's own
 * line; \? lists the commands; \help TOPIC shows a command of the
 * language or a shell command; an unknown topic fails. */
TEST(Help, TopicsAndHelpTypedAlone) {
    shell_run r = run_tarvsh({"-"}, "help\n.help\nHelp;\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "This is tarvsh, the Tarvix shell.");
    size_t hints = 0;
    for (const std::string &l : lines) hints += l.find("\\help TOPIC") != std::string::npos;
    EXPECT_EQ(hints, 3u) << r.out;
    r = run_tarvsh({"-c", "\\?"});
    EXPECT_EQ(r.out.compare(0, 16, "Shell commands:\n"), 0) << r.out;
    struct {
        const char *topic;
        std::vector<const char *> shows;
    } cases[] = {
        {"FETCH", {"Command: FETCH\n  FETCH [ABSOLUTE n | RELATIVE n] CURSOR [INTO :a, :b:ind ...]\n"}},
        {"fetch", {"Command: FETCH\n"}},
        {"execute", {"Command: EXECUTE\n", "Command: EXECUTE IMMEDIATE\n"}},
        {"start using   database", {"START USING DATABASE DB [AS NAME]"}},
        {"OPEN", {"OPEN CURSOR [USING :a, :b ...]"}},
        {"\\d", {"  \\d [NAME] "}},
        {"dt", {"  \\dt "}},
        {"q", {"  \\quit "}},
        {"\\timing", {"  \\timing [on|off] "}},
    };
    for (const auto &c : cases) {
        r = run_tarvsh({"-c", std::string("\\help ") + c.topic});
        EXPECT_EQ(r.status, 0) << c.topic << r.err;
        for (const char *s : c.shows) EXPECT_NE(r.out.find(s), std::string::npos) << c.topic << r.out;
    }
    r = run_tarvsh({"-c", "\\help d"});
    EXPECT_EQ(lines_of(r.out).size(), 1u) << r.out;
    r = run_tarvsh({"-c", "\\help nosuch", "-c", "\\print after"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "after\n");
    EXPECT_TRUE(r.err.find("\\help: no help on nosuch") != std::string::npos) << r.err;
}

/* The man page renders cleanly and covers the shell's commands and
 * options. */
TEST(Help, ManPageCoversTheCommandsAndOptions) {
    if (system("command -v groff >/dev/null 2>&1") != 0) GTEST_SKIP() << "groff missing";
    std::string page = std::string(TARV_SOURCE_DIR) + "/tools/tarvsh/tarvsh.1";
    int st = -1;
    std::string warnings = capture("groff -man -Tutf8 -ww -z '" + page + "' 2>&1", &st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(warnings, "");
    std::string text = capture("groff -man -Tascii -P-cbou '" + page + "' 2>/dev/null");
    /* Words broken over lines are joined again before searching. */
    std::string flat;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '-' && i + 1 < text.size() && text[i + 1] == '\n') {
            i++;
            while (i + 1 < text.size() && text[i + 1] == ' ') i++;
            continue;
        }
        flat += text[i];
    }
    size_t commands = flat.find("SHELL COMMANDS");
    ASSERT_NE(commands, std::string::npos);
    for (const char *c : kCommands)
        EXPECT_NE(flat.find("\\" + std::string(c), commands), std::string::npos) << c;
    shell_run usage = run_tarvsh({"--help"});
    for (const char *o : {"-d DB", "-U USER", "-W", "-c COMMAND", "-v NAME=VALUE", "-e",
                          "-f FILE", "-A", "-t", "-F SEP", "-o FILE", "-q", "--help",
                          "--version"}) {
        EXPECT_NE(usage.out.find(o), std::string::npos) << o;
        EXPECT_NE(flat.find(o), std::string::npos) << o;
    }
}

} // namespace
