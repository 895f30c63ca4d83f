/*
 * odbc_sources.h - the ODBC data sources of the tests: the drivers named
 * in the run's private odbcinst.ini (BUILD/odbc, never the machine's
 * /etc), the private MariaDB server and Galera cluster that
 * scripts/mariadb-test-server.sh starts (ctest runs it as a fixture), and
 * parameter texts that reach each source through the ODBC engine.
 * MariaDB is also reached through its own command-line client, as a
 * second, independent client.
 */
#ifndef TARV_ODBC_SOURCES_H
#define TARV_ODBC_SOURCES_H

#include <string>
#include <vector>

#include "pg_server.h"

/* The driver names of the private odbcinst.ini. */
#define TARV_ODBC_SQLITE "SQLite3"
#define TARV_ODBC_MARIADB "MariaDB Unicode"
#define TARV_ODBC_POSTGRESQL "PostgreSQL Unicode"

/* Points unixODBC at the run's private configuration (ODBCSYSINI, ODBCINI)
 * unless the environment names one already; call before the first
 * connect of the process. */
void tarv_odbc_environment();

/* 1 when the private odbcinst.ini names that driver (it is installed). */
bool tarv_odbc_has_driver(const char *name);

/* The same for a test's set-up, after tarv_odbc_environment():
 * PG_SERVER_READY, or PG_SERVER_UNAVAILABLE with why the test is skipped
 * in *why. */
pg_server_status tarv_odbc_driver_ready(const char *name, std::string *why);

/* A MariaDB server, or the three nodes of the Galera cluster. */
struct maria_server {
    std::string host;
    std::vector<std::string> ports; /* one a node; [0] is node 1 */
    std::string user, password, database;
    std::string odd_user, odd_password; /* hold ';', '{' and a blank */
    std::string client;     /* the mariadb program */
    std::string client_cnf; /* its option file with the password */
    std::string state_dir;
};

/* Finds the plain server (galera false) or the cluster and fills *out, or
 * says why not.  A test program run by hand starts one for itself and
 * stops it at exit. */
pg_server_status tarv_maria_server(bool galera, maria_server *out, std::string *why);

/* A new empty database on the server (its name starts with "tarv", as
 * the test user's grant asks); 0, else the client's status with its
 * output in *why. */
int tarv_maria_new_database(const maria_server &srv, std::string *database, std::string *why);

/* What a test of MariaDB through the ODBC engine starts from: the driver
 * (tarv_odbc_driver_ready), the server or the cluster (tarv_maria_server)
 * in *srv and a new empty database on it in *database.  PG_SERVER_BROKEN
 * when the database cannot be made (the client's output in *why). */
pg_server_status tarv_maria_odbc_database(bool galera, maria_server *srv, std::string *database,
                                          std::string *why);

/* Runs sql through the mariadb client on node (1-based) in database
 * (autocommit); *out gets the rows, tab between columns, one a line. */
int tarv_mariadb(const maria_server &srv, int node, const std::string &database,
                 const std::string &sql, std::string *out);

/* The ODBC connection string of node (1-based) and database, without
 * user or password: text in utf8mb4, and changed rows counted as the rows
 * a statement matched (OPTION=2, FOUND_ROWS), as the other engines count
 * them. */
std::string tarv_maria_odbc_string(const maria_server &srv, int node, const std::string &database);

/* scripts/mariadb-test-server.sh ACTION (kill, restart) for a node of the
 * cluster; 0 on success. */
int tarv_maria_node(const maria_server &srv, const char *action, int node);

/* The ODBC connection string of the private PostgreSQL server, its search
 * path set to schema. */
std::string tarv_pg_odbc_string(const pg_server &srv, const std::string &schema);

/* The keyword parameter text ENG=odbc;DBF={string};UID=...;PWD=... (user
 * and password left out when empty; CON when name is not empty). */
std::string tarv_odbc_params(const std::string &string, const std::string &user,
                             const std::string &password, const std::string &name = "");

#endif
