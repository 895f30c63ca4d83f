/*
 * odbc_sources.cpp - the ODBC data sources of the tests (see
 * odbc_sources.h).  Test code: the standard library is used freely.
 */
#include "odbc_sources.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <mutex>

namespace {

// Gets tests a database to reach over ODBC: it finds or starts a MariaDB server or cluster through
// a shell script, creates databases on it with the command-line client, and builds connection
// strings and parameter texts. A test first has a maria_server filled in, and the MariaDB helpers
// then take host, ports, client and folder from it. Folders of servers that this process started
// are kept in started_by_us, which stop_ours reads at exit. Commands are assembled as shell text,
// so paths and SQL pass through quote.
std::string quote(const std::string &s) { return tarv_shell_quote(s); }

std::string odbc_dir() { return std::string(TARV_BUILD_DIR) + "/odbc"; }

std::string state_dir(bool galera) {
    return std::string(TARV_BUILD_DIR) + (galera ? "/galera-test" : "/mariadb-test");
}

std::string script_command(const std::string &args) {
    return "bash " + quote(std::string(TARV_SOURCE_DIR) + "/scripts/mariadb-test-server.sh") +
           " " + args;
}

// Slot 0 holds the plain server's folder, slot 1 the cluster's; an empty slot means this process
// has not started that one.
std::string started_by_us[2];

void stop_ours() {
    for (const std::string &dir : started_by_us) {
        if (dir.empty()) continue;
        std::string cmd = script_command("stop " + quote(dir));
        if (system(cmd.c_str()) != 0) fprintf(stderr, "odbc_sources: could not stop %s\n", dir.c_str());
    }
}

/* Runs a shell command; its exit status, standard output and error in *out. */
int run(const std::string &cmd, std::string *out) {
    std::string text;
    int st = tarv_run_command(cmd + " 2>&1", &text);
    if (out) *out = text;
    return st;
}

}  // namespace

void tarv_odbc_environment() {
    setenv("ODBCSYSINI", odbc_dir().c_str(), 0);
    setenv("ODBCINI", (state_dir(false) + "/odbc.ini").c_str(), 0);
}

// Compares whole lines, so the section line must be exactly the bracketed name: "SQLite3" matches
// "[SQLite3]", but not the same text with a blank after it. A file that cannot be opened yields no
// lines and so gives false.
bool tarv_odbc_has_driver(const char *name) {
    std::ifstream in(odbc_dir() + "/odbcinst.ini");
    std::string line, want = std::string("[") + name + "]";
    while (std::getline(in, line))
        if (line == want) return true;
    return false;
}

pg_server_status tarv_odbc_driver_ready(const char *name, std::string *why) {
    tarv_odbc_environment();
    if (tarv_odbc_has_driver(name)) return PG_SERVER_READY;
    *why = std::string("the ODBC driver ") + name + " is not installed: test skipped";
    return PG_SERVER_UNAVAILABLE;
}

pg_server_status tarv_maria_server(bool galera, maria_server *out, std::string *why) {
    static std::mutex once;
    // Held until the function returns: a second thread waits here and then finds the slot or
    // server.env filled, instead of starting the same server again.
    std::lock_guard<std::mutex> lock(once);
    std::string dir = state_dir(galera);
    std::string env = dir + "/server.env";
    std::string &ours = started_by_us[galera ? 1 : 0];
    /* When no fixture started it, this process does, and the watchdog of
     * the script stops it when the process is gone. */
    std::map<std::string, std::string> kv;
    bool started = false;
    pg_server_status st = tarv_server_env(
        dir, ours.empty(),
        "TARV_TEST_SERVER_OWNER=" + std::to_string((long)getpid()) + " " +
            script_command("start " + quote(dir) + (galera ? " 3" : " 1")),
        &started, "MariaDB (or Galera) is not installed: test skipped", "MariaDB", &kv, why);
    if (started) {
        // One stop_ours serves both slots, so it is registered only at the first start. The test
        // must come before the slot is filled, or it would never find both empty.
        if (started_by_us[0].empty() && started_by_us[1].empty()) atexit(stop_ours);
        ours = dir;
    }
    // Ownership is recorded above this return, so a server that started but left no readable file
    // is still stopped at exit.
    if (st != PG_SERVER_READY) return st;
    out->host = kv["HOST"];
    out->user = kv["USER"];
    out->password = kv["PASSWORD"];
    out->database = kv["DATABASE"];
    out->odd_user = kv["ODD_USER"];
    out->odd_password = kv["ODD_PASSWORD"];
    out->client = kv["CLIENT"];
    out->client_cnf = kv["CLIENT_CNF"];
    out->state_dir = dir;
    out->ports.clear();
    // A key absent from the file reads as an empty string. Without NODES the count is 0, no port
    // is added and the check below reports the server broken; with NODES=3, PORT1 to PORT3 land at
    // indexes 0 to 2.
    int nodes = atoi(kv["NODES"].c_str());
    for (int n = 1; n <= nodes; n++) out->ports.push_back(kv["PORT" + std::to_string(n)]);
    if (out->ports.empty() || out->user.empty() || out->client.empty()) {
        *why = "incomplete " + env;
        return PG_SERVER_BROKEN;
    }
    return PG_SERVER_READY;
}

// The node must be between 1 and the number of ports, since node - 1 indexes them directly. The
// option file has to be the client's first option, and it keeps the password off the command line.
// Through run, *out holds error messages as well as rows.
int tarv_mariadb(const maria_server &srv, int node, const std::string &database,
                 const std::string &sql, std::string *out) {
    std::string cmd = quote(srv.client) + " --defaults-extra-file=" + quote(srv.client_cnf) +
                      " --protocol=tcp -h " + quote(srv.host) + " -P " +
                      quote(srv.ports[(size_t)node - 1]) + " -N -B -e " + quote(sql) + " " +
                      quote(database);
    return run(cmd, out);
}

// The process id keeps programs that run side by side apart, the counter separates calls within
// one: process 4711 gets tarv_t4711_1, then tarv_t4711_2. *database is set even when the statement
// fails.
int tarv_maria_new_database(const maria_server &srv, std::string *database, std::string *why) {
    static int counter = 0;
    *database = "tarv_t" + std::to_string((long)getpid()) + "_" + std::to_string(++counter);
    return tarv_mariadb(srv, 1, srv.database, "CREATE DATABASE " + *database, why);
}

pg_server_status tarv_maria_odbc_database(bool galera, maria_server *srv, std::string *database,
                                          std::string *why) {
    pg_server_status st = tarv_odbc_driver_ready(TARV_ODBC_MARIADB, why);
    if (st == PG_SERVER_READY) st = tarv_maria_server(galera, srv, why);
    if (st != PG_SERVER_READY) return st;
    return tarv_maria_new_database(*srv, database, why) == 0 ? PG_SERVER_READY : PG_SERVER_BROKEN;
}

// Host, port and database are inserted without braces, so none may contain a semicolon. The result
// has semicolons of its own; tarv_odbc_params braces it as a whole.
std::string tarv_maria_odbc_string(const maria_server &srv, int node, const std::string &database) {
    return std::string("DRIVER=") + TARV_ODBC_MARIADB + ";SERVER=" + srv.host +
           ";PORT=" + srv.ports[(size_t)node - 1] + ";DATABASE=" + database +
           ";CHARSET=utf8mb4;OPTION=2";
}

// The action goes into the shell command unquoted and must be a single plain word. The script's
// output is shown only on failure.
int tarv_maria_node(const maria_server &srv, const char *action, int node) {
    std::string out;
    int rc = run(script_command(std::string(action) + " " + quote(srv.state_dir) + " " +
                                std::to_string(node)),
                 &out);
    if (rc != 0) fprintf(stderr, "mariadb-test-server %s %d: %s\n", action, node, out.c_str());
    return rc;
}

std::string tarv_pg_odbc_string(const pg_server &srv, const std::string &schema) {
    return std::string("DRIVER=") + TARV_ODBC_POSTGRESQL + ";SERVER=" + srv.host +
           ";PORT=" + srv.port + ";DATABASE=" + srv.database +
           ";UseDeclareFetch=1;ConnSettings=SET search_path TO " + schema;
}

// The connection string becomes one value: "DRIVER=x;PORT=1" gives
// "ENG=odbc;DBF={DRIVER=x;PORT=1}", so its semicolons do not end DBF early.
std::string tarv_odbc_params(const std::string &string, const std::string &user,
                             const std::string &password, const std::string &name) {
    std::string p = "ENG=odbc;DBF=" + tarv_param_value(string);
    if (!user.empty()) p += ";UID=" + tarv_param_value(user);
    if (!password.empty()) p += ";PWD=" + tarv_param_value(password);
    if (!name.empty()) p += ";CON=" + tarv_param_value(name);
    return p;
}
