/*
 * pg_server.cpp - finding the private PostgreSQL server of the tests and
 * talking to it through psql.  Test code: the standard library is used
 * freely.
 */
#include "pg_server.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>

// Runs shell commands and reads the files a test server's script leaves behind, then uses both to
// find or start the PostgreSQL server and to talk to it through psql. tarv_server_env decides
// between ready, unavailable and broken from two files in the server's folder; tarv_pg_server
// calls it, copies the values out and remembers a server it started so that stop_ours can end it
// at exit. The schema and role helpers all go through tarv_psql, which needs a filled pg_server.
int tarv_run_command(const std::string &command, std::string *out) {
    out->clear();
    FILE *f = popen(command.c_str(), "r");
    if (!f) return -1;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
    int st = pclose(f);
    // A command ended by a signal has no exit status and gives -1, as does a failed pclose.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Inside single quotes the shell treats nothing as special except the closing quote, so each quote
// in the text closes the word, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
// An empty string becomes '', still one word.
std::string tarv_shell_quote(const std::string &s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

bool tarv_path_exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool tarv_read_env_file(const std::string &path, std::map<std::string, std::string> *kv) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        // Splits at the first equals sign, so a value may contain more of them: "KEY=a=b" gives
        // "a=b". For a repeated key the last line wins.
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        (*kv)[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return true;
}

pg_server_status tarv_server_env(const std::string &dir, bool may_start, const std::string &start,
                                 bool *started, const std::string &missing, const std::string &name,
                                 std::map<std::string, std::string> *kv, std::string *why) {
    std::string env = dir + "/server.env";
    *started = false;
    // A start that fails is not reported here; the files checked next decide the status, because
    // the script may just have written either one. If both exist, server.env wins.
    if (may_start && !tarv_path_exists(env) && !tarv_path_exists(dir + "/unavailable"))
        *started = system(start.c_str()) == 0;
    if (tarv_path_exists(dir + "/unavailable") && !tarv_path_exists(env)) {
        *why = missing;
        return PG_SERVER_UNAVAILABLE;
    }
    if (!tarv_read_env_file(env, kv)) {
        *why = "the " + name + " test server is not running (" + env + " missing)";
        return PG_SERVER_BROKEN;
    }
    return PG_SERVER_READY;
}

namespace {

std::string quote(const std::string &s) { return tarv_shell_quote(s); }

// An empty TARV_PG_STATE counts as unset.
std::string state_dir() {
    const char *env = getenv("TARV_PG_STATE");
    if (env && *env) return env;
    return std::string(TARV_BUILD_DIR) + "/pg-test";
}

std::string script_command(const char *action, const std::string &dir) {
    return "bash " + quote(std::string(TARV_SOURCE_DIR) + "/scripts/pg-test-server.sh") + " " +
           action + " " + quote(dir);
}

std::string started_by_us;

void stop_ours() {
    if (started_by_us.empty()) return;
    std::string cmd = script_command("stop", started_by_us);
    if (system(cmd.c_str()) != 0) fprintf(stderr, "pg_server: could not stop %s\n", cmd.c_str());
}

} // namespace

pg_server_status tarv_pg_server(pg_server *out, std::string *why) {
    std::string dir = state_dir();
    // A server this process starts is its own: it is stopped when the
    // process ends, at exit or, killed, by the script's watcher.
    std::map<std::string, std::string> kv;
    bool started = false;
    // Once started_by_us is filled no further start is allowed, so stop_ours is registered at most
    // once. The process id at the end of the command tells the script whom to watch.
    pg_server_status st = tarv_server_env(
        dir, started_by_us.empty(), script_command("start", dir) + " " + std::to_string((long)getpid()),
        &started, "PostgreSQL server binaries are not installed: test skipped", "PostgreSQL", &kv, why);
    // Done before the status is looked at, so a server that started but cannot be used is still
    // stopped at exit.
    if (started) {
        started_by_us = dir;
        atexit(stop_ours);
    }
    if (st != PG_SERVER_READY) return st;
    std::string env = dir + "/server.env";
    out->host = kv["PGHOST"];
    out->port = kv["PGPORT"];
    out->user = kv["PGUSER"];
    out->password = kv["PGPASSWORD"];
    out->database = kv["PGDATABASE"];
    out->psql = kv["PSQL"];
    out->log = kv["SERVER_LOG"];
    out->state_dir = dir;
    if (out->port.empty() || out->user.empty() || out->psql.empty()) {
        *why = "incomplete " + env;
        return PG_SERVER_BROKEN;
    }
    return PG_SERVER_READY;
}

// Braces are needed for a separator, a brace, or a blank at either end. A closing brace inside is
// doubled so that it does not end the value: "a}b" becomes "{a}}b}". An empty value is returned as
// it is.
std::string tarv_param_value(const std::string &value) {
    bool brace = !value.empty() && (value.front() == ' ' || value.back() == ' ');
    for (char c : value)
        if (c == ';' || c == ',' || c == '{' || c == '}') brace = true;
    if (!brace) return value;
    std::string b = "{";
    for (char c : value) {
        b += c;
        if (c == '}') b += '}';
    }
    return b + "}";
}

std::string tarv_pg_params(const pg_server &srv, const std::string &name,
                           const std::string &schema) {
    std::string uri = "//" + srv.host + ":" + srv.port + "/" + srv.database;
    // In the URI %20 stands for a blank and %3D for an equals sign, so schema t1 arrives as the
    // server option "-c search_path=t1". The schema is not encoded and must be a plain name.
    if (!schema.empty()) uri += "?options=-c%20search_path%3D" + schema;
    std::string p = "ENG=postgresql;DBF=" + tarv_param_value(uri) +
                    ";UID=" + tarv_param_value(srv.user) + ";PWD=" + tarv_param_value(srv.password);
    if (!name.empty()) p += ";CON=" + tarv_param_value(name);
    return p;
}

// The process id and counter form the name, such as t4711_1 for the first call in process 4711. It
// is lower case and needs no quoting in SQL.
int tarv_pg_new_schema(const pg_server &srv, std::string *schema, std::string *why) {
    static int counter = 0;
    *schema = "t" + std::to_string((long)getpid()) + "_" + std::to_string(++counter);
    int rc = tarv_psql(srv, "CREATE SCHEMA " + *schema, why);
    return rc;
}

// The lock is taken before the role is looked up and lasts until the transaction ends, so a second
// caller looks only after the first has committed or failed. Looking first would let both try to
// create the role.
int tarv_pg_grant_demo(const pg_server &srv, const std::string &schema, std::string *why) {
    return tarv_psql(srv,
                     "DO $$ BEGIN PERFORM pg_advisory_xact_lock(hashtext('tarv_demo_role')); "
                     "IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'demo') "
                     "THEN CREATE ROLE demo LOGIN PASSWORD 'demo'; END IF; END $$; "
                     "GRANT ALL ON SCHEMA " + schema + " TO demo",
                     why);
}

// -X keeps a personal psqlrc from changing the output, and ON_ERROR_STOP makes an SQL error show
// in the exit status. The password comes from the pgpass file in the state folder. Error text is
// merged into *out, which may be null.
int tarv_psql(const pg_server &srv, const std::string &sql, std::string *out) {
    std::string cmd = "PGPASSFILE=" + quote(srv.state_dir + "/pgpass") + " " + quote(srv.psql) +
                      " -X -q -A -t -v ON_ERROR_STOP=1 -h " + quote(srv.host) + " -p " +
                      quote(srv.port) + " -U " + quote(srv.user) + " -d " + quote(srv.database) +
                      " -c " + quote(sql) + " 2>&1";
    std::string text;
    int st = tarv_run_command(cmd, &text);
    if (out) *out = text;
    return st;
}
