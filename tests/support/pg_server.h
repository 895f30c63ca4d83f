/*
 * pg_server.h - the private PostgreSQL server of the tests.
 *
 * scripts/pg-test-server.sh starts the server (ctest runs it as a fixture
 * before the tests and stops it afterwards) and writes what a client needs
 * to BUILD/pg-test/server.env.  These helpers read that file, build the
 * parameter text that connects to the server through cli_connect, and run
 * psql against it as a second, independent client.
 */
#ifndef TARV_PG_SERVER_H
#define TARV_PG_SERVER_H

#include <gtest/gtest.h>

#include <map>
#include <string>

struct pg_server {
    std::string host;
    std::string port;
    std::string user;
    std::string password;
    std::string database;
    std::string psql;      /* path of the psql program */
    std::string state_dir; /* the folder that holds server.env and pgpass */
    std::string log;       /* the server's log file */
};

/* What became of the search for the server. */
enum pg_server_status {
    PG_SERVER_READY,       /* *out is filled */
    PG_SERVER_UNAVAILABLE, /* no server binaries are installed: skip */
    PG_SERVER_BROKEN       /* binaries are there but no server: fail */
};

/* Finds the test server and fills *out; *why says what went wrong
 * otherwise.  When no fixture started a server (a test program run by
 * hand), starts one for the process and stops it at exit (or, should the
 * process be killed, the script's watcher stops it). */
pg_server_status tarv_pg_server(pg_server *out, std::string *why);

/* What the test servers' helpers (this file and odbc_sources.cpp) share:
 * a word quoted for the shell, whether a path exists, the KEY=VALUE
 * lines of a server's environment file (false when it cannot be read),
 * and a shell command run with its standard output in *out (its exit
 * status, -1 when it did not exit or could not start). */
int tarv_run_command(const std::string &command, std::string *out);
std::string tarv_shell_quote(const std::string &s);
bool tarv_path_exists(const std::string &path);
bool tarv_read_env_file(const std::string &path, std::map<std::string, std::string> *kv);

/* A private server's environment file, DIR/server.env, read into *kv.
 * When neither it nor DIR/unavailable is there (no fixture started the
 * server) and may_start, the shell command `start` runs first, and *started
 * says whether it succeeded (the caller then owns that server and stops it
 * at exit).  PG_SERVER_UNAVAILABLE with `missing` in *why when the server's
 * binaries are not installed; PG_SERVER_BROKEN when no file can be read
 * (`name` says whose). */
pg_server_status tarv_server_env(const std::string &dir, bool may_start, const std::string &start,
                                 bool *started, const std::string &missing, const std::string &name,
                                 std::map<std::string, std::string> *kv, std::string *why);

/* Braces a parameter value when it needs them ("a;b" -> "{a;b}"). */
std::string tarv_param_value(const std::string &value);

/* Keyword parameter text that connects to the server as its test role;
 * `name` becomes CON when not empty; with `schema`, that schema is the
 * connection's search path. */
std::string tarv_pg_params(const pg_server &srv, const std::string &name = "",
                           const std::string &schema = "");

/* Makes a new empty schema, owned by the test role, with a name no other
 * test of the run uses (tests run side by side on one database); 0 on
 * success, else psql's exit status with its output in *why. */
int tarv_pg_new_schema(const pg_server &srv, std::string *schema, std::string *why);

/* The role that the tour's user demo logs in as (password demo), made
 * once, with every right on `schema`; 0 on success, else as above.
 * Tests that run side by side may both call it: an advisory lock makes
 * one of them create the role and the other find it. */
int tarv_pg_grant_demo(const pg_server &srv, const std::string &schema, std::string *why);

/* Runs `sql` through psql (its own session, autocommit) and returns the
 * exit status; *out receives standard output, unaligned, tuples only,
 * fields separated by '|'. */
int tarv_psql(const pg_server &srv, const std::string &sql, std::string *out);

/* In a test body: fills `srv` or skips (no binaries) or fails. */
#define TARV_NEED_PG(srv)                                                  \
    do {                                                                   \
        std::string tarv_pg_why_;                                          \
        pg_server_status tarv_pg_st_ = tarv_pg_server(&(srv), &tarv_pg_why_); \
        if (tarv_pg_st_ == PG_SERVER_UNAVAILABLE) GTEST_SKIP() << tarv_pg_why_; \
        ASSERT_EQ(tarv_pg_st_, PG_SERVER_READY) << tarv_pg_why_;           \
    } while (0)

#endif
