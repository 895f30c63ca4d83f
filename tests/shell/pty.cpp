/*
 * pty.cpp - tarvsh on a terminal: tmux runs it in a pseudo-terminal, the
 * test types keys and reads the screen.  Line editing, history recall,
 * Ctrl-C, the continuation prompt, and a history file that keeps no
 * password.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "run_shell.h"

namespace {

struct PtyTest : ::testing::Test {
    temp_dir dir;
    std::string socket;

    void SetUp() override {
        socket = "tarvsh-test-" + std::to_string(getpid());
        if (system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux missing";
    }
    void TearDown() override { tmux("kill-server"); }

    std::string tmux(const std::string &args, int *status = nullptr) {
        return capture("tmux -L " + socket + " -f /dev/null " + args + " 2>&1", status);
    }
    void keys(const std::string &literal) { tmux("send-keys -t t -l '" + literal + "'"); }
    void key(const std::string &name) { tmux("send-keys -t t " + name); }
    std::string screen() { return tmux("capture-pane -p -t t"); }

    /* Waits (at most thirty seconds: a sanitized shell on a loaded machine
     * is slow) until the screen shows text; the screen comes without
     * blanks at the ends of its lines. */
    bool wait_for(const std::string &text) {
        for (int i = 0; i < 600; i++) {
            if (screen().find(text) != std::string::npos) return true;
            usleep(50 * 1000);
        }
        return false;
    }
};

TEST_F(PtyTest, EditsRecallsAndKeepsNoPassword) {
    std::string hist = dir.file("history");
    int st = -1;
    tmux("new-session -d -s t -x 100 -y 40 \"env TARVSH_HISTORY='" + hist + "' " +
             tarvsh_path() + "\"",
         &st);
    ASSERT_EQ(st, 0);
    ASSERT_TRUE(wait_for("tarv>")) << screen();
    EXPECT_NE(screen().find("\\help for help"), std::string::npos);

    /* Editing: a typo taken back with backspace. */
    keys("\\set a 12x");
    key("BSpace");
    key("Enter");
    keys("\\vars");
    key("Enter");
    ASSERT_TRUE(wait_for(" a    | 12    |")) << screen();

    /* History: up twice is "\set a 12"; change it and run it. */
    key("Up");
    key("Up");
    ASSERT_TRUE(wait_for("tarv> \\set a 12\n")) << screen();
    keys("3");
    key("Enter");
    keys("\\vars");
    key("Enter");
    ASSERT_TRUE(wait_for(" a    | 123   |")) << screen();

    /* Ctrl-C drops the line being typed and a pending continuation. */
    keys("\\set b never");
    key("C-c");
    ASSERT_TRUE(wait_for("^C")) << screen();
    keys("COMMIT \\");
    key("Enter");
    ASSERT_TRUE(wait_for("...>")) << screen();
    key("C-c");
    keys("\\set");
    key("Enter");
    ASSERT_TRUE(wait_for("(1 row)")) << screen();
    EXPECT_EQ(screen().find(" b    |"), std::string::npos) << screen();

    /* Errors show on the terminal too. */
    keys("FETCH");
    key("Enter");
    ASSERT_TRUE(wait_for("-400 HLI_SYNTAX")) << screen();

    keys("START USING DATABASE " + dir.file("x.db") + " USER u IDENTIFIED BY topsecret");
    key("Enter");
    keys("STOP USING DATABASE");
    key("Enter");
    keys("\\quit");
    key("Enter");
    for (int i = 0; i < 600; i++) {
        int alive = -1;
        tmux("has-session -t t", &alive);
        if (alive != 0) break;
        usleep(50 * 1000);
    }
    /* The file is the line editor's (blanks and backslashes encoded). */
    std::string saved = read_file(hist);
    EXPECT_NE(saved.find("STOP\\040USING\\040DATABASE"), std::string::npos) << saved;
    EXPECT_NE(saved.find("set\\040a\\040123"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("topsecret"), std::string::npos) << saved;
    struct stat sb;
    ASSERT_EQ(stat(hist.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0600u);

    /* The next session starts with that history. */
    tmux("new-session -d -s t -x 100 -y 40 \"env TARVSH_HISTORY='" + hist + "' " +
             tarvsh_path() + "\"",
         &st);
    ASSERT_EQ(st, 0);
    ASSERT_TRUE(wait_for("tarv>")) << screen();
    key("Up");
    key("Up");
    ASSERT_TRUE(wait_for("tarv> STOP USING DATABASE")) << screen();
}

} // namespace
