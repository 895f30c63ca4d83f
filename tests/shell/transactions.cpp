/*
 * transactions.cpp - build/tarvsh as a process: a query's :name bound
 * from the shell's variables, autocommit and the user's own transactions
 * (BEGIN on SQLite too), an idle session that holds no lock, the wait
 * for another connection's lock (BUSY_TIMEOUT, Ctrl-C), the prompt's
 * '*' and '!', SIGTERM and SIGHUP, the files taken as a database, and
 * PostgreSQL's notices on standard error.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pg_server.h"
#include "run_shell.h"

namespace {

std::string connect_line(const temp_dir &dir, const std::string &file = "t.db",
                         const std::string &name = "c") {
    return "START USING DATABASE sqlite:" + dir.file(file) + " AS " + name +
           " USER u IDENTIFIED BY p\n";
}

std::string sqlite3(const std::string &db, const std::string &sql) {
    return capture("sqlite3 '" + db + "' \"" + sql + "\" 2>&1");
}

/* Another process, sqlite3, holding a lock on the file db: `begin` sent
 * to it, and waited for until `probe` (which waits for no lock) finds the
 * database locked.  release() rolls its work back and ends it. */
struct lock_holder {
    FILE *p;
    lock_holder(const std::string &db, const char *begin, const char *probe)
        : p(popen(("sqlite3 '" + db + "' > /dev/null 2>&1").c_str(), "w")) {
        if (!p) return;
        /* It waits out the probes, which fail at once. */
        fprintf(p, ".timeout 10000\n%s\n", begin);
        fflush(p);
        for (int i = 0; i < 100 && !has(sqlite3(db, std::string("PRAGMA busy_timeout=0; ") + probe),
                                        "locked");
             i++)
            usleep(50 * 1000);
    }
    void release() {
        if (!p) return;
        fputs("ROLLBACK;\n.quit\n", p);
        pclose(p);
        p = nullptr;
    }
    ~lock_holder() { release(); }
};

/* A :name in a query is the variable's value, bound: never text of the
 * statement; where the database reads no marker it stays text. */
TEST(ShellTransactions, AQuerysNamesAreTheVariablesBoundAsValues) {
    std::string setup = "CREATE TABLE t (id INTEGER, name TEXT);\n"
                        "INSERT INTO t VALUES (1, 'one'), (2, 'two'), (3, ''' OR 1=1 --');\n"
                        "\\set id 2\n\\set evil ''' OR 1=1 --'\n\\set quoted 'it''s -- here'\n";
    struct {
        const char *query;
        const char *out;
    } cases[] = {
        {"SELECT name FROM t WHERE id = :id;", " name\n------\n two\n(1 row)\n"},
        {"SELECT id FROM t WHERE name = :evil;", " id\n----\n  3\n(1 row)\n"},
        {"SELECT count(*) AS n FROM t WHERE name = :quoted OR name = :evil || 'x';",
         " n\n---\n 0\n(1 row)\n"},
        {"SELECT ':id' AS a, \":id\" AS b FROM (SELECT 1 AS \":id\") -- :nosuch\n;",
         " a   | b\n-----+---\n :id | 1\n(1 row)\n"},
        {"SELECT :id + :id AS twice;", " twice\n-------\n     4\n(1 row)\n"},
    };
    for (const auto &c : cases) {
        temp_dir dir; /* each case its own file: the rows are committed */
        shell_run r = run_tarvsh({}, connect_line(dir) + setup + c.query + "\n");
        EXPECT_EQ(r.status, 0) << c.query << r.err;
        EXPECT_EQ(r.err, "") << c.query;
        EXPECT_TRUE(has(r.out, c.out)) << c.query << "\n" << r.out;
    }
    /* Not set: an error that names it, and nothing runs. */
    temp_dir dir;
    shell_run r = run_tarvsh({}, connect_line(dir) + setup +
                                     "SELECT name FROM t WHERE id = :nosuch;\n"
                                         "INSERT INTO t SELECT 9, :nosuch2;\n"
                                         "SELECT count(*) AS n FROM t;\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "stdin:7: -30001 TSH_UNSET_VARIABLE: variable :nosuch is not set\n"))
        << r.err;
    EXPECT_TRUE(has(r.err, "stdin:8: -30001 TSH_UNSET_VARIABLE: variable :nosuch2 is not set\n"))
        << r.err;
    EXPECT_FALSE(has(r.out, " name\n")) << "the query ran: " << r.out;
    EXPECT_TRUE(has(r.out, " n\n---\n 3\n(1 row)\n")) << r.out;
}

/* Each statement is committed when it works; BEGIN opens a transaction
 * that lasts to COMMIT or ROLLBACK, on SQLite as anywhere. */
TEST(ShellTransactions, AutocommitAndTheUsersOwnTransactions) {
    temp_dir dir;
    std::string db = dir.file("t.db");
    shell_run r = run_tarvsh({db}, "CREATE TABLE t (v INTEGER);\nINSERT INTO t VALUES (1);\n"
                                   "INSERT INTO nosuch VALUES (1);\n"
                                   "BEGIN;\nINSERT INTO t VALUES (2);\nBEGIN;\nROLLBACK\n"
                                   "START TRANSACTION;\nINSERT INTO t VALUES (3);\nCOMMIT\n"
                                   "BEGIN TRANSACTION;\nINSERT INTO t VALUES (4);\n"
                                   "ROLLBACK TO nosuch;\nCOMMIT;\n"
                                   "BEGIN IMMEDIATE;\n");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(sqlite3(db, "SELECT group_concat(v) FROM t"), "1,3,4\n");
    EXPECT_TRUE(has(r.err, "stdin:6: a transaction is open already on connection t: BEGIN "
                           "changes nothing\n"))
        << r.err;
    EXPECT_TRUE(has(r.err, "stdin:15: BEGIN IMMEDIATE: transaction modes cannot be given here"))
        << r.err;
    EXPECT_FALSE(has(r.err, "uncommitted")) << r.err;
    EXPECT_FALSE(has(r.err, "within a transaction")) << r.err;

    /* A transaction left open at the end is rolled back, said, and the
     * exit status says so; AUTOCOMMIT off gives the same for all work. */
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{db}, std::vector<std::string>{"-v", "AUTOCOMMIT=off", db}}) {
        r = run_tarvsh(args, std::string(args.size() == 1 ? "BEGIN;\n" : "") +
                                 "INSERT INTO t VALUES (5);\n");
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err, "tarvsh: connection t holds uncommitted work: rolling it back\n");
        EXPECT_EQ(sqlite3(db, "SELECT count(*) FROM t WHERE v = 5"), "0\n");
    }
    r = run_tarvsh({db}, "\\set AUTOCOMMIT off\nINSERT INTO t VALUES (6);\n");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(sqlite3(db, "SELECT count(*) FROM t WHERE v = 6"), "0\n");

    /* One-shot commands: a table made, then loaded. */
    write_file(dir.file("f.csv"), "1,a\n2,b\n");
    r = run_tarvsh({dir.file("n.db"), "CREATE TABLE u (id INTEGER, s TEXT)",
                    "\\import " + dir.file("f.csv") + " u"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "2 rows loaded into u\n")) << r.out;
    EXPECT_EQ(sqlite3(dir.file("n.db"), "SELECT count(*) FROM u"), "2\n");
}

/* END, SQLite's other name for COMMIT, ends the user's transaction for
 * the shell too: the work is committed, nothing is said to be left, the
 * exit status is 0.  A statement that only starts with END is SQL. */
TEST(ShellTransactions, EndCommitsTheUsersTransaction) {
    temp_dir dir;
    std::string db = dir.file("e.db");
    for (const char *end : {"END;", "END TRANSACTION;", "end work;"}) {
        SCOPED_TRACE(end);
        shell_run r = run_tarvsh({db}, std::string("CREATE TABLE IF NOT EXISTS t (v INTEGER);\n"
                                                   "BEGIN;\nINSERT INTO t VALUES (1);\n") +
                                           end + "\n");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(sqlite3(db, "SELECT count(*) FROM t"), "3\n");
    shell_run r = run_tarvsh({db}, "BEGIN;\nINSERT INTO t VALUES (2);\nEND nothing;\n");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(has(r.err, "syntax error")) << r.err;
    EXPECT_EQ(sqlite3(db, "SELECT count(*) FROM t WHERE v = 2"), "0\n");
}

/* Between two statements a session holds no transaction: another
 * connection writes at once, with the file in SQLite's rollback journal
 * (readers lock it) as in WAL. */
TEST(ShellTransactions, AnIdleSessionHoldsNoLock) {
    temp_dir dir;
    std::string db = dir.file("j.db");
    ASSERT_EQ(sqlite3(db, "PRAGMA journal_mode=DELETE; CREATE TABLE t (v INTEGER)"), "delete\n");
    shell_run r = run_tarvsh({}, "\\set BUSY_TIMEOUT 200\n" + connect_line(dir, "j.db", "a") +
                                     "SELECT count(*) AS n FROM t;\n" +
                                     connect_line(dir, "j.db", "b") +
                                     "INSERT INTO t VALUES (1);\n"
                                     "SET CONNECTION a\nSELECT count(*) AS n FROM t;\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(has(r.out, "1 row changed\n n\n---\n 1\n(1 row)\n")) << r.out;
}

/* Behind another process's write lock: the wait is BUSY_TIMEOUT, its
 * message names the lock, and Ctrl-C ends it at once. */
TEST(ShellTransactions, WaitingForAnotherConnectionsLock) {
    temp_dir dir;
    std::string db = dir.file("lk.db");
    ASSERT_EQ(sqlite3(db, "CREATE TABLE t (v INTEGER)"), "");
    /* sqlite3 holds the write lock for as long as the test needs it. */
    lock_holder holder(db, "BEGIN IMMEDIATE;\nINSERT INTO t VALUES (0);", "BEGIN IMMEDIATE");
    ASSERT_NE(holder.p, nullptr);

    /* Plain SQL, a command of the language and \\import alike. */
    write_file(dir.file("one.csv"), "1\n");
    const char *writes[] = {"INSERT INTO t VALUES (1);", "EXECUTE IMMEDIATE INSERT INTO t VALUES (1)",
                            "\\import one.csv t"};
    for (const char *w : writes) {
        shell_run r = run_tarvsh({db}, std::string("\\set BUSY_TIMEOUT 300\n") + w +
                                           "\nSELECT count(*) AS n FROM t;\n",
                                 {}, dir.path);
        EXPECT_EQ(r.status, 1) << w;
        EXPECT_TRUE(has(r.err, "-1105 SQLITE_BUSY: another connection holds a lock on the "
                               "database (waited 300 ms; \\set BUSY_TIMEOUT ms waits longer)"))
            << w << ": " << r.err;
        EXPECT_FALSE(has(r.err, "usable")) << r.err;
        EXPECT_TRUE(has(r.out, " n\n---\n 0\n(1 row)\n")) << "a reader is not held up: " << r.out;
    }
    shell_run r;

    r = run_tarvsh({db}, "\\set BUSY_TIMEOUT 50000\n\\print go\nINSERT INTO t VALUES (1);\n", {},
                   "", 30, shell_interrupt{"go\n", 300});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "stdin:3: -1105 SQLITE_BUSY: interrupted while waiting for another "
                           "connection's lock on the database\n"))
        << r.err;
    holder.release();
    EXPECT_EQ(sqlite3(db, "SELECT count(*) FROM t"), "0\n");
}

/* A file another process holds locked while the shell connects: the
 * message names the lock; the file is fine. */
TEST(ShellTransactions, ALockAtConnectIsNamedAsALock) {
    temp_dir dir;
    std::string db = dir.file("lk.db");
    ASSERT_EQ(sqlite3(db, "CREATE TABLE t (v INTEGER)"), "");
    lock_holder holder(db, "BEGIN EXCLUSIVE;", "SELECT 1 FROM t");
    ASSERT_NE(holder.p, nullptr);
    shell_run r = run_tarvsh({db, "SELECT count(*) FROM t"});
    holder.release();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tarvsh: -1105 SQLITE_BUSY: '" + db +
                         "': another connection holds a lock on the database (connecting "
                         "waits 10000 ms for it)\n");
    EXPECT_EQ(sqlite3(db, "SELECT count(*) FROM t"), "0\n");
}

/* A value cut at 32,767 characters fails its command: -e stops there, and
 * the message names the value and its length. */
TEST(ShellTransactions, ACutValueFailsTheCommand) {
    temp_dir dir;
    shell_run r = run_tarvsh({"-e", dir.file("c.db")},
                             "SELECT 1 AS n, printf('%.*c', 40000, 'g') AS big;\n\\print after\n");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_FALSE(has(r.out, "after")) << "-e did not stop";
    EXPECT_EQ(r.err, "stdin:1: 101 HLI_TRUNCATED: row 1: FETCH cut the value of column 2 (big) "
                     "at 32767 characters, the most a fetched value holds (it has 40000)\n");
}

/* The prompt (shown before each command by \echo commands): '*' while a
 * transaction of the user's is open or work is uncommitted. */
TEST(ShellTransactions, ThePromptShowsAnOpenTransaction) {
    temp_dir dir;
    std::string db = dir.file("p.db");
    shell_run r = run_tarvsh({db}, "\\echo commands\nCREATE TABLE t (v INTEGER);\nBEGIN;\n"
                                   "INSERT INTO t VALUES (0);\nCOMMIT\n\\set AUTOCOMMIT off\n"
                                   "INSERT INTO t VALUES (1);\nROLLBACK\n\\print end\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "tarv:p> BEGIN;\nBEGIN\ntarv:p*> INSERT INTO t VALUES (0);\n"
                           "1 row changed\ntarv:p*> COMMIT\ntarv:p> \\set AUTOCOMMIT off\n"
                           "tarv:p> INSERT INTO t VALUES (1);\n1 row changed\ntarv:p*> ROLLBACK\n"
                           "end\n"))
        << r.out;
    EXPECT_EQ(sqlite3(db, "SELECT group_concat(v) FROM t"), "0\n");
}

/* SIGTERM and SIGHUP, while the shell waits for input: what is not
 * committed is rolled back, said on standard error, the file is closed,
 * and the shell ends by the signal. */
TEST(ShellTransactions, SigtermAndSighupRollBackAndLeave) {
    for (int sig : {SIGTERM, SIGHUP}) {
        temp_dir dir;
        std::string db = dir.file("s.db");
        ASSERT_EQ(sqlite3(db, "CREATE TABLE t (v INTEGER)"), "");
        int in[2], err[2];
        ASSERT_EQ(pipe(in), 0);
        ASSERT_EQ(pipe(err), 0);
        pid_t pid = fork();
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(err[1], 2);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            for (int fd : {in[0], in[1], err[0], err[1], null}) close(fd);
            execl(tarvsh_path().c_str(), "tarvsh", db.c_str(), (char *)nullptr);
            _exit(127);
        }
        close(in[0]);
        close(err[1]);
        std::string script = "BEGIN;\nINSERT INTO t VALUES (1);\n\\set x 1\n";
        ASSERT_EQ(write(in[1], script.data(), script.size()), (ssize_t)script.size());
        /* The row is in (the shell's transaction) once another connection
         * is kept from writing. */
        for (int i = 0; i < 100 && !has(sqlite3(db, "PRAGMA busy_timeout=0; BEGIN IMMEDIATE"),
                                        "locked");
             i++)
            usleep(50 * 1000);
        kill(pid, sig);
        std::string text;
        char buf[4096];
        ssize_t n;
        while ((n = read(err[0], buf, sizeof buf)) > 0) text.append(buf, (size_t)n);
        int st = 0;
        waitpid(pid, &st, 0);
        close(in[1]);
        close(err[0]);
        const char *name = sig == SIGTERM ? "SIGTERM" : "SIGHUP";
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig) << name << " " << st;
        EXPECT_EQ(text, std::string("tarvsh: ") + name +
                            ": leaving; uncommitted work is rolled back\n"
                            "tarvsh: connection s holds uncommitted work: rolling it back\n");
        EXPECT_EQ(sqlite3(db, "SELECT count(*) FROM t"), "0\n");
        EXPECT_EQ(access((db + "-wal").c_str(), F_OK), -1) << "the file was closed";
    }
}

/* The first argument is the database when it is an SQLite file, by its
 * header, or an empty file, whatever the name; else a script. */
TEST(ShellTransactions, TheFilesTakenAsTheDatabase) {
    temp_dir dir;
    std::string made = dir.file("data.bin"), empty = dir.file("empty.sql"),
                script = dir.file("s.sql");
    ASSERT_EQ(sqlite3(made, "CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (7)"), "");
    write_file(empty, "");
    write_file(script, "\\print from the script\n");
    shell_run r = run_tarvsh({made, "SELECT v FROM t"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, " v\n---\n 7\n(1 row)\n");
    r = run_tarvsh({empty, "CREATE TABLE u (v INTEGER)"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "CREATE TABLE\n");
    EXPECT_EQ(sqlite3(empty, "SELECT count(*) FROM u"), "0\n");
    r = run_tarvsh({script});
    EXPECT_EQ(r.out, "from the script\n");
}

struct ShellTransactionsPostgres : ::testing::Test {
    pg_server srv;
    std::string schema;
    void SetUp() override {
        TARV_NEED_PG(srv);
        std::string why;
        ASSERT_EQ(tarv_pg_new_schema(srv, &schema, &why), 0) << why;
    }
    /* The URI of the test's schema; the session is named `app` (the
     * server runs other tests' sessions meanwhile). */
    std::string uri(const std::string &app = "") {
        return "postgresql://" + srv.host + ":" + srv.port + "/" + srv.database +
               "?options=-c%20search_path%3D" + schema +
               (app.empty() ? "" : "&application_name=" + app);
    }
    shell_run run(const std::string &input, const std::string &app = "") {
        return run_tarvsh({"-U", srv.user, uri(app)}, input,
                          {"PGPASSFILE=" + srv.state_dir + "/pgpass"}, "", 120);
    }
};

/* The server's notices go to standard error as its own client shows
 * them, never to standard output. */
TEST_F(ShellTransactionsPostgres, NoticesGoToStandardError) {
    shell_run r = run("CREATE TABLE IF NOT EXISTS t (v integer);\n"
                      "CREATE TABLE IF NOT EXISTS t (v integer);\n"
                      "DO $$ BEGIN RAISE NOTICE 'hello %', 42; RAISE WARNING 'careful'; END $$;\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "CREATE TABLE\nCREATE TABLE\nDO\n");
    EXPECT_EQ(r.err, "stdin:2: NOTICE:  relation \"t\" already exists, skipping\n"
                     "stdin:3: NOTICE:  hello 42\n"
                     "stdin:3: WARNING:  careful\n");
}

/* END and ABORT, PostgreSQL's other names for COMMIT and ROLLBACK, end
 * the user's transaction for the shell too. */
TEST_F(ShellTransactionsPostgres, EndCommitsAndAbortRollsBack) {
    shell_run r = run("CREATE TABLE t (v integer);\n"
                      "BEGIN;\nINSERT INTO t VALUES (1);\nEND;\n"
                      "BEGIN;\nINSERT INTO t VALUES (2);\nABORT;\n"
                      "START TRANSACTION;\nINSERT INTO t VALUES (3);\nEND TRANSACTION;\n"
                      "SELECT string_agg(v::text, ',' ORDER BY v) AS vs FROM t;\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(has(r.out, " vs\n-----\n 1,3\n(1 row)\n")) << r.out;
}

/* After a query or \\d nothing stays "idle in transaction"; a :name is bound
 * where PostgreSQL's casts and dollar quotes are no marker. */
TEST_F(ShellTransactionsPostgres, NoIdleTransactionAndValuesBound) {
    /* The password comes from the password file, as for the first. */
    std::string second = "\\set pw ''\nSTART USING DATABASE " + uri() + " AS other USER " +
                         srv.user + " IDENTIFIED BY :pw\n";
    shell_run r = run("CREATE TABLE t (id integer, s text);\n"
                      "INSERT INTO t VALUES (1, 'a'), (2, 'b');\n"
                      "\\set id 2\n"
                      "SELECT s, '2'::int AS c, $q$:id$q$ AS d FROM t WHERE id = :id::int;\n"
                      "\\d t\n" +
                      second +
                      "SELECT count(*) AS idle FROM pg_stat_activity WHERE state = 'idle in "
                      "transaction' AND application_name = '" + schema + "_first';\n"
                      "SELECT count(*) AS there FROM pg_stat_activity WHERE application_name = '" +
                      schema + "_first';\n",
                  schema + "_first");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, " s | c | d\n---+---+-----\n b | 2 | :id\n(1 row)\n")) << r.out;
    EXPECT_TRUE(has(r.out, " idle\n------\n    0\n(1 row)\n")) << r.out;
    EXPECT_TRUE(has(r.out, " there\n-------\n     1\n(1 row)\n")) << "the session is seen: " << r.out;
}

} // namespace
