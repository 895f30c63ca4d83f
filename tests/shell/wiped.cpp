/*
 * wiped.cpp - build/tarvsh leaves no password in the memory it frees: a
 * watch put before the C library (tests/shell/free_watch/) searches every
 * block the process frees for a distinctive password, while the shell
 * connects with it from a script, standard input, -c and a -v variable,
 * echoes the commands and stops.  A control shows that the watch finds a
 * text that is freed as it stands (SQLite's copy of a statement).
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "run_shell.h"

namespace {

const char kPassword[] = "Zq7shellPw9Xk";

struct WipedTest : ::testing::Test {
    temp_dir dir;

    /* The blocks freed holding text during a run of tarvsh; -1 when the
     * watch said nothing. */
    long watched(const std::vector<std::string> &args, const std::string &input,
                 const std::string &text = kPassword) {
#ifndef TARV_FREE_WATCH_LIB
        (void)args, (void)input, (void)text;
        return -1;
#else
        std::string out = dir.file("hits");
        unlink(out.c_str());
        shell_run r = run_tarvsh(args, input,
                                 {std::string("LD_PRELOAD=") + TARV_FREE_WATCH_LIB,
                                  "TARV_FREE_WATCH=" + text, "TARV_FREE_WATCH_OUT=" + out});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        std::ifstream in(out);
        long hits = -1;
        in >> hits;
        return hits;
#endif
    }
    std::string connect(const std::string &password) {
        return "START USING DATABASE sqlite:" + dir.file("w.db") + " AS c USER u IDENTIFIED BY " +
               password;
    }
};

#ifndef TARV_FREE_WATCH_LIB
#define NEED_WATCH() GTEST_SKIP() << "no free watch beside the sanitizers"
#else
#define NEED_WATCH() (void)0
#endif

TEST_F(WipedTest, TheWatchFindsATextFreedAsItStands) {
    NEED_WATCH();
    EXPECT_GT(watched({}, connect("p") + "\nSELECT 'Kx4marker9';\n", "Kx4marker9"), 0);
}

TEST_F(WipedTest, NoPasswordIsLeftInFreedMemory) {
    NEED_WATCH();
    const std::string pw = kPassword;
    std::string script = dir.file("s.tsql");
    {
        std::ofstream f(script);
        f << "\\echo commands\n" << connect(pw) << "\nSELECT 1;\nSTOP USING DATABASE ALL\n";
    }
    std::string included = dir.file("i.tsql");
    {
        std::ofstream f(included);
        f << "\\i " << script << "\n";
    }
    struct Case {
        const char *what;
        std::vector<std::string> args;
        std::string input;
    } cases[] = {
        {"a script", {script}, ""},
        {"a script that includes it", {included}, ""},
        {"standard input", {}, "\\echo all\n" + connect(pw) + "\nSELECT 1;\n"},
        {"standard input, the command over two lines", {}, connect("\\\n" + pw) + "\n"},
        {"-c", {"-c", connect(pw), "-c", "SELECT 1"}, ""},
        {"a -v variable", {"-v", "pw=" + pw, "-c", connect(":pw"), "-c", "\\vars"}, ""},
        {"a connect text", {"-c", "START USING DATABASE connect 'ENG=sqlite;DBF=" + dir.file("w.db") +
                                      ";UID=u;PWD=" + pw + "'"},
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(watched(c.args, c.input), 0);
    }
}

/* On a terminal: the line that libedit hands over, the history (which
 * keeps no command holding a password) and the echo. */
TEST_F(WipedTest, NoPasswordTypedOnATerminalIsLeftInFreedMemory) {
    NEED_WATCH();
#ifdef TARV_FREE_WATCH_LIB
    if (system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux missing";
    const std::string tmux = "tmux -L tarvsh-wiped-" + std::to_string(getpid()) + " -f /dev/null ";
    const std::string out = dir.file("hits");
    ASSERT_EQ(system((tmux + "new-session -d -s t -x 150 -y 40 \"env TARVSH_HISTORY=" +
                      dir.file("history") + " LD_PRELOAD=" + TARV_FREE_WATCH_LIB +
                      " TARV_FREE_WATCH=" + kPassword + " TARV_FREE_WATCH_OUT=" + out + " " +
                      tarvsh_path() + "\"")
                         .c_str()),
              0);
    const std::vector<std::string> lines = {"\\echo commands", connect(kPassword), "SELECT 1;",
                                            "\\q"};
    for (const std::string &line : lines) {
        usleep(300 * 1000);
        ASSERT_EQ(system((tmux + "send-keys -t t -l '" + line + "'").c_str()), 0);
        ASSERT_EQ(system((tmux + "send-keys -t t Enter").c_str()), 0);
    }
    long hits = -1;
    for (int i = 0; i < 200 && hits < 0; i++) {
        usleep(50 * 1000);
        std::ifstream in(out);
        in >> hits;
    }
    (void)system((tmux + "kill-server 2>/dev/null").c_str());
    EXPECT_EQ(hits, 0);
#endif
}

}  // namespace
