/*
 * catalog.cpp - looking around: \d (the tables and views of the current
 * connection), \d NAME (a table's columns and types) and \conninfo.
 *
 * \d runs a catalogue query of the connection's engine as plain SQL.  The
 * name of \d NAME reaches the query as a string literal with its quotes
 * doubled (a cursor takes no parameter values), so no name can change
 * what the query says.
 */
#include "shell.h"

/* name as an SQL string literal. */
static std::string tsh_literal(const std::string &name) {
    std::string out = "'";
    for (char c : name) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

void tsh_describe_command(tsh_shell *shell, const std::vector<std::string> &args) {
    if (args.size() > 1) {
        tsh_usage_error(shell, "usage: \\d [NAME]");
        return;
    }
    tsh_conn *c = tsh_conns_current(shell);
    if (!c) {
        tsh_message(shell, "\\d: not connected");
        tsh_failed(shell);
        return;
    }
    bool postgres = tsh_database_engine(c->database) == "postgresql";
    std::string sql;
    if (args.empty()) {
        sql = postgres
                  ? "SELECT n.nspname AS schema, c.relname AS name, "
                    "CASE c.relkind WHEN 'v' THEN 'view' WHEN 'm' THEN 'materialized view' "
                    "WHEN 'f' THEN 'foreign table' ELSE 'table' END AS type "
                    "FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n "
                    "ON n.oid = c.relnamespace "
                    "WHERE c.relkind IN ('r', 'p', 'v', 'm', 'f') "
                    "AND pg_catalog.pg_table_is_visible(c.oid) "
                    "AND n.nspname NOT IN ('pg_catalog', 'information_schema') "
                    "ORDER BY 1, 2"
                  : "SELECT name, type FROM sqlite_schema WHERE type IN ('table', 'view') "
                    "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name";
    } else {
        std::string name = tsh_literal(args[0]);
        sql = postgres
                  ? "SELECT a.attname AS column, "
                    "pg_catalog.format_type(a.atttypid, a.atttypmod) AS type, "
                    "CASE WHEN a.attnotnull THEN 'not null' ELSE '' END AS \"null\", "
                    "pg_catalog.pg_get_expr(d.adbin, d.adrelid) AS \"default\" "
                    "FROM pg_catalog.pg_attribute a LEFT JOIN pg_catalog.pg_attrdef d "
                    "ON d.adrelid = a.attrelid AND d.adnum = a.attnum "
                    "WHERE a.attrelid = pg_catalog.to_regclass(" + name + ") "
                    "AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum"
                  : "SELECT name AS column, type, "
                    "CASE WHEN \"notnull\" THEN 'not null' ELSE '' END AS \"null\", "
                    "dflt_value AS \"default\", "
                    "CASE WHEN pk > 0 THEN 'primary key' ELSE '' END AS key "
                    "FROM pragma_table_info(" + name + ") ORDER BY cid";
    }
    long rows = tsh_run_sql(shell, sql);
    if (rows == 0 && !args.empty()) {
        tsh_message(shell, "\\d: no table or view named %s", args[0].c_str());
        tsh_failed(shell);
    }
}

void tsh_conninfo_command(tsh_shell *shell) {
    tsh_conn *c = tsh_conns_current(shell);
    if (!c) {
        fprintf(shell->out, "not connected\n");
    } else {
        std::string name = c->name.empty() ? "(without a name)" : c->name;
        std::string what = c->database.empty() ? "database not known to the shell"
                                               : tsh_database_shown(c->database);
        fprintf(shell->out, "connection %s: %s%s\n", name.c_str(), what.c_str(),
                c->dirty ? "; uncommitted work" : "");
        if (shell->conns.size() > 1)
            fprintf(shell->out, "%zu connections in all\n", shell->conns.size());
    }
    fflush(shell->out);
}
