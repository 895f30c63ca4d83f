/*
 * catalog.cpp - looking around: \d (the tables and views of the current
 * connection), \d NAME (a relation's columns, indexes, foreign keys and
 * checks), \dt, \dv, \di (tables, views, indexes), \l (the databases of
 * a server, the files of an SQLite connection), \c DB (connecting) and
 * \conninfo.
 *
 * Each listing is a catalogue query of the connection's database: SQLite,
 * PostgreSQL, or MariaDB, natively or behind ODBC (told apart there by
 * the lexical rules the client library gives for the database); a record
 * for each (tsh_catalog) holds its queries and how it writes names.  A name
 * the user gives reaches a query only as a bound value (OPEN ... USING),
 * never as SQL text, so no name can change what a query says.  Results
 * are small: they are read whole and printed through the output format,
 * and a section without rows is left out.
 */
#include <string.h>

#include "client/tarvclnt.h"
#include "lines.h"
#include "rows.h"
#include "shell.h"
#include "tarvcalt.h"

#define TSH_CATALOG_STMT "tarvsh catalog"
#define TSH_CATALOG_CURSOR "tarvsh catalog rows"

/* The sections of \d NAME, in the order shown, and their titles. */
enum tsh_section {
    TSH_SECTION_COLUMNS,
    TSH_SECTION_INDEXES,
    TSH_SECTION_FOREIGN_KEYS,
    TSH_SECTION_CHECKS,
    TSH_SECTIONS
};
static const char *const tsh_section_titles[TSH_SECTIONS] = {"", "Indexes:", "Foreign keys:",
                                                             "Checks:"};

/* The listings: \d alone, \dt, \dv, \di, \l. */
enum tsh_listing {
    TSH_LIST_RELATIONS,
    TSH_LIST_TABLES,
    TSH_LIST_VIEWS,
    TSH_LIST_INDEXES,
    TSH_LIST_DATABASES,
    TSH_LISTINGS
};

/* The catalogue of one kind of database: the queries the shell reads it
 * with, and how the database writes names.  One record a database
 * (tsh_catalog_of), so that no command asks which database it is. */
struct tsh_catalog {
    /* The relation a name means: its schema, name, kind and key (by_oid:
     * its oid), one row or none.  Values: name, schema (NULL: the one the
     * database would find). */
    const char *resolve;
    /* The sections of \d NAME (NULL: none there).  Values: by_oid, the
     * relation's oid (?1); else its schema (?1) and name (?2). */
    const char *sections[TSH_SECTIONS];
    /* The listings.  Value ?1: the pattern of the names shown, a LIKE
     * pattern with '!' for its escape ('%' for all). */
    const char *listings[TSH_LISTINGS];
    /* The names Tab completes: tables, views and their columns. */
    const char *names;
    bool folds_names;      /* a plain name is folded to lower case, as the server folds it */
    bool backquotes;       /* a `quoted name` is a name */
    bool by_oid;           /* the sections take the oid: the server must know the type of
                              every parameter */
    bool checks_in_create; /* no catalogue of checks: they are read from the table's CREATE
                              statement (tsh_sqlite_checks) */
};

/* One bound value of a catalogue query. */
struct tsh_cat_value {
    std::string text;
    bool is_null;
};

/* A catalogue query's result, read whole. */
struct tsh_cat_result {
    std::vector<std::string> names;
    std::vector<std::vector<tsh_field>> rows;
};

/* Runs a catalogue query with its values bound in order (OPEN ... USING)
 * and reads every row.  1 on success; 0 after a failure, reported unless
 * report is false. */
static int tsh_catalog_query(tsh_shell *shell, const std::string &sql,
                             const std::vector<tsh_cat_value> &values, tsh_cat_result *out,
                             bool report = true) {
    out->names.clear();
    out->rows.clear();
    tsh_vars_begin_command(&shell->vars);
    tsh_internal_set(shell, "tarvsh.stmt", TSH_CATALOG_STMT);
    tsh_internal_set(shell, "tarvsh.sql", sql);
    int32_t rc = tsh_exec_internal(shell, "PREPARE :tarvsh.stmt FROM :tarvsh.sql");
    if (rc < 0) {
        if (report) tsh_report_call(shell, rc);
        return 0;
    }
    tsh_internal_set(shell, "tarvsh.stmt", TSH_CATALOG_STMT);
    rc = tsh_exec_internal(shell, "DECLARE :" TSH_CURSOR_VAR " CURSOR FOR :tarvsh.stmt",
                           TSH_CATALOG_CURSOR);
    int ok = 0;
    if (rc == HLI_OK) {
        std::string open = "OPEN :" TSH_CURSOR_VAR;
        for (size_t i = 0; i < values.size(); i++) {
            std::string name = "tarvsh.v" + std::to_string(i + 1);
            tsh_internal_set(shell, name, values[i].text, values[i].is_null);
            open += (i ? ", :" : " USING :") + name;
        }
        rc = tsh_exec_internal(shell, open, TSH_CATALOG_CURSOR);
        if (rc == HLI_OK) {
            tsh_rows r;
            rc = tsh_rows_open(shell, &r, TSH_CATALOG_CURSOR);
            std::vector<tsh_field> row;
            while (rc == HLI_OK && (rc = tsh_rows_next(shell, &r, &row)) == HLI_OK)
                out->rows.push_back(row);
            out->names = r.names;
            if (rc == HLI_NOTFOUND) ok = 1;
            tsh_exec_internal(shell, "CLOSE :" TSH_CURSOR_VAR, TSH_CATALOG_CURSOR);
        }
    }
    if (!ok && report) tsh_report_call(shell, rc);
    tsh_internal_set(shell, "tarvsh.stmt", TSH_CATALOG_STMT);
    tsh_exec_internal(shell, "DROP STATEMENT :tarvsh.stmt");
    tsh_conns_refresh(shell, "");
    return ok;
}

/* Prints a result in the output format, under its title when there is
 * one and the format shows more than the rows. */
static void tsh_catalog_print(tsh_shell *shell, const tsh_cat_result &res,
                              const std::string &title) {
    if (!title.empty() && !shell->print.tuples_only) fprintf(shell->out, "%s\n", title.c_str());
    tsh_printer printer;
    tsh_printer_begin(&printer, shell->out, shell->print, res.names);
    for (const auto &row : res.rows) tsh_printer_row(&printer, row);
    tsh_printer_end(&printer);
}

/* Runs a query and prints what it found; 0 after a failure. */
static int tsh_catalog_show(tsh_shell *shell, const std::string &sql,
                            const std::vector<tsh_cat_value> &values, const std::string &title,
                            bool skip_empty) {
    tsh_cat_result res;
    if (!tsh_catalog_query(shell, sql, values, &res)) return 0;
    if (!skip_empty || !res.rows.empty()) tsh_catalog_print(shell, res, title);
    return 1;
}

/* ---- Names ---- */

/* A relation's name as the user wrote it: one or two parts apart by '.'
 * (schema.name), each a plain word, a "quoted name" ("" for a quote) or
 * a 'quoted text' of the shell's ('' for a quote), and on MariaDB a
 * `quoted name`.  A plain word is folded to lower case on PostgreSQL, as
 * the server folds it; quoted parts stay as written.  0 with *why when
 * the text is no such name. */
static int tsh_parse_relation(const std::string &text, const tsh_catalog *cat,
                              std::vector<std::string> *parts, std::string *why) {
    parts->clear();
    size_t i = 0, n = text.size();
    while (i < n && strchr(" \t\r\n", text[i])) i++;
    std::string part;
    bool have_part = false;
    while (i < n && !strchr(" \t\r\n", text[i])) {
        char c = text[i];
        if (c == '.') {
            if (!have_part) break;
            parts->push_back(part);
            part.clear();
            have_part = false;
            i++;
            continue;
        }
        if (have_part) {
            *why = "write a name as schema.name, each part a word or a quoted name";
            return 0;
        }
        if (c == '"' || c == '\'' || (c == '`' && cat->backquotes)) {
            i++;
            for (;;) {
                if (i >= n) {
                    *why = std::string("unclosed ") + c + " in the name";
                    return 0;
                }
                if (text[i] == c) {
                    if (i + 1 < n && text[i + 1] == c) {
                        part += c;
                        i += 2;
                        continue;
                    }
                    i++;
                    break;
                }
                part += text[i++];
            }
        } else {
            while (i < n && !strchr(" \t\r\n.\"'`", text[i])) {
                char w = text[i++];
                if (cat->folds_names && w >= 'A' && w <= 'Z')
                    w = (char)(w - 'A' + 'a');
                part += w;
            }
        }
        have_part = true;
    }
    if (!have_part) {
        *why = parts->empty() ? "name a relation" : "a name ends in '.'";
        return 0;
    }
    parts->push_back(part);
    while (i < n && strchr(" \t\r\n", text[i])) i++;
    if (i < n) {
        *why = "one name only";
        return 0;
    }
    if (parts->size() > 2) {
        *why = "write a name as schema.name";
        return 0;
    }
    return 1;
}

/* ---- SQLite checks: read from the table's CREATE statement ---- */

/* The CHECK clauses of a CREATE TABLE text, each "CHECK (...)" as
 * written, found outside quotes and comments. */
static std::vector<std::string> tsh_sqlite_checks(const std::string &sql) {
    std::vector<std::string> out;
    size_t i = 0, n = sql.size();
    auto word_byte = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || (unsigned char)c >= 0x80;
    };
    /* Skips a quoted part or comment at i; 1 when there was one. */
    auto skip = [&](size_t *at) {
        size_t k = *at;
        char c = sql[k];
        char close = c == '[' ? ']' : c;
        if (c == '\'' || c == '"' || c == '`' || c == '[') {
            size_t e = sql.find(close, k + 1);
            while (e != std::string::npos && close != ']' && e + 1 < n && sql[e + 1] == close)
                e = sql.find(close, e + 2);
            *at = e == std::string::npos ? n : e + 1;
            return 1;
        }
        if (c == '-' && k + 1 < n && sql[k + 1] == '-') {
            size_t e = sql.find('\n', k);
            *at = e == std::string::npos ? n : e + 1;
            return 1;
        }
        if (c == '/' && k + 1 < n && sql[k + 1] == '*') {
            size_t e = sql.find("*/", k + 2);
            *at = e == std::string::npos ? n : e + 2;
            return 1;
        }
        return 0;
    };
    while (i < n) {
        if (skip(&i)) continue;
        if (!word_byte(sql[i])) {
            i++;
            continue;
        }
        size_t start = i;
        while (i < n && word_byte(sql[i])) i++;
        if (i - start != 5 || strncasecmp(sql.c_str() + start, "check", 5) != 0) continue;
        size_t k = i;
        while (k < n && strchr(" \t\r\n", sql[k])) k++;
        if (k >= n || sql[k] != '(') continue;
        int depth = 0;
        size_t end = k;
        while (end < n) {
            if (skip(&end)) continue;
            if (sql[end] == '(') depth++;
            if (sql[end] == ')' && --depth == 0) break;
            end++;
        }
        if (end >= n) break;
        out.push_back("CHECK " + sql.substr(k, end + 1 - k));
        i = end + 1;
    }
    return out;
}

/* ---- The catalogue of each database ---- */

static const tsh_catalog tsh_sqlite_catalog = {
    "SELECT schema, name, CASE type WHEN 'virtual' THEN 'virtual table' ELSE type END, "
    "'' FROM pragma_table_list "
    "WHERE name = ?1 COLLATE NOCASE AND (?2 IS NULL OR schema = ?2 COLLATE NOCASE) "
    "AND type IN ('table', 'view', 'virtual') "
    "ORDER BY schema = 'temp' DESC, schema = 'main' DESC LIMIT 1",
    {/* columns, indexes, foreign keys, checks */
     "SELECT name AS column, type, CASE WHEN \"notnull\" THEN 'not null' ELSE '' END AS \"null\", "
     "dflt_value AS \"default\", CASE WHEN pk > 0 THEN 'primary key' ELSE '' END AS key "
     "FROM pragma_table_info(?2, ?1) ORDER BY cid",
     "SELECT il.name AS name, CASE WHEN il.origin = 'pk' THEN 'primary key' "
     "WHEN il.\"unique\" THEN 'unique' ELSE '' END AS kind, "
     "'(' || (SELECT group_concat(c, ', ') FROM (SELECT coalesce(x.name, '<expression>') AS c "
     "FROM pragma_index_xinfo(il.name, ?1) x WHERE x.key ORDER BY x.seqno)) || ')' "
     "|| CASE WHEN il.partial THEN ' partial' ELSE '' END AS definition "
     "FROM pragma_index_list(?2, ?1) il ORDER BY il.origin = 'pk' DESC, il.name",
     "SELECT 'FOREIGN KEY (' || group_concat(\"from\", ', ') || ') REFERENCES ' || \"table\" "
     "|| coalesce('(' || group_concat(\"to\", ', ') || ')', '') "
     "|| CASE WHEN on_update <> 'NO ACTION' THEN ' ON UPDATE ' || on_update ELSE '' END "
     "|| CASE WHEN on_delete <> 'NO ACTION' THEN ' ON DELETE ' || on_delete ELSE '' END "
     "AS definition FROM (SELECT * FROM pragma_foreign_key_list(?2, ?1) ORDER BY id, seq) "
     "GROUP BY id ORDER BY id",
     NULL},
    {/* \d, \dt, \dv, \di, \l */
     "SELECT name, type FROM sqlite_schema WHERE type IN ('table', 'view') "
     "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' AND name LIKE ?1 ESCAPE '!' ORDER BY name",
     "SELECT name FROM sqlite_schema WHERE type = 'table' "
     "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' AND name LIKE ?1 ESCAPE '!' ORDER BY name",
     "SELECT name FROM sqlite_schema WHERE type = 'view' AND name LIKE ?1 ESCAPE '!' ORDER BY name",
     "SELECT name, tbl_name AS \"table\" FROM sqlite_schema WHERE type = 'index' "
     "AND name LIKE ?1 ESCAPE '!' ORDER BY tbl_name, name",
     "SELECT name, file FROM pragma_database_list WHERE name LIKE ?1 ESCAPE '!' ORDER BY seq"},
    "SELECT name FROM sqlite_schema WHERE type IN ('table', 'view') "
    "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' UNION "
    "SELECT p.name FROM sqlite_schema s, pragma_table_info(s.name) p "
    "WHERE s.type IN ('table', 'view')",
    /* folds_names */ false, /* backquotes */ false, /* by_oid */ false,
    /* checks_in_create */ true,
};

static const tsh_catalog tsh_postgres_catalog = {
    "SELECT n.nspname, c.relname, "
    "CASE c.relkind WHEN 'r' THEN 'table' WHEN 'p' THEN 'table' WHEN 'v' THEN 'view' "
    "WHEN 'm' THEN 'materialized view' WHEN 'f' THEN 'foreign table' "
    "WHEN 'i' THEN 'index' WHEN 'I' THEN 'index' WHEN 'S' THEN 'sequence' "
    "ELSE 'relation' END, CAST(c.oid AS text) "
    "FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n "
    "ON n.oid = c.relnamespace "
    "WHERE c.relname = CAST(?1 AS text) AND CASE WHEN CAST(?2 AS text) IS NULL "
    "THEN pg_catalog.pg_table_is_visible(c.oid) "
    "ELSE n.nspname = CAST(?2 AS text) END LIMIT 1",
    {/* columns, indexes, foreign keys, checks */
     "SELECT a.attname AS column, pg_catalog.format_type(a.atttypid, a.atttypmod) AS type, "
     "CASE WHEN a.attnotnull THEN 'not null' ELSE '' END AS \"null\", "
     "pg_catalog.pg_get_expr(d.adbin, d.adrelid) AS \"default\" "
     "FROM pg_catalog.pg_attribute a LEFT JOIN pg_catalog.pg_attrdef d "
     "ON d.adrelid = a.attrelid AND d.adnum = a.attnum "
     "WHERE a.attrelid = CAST(CAST(?1 AS text) AS oid) AND a.attnum > 0 AND NOT a.attisdropped "
     "ORDER BY a.attnum",
     "SELECT ic.relname AS name, CASE WHEN x.indisprimary THEN 'primary key' "
     "WHEN x.indisunique THEN 'unique' ELSE '' END AS kind, "
     "substring(pg_catalog.pg_get_indexdef(x.indexrelid) FROM ' USING (.*)$') AS definition "
     "FROM pg_catalog.pg_index x JOIN pg_catalog.pg_class ic ON ic.oid = x.indexrelid "
     "WHERE x.indrelid = CAST(CAST(?1 AS text) AS oid) ORDER BY x.indisprimary DESC, ic.relname",
     "SELECT conname AS name, pg_catalog.pg_get_constraintdef(oid, true) AS definition "
     "FROM pg_catalog.pg_constraint WHERE conrelid = CAST(CAST(?1 AS text) AS oid) "
     "AND contype = 'f' ORDER BY 1",
     /* read from the CREATE statement: tsh_sqlite_checks() */
     "SELECT conname AS name, pg_catalog.pg_get_constraintdef(oid, true) AS definition "
     "FROM pg_catalog.pg_constraint WHERE conrelid = CAST(CAST(?1 AS text) AS oid) "
     "AND contype = 'c' ORDER BY 1"},
    {/* \d, \dt, \dv, \di, \l */
     "SELECT n.nspname AS schema, c.relname AS name, "
     "CASE c.relkind WHEN 'v' THEN 'view' WHEN 'm' THEN 'materialized view' "
     "WHEN 'f' THEN 'foreign table' ELSE 'table' END AS type "
     "FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
     "WHERE c.relkind IN ('r', 'p', 'v', 'm', 'f') AND pg_catalog.pg_table_is_visible(c.oid) "
     "AND n.nspname NOT IN ('pg_catalog', 'information_schema') "
     "AND c.relname LIKE CAST(?1 AS text) ESCAPE '!' ORDER BY 1, 2",
     "SELECT n.nspname AS schema, c.relname AS name, CASE c.relkind WHEN 'f' "
     "THEN 'foreign table' ELSE 'table' END AS type "
     "FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
     "WHERE c.relkind IN ('r', 'p', 'f') AND pg_catalog.pg_table_is_visible(c.oid) "
     "AND n.nspname NOT IN ('pg_catalog', 'information_schema') "
     "AND c.relname LIKE CAST(?1 AS text) ESCAPE '!' ORDER BY 1, 2",
     "SELECT n.nspname AS schema, c.relname AS name, CASE c.relkind WHEN 'm' "
     "THEN 'materialized view' ELSE 'view' END AS type "
     "FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
     "WHERE c.relkind IN ('v', 'm') AND pg_catalog.pg_table_is_visible(c.oid) "
     "AND n.nspname NOT IN ('pg_catalog', 'information_schema') "
     "AND c.relname LIKE CAST(?1 AS text) ESCAPE '!' ORDER BY 1, 2",
     "SELECT n.nspname AS schema, c.relname AS name, t.relname AS \"table\" "
     "FROM pg_catalog.pg_index x JOIN pg_catalog.pg_class c ON c.oid = x.indexrelid "
     "JOIN pg_catalog.pg_class t ON t.oid = x.indrelid "
     "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
     "WHERE pg_catalog.pg_table_is_visible(c.oid) "
     "AND n.nspname NOT IN ('pg_catalog', 'information_schema') "
     "AND n.nspname !~ '^pg_toast' AND c.relname LIKE CAST(?1 AS text) ESCAPE '!' ORDER BY 1, 3, 2",
     "SELECT d.datname AS name, pg_catalog.pg_get_userbyid(d.datdba) AS owner, "
     "pg_catalog.pg_encoding_to_char(d.encoding) AS encoding "
     "FROM pg_catalog.pg_database d WHERE d.datname LIKE CAST(?1 AS text) ESCAPE '!' ORDER BY 1"},
    "SELECT c.relname FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n "
    "ON n.oid = c.relnamespace WHERE c.relkind IN ('r', 'p', 'v', 'm', 'f') "
    "AND pg_catalog.pg_table_is_visible(c.oid) "
    "AND n.nspname NOT IN ('pg_catalog', 'information_schema') UNION "
    "SELECT a.attname FROM pg_catalog.pg_attribute a JOIN pg_catalog.pg_class c "
    "ON c.oid = a.attrelid JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
    "WHERE c.relkind IN ('r', 'p', 'v', 'm', 'f') AND pg_catalog.pg_table_is_visible(c.oid) "
    "AND n.nspname NOT IN ('pg_catalog', 'information_schema') "
    "AND a.attnum > 0 AND NOT a.attisdropped",
    /* folds_names */ true, /* backquotes */ false, /* by_oid */ true,
    /* checks_in_create */ false,
};

static const tsh_catalog tsh_mariadb_catalog = {
    "SELECT table_schema, table_name, CASE table_type WHEN 'BASE TABLE' THEN 'table' "
    "WHEN 'VIEW' THEN 'view' WHEN 'SYSTEM VIEW' THEN 'view' "
    "ELSE lower(table_type) END, '' FROM information_schema.tables "
    "WHERE table_name = ?1 AND table_schema = COALESCE(?2, DATABASE()) LIMIT 1",
    {/* columns, indexes, foreign keys, checks */
     "SELECT column_name AS `column`, column_type AS type, "
     "CASE WHEN is_nullable = 'NO' THEN 'not null' ELSE '' END AS `null`, "
     "column_default AS `default`, CASE column_key WHEN 'PRI' THEN 'primary key' "
     "WHEN 'UNI' THEN 'unique' ELSE '' END AS `key` FROM information_schema.columns "
     "WHERE table_schema = ?1 AND table_name = ?2 ORDER BY ordinal_position",
     "SELECT index_name AS name, CASE WHEN index_name = 'PRIMARY' THEN 'primary key' "
     "WHEN non_unique = 0 THEN 'unique' ELSE '' END AS kind, "
     "CONCAT(lower(index_type), ' (', GROUP_CONCAT(column_name ORDER BY seq_in_index "
     "SEPARATOR ', '), ')') AS definition FROM information_schema.statistics "
     "WHERE table_schema = ?1 AND table_name = ?2 GROUP BY index_name, non_unique, index_type "
     "ORDER BY index_name = 'PRIMARY' DESC, index_name",
     "SELECT k.constraint_name AS name, CONCAT('FOREIGN KEY (', GROUP_CONCAT(k.column_name "
     "ORDER BY k.ordinal_position SEPARATOR ', '), ') REFERENCES ', k.referenced_table_name, "
     "'(', GROUP_CONCAT(k.referenced_column_name ORDER BY k.ordinal_position SEPARATOR ', '), "
     "')', CASE WHEN r.update_rule <> 'RESTRICT' THEN CONCAT(' ON UPDATE ', r.update_rule) "
     "ELSE '' END, CASE WHEN r.delete_rule <> 'RESTRICT' THEN CONCAT(' ON DELETE ', "
     "r.delete_rule) ELSE '' END) AS definition "
     "FROM information_schema.key_column_usage k "
     "JOIN information_schema.referential_constraints r "
     "ON r.constraint_schema = k.constraint_schema AND r.constraint_name = k.constraint_name "
     "AND r.table_name = k.table_name "
     "WHERE k.table_schema = ?1 AND k.table_name = ?2 AND k.referenced_table_name IS NOT NULL "
     "GROUP BY k.constraint_name, k.referenced_table_name, r.update_rule, r.delete_rule "
     "ORDER BY 1",
     "SELECT constraint_name AS name, CONCAT('CHECK (', check_clause, ')') AS definition "
     "FROM information_schema.check_constraints "
     "WHERE constraint_schema = ?1 AND table_name = ?2 ORDER BY 1"},
    {/* \d, \dt, \dv, \di, \l */
     "SELECT table_name AS name, CASE table_type WHEN 'VIEW' THEN 'view' ELSE 'table' END "
     "AS type FROM information_schema.tables WHERE table_schema = DATABASE() "
     "AND table_name LIKE ?1 ESCAPE '!' ORDER BY 1",
     "SELECT table_name AS name FROM information_schema.tables "
     "WHERE table_schema = DATABASE() AND table_type = 'BASE TABLE' "
     "AND table_name LIKE ?1 ESCAPE '!' ORDER BY 1",
     "SELECT table_name AS name FROM information_schema.tables "
     "WHERE table_schema = DATABASE() AND table_type = 'VIEW' "
     "AND table_name LIKE ?1 ESCAPE '!' ORDER BY 1",
     "SELECT DISTINCT index_name AS name, table_name AS `table` "
     "FROM information_schema.statistics WHERE table_schema = DATABASE() "
     "AND index_name LIKE ?1 ESCAPE '!' ORDER BY 2, 1",
     "SELECT schema_name AS name, default_character_set_name AS encoding "
     "FROM information_schema.schemata WHERE schema_name LIKE ?1 ESCAPE '!' ORDER BY 1"},
    "SELECT table_name FROM information_schema.tables WHERE table_schema = DATABASE() "
    "UNION SELECT column_name FROM information_schema.columns "
    "WHERE table_schema = DATABASE()",
    /* folds_names */ false, /* backquotes */ true, /* by_oid */ false,
    /* checks_in_create */ false,
};

/* The catalogue of a connection's database; NULL for one the shell does
 * not read. */
static const tsh_catalog *tsh_catalog_of(tsh_shell *shell, const tsh_conn *c) {
    std::string engine = tsh_database_engine(c->database);
    if (engine == "postgresql") return &tsh_postgres_catalog;
    if (engine == "sqlite") return &tsh_sqlite_catalog;
    if (engine != "odbc") return NULL;
    /* Behind ODBC the client library reads the database's quotes and
     * comments: # comments are MariaDB's, dollar quotes PostgreSQL's,
     * [names] SQLite's. */
    uint32_t rules = tsh_rules(shell);
    if (rules & CLI_LEX_HASH_COMMENTS) return &tsh_mariadb_catalog;
    if (rules & CLI_LEX_DOLLAR_QUOTES) return &tsh_postgres_catalog;
    if ((rules & CLI_LEX_BRACKETS) && (rules & CLI_LEX_BACKTICKS)) return &tsh_sqlite_catalog;
    return NULL;
}

std::vector<std::string> tsh_catalog_names(tsh_shell *shell) {
    std::vector<std::string> out;
    tsh_conn *c = tsh_conns_current(shell);
    const tsh_catalog *cat = c ? tsh_catalog_of(shell, c) : NULL;
    tsh_cat_result res;
    if (!cat || !tsh_catalog_query(shell, cat->names, {}, &res, false))
        return out;
    for (const auto &row : res.rows)
        if (!row.empty() && !row[0].is_null) out.push_back(row[0].text);
    return out;
}

/* ---- The commands ---- */

/* The current connection and its catalogue; NULL (said, and the command
 * failed) without one or for a database whose catalogue the shell does
 * not read. */
static tsh_conn *tsh_catalog_conn(tsh_shell *shell, const std::string &cmd,
                                  const tsh_catalog **cat) {
    tsh_conn *c = tsh_conns_current(shell);
    if (!c) {
        tsh_message(shell, "\\%s: not connected", cmd.c_str());
        tsh_failed(shell);
        return NULL;
    }
    *cat = tsh_catalog_of(shell, c);
    if (!*cat) {
        tsh_message(shell, "\\%s: the shell reads the catalogue of SQLite, PostgreSQL and "
                           "MariaDB only",
                    cmd.c_str());
        tsh_failed(shell);
        return NULL;
    }
    return c;
}

/* \d NAME: what the name means, then its columns and the sections that
 * have rows. */
static void tsh_describe_one(tsh_shell *shell, const tsh_catalog *cat, const std::string &text) {
    std::vector<std::string> parts;
    std::string why;
    if (!tsh_parse_relation(text, cat, &parts, &why)) {
        tsh_usage_error(shell, "\\d: %s", why.c_str());
        return;
    }
    std::vector<tsh_cat_value> values;
    values.push_back({parts.back(), false});
    values.push_back({parts.size() == 2 ? parts[0] : "", parts.size() != 2});
    tsh_cat_result found;
    if (!tsh_catalog_query(shell, cat->resolve, values, &found)) {
        tsh_failed(shell);
        return;
    }
    if (found.rows.empty() || found.rows[0].size() < 4) {
        tsh_message(shell, "\\d: no relation named %s",
                    tsh_trim_right(tsh_trim_left(text)).c_str());
        tsh_failed(shell);
        return;
    }
    const std::vector<tsh_field> &rel = found.rows[0];
    /* The values of the sections' queries: the oid (?1) on PostgreSQL,
     * whose server must know the type of every parameter; elsewhere the
     * schema (?1) and the name (?2). */
    std::vector<tsh_cat_value> of;
    if (cat->by_oid)
        of = {{rel[3].text, false}};
    else
        of = {{rel[0].text, false}, {rel[1].text, false}};
    std::string kind = rel[2].text;
    if (!kind.empty() && kind[0] >= 'a' && kind[0] <= 'z') kind[0] = (char)(kind[0] - 'a' + 'A');
    bool ok = true;
    for (int s = 0; s < TSH_SECTIONS; s++) {
        const char *sql = cat->sections[s];
        bool first = s == TSH_SECTION_COLUMNS;
        if (sql) {
            std::string title = first ? kind + " \"" + rel[0].text + "." + rel[1].text + "\""
                                      : tsh_section_titles[s];
            ok = tsh_catalog_show(shell, sql, of, title, !first) && ok;
        } else if (s == TSH_SECTION_CHECKS && cat->checks_in_create &&
                   (rel[0].text == "main" || rel[0].text == "temp")) {
            /* SQLite keeps no catalogue of checks: they are read from the
             * table's CREATE statement. */
            tsh_cat_result create;
            std::string q = rel[0].text == "temp"
                                ? "SELECT sql FROM sqlite_temp_schema WHERE type = 'table' "
                                  "AND name = ?2"
                                : "SELECT sql FROM sqlite_schema WHERE type = 'table' "
                                  "AND name = ?2";
            if (!tsh_catalog_query(shell, q, of, &create)) {
                ok = false;
                continue;
            }
            tsh_cat_result checks;
            checks.names = {"definition"};
            if (!create.rows.empty() && !create.rows[0].empty())
                for (const std::string &c : tsh_sqlite_checks(create.rows[0][0].text))
                    checks.rows.push_back({tsh_field{c, false}});
            if (!checks.rows.empty()) tsh_catalog_print(shell, checks, tsh_section_titles[s]);
        }
    }
    if (!ok) tsh_failed(shell);
}

/* A pattern of names as LIKE reads it, '!' its escape: '*' any text, '?'
 * one character, everything else itself; a plain pattern is folded to
 * lower case on PostgreSQL, one in double quotes kept as written.  "%"
 * for none.  0 when the pattern is no single word. */
static int tsh_like_pattern(const std::string &rest, const tsh_catalog *cat, std::string *out) {
    std::string text = tsh_trim_right(tsh_trim_left(rest));
    bool quoted = text.size() >= 2 && text[0] == '"' && text.back() == '"';
    if (quoted) {
        std::string inner;
        for (size_t i = 1; i + 1 < text.size(); i++) {
            if (text[i] == '"' && i + 2 < text.size() && text[i + 1] == '"') i++;
            else if (text[i] == '"') return 0;
            inner += text[i];
        }
        text = inner;
    } else if (text.find_first_of(" \t\"") != std::string::npos) {
        return 0;
    }
    out->clear();
    for (char c : text) {
        if (!quoted && cat->folds_names && c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
        if (c == '*') {
            *out += '%';
        } else if (c == '?') {
            *out += '_';
        } else {
            if (c == '!' || c == '%' || c == '_') *out += '!';
            *out += c;
        }
    }
    if (out->empty()) *out = "%";
    return 1;
}

void tsh_describe_command(tsh_shell *shell, const std::string &cmd, const std::string &rest) {
    tsh_listing listing;
    if (cmd == "d")
        listing = TSH_LIST_RELATIONS;
    else if (cmd == "dt")
        listing = TSH_LIST_TABLES;
    else if (cmd == "dv")
        listing = TSH_LIST_VIEWS;
    else if (cmd == "di")
        listing = TSH_LIST_INDEXES;
    else
        listing = TSH_LIST_DATABASES;
    bool named = !tsh_trim_left(rest).empty();
    const tsh_catalog *cat = NULL;
    if (!tsh_catalog_conn(shell, cmd, &cat)) return;
    if (named && listing == TSH_LIST_RELATIONS) {
        tsh_describe_one(shell, cat, rest);
        return;
    }
    std::string pattern;
    if (!tsh_like_pattern(rest, cat, &pattern)) {
        tsh_usage_error(shell, "usage: \\%s [PATTERN] (* any text, ? one character)", cmd.c_str());
        return;
    }
    if (!tsh_catalog_show(shell, cat->listings[listing], {{pattern, false}}, "", false))
        tsh_failed(shell);
}

void tsh_connect_command(tsh_shell *shell, const std::vector<std::string> &args) {
    if (args.size() != 1) {
        tsh_usage_error(shell, "usage: \\c DB (a database text as START USING DATABASE takes it)");
        return;
    }
    const std::string &db = args[0];
    std::string base = tsh_connection_name(db), name = base;
    for (int k = 2;; k++) {
        bool taken = false;
        for (const tsh_conn &c : shell->conns) taken = taken || c.name == name;
        if (!taken) break;
        name = base + std::to_string(k);
    }
    tsh_internal_set(shell, "tarvsh.db", db);
    tsh_internal_set(shell, "tarvsh.con", name);
    tsh_internal_set(shell, "tarvsh.user", shell->user);
    tsh_internal_set(shell, "tarvsh.password", "");
    int32_t rc = tsh_exec_internal(shell, "START USING DATABASE :tarvsh.db AS :tarvsh.con "
                                          "USER :tarvsh.user IDENTIFIED BY :tarvsh.password");
    if (rc < 0) {
        tsh_report_call(shell, rc);
        tsh_conns_refresh(shell, "");
        return;
    }
    tsh_conns_refresh(shell, db);
    if (!shell->quiet) tsh_conninfo_command(shell);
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

