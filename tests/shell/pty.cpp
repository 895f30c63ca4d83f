/*
 * pty.cpp - tarvsh on a terminal: tmux runs it in a pseudo-terminal, the
 * test types keys and reads the screen.  Line editing, history recall,
 * Ctrl-C on the line and on a running command (the session goes on, on
 * SQLite and PostgreSQL), the continuation prompt, the prompt naming the
 * connection, leaving with uncommitted work (commit, roll back, stay;
 * a change that returned rows is such work), a history file that keeps
 * no password, a literal of several lines typed and recalled byte for
 * byte, Ctrl-C stopping the whole script that \i runs, the prompt's '*'
 * and '!' for the user's transaction, and a hangup that rolls back.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <functional>
#include <string>

#include "pg_server.h"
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
    void keys(const std::string &literal) {
        std::string quoted;
        for (char c : literal) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        /* A ';' that ends an argument separates tmux commands: escaped. */
        if (!quoted.empty() && quoted.back() == ';') quoted.insert(quoted.size() - 1, "\\");
        tmux("send-keys -t t -l '" + quoted + "'");
    }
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
    /* One step of a keystroke script: waits for text as wait_for() does
     * and, when it never shows, records a failure with the screen as it
     * is and lets the script go on, so that one run reports every step
     * that went wrong.  Returns whether the text showed: a step without
     * which the rest cannot run (the shell never started) is written
     * ASSERT_TRUE(see(...)).  The failure names the caller's line. */
    bool see(const std::string &text, int line = __builtin_LINE()) {
        if (wait_for(text)) return true;
        ADD_FAILURE_AT(__FILE__, line) << "the screen never showed \"" << text << "\"; it shows:\n" << screen();
        return false;
    }
    /* Starts the shell with the arguments in session t. */
    void start(const std::string &args, const std::string &env = "") {
        int st = -1;
        tmux("new-session -d -s t -x 150 -y 50 \"env TARVSH_HISTORY='" + dir.file("history") +
                 "' " + env + " " + tarvsh_path() + " " + args + "\"",
             &st);
        ASSERT_EQ(st, 0);
    }
    /* Types a line and Enter. */
    void line(const std::string &text) {
        keys(text);
        key("Enter");
    }
    /* Clears the screen, so that what follows is found in new output. */
    void clear() {
        key("C-l");
        tmux("clear-history -t t");
    }
    bool ended() {
        for (int i = 0; i < 600; i++) {
            int alive = -1;
            tmux("has-session -t t", &alive);
            if (alive != 0) return true;
            usleep(50 * 1000);
        }
        return false;
    }

    /* What sqlite3 prints for sql on the file db, past the shell. */
    std::string sqlite(const std::string &db, const std::string &sql) {
        return capture("sqlite3 '" + db + "' '" + sql + "' 2>&1");
    }
    /* Makes the file NAME.db in the test's folder with the table
     * t (v INTEGER), starts the shell on it after the options flags and
     * waits for its prompt, tarv:NAME>; false when any step failed (the
     * failure recorded). */
    bool start_on_table(const std::string &name, const std::string &flags, std::string *db) {
        *db = dir.file(name + ".db");
        std::string made = sqlite(*db, "CREATE TABLE t (v INTEGER)");
        EXPECT_EQ(made, "");
        if (!made.empty()) return false;
        start(flags + " '" + *db + "'");
        return !HasFatalFailure() && see("tarv:" + name + ">");
    }
    /* Starts the shell on a new schema of the private server (its search
     * path, and with named the connection's application name too, which
     * pg_stat_activity shows) and waits for its prompt. */
    bool start_on_postgres(const pg_server &srv, std::string *schema, bool named = false) {
        std::string why;
        if (tarv_pg_new_schema(srv, schema, &why) != 0) {
            ADD_FAILURE() << why;
            return false;
        }
        std::string uri = "postgresql://" + srv.host + ":" + srv.port + "/" + srv.database +
                          "?options=-c%20search_path%3D" + *schema +
                          (named ? "&application_name=" + *schema : "");
        start("-U " + srv.user + " '" + uri + "'", "PGPASSFILE='" + srv.state_dir + "/pgpass'");
        return !HasFatalFailure() && see("tarv:" + srv.database + ">");
    }
    /* \q with uncommitted work on connection conn: the question, and the
     * answer typed (c, r or s). */
    void leave_answering(const std::string &conn, const std::string &answer,
                         int line_of = __builtin_LINE()) {
        line("\\q");
        see("connection " + conn + " holds uncommitted work: commit, roll back or stay? [c/r/s]",
            line_of);
        line(answer);
    }
};

const char *kLong =
    "EXECUTE IMMEDIATE WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c "
    "WHERE i < 2000000000) SELECT count(*) FROM c";

/* Ctrl-C stops the running command and the prompt comes back: the next
 * commands run, the transaction is as it was.  Leaving asks about the
 * uncommitted work: stay, then commit; roll back in a second session. */
TEST_F(PtyTest, CtrlCStopsACommandAndLeavingAsksAboutUncommittedWork) {
    std::string db;
    ASSERT_TRUE(start_on_table("p", "-v AUTOCOMMIT=off", &db));
    line("INSERT INTO t VALUES (1);");
    see("1 row changed");
    line(kLong);
    see("EXECUTE: running");
    key("C-c");
    see("-1109 SQLITE_INTERRUPT: interrupted");
    clear();
    line("SELECT count(*) AS rows_now FROM t;");
    see(" rows_now\n----------\n        1\n(1 row)");

    /* CLIP of a long result: one library call, stopped between fetches. */
    line("PREPARE q FROM WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c "
         "WHERE i < 2000000000) SELECT i, 'some text' FROM c");
    line("DECLARE k CURSOR FOR q");
    line("OPEN k");
    line("CLIP DATA k");
    see("CLIP: running");
    key("C-c");
    see(": interrupted");
    clear();
    line("\\echo fetch");
    line("FETCH ABSOLUTE 3 k INTO :i");
    see(":i = 3");

    /* Leaving: stay, then commit. */
    leave_answering("p", "s");
    clear();
    line("\\conninfo");
    see("connection p: engine sqlite, file " + db + "; uncommitted work");
    leave_answering("p", "c");
    ASSERT_TRUE(ended()) << screen();
    EXPECT_EQ(sqlite(db, "SELECT count(*) FROM t"), "1\n");

    /* Ctrl-D with work: roll back.  Nothing stays beside the file. */
    start("-v AUTOCOMMIT=off '" + db + "'");
    ASSERT_TRUE(see("tarv:p>"));
    line("INSERT INTO t VALUES (2);");
    see("1 row changed");
    key("C-d");
    see("[c/r/s]");
    line("r");
    ASSERT_TRUE(ended()) << screen();
    EXPECT_EQ(sqlite(db, "SELECT count(*) FROM t"), "1\n");
    EXPECT_EQ(access((db + "-wal").c_str(), F_OK), -1);
}

/* \import shows its progress on a terminal, and says what it loaded. */
TEST_F(PtyTest, ImportShowsItsProgress) {
    std::string db = dir.file("i.db"), csv = dir.file("in.csv");
    ASSERT_EQ(sqlite(db, "CREATE TABLE t (i INTEGER, w TEXT)"), "");
    int st = -1;
    /* Enough rows that the import runs well past the half second after
     * which the progress line shows, however fast the machine (batched, a
     * million rows take about that long). */
    capture("sqlite3 -csv :memory: 'WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
            "FROM c WHERE i < 3000000) SELECT i, printf(\"w%d\", i) FROM c' > '" + csv + "'",
            &st);
    ASSERT_EQ(st, 0);
    start("'" + db + "'");
    ASSERT_TRUE(see("tarv:i>"));
    line("\\import " + csv + " t");
    see("\\import t: ");
    see("3000000 rows loaded into t");
    EXPECT_EQ(screen().find("rows/s\n"), std::string::npos) << "the progress line is erased";
    line("\\q");
    ASSERT_TRUE(ended()) << screen();
    EXPECT_EQ(sqlite(db, "SELECT count(*), sum(i) FROM t"), "3000000|4500001500000\n");
}

/* The same on PostgreSQL: a cancel request stops the statement; the
 * transaction goes on without it. */
TEST_F(PtyTest, CtrlCCancelsAPostgresStatement) {
    pg_server srv;
    TARV_NEED_PG(srv);
    std::string schema;
    ASSERT_TRUE(start_on_postgres(srv, &schema));
    line("CREATE TABLE t (v integer);");
    see("CREATE TABLE\n");
    line("INSERT INTO t VALUES (1);");
    see("1 row changed");
    line("SELECT pg_sleep(120);");
    see("SELECT: running");
    key("C-c");
    see("(0 rows)\ntarvsh: interrupted after 0 rows");
    clear();
    line("EXECUTE IMMEDIATE SELECT pg_sleep(120)");
    see("EXECUTE: running");
    key("C-c");
    see("-1451 CLI_E_PG_CANCELED: canceling statement due to user request");
    clear();
    line("SELECT count(*) AS rows_now FROM t;");
    see(" rows_now\n----------\n        1\n(1 row)");
    line("COMMIT");
    line("\\q");
    ASSERT_TRUE(ended()) << screen();
    std::string out;
    ASSERT_EQ(tarv_psql(srv, "SELECT count(*) FROM " + schema + ".t", &out), 0) << out;
    EXPECT_EQ(out, "1\n");
}

TEST_F(PtyTest, EditsRecallsAndKeepsNoPassword) {
    std::string hist = dir.file("history");
    start("");
    ASSERT_TRUE(see("tarv>"));
    EXPECT_NE(screen().find("\\help for help"), std::string::npos);

    /* Editing: a typo taken back with backspace. */
    keys("\\set a 12x");
    key("BSpace");
    key("Enter");
    line("\\vars");
    see(" a    | 12    |");

    /* History: up twice is "\set a 12"; change it and run it. */
    key("Up");
    key("Up");
    see("tarv> \\set a 12\n");
    line("3");
    line("\\vars");
    see(" a    | 123   |");

    /* Ctrl-C drops the line being typed and a pending continuation. */
    keys("\\set b never");
    key("C-c");
    see("^C");
    line("COMMIT \\");
    see("...>");
    key("C-c");
    line("\\set");
    see("(1 row)");
    EXPECT_EQ(screen().find(" b    |"), std::string::npos) << screen();

    /* Errors show on the terminal too. */
    line("FETCH");
    see("-400 HLI_SYNTAX");

    line("START USING DATABASE " + dir.file("x.db") + " USER u IDENTIFIED BY topsecret");
    line("\\set uri 'postgresql://u:uripass@127.0.0.1:1/x'");
    line("\\set params 'UID=u;pwd = keypass;DBF=x.db'");
    line("STOP USING DATABASE");
    line("\\quit");
    ASSERT_TRUE(ended()) << screen();
    /* The file is the line editor's (blanks and backslashes encoded). */
    std::string saved = read_file(hist);
    EXPECT_NE(saved.find("STOP\\040USING\\040DATABASE"), std::string::npos) << saved;
    EXPECT_NE(saved.find("set\\040a\\040123"), std::string::npos) << saved;
    for (const char *secret : {"topsecret", "uripass", "keypass"})
        EXPECT_EQ(saved.find(secret), std::string::npos) << saved;
    struct stat sb;
    ASSERT_EQ(stat(hist.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0600u);

    /* The next session starts with that history. */
    start("");
    ASSERT_TRUE(see("tarv>"));
    key("Up");
    key("Up");
    see("tarv> STOP USING DATABASE");
}

/* A statement typed over several lines with a literal that holds empty
 * lines, a line starting with '#' and trailing blanks reaches SQLite
 * whole, and so does the same statement recalled from the history, in
 * this session and the next. */
TEST_F(PtyTest, AMultiLineLiteralComesBackFromTheHistoryUnchanged) {
    std::string db = dir.file("h.db");
    ASSERT_EQ(sqlite(db, "CREATE TABLE t (v TEXT)"), "");
    start("'" + db + "'");
    ASSERT_TRUE(see("tarv:h>"));
    line("INSERT INTO t VALUES ('a  ");
    line("");
    line("# b");
    line("  -- c  ");
    line("d');");
    see("1 row changed");
    clear();
    key("Up");
    key("Enter");
    see("1 row changed");
    line("COMMIT");
    line("\\q");
    ASSERT_TRUE(ended()) << screen();
    start("'" + db + "'");
    ASSERT_TRUE(see("tarv:h>"));
    for (int i = 0; i < 3; i++) key("Up"); /* past the \q and the COMMIT */
    see("tarv:h> INSERT INTO t VALUES ('a");
    key("Enter");
    see("1 row changed");
    line("COMMIT");
    line("\\q");
    ASSERT_TRUE(ended()) << screen();
    const std::string hex = "612020" "0A" "0A" "232062" "0A" "20202D2D20632020" "0A" "64";
    EXPECT_EQ(sqlite(db, "SELECT hex(v) FROM t"),
              hex + "\n" + hex + "\n" + hex + "\n");
}

/* Ctrl-C during \i stops the whole script, not only its running
 * statement: on SQLite the interrupted write took the statements before
 * it along, and none after it runs, so a COMMIT typed afterwards keeps
 * nothing.  A Ctrl-C that comes while the script waits between two
 * statements (it is read from a pipe) stops it too.  The session goes
 * on. */
TEST_F(PtyTest, CtrlCStopsTheWholeIncludedScript) {
    std::string script;
    for (int i = 1; i <= 40; i++)
        script += i == 22 ? "INSERT INTO t SELECT i FROM (WITH RECURSIVE c(i) AS (SELECT 1 UNION "
                            "ALL SELECT i + 1 FROM c WHERE i < 2000000000) SELECT i FROM c);\n"
                          : "INSERT INTO t VALUES (" + std::to_string(i) + ");\n";
    write_file(dir.file("forty.sql"), script);
    std::string db;
    ASSERT_TRUE(start_on_table("s", "-v AUTOCOMMIT=off", &db));
    line("\\i " + dir.file("forty.sql"));
    see("INSERT: running");
    key("C-c");
    see("SQLite rolled back the whole transaction");
    see("forty.sql:22: interrupted: the rest of the input does not run");
    clear();
    line("COMMIT");
    line("SELECT count(*) AS kept FROM t;");
    see(" kept\n------\n    0\n(1 row)");

    std::string fifo = dir.file("pipe.sql");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    clear();
    line("\\i " + fifo);
    int fd = open(fifo.c_str(), O_WRONLY); /* once the shell opens it */
    ASSERT_GE(fd, 0);
    std::string first = "INSERT INTO t VALUES (1);\n\\print waiting\n";
    ASSERT_EQ(write(fd, first.data(), first.size()), (ssize_t)first.size());
    see("waiting");
    key("C-c");
    usleep(300 * 1000);
    std::string rest = "INSERT INTO t VALUES (2);\n\\print after\n";
    ASSERT_EQ(write(fd, rest.data(), rest.size()), (ssize_t)rest.size());
    close(fd);
    see("pipe.sql:3: interrupted: the rest of the input does not run");
    line("SELECT count(*) AS now FROM t;");
    see(" now\n-----\n   1\n(1 row)");
    EXPECT_EQ(screen().find("after"), std::string::npos) << screen();
}

/* A change that printed the rows it returned is uncommitted work: \q
 * asks about it. */
TEST_F(PtyTest, LeavingAsksAboutAChangeThatReturnedRows) {
    std::string db;
    ASSERT_TRUE(start_on_table("r", "-v AUTOCOMMIT=off", &db));
    line("INSERT INTO t VALUES (7) RETURNING v;");
    see(" v\n---\n 7\n(1 row)");
    leave_answering("r", "c");
    ASSERT_TRUE(ended()) << screen();
    EXPECT_EQ(sqlite(db, "SELECT v FROM t"), "7\n");
}

/* The prompt shows the user's transaction: '*' while it is open, '!' once
 * SQLite rolled it back (an interrupted write), when nothing more runs in
 * it until ROLLBACK; then the prompt is plain again. */
TEST_F(PtyTest, ThePromptShowsAnOpenAndAFailedTransaction) {
    std::string db;
    ASSERT_TRUE(start_on_table("x", "", &db));
    line("BEGIN;");
    see("tarv:x*>");
    line("INSERT INTO t VALUES (1);");
    see("1 row changed");
    line("INSERT INTO t SELECT i FROM (WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
         "FROM c WHERE i < 2000000000) SELECT i FROM c);");
    see("INSERT: running");
    key("C-c");
    see("SQLite rolled back the whole transaction");
    see("tarv:x!>");
    line("INSERT INTO t VALUES (2);");
    see("nothing runs in it until ROLLBACK");
    clear();
    line("ROLLBACK");
    line("SELECT count(*) AS n FROM t;");
    see(" n\n---\n 0\n(1 row)\ntarv:x>");
    /* A COMMIT of such a transaction commits nothing, and says so. */
    line("BEGIN;");
    line("INSERT INTO t SELECT i FROM (WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
         "FROM c WHERE i < 2000000000) SELECT i FROM c);");
    see("INSERT: running");
    key("C-c");
    see("tarv:x!>");
    clear();
    line("COMMIT");
    see("the database had rolled back that transaction: nothing was committed\n"
                         "tarv:x>");
    line("\\q");
    ASSERT_TRUE(ended()) << screen();
}

/* A terminal closed (SIGHUP) while a transaction is open: the shell
 * rolls it back and closes the file (no -wal stays) before it ends. */
TEST_F(PtyTest, HangupRollsBackAndClosesTheFile) {
    std::string db = dir.file("h.db");
    start("'" + db + "'");
    ASSERT_TRUE(see("tarv:h>"));
    line("CREATE TABLE t (v INTEGER);");
    line("BEGIN;");
    line("INSERT INTO t VALUES (1);");
    see("1 row changed");
    std::string pid = tmux("list-panes -t t -F '#{pane_pid}'");
    ASSERT_FALSE(pid.empty());
    ASSERT_EQ(kill((pid_t)atoi(pid.c_str()), SIGHUP), 0) << pid;
    ASSERT_TRUE(ended()) << screen();
    EXPECT_EQ(sqlite(db, "SELECT count(*) FROM t"), "0\n");
    EXPECT_EQ(access((db + "-wal").c_str(), F_OK), -1) << "the file was closed";
}

} // namespace

namespace {

/* Tab completes a shell command, a word of SQL in the case it is typed
 * in, and the names of the connection's tables and columns; a word that
 * begins two names is completed as far as they agree. */
/* Types lines with Tab on a terminal at prompt; after_tab runs while a
 * line whose names Tab read from the catalogue is still being typed. */
void complete_in(PtyTest &t, const std::string &prompt,
                 const std::function<void()> &after_tab = {}) {
    ASSERT_TRUE(t.see(prompt));
    t.keys("\\ti");
    t.key("Tab");
    t.keys("on");
    t.key("Enter");
    t.see(prompt + " \\timing on\n");
    t.keys("sel");
    t.key("Tab");
    t.keys("colo");
    t.key("Tab");
    t.keys("FROM basket_f");
    t.key("Tab");
    t.keys(";");
    t.see("select colour FROM basket_fruit ;");
    t.key("Enter");
    t.see(" colour\n--------\n red\n(1 row)\nTime: ");
    /* basket_ begins two tables: no more than that is written. */
    t.keys("SELECT * FROM bask");
    t.key("Tab");
    t.keys("X");
    t.see("SELECT * FROM basket_X");
    if (after_tab) after_tab();
    t.key("C-c");
    t.line("\\q");
    ASSERT_TRUE(t.ended()) << t.screen();
}

} // namespace

TEST_F(PtyTest, TabCompletesCommandsWordsAndNamesOnSqlite) {
    std::string db = dir.file("tab.db");
    ASSERT_EQ(sqlite(db, "CREATE TABLE basket_fruit (colour TEXT); CREATE TABLE basket_veg (v TEXT); "
                         "INSERT INTO basket_fruit VALUES (\"red\")"),
              "");
    start("'" + db + "'");
    complete_in(*this, "tarv:tab>");
}

TEST_F(PtyTest, TabCompletesNamesOnPostgresql) {
    pg_server srv;
    TARV_NEED_PG(srv);
    std::string schema, out;
    ASSERT_TRUE(start_on_postgres(srv, &schema, true));
    ASSERT_EQ(tarv_psql(srv, "CREATE TABLE " + schema + ".basket_fruit (colour text); CREATE TABLE " +
                                 schema + ".basket_veg (v text); INSERT INTO " + schema +
                                 ".basket_fruit VALUES ('red')",
                        &out),
              0)
        << out;
    /* Tab's read of the catalogue leaves no transaction open behind it. */
    complete_in(*this, "tarv:" + srv.database + ">", [&] {
        std::string states;
        ASSERT_EQ(tarv_psql(srv, "SELECT string_agg(state, ',') FROM pg_stat_activity WHERE "
                                 "application_name = '" + schema + "'",
                            &states),
                  0)
            << states;
        EXPECT_EQ(states, "idle\n");
    });
}
