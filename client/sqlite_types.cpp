/*
 * sqlite_types.cpp - what SQLite says of a statement's columns and
 * parameters: type codes by SQLite's affinity rules, and text sizes.  A
 * declared type bounds a column's text size only where SQLite enforces
 * it: a plain column of a STRICT table, read by a single SELECT.
 */
#include <assert.h>
#include <sqlite3.h>
#include <string.h>

#include "cli_engine.h"
#include "sqlite_internal.h"
#include "tarvclnt.h"

/* 1 when word occurs in the declared type (letter case ignored). */
static int type_has(const char *decl, const char *word) {
    size_t n = strlen(word);
    for (const char *p = decl; *p; p++) {
        size_t i = 0;
        while (i < n && p[i]) {
            char c = p[i];
            if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
            if (c != word[i]) break;
            i++;
        }
        if (i == n) return 1;
    }
    return 0;
}

/* The type code of a declared type, by SQLite's affinity rules. */
static int16_t type_code_of(const char *decl) {
    if (!decl || !decl[0]) return CLI_SQLTYPE_UNDECLARED;
    if (type_has(decl, "INT")) return CLI_SQLTYPE_INTEGER;
    if (type_has(decl, "CHAR") || type_has(decl, "CLOB") || type_has(decl, "TEXT"))
        return CLI_SQLTYPE_TEXT;
    if (type_has(decl, "BLOB")) return CLI_SQLTYPE_BLOB;
    if (type_has(decl, "REAL") || type_has(decl, "FLOA") || type_has(decl, "DOUB"))
        return CLI_SQLTYPE_REAL;
    return CLI_SQLTYPE_NUMERIC;
}

/* Characters of an integer ("-9223372036854775808") and of a real as
 * this engine writes it (cli_real_text: at most 24, as in
 * "-2.2250738585072014e-308"). */
#define INTEGER_TEXT_SIZE 20
#define REAL_TEXT_SIZE 25

/* The declared type of an ordinary column of a STRICT table, as the
 * schema says now, and only when SQLite enforces it (not for generated
 * columns, whose values it does not check). */
static const char strict_lookup_sql[] =
    "SELECT x.type FROM pragma_table_list(?2) AS t, pragma_table_xinfo(?2, ?1) AS x"
    " WHERE t.schema = ?1 AND t.type = 'table' AND t.strict AND x.name = ?3 AND x.hidden = 0";

/* The text size that result column i of a plain SELECT can need: 20 or
 * 25 for a column it reads straight from an INTEGER or REAL column of a
 * STRICT table, else CLI_MAX_TEXT_SIZE.  Anything that cannot be looked
 * up (an older SQLite, no column metadata, a failed lookup) gives
 * CLI_MAX_TEXT_SIZE, which never cuts a value. */
static int16_t strict_text_size(cli_engine_stmt *s, int32_t i) {
    const char *schema = sqlite3_column_database_name(s->st, i);
    const char *table = sqlite3_column_table_name(s->st, i);
    const char *column = sqlite3_column_origin_name(s->st, i);
    if (!schema || !table || !column) return CLI_MAX_TEXT_SIZE;
    cli_engine_conn *c = s->conn;
    if (!c->strict_lookup &&
        sqlite3_prepare_v2(c->db, strict_lookup_sql, -1, &c->strict_lookup, NULL) != SQLITE_OK) {
        sqlite3_finalize(c->strict_lookup);
        c->strict_lookup = NULL;
        return CLI_MAX_TEXT_SIZE;
    }
    sqlite3_stmt *q = c->strict_lookup;
    int16_t size = CLI_MAX_TEXT_SIZE;
    if (sqlite3_bind_text(q, 1, schema, -1, SQLITE_STATIC) == SQLITE_OK &&
        sqlite3_bind_text(q, 2, table, -1, SQLITE_STATIC) == SQLITE_OK &&
        sqlite3_bind_text(q, 3, column, -1, SQLITE_STATIC) == SQLITE_OK &&
        sqlite3_step(q) == SQLITE_ROW) {
        const char *type = (const char *)sqlite3_column_text(q, 0);
        if (type && (sqlite3_stricmp(type, "INTEGER") == 0 || sqlite3_stricmp(type, "INT") == 0))
            size = INTEGER_TEXT_SIZE;
        else if (type && sqlite3_stricmp(type, "REAL") == 0)
            size = REAL_TEXT_SIZE;
    }
    sqlite3_reset(q);
    sqlite3_clear_bindings(q);
    return size;
}

/* The text size of result column i of a plain SELECT. */
static int16_t plain_text_size(cli_engine_stmt *s, int32_t i) {
    int16_t type = type_code_of(sqlite3_column_decltype(s->st, i));
    if (type != CLI_SQLTYPE_INTEGER && type != CLI_SQLTYPE_REAL) return CLI_MAX_TEXT_SIZE;
    return strict_text_size(s, i);
}

/* A result column's type code comes from its declared type; its text
 * size is CLI_MAX_TEXT_SIZE, because SQLite's declared types bound
 * nothing (an INTEGER column may hold a long text), except where a STRICT
 * table enforces them.  The lookup runs once per statement, at its first
 * describe: like the column names and types, the sizes are those of the
 * schema as the statement found it.  Parameters are undeclared. */
/* Out of line (noinline), so that sq_describe's path for a parameter
 * does not save and restore the registers that this one needs. */
__attribute__((noinline)) static void describe_result(cli_engine_stmt *s, int32_t i,
                                                      cli_column_info *out) {
    const char *name = sqlite3_column_name(s->st, i);
    out->name = name ? name : "";
    out->sqltype = type_code_of(sqlite3_column_decltype(s->st, i));
    out->text_size = CLI_MAX_TEXT_SIZE;
    if (!s->plain_select) return;
    int n = sqlite3_column_count(s->st);
    if (n > s->text_sizes_room) {
        /* Compiled anew with more columns than there is room for. */
        out->text_size = plain_text_size(s, i);
        return;
    }
    int compile = sqlite3_stmt_status(s->st, SQLITE_STMTSTATUS_REPREPARE, 0);
    if (s->text_sizes_compile != compile) {
        for (int k = 0; k < n; k++) s->text_sizes[k] = plain_text_size(s, k);
        s->text_sizes_compile = compile;
    }
    assert(i >= 0 && i < n);
    out->text_size = s->text_sizes[i];
}

/* A parameter is described for every EXECUTE; a result column once an
 * OPEN. */
void sq_describe(cli_engine_stmt *s, int32_t what, int32_t i, cli_column_info *out) {
    if (what == CLI_DESCRIBE_RESULT) {
        describe_result(s, i, out);
        return;
    }
    assert(what == CLI_DESCRIBE_INPUT && i >= 0 && i < sqlite3_bind_parameter_count(s->st));
    const char *name = sqlite3_bind_parameter_name(s->st, i + 1);
    if (!name || name[0] == '?')
        name = "";
    else
        name++; /* ':', '@' or '$' */
    out->name = name;
    out->sqltype = CLI_SQLTYPE_UNDECLARED;
    out->text_size = CLI_MAX_TEXT_SIZE;
}
