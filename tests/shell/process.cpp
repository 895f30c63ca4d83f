/*
 * process.cpp - build/tarvsh run as a process on scripts and standard
 * input, where no database is needed: options and exit statuses, usage
 * errors, variables, the report of errors, -e, timing, echo, odd input.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_shell.h"

namespace {

TEST(ShellProcess, HelpVersionAndBadOptions) {
    shell_run r = run_tarvsh({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has(r.out, "Usage: tarvsh")) << r.out;
    EXPECT_TRUE(has(r.out, "-e ")) << r.out;
    r = run_tarvsh({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has(r.out, "tarvsh 0.")) << r.out;
    r = run_tarvsh({"--frobnicate"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(has(r.err, "--frobnicate")) << r.err;
    r = run_tarvsh({"-v", "bad name=1"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(has(r.err, "bad name")) << r.err;
}

TEST(ShellProcess, MissingScriptIsAUsageErrorAndNothingRuns) {
    temp_dir dir;
    write_file(dir.file("ok.tsql"), "\\print ran\n");
    shell_run r = run_tarvsh({"-c", "\\print first", dir.file("ok.tsql"), dir.file("nope.tsql")});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(has(r.err, "nope.tsql")) << r.err;
    EXPECT_EQ(r.out, "");
    r = run_tarvsh({dir.path});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(has(r.err, "Is a directory")) << r.err;
}

TEST(ShellProcess, UnknownShellCommandNamesItAndCounts) {
    shell_run r = run_tarvsh({}, "\\frob x\n\\print still here\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(has(r.err, "stdin:1: unknown command \\frob")) << r.err;
    EXPECT_EQ(r.out, "still here\n");
    r = run_tarvsh({"-e"}, "\\frob\n\\print not reached\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    r = run_tarvsh({}, "\\table\n\\unset nothere\n\\timing maybe\n\\export k\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(has(r.err, "stdin:1: usage: \\table CURSOR [N]")) << r.err;
    EXPECT_TRUE(has(r.err, "stdin:2: \\unset: variable nothere is not set")) << r.err;
    EXPECT_TRUE(has(r.err, "stdin:3: usage: \\timing [on|off]")) << r.err;
    EXPECT_TRUE(has(r.err, "stdin:4: usage: \\export")) << r.err;
}

TEST(ShellProcess, VariablesListedWithIndicators) {
    shell_run r = run_tarvsh({"-v", "a=1", "-v", "n"},
                             "\\set b 'two  words'\n\\set c\n\\set d it's here  \n"
                             "\\set A 5\n\\unset c\n\\vars\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              " name | value      | indicator\n"
              "------+------------+-----------\n"
              " A    | 5          |         0\n"
              " b    | two  words |         0\n"
              " d    | it's here  |         0\n"
              " n    |            |        -1\n"
              "(4 rows)\n")
        << r.out;
}

TEST(ShellProcess, ErrorsPrintCodeNameAndText) {
    shell_run r = run_tarvsh({}, "COMMIT WORK\nFETCH\n\\error\n");
    EXPECT_EQ(r.status, 1) << "a command failed";
    /* No connection: the library says so; a command that cannot be read
     * is a syntax error.  Each with its line. */
    EXPECT_TRUE(has(r.err, "stdin:1: -101 HLI_NOT_CONNECTED: ")) << r.err;
    EXPECT_TRUE(has(r.err, "stdin:2: -400 HLI_SYNTAX: ")) << r.err;
    EXPECT_TRUE(has(r.out, "-400 HLI_SYNTAX: ")) << r.out;
    /* The text after the name is the library's, not empty. */
    size_t p = r.err.find("HLI_SYNTAX: ");
    ASSERT_NE(p, std::string::npos);
    EXPECT_GT(r.err.find('\n', p) - (p + 12), 3u) << r.err;
}

TEST(ShellProcess, StopOnErrorExitsOne) {
    shell_run r = run_tarvsh({"-e"}, "\\print before\nCOMMIT\n\\print after\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "before\n");
    EXPECT_TRUE(has(r.err, "-101 HLI_NOT_CONNECTED")) << r.err;
    /* Without -e the script goes on to its end, and the status still says
     * that a command failed. */
    r = run_tarvsh({}, "COMMIT\n\\print after\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "after\n");
    r = run_tarvsh({"-e", "-c", "COMMIT", "-c", "\\print after"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
}

TEST(ShellProcess, UnsetVariableIsNamed) {
    shell_run r = run_tarvsh({}, "CLOSE :nosuch\nFETCH ABSOLUTE :alsonot k\n");
    EXPECT_TRUE(has(r.err, "stdin:1: -30001 TSH_UNSET_VARIABLE: variable :nosuch is not set"))
        << r.err;
    EXPECT_TRUE(has(r.err, "stdin:2: -400 HLI_SYNTAX")) << r.err;
    EXPECT_TRUE(has(r.err, "stdin:2: variable :alsonot is not set")) << r.err;
}

TEST(ShellProcess, TimingGoesToTheErrorStream) {
    shell_run r = run_tarvsh({}, "\\timing on\nSTART DATABASE MANAGER\n\\timing off\n"
                                 "START DATABASE MANAGER\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    size_t first = r.err.find("Time: ");
    ASSERT_NE(first, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Time: ", first + 1), std::string::npos) << r.err;
    EXPECT_TRUE(has(r.err, " ms\n"));
}

TEST(ShellProcess, EchoedCommandsHidePasswords) {
    temp_dir dir;
    std::string db = dir.file("x.db");
    shell_run r = run_tarvsh(
        {}, "\\echo commands\n"
            "START USING DATABASE " + db + " USER bob IDENTIFIED BY hunter2\n"
            "STOP USING DATABASE\n"
            "START USING DATABASE 'postgresql://bob:hunter3@127.0.0.1:1/x' AS p USER u "
            "IDENTIFIED BY :pw\n"
            "START USING DATABASE connect 'ENG=postgresql;DBF=//127.0.0.1:1/x;UID=u;PWD = hunter4 '\n"
            "\\set params 'DBF=//h:1/d?password=hunter5&sslmode=disable'\n"
            "\\conninfo\n");
    EXPECT_TRUE(has(r.out, "tarv> START USING DATABASE " + db + " USER bob IDENTIFIED BY ****\n"))
        << r.out;
    EXPECT_TRUE(has(r.out, "postgresql://bob:****@127.0.0.1:1/x")) << r.out;
    EXPECT_TRUE(has(r.out, "PWD = ****")) << r.out;
    EXPECT_TRUE(has(r.out, "password=****&sslmode")) << r.out;
    for (const char *secret : {"hunter2", "hunter3", "hunter4", "hunter5"})
        EXPECT_FALSE(has(r.out + r.err, secret)) << secret << "\n" << r.out << r.err;
}

/* A statement over lines is echoed as it was read, once, its lines as
 * they came. */
TEST(ShellProcess, EchoedStatementsShowTheirLines) {
    temp_dir dir;
    shell_run r = run_tarvsh({dir.file("e.db")}, "\\echo commands\nSELECT 1 AS a,\n  'x  ' AS b;\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "tarv:e> SELECT 1 AS a,\n  'x  ' AS b;\n a | b\n---+-----\n 1 | x\n(1 row)\n");
}

/* No line, however odd, makes the shell die. */
TEST(ShellProcess, NeverCrashesOnOddLines) {
    std::string input =
        "\\\n\\ \n\\\\\n\\set\n\\set 'x\n\\set a 'b\n\\set a 'b' c\n\\table k -1\n"
        "\\table k 99999999999\n\\table '' 1\n\\export '' ''\n\\export k f --delimiter=\n"
        "\\export k f --csv --delimiter=ab\n\\clip x\n\\echo\n\\quit now\n";
    std::string odd[] = {
        "'",  "\"", ":",  "::", ":a:b:c", "FETCH", "FETCH ABSOLUTE", "FETCH k INTO :",
        "START USING DATABASE", "START USING DATABASE AS", "CLIP", "CLIP BOTH",
        "PREPARE s FROM", "EXECUTE IMMEDIATE", "STOP USING DATABASE ALL",
        std::string(5000, 'x'), ":" + std::string(300, 'v'), "FETCH RELATIVE 99999999999999 k",
    };
    std::string lines;
    for (const std::string &l : odd) lines += l + "\n";
    /* Bytes of every value, deterministic. */
    unsigned seed = 12345;
    for (int i = 0; i < 200; i++) {
        std::string l;
        int len = (int)(seed % 80);
        for (int j = 0; j < len; j++) {
            seed = seed * 1103515245u + 12345u;
            char c = (char)((seed >> 16) & 0xff);
            if (c == '\n' || c == '\0') c = ' ';
            l += c;
        }
        lines += l + "\n";
    }
    shell_run r = run_tarvsh({}, lines + input);
    EXPECT_EQ(r.signal_no, 0) << r.err.substr(0, 2000);
    EXPECT_TRUE(r.status == 1 || r.status == 2) << r.status;
}

} // namespace
