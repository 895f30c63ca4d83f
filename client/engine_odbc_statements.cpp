/*
 * engine_odbc_statements.cpp - prepared statements of the ODBC engine:
 * prepared once with SQLPrepare and described at once (drivers that put
 * off preparing report a faulty statement when asked for its columns),
 * run with their parameters bound as text, and texts of several
 * statements run one statement at a time.
 *
 * Each column gets two sizes.  Its width is what the driver's description
 * makes of a value: characters of a character column at four bytes each
 * (or the octet length the driver gives, when larger), digits, sign and
 * point of a number, two hex digits a byte of a binary column, the
 * driver's display size for anything else; a cursor binds that much.  Its
 * text size, what describe tells, bounds every value: the width where the
 * database keeps values to their described size, CLI_MAX_TEXT_SIZE where
 * nothing does (every column of SQLite, which enforces no declared type;
 * PostgreSQL's values that its driver describes by its defaults; anything
 * unbounded).  A value longer than its width is read again whole by the
 * cursor, so no described size ever cuts one.  Binary values are read as
 * bytes and shown as lower-case hex, bits as 0 or 1, everything else as
 * the driver's text.
 */
#include <assert.h>
#include <string.h>

#include "../base/text.h"
#include "cli_alloc.h"
#include "cli_lex.h"
#include "engine_odbc.h"
#include "tarvclnt.h"

/* Clamps a size to 1 .. CLI_MAX_TEXT_SIZE. */
static int16_t clamp_size(int64_t n) {
    if (n < 1) return 1;
    return n > CLI_MAX_TEXT_SIZE ? (int16_t)CLI_MAX_TEXT_SIZE : (int16_t)n;
}

/* MariaDB's and MySQL's decimals hold at most 65 digits: with sign and
 * point, 67 characters.  The server describes a decimal expression's
 * precision short at times (- 92 * - ( - NULLIF ( 46, 58 ) ) is described
 * with 3 digits for -4232), so every decimal is read at that size. */
#define MYSQL_DECIMAL_TEXT 67
/* What PostgreSQL's driver describes when the server gives no bound: a
 * character value (varchar without a length, arrays, types it does not
 * know) as 255 characters, its MaxVarcharSize, and a numeric without a
 * precision as numeric(28,6).  A declared varchar(255) or numeric(28,6)
 * looks the same and is taken as unbounded too. */
#define PG_DRIVER_VARCHAR 255
#define PG_DRIVER_NUMERIC_DIGITS 28
#define PG_DRIVER_NUMERIC_SCALE 6

/* Fills the type code, sizes and reading type of a described column.
 * octet and display are 0 when the driver did not give them; type_name
 * is the database's name of the type ("" when unknown). */
static void classify(odbc_dialect dialect, SQLSMALLINT type, SQLULEN size, SQLSMALLINT digits,
                     SQLLEN octet, SQLLEN display, const char *type_name, odbc_column *col) {
    col->sql_type = type;
    col->size = size;
    col->digits = digits;
    col->c_type = SQL_C_CHAR;
    int64_t n = 0;
    int bounded = 1; /* the database keeps every value within n */
    int64_t sz = size > (SQLULEN)CLI_MAX_TEXT_SIZE * 4 ? (int64_t)CLI_MAX_TEXT_SIZE * 4
                                                       : (int64_t)size;
    switch (type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
        col->sqltype = CLI_SQLTYPE_TEXT;
        n = sz == 0 ? CLI_MAX_TEXT_SIZE : 4 * sz;
        if (octet > n) n = octet;
        if (dialect == ODBC_DIALECT_POSTGRESQL && size >= PG_DRIVER_VARCHAR) bounded = 0;
        break;
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR:
        col->sqltype = CLI_SQLTYPE_TEXT;
        n = CLI_MAX_TEXT_SIZE;
        break;
    case SQL_BIT:
        col->sqltype = CLI_SQLTYPE_INTEGER;
        col->c_type = SQL_C_BIT;
        n = 1;
        break;
    case SQL_TINYINT: col->sqltype = CLI_SQLTYPE_INTEGER; n = 4; break;
    case SQL_SMALLINT: col->sqltype = CLI_SQLTYPE_INTEGER; n = 6; break;
    case SQL_INTEGER: col->sqltype = CLI_SQLTYPE_INTEGER; n = 11; break;
    case SQL_BIGINT: col->sqltype = CLI_SQLTYPE_INTEGER; n = 20; break;
    case SQL_REAL: col->sqltype = CLI_SQLTYPE_REAL; n = 15; break;
    case SQL_FLOAT:
    case SQL_DOUBLE: col->sqltype = CLI_SQLTYPE_REAL; n = 25; break;
    case SQL_DECIMAL:
    case SQL_NUMERIC: {
        col->sqltype = CLI_SQLTYPE_NUMERIC;
        if (sz == 0) {
            n = CLI_MAX_TEXT_SIZE;
            break;
        }
        int64_t scale = digits > 0 ? digits : 0;
        int64_t whole = sz - scale > 1 ? sz - scale : 1;
        n = 1 + whole + (scale > 0 ? 1 + scale : 0);
        if (dialect == ODBC_DIALECT_MYSQL && n < MYSQL_DECIMAL_TEXT) n = MYSQL_DECIMAL_TEXT;
        if (dialect == ODBC_DIALECT_POSTGRESQL && size == PG_DRIVER_NUMERIC_DIGITS &&
            digits == PG_DRIVER_NUMERIC_SCALE)
            bounded = 0;
        break;
    }
    case SQL_BINARY:
    case SQL_VARBINARY:
        col->sqltype = CLI_SQLTYPE_BLOB;
        col->c_type = SQL_C_BINARY;
        n = sz == 0 ? CLI_MAX_TEXT_SIZE : 2 * sz;
        break;
    case SQL_LONGVARBINARY:
        col->sqltype = CLI_SQLTYPE_BLOB;
        col->c_type = SQL_C_BINARY;
        n = CLI_MAX_TEXT_SIZE;
        break;
    case SQL_TYPE_DATE: col->sqltype = CLI_SQLTYPE_TEXT; n = 10; break;
    case SQL_TYPE_TIME:
        /* MariaDB's times run from -838:59:59 to 838:59:59. */
        col->sqltype = CLI_SQLTYPE_TEXT;
        n = 10 + (digits > 0 ? 1 + digits : 0);
        break;
    case SQL_TYPE_TIMESTAMP:
        col->sqltype = CLI_SQLTYPE_TEXT;
        n = 19 + (digits > 0 ? 1 + digits : 0);
        break;
    case SQL_GUID: col->sqltype = CLI_SQLTYPE_TEXT; n = 36; break;
    case SQL_UNKNOWN_TYPE:
        col->sqltype = CLI_SQLTYPE_UNDECLARED;
        n = CLI_MAX_TEXT_SIZE;
        break;
    default:
        col->sqltype = CLI_SQLTYPE_TEXT;
        n = display > 0 ? display : (sz > 0 ? sz : CLI_MAX_TEXT_SIZE);
        break;
    }
    /* The driver's own idea of the longest text, when it is longer. */
    if (col->c_type == SQL_C_CHAR && display > n && display <= CLI_MAX_TEXT_SIZE) n = display;
    /* PostgreSQL's driver calls money a float; its text follows the
     * server's locale. */
    if (dialect == ODBC_DIALECT_POSTGRESQL && strcmp(type_name, "money") == 0) bounded = 0;
    /* SQLite keeps no value to its declared type. */
    if (dialect == ODBC_DIALECT_SQLITE) bounded = 0;
    col->width = clamp_size(n);
    col->text_size = bounded ? col->width : (int16_t)CLI_MAX_TEXT_SIZE;
    assert(col->width <= col->text_size);
}

int32_t odbc_describe_columns(cli_engine_conn *c, SQLHSTMT h, int32_t ncols, odbc_column *cols,
                              char **names, cli_diag *d) {
    *names = NULL;
    hli_text block; /* the names one after another, each with its NUL */
    hli_text_init(&block, cli_mem_heap(), 256, 0);
    size_t *at = (size_t *)cli_mem_alloc((size_t)(ncols > 0 ? ncols : 1) * sizeof(size_t));
    if (!at) return cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory describing a statement");
    for (int32_t i = 0; i < ncols; i++) {
        SQLCHAR name[256];
        SQLSMALLINT name_len = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        SQLRETURN r = SQLDescribeCol(h, (SQLUSMALLINT)(i + 1), name, sizeof name, &name_len,
                                     &type, &size, &digits, &nullable);
        if (!SQL_SUCCEEDED(r)) {
            cli_mem_free(at);
            hli_text_release(&block);
            return odbc_fail(c, SQL_HANDLE_STMT, h, "to describe a column", d);
        }
        SQLLEN octet = 0, display = 0;
        if (!SQL_SUCCEEDED(SQLColAttribute(h, (SQLUSMALLINT)(i + 1), SQL_DESC_OCTET_LENGTH, NULL,
                                           0, NULL, &octet)))
            octet = 0;
        if (!SQL_SUCCEEDED(SQLColAttribute(h, (SQLUSMALLINT)(i + 1), SQL_DESC_DISPLAY_SIZE, NULL,
                                           0, NULL, &display)))
            display = 0;
        char type_name[64] = "";
        SQLSMALLINT type_name_len = 0;
        if (!SQL_SUCCEEDED(SQLColAttribute(h, (SQLUSMALLINT)(i + 1), SQL_DESC_TYPE_NAME,
                                           type_name, sizeof type_name, &type_name_len, NULL)))
            type_name[0] = '\0';
        classify(c->dialect, type, size, digits, octet, display, type_name, &cols[i]);
        at[i] = block.length;
        if (!hli_text_append(&block, (const char *)name, strlen((const char *)name) + 1)) {
            cli_mem_free(at);
            return cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory describing a statement");
        }
    }
    char *names_block = hli_text_take(&block);
    for (int32_t i = 0; i < ncols; i++) cols[i].name = names_block + at[i];
    cli_mem_free(at);
    *names = names_block;
    return 0;
}

/* Describes the markers: from the driver when it can, else as text of
 * any size (its values then give the sizes). */
static void describe_markers(cli_engine_stmt *s) {
    for (int32_t i = 0; i < s->nmarkers; i++) {
        odbc_column *p = &s->cols[s->ncols + i];
        p->name = (char *)"";
        SQLSMALLINT type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        if (s->conn->describe_params &&
            SQL_SUCCEEDED(SQLDescribeParam(s->h, (SQLUSMALLINT)(i + 1), &type, &size, &digits,
                                           &nullable)) &&
            type != SQL_UNKNOWN_TYPE) {
            classify(s->conn->dialect, type, size, digits, 0, 0, "", p);
        } else {
            classify(s->conn->dialect, SQL_UNKNOWN_TYPE, 0, 0, 0, 0, "", p);
        }
    }
}

void odbc_free_statement(SQLHSTMT h) {
    if (!h) return;
    /* Closed first: PostgreSQL's driver keeps what it described of a
     * statement that never ran unless the statement is closed. */
    SQLFreeStmt(h, SQL_CLOSE);
    SQLFreeHandle(SQL_HANDLE_STMT, h);
}

void odbc_finalize(cli_engine_stmt *s) {
    if (!s) return;
    if (s->borrower) {
        /* An open cursor runs on the handle: it keeps it. */
        odbc_cursor_keep_handle(s->borrower);
        s->borrower = NULL;
        s->h = NULL;
    }
    odbc_watch_settle(s->conn);
    odbc_free_statement(s->h);
    cli_markers_free(&s->marked);
    cli_mem_free(s->cols);
    cli_mem_free(s->names);
    cli_mem_free(s->lengths);
    cli_mem_free(s);
}

/* How the marker rewrite reads a dialect's text: as its database does,
 * but for an unknown database, whose '[' may open a subscript that holds
 * markers, without [names]. */
static unsigned marker_rules(odbc_dialect dialect) {
    uint32_t rules = odbc_rules_of(dialect);
    return dialect == ODBC_DIALECT_OTHER ? rules & ~(uint32_t)CLI_LEX_BRACKETS : rules;
}

uint32_t odbc_lexical_rules(cli_engine_conn *c) { return odbc_rules_of(c->dialect); }

int32_t odbc_prepare(cli_engine_conn *c, const char *text, cli_engine_stmt **out, cli_diag *d) {
    if (c->lost) return odbc_lost(d);
    size_t at = 0, length = strlen(text);
    odbc_piece piece, second;
    if (!odbc_next_statement(text, length, &at, c->dialect, &piece))
        return cli_diag_set(d, CLI_E_EMPTY_STATEMENT, "the statement text holds no statement");
    if (odbc_next_statement(text, length, &at, c->dialect, &second))
        return cli_diag_set(d, CLI_E_MULTIPLE_STATEMENTS,
                            "the statement text holds more than one statement");
    cli_engine_stmt *s = (cli_engine_stmt *)cli_mem_zalloc(sizeof *s);
    char *one = cli_mem_strndup(text + piece.start, piece.length);
    if (!s || !one) {
        cli_mem_free(s);
        cli_mem_free(one);
        return cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory preparing a statement");
    }
    s->conn = c;
    /* ?, ?NNN and :name become the driver's '?', one a marker. */
    int32_t rc = cli_markers_rewrite(one, CLI_MARKERS_QUESTION, marker_rules(c->dialect), &s->marked);
    if (rc == CLI_E_BAD_MARKER)
        cli_diag_set(d, rc, "a parameter number out of range (1 to %d) at byte %zu of the "
                     "statement text", CLI_MARKERS_MAX, piece.start + s->marked.bad_at + 1);
    else if (rc != 0)
        cli_diag_set(d, rc, "out of memory preparing a statement");
    cli_mem_free(one);
    if (rc != 0) {
        odbc_finalize(s);
        return rc;
    }
    /* SQLite's driver counts a '?' in a comment as a parameter. */
    if (c->dialect == ODBC_DIALECT_SQLITE) odbc_blank_comments(s->marked.text, c->dialect);
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, c->dbc, &s->h))) {
        s->h = NULL;
        rc = odbc_fail(c, SQL_HANDLE_DBC, c->dbc, "to make a statement", d);
    }
    SQLSMALLINT ncols = 0, nmarkers = 0;
    if (rc == 0 && !SQL_SUCCEEDED(SQLPrepare(s->h, (SQLCHAR *)s->marked.text, SQL_NTS)))
        rc = odbc_fail(c, SQL_HANDLE_STMT, s->h, "to prepare", d);
    if (rc == 0 && !SQL_SUCCEEDED(SQLNumResultCols(s->h, &ncols)))
        rc = odbc_fail(c, SQL_HANDLE_STMT, s->h, "to prepare", d);
    if (rc == 0 && !SQL_SUCCEEDED(SQLNumParams(s->h, &nmarkers)))
        rc = odbc_fail(c, SQL_HANDLE_STMT, s->h, "to prepare", d);
    if (rc == 0 && nmarkers != s->marked.nmarkers)
        rc = cli_diag_set(d, CLI_E_BAD_MARKER,
                          "the driver counts %d parameter markers where the statement text "
                          "has %d",
                          (int)nmarkers, (int)s->marked.nmarkers);
    if (rc == 0) {
        s->ncols = ncols > 0 ? ncols : 0;
        /* MariaDB's and SQLite's drivers tell the columns of a change with
         * RETURNING only once it has run. */
        s->columns_unknown = s->ncols == 0 &&
                             odbc_has_word(s->marked.text, c->dialect, "RETURNING");
        s->nmarkers = s->marked.nmarkers;
        s->nparams = s->marked.nparams;
        size_t entries = (size_t)(s->ncols + s->nmarkers);
        s->cols = (odbc_column *)cli_mem_zalloc((entries ? entries : 1) * sizeof(odbc_column));
        s->lengths = (SQLLEN *)cli_mem_zalloc(
            (size_t)(s->nmarkers > 0 ? s->nmarkers : 1) * sizeof(SQLLEN));
        if (!s->cols || !s->lengths)
            rc = cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory preparing a statement");
    }
    if (rc == 0) rc = odbc_describe_columns(c, s->h, s->ncols, s->cols, &s->names, d);
    if (rc != 0) {
        odbc_finalize(s);
        return rc;
    }
    describe_markers(s);
    *out = s;
    return 0;
}

int32_t odbc_count(cli_engine_stmt *s, int32_t what) {
    if (what == CLI_DESCRIBE_RESULT) return s->columns_unknown ? -1 : s->ncols;
    return s->nparams;
}

int32_t odbc_learn_columns(cli_engine_stmt *s, SQLHSTMT h, int32_t ncols, cli_diag *d) {
    assert(s->columns_unknown && s->ncols == 0 && ncols > 0);
    size_t entries = (size_t)(ncols + s->nmarkers);
    odbc_column *cols = (odbc_column *)cli_mem_zalloc(entries * sizeof(odbc_column));
    if (!cols) return cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory describing a statement");
    char *names = NULL;
    int32_t rc = odbc_describe_columns(s->conn, h, ncols, cols, &names, d);
    if (rc != 0) {
        cli_mem_free(cols);
        return rc;
    }
    /* The markers' entries follow the columns. */
    memcpy(cols + ncols, s->cols + s->ncols, (size_t)s->nmarkers * sizeof(odbc_column));
    cli_mem_free(s->cols);
    cli_mem_free(s->names);
    s->cols = cols;
    s->names = names;
    s->ncols = ncols;
    s->columns_unknown = 0;
    return 0;
}

void odbc_describe(cli_engine_stmt *s, int32_t what, int32_t i, cli_column_info *out) {
    if (what == CLI_DESCRIBE_RESULT) {
        const odbc_column *col = &s->cols[i];
        out->name = col->name ? col->name : "";
        out->sqltype = col->sqltype;
        out->text_size = col->text_size;
        return;
    }
    /* A parameter is described as its first marker (one that no marker
     * stands for, as ?3 alone leaves 1 and 2, as any text). */
    out->name = s->marked.names[i];
    out->sqltype = CLI_SQLTYPE_UNDECLARED;
    out->text_size = CLI_MAX_TEXT_SIZE;
    for (int32_t j = 0; j < s->nmarkers; j++) {
        if (s->marked.markers[j].param == i) {
            out->sqltype = s->cols[s->ncols + j].sqltype;
            out->text_size = s->cols[s->ncols + j].text_size;
            break;
        }
    }
}

/* Rows the statement text that ran on h changed: 0 for a query, the
 * rows it returns for a change with RETURNING (read and dropped), else
 * what the driver counts. */
static int64_t changed_rows(SQLHSTMT h, const char *text, odbc_dialect dialect) {
    SQLSMALLINT ncols = 0;
    if (SQL_SUCCEEDED(SQLNumResultCols(h, &ncols)) && ncols > 0) {
        if (!odbc_changes_rows(text, dialect)) return 0;
        int64_t n = 0;
        while (SQL_SUCCEEDED(SQLFetch(h))) n++;
        return n;
    }
    SQLLEN rows = 0;
    if (!SQL_SUCCEEDED(SQLRowCount(h, &rows)) || rows < 0) return 0;
    return (int64_t)rows;
}

/* Closes what a run left open on h: a cursor, results not read. */
static void finish_run(SQLHSTMT h) {
    SQLFreeStmt(h, SQL_CLOSE);
}

/*
 * The user's savepoints through PostgreSQL's driver.  The driver guards a
 * prepared statement with a savepoint of its own and releases it before
 * the next one, and a savepoint the user made in between is released with
 * it (RELEASE releases every later savepoint): ROLLBACK TO SAVEPOINT then
 * finds none.  A statement run directly the driver leaves unguarded and
 * its savepoints alone, but one that fails would then abort the whole
 * transaction.  So on PostgreSQL a savepoint command (SAVEPOINT, RELEASE,
 * ROLLBACK TO) runs directly, after a savepoint of the engine's own, in a
 * round trip of its own (a parse failure of one query fails all of it),
 * and a failure rolls back to that.  After the user's SAVEPOINT the
 * engine's stays beneath it, unused; RELEASE and ROLLBACK TO of the user's
 * savepoint remove it along with the later ones.
 */
#define ODBC_GUARD "tarv_odbc_guard"

static int is_savepoint_command(const cli_engine_conn *c, const char *text) {
    size_t end;
    return c->dialect == ODBC_DIALECT_POSTGRESQL &&
           cli_lex_statement(text, 0, CLI_LEX_POSTGRES, &end) == CLI_STATEMENT_SAVEPOINT;
}

/* Runs one plain command of the engine's own on a handle of its own. */
static SQLRETURN run_own(cli_engine_conn *c, const char *sql) {
    SQLHSTMT h = NULL;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, c->dbc, &h))) return SQL_ERROR;
    SQLRETURN r = SQLExecDirect(h, (SQLCHAR *)sql, SQL_NTS);
    SQLFreeHandle(SQL_HANDLE_STMT, h);
    return r;
}

/* Runs the savepoint command text on h as said above: the driver's result
 * of the command, whose diagnostics stay on h; a failure of the engine's
 * own savepoint before it is reported from the connection (rc). */
static SQLRETURN run_savepoint_command(cli_engine_conn *c, SQLHSTMT h, const char *text,
                                       int32_t *rc, cli_diag *d) {
    *rc = 0;
    if (!SQL_SUCCEEDED(run_own(c, "SAVEPOINT " ODBC_GUARD))) {
        *rc = odbc_fail(c, SQL_HANDLE_DBC, c->dbc, "to run a statement", d);
        return SQL_ERROR;
    }
    return SQLExecDirect(h, (SQLCHAR *)text, SQL_NTS);
}

/* After a savepoint command failed (its diagnostics read): the
 * transaction goes on from the engine's savepoint. */
static void undo_savepoint_command(cli_engine_conn *c) {
    if (!c->lost) run_own(c, "ROLLBACK TO SAVEPOINT " ODBC_GUARD);
}

int32_t odbc_bind_values(const cli_engine_stmt *s, SQLHSTMT h, int32_t n,
                         const char *const *values, SQLLEN *lengths, cli_diag *d) {
    for (int32_t i = 0; i < s->nmarkers; i++) {
        const odbc_column *p = &s->cols[s->ncols + i];
        int32_t param = s->marked.markers[i].param;
        const char *value = param < n ? values[param] : NULL;
        SQLSMALLINT type = p->sql_type != SQL_UNKNOWN_TYPE ? p->sql_type : SQL_VARCHAR;
        SQLULEN size = p->size;
        size_t len = value ? strlen(value) : 0;
        lengths[i] = value ? (SQLLEN)len : SQL_NULL_DATA;
        /* A text parameter takes the length of its value when that is
         * longer than described (or nothing was described). */
        if ((p->sqltype == CLI_SQLTYPE_TEXT || p->sqltype == CLI_SQLTYPE_UNDECLARED) &&
            size < len)
            size = len;
        if (size == 0) size = 1;
        SQLRETURN r = SQLBindParameter(h, (SQLUSMALLINT)(i + 1), SQL_PARAM_INPUT, SQL_C_CHAR,
                                       type, size, p->digits > 0 ? p->digits : 0,
                                       (SQLPOINTER)value, (SQLLEN)len, &lengths[i]);
        if (!SQL_SUCCEEDED(r)) return odbc_fail(s->conn, SQL_HANDLE_STMT, h, "to bind a value", d);
    }
    return 0;
}

int32_t odbc_execute(cli_engine_stmt *s, int32_t n, const char *const *values, int64_t *rows,
                     cli_diag *d) {
    cli_engine_conn *c = s->conn;
    *rows = 0;
    if (c->lost) return odbc_lost(d);
    int32_t rc = 0;
    /* A cursor open on the statement runs on its handle: this run takes a
     * handle of its own, the statement prepared on it again. */
    SQLHSTMT h = s->h, own = NULL;
    if (s->borrower) {
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, c->dbc, &own))) {
            own = NULL;
            return odbc_fail(c, SQL_HANDLE_DBC, c->dbc, "to make a statement", d);
        }
        h = own;
        if (!SQL_SUCCEEDED(SQLPrepare(h, (SQLCHAR *)s->marked.text, SQL_NTS)))
            rc = odbc_fail(c, SQL_HANDLE_STMT, h, "to prepare", d);
    }
    /* The values are the caller's for this call: the run reads them, and
     * its end unbinds them. */
    if (rc == 0) rc = odbc_bind_values(s, h, n, values, s->lengths, d);
    int savepoint = s->nmarkers == 0 && is_savepoint_command(c, s->marked.text);
    if (rc == 0 && odbc_run_begin(c, h)) {
        rc = odbc_stopped(d);
    } else if (rc == 0) {
        SQLRETURN r = savepoint ? run_savepoint_command(c, h, s->marked.text, &rc, d)
                                : SQLExecute(h);
        if (r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO)
            *rows = changed_rows(h, s->marked.text, c->dialect);
        odbc_run_end(c);
        if (rc == 0 && r != SQL_SUCCESS && r != SQL_SUCCESS_WITH_INFO && r != SQL_NO_DATA) {
            rc = odbc_fail(c, SQL_HANDLE_STMT, h, "to run a statement", d);
            rc = odbc_note_stopped(c, !odbc_only_reads(s->marked.text, c->dialect), d);
            if (savepoint) undo_savepoint_command(c);
        }
    }
    finish_run(h);
    SQLFreeStmt(h, SQL_RESET_PARAMS);
    if (own) {
        odbc_watch_settle(c);
        odbc_free_statement(own);
    }
    return rc;
}

int32_t odbc_execute_text(cli_engine_conn *c, const char *text, int64_t *rows, cli_diag *d) {
    *rows = 0;
    if (c->lost) return odbc_lost(d);
    if (!c->scratch && !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, c->dbc, &c->scratch))) {
        c->scratch = NULL;
        return odbc_fail(c, SQL_HANDLE_DBC, c->dbc, "to make a statement", d);
    }
    size_t at = 0, length = strlen(text);
    odbc_piece piece;
    while (odbc_next_statement(text, length, &at, c->dialect, &piece)) {
        char *one = cli_mem_strndup(text + piece.start, piece.length);
        if (!one) return cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory running a text");
        if (c->dialect == ODBC_DIALECT_SQLITE) odbc_blank_comments(one, c->dialect);
        if (odbc_run_begin(c, c->scratch)) {
            cli_mem_free(one);
            return odbc_stopped(d);
        }
        SQLRETURN r;
        int32_t rc = 0;
        int savepoint = is_savepoint_command(c, one);
        if (savepoint) {
            r = run_savepoint_command(c, c->scratch, one, &rc, d);
        } else if (c->dialect == ODBC_DIALECT_POSTGRESQL) {
            /* PostgreSQL's driver undoes a failed statement alone, except
             * when SQLExecDirect fails to parse it: then it rolls back the
             * whole transaction.  Prepared first, a statement that cannot
             * be parsed fails before it runs, and alone. */
            SQLSMALLINT cols = 0;
            r = SQLPrepare(c->scratch, (SQLCHAR *)one, SQL_NTS);
            if (SQL_SUCCEEDED(r)) r = SQLNumResultCols(c->scratch, &cols);
            if (SQL_SUCCEEDED(r)) r = SQLExecute(c->scratch);
        } else {
            r = SQLExecDirect(c->scratch, (SQLCHAR *)one, SQL_NTS);
        }
        if (r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO)
            *rows += changed_rows(c->scratch, one, c->dialect);
        odbc_run_end(c);
        if (rc == 0 && r != SQL_SUCCESS && r != SQL_SUCCESS_WITH_INFO && r != SQL_NO_DATA) {
            rc = odbc_fail(c, SQL_HANDLE_STMT, c->scratch, "to run a statement", d);
            rc = odbc_note_stopped(c, !odbc_only_reads(one, c->dialect), d);
            if (savepoint) undo_savepoint_command(c);
        }
        cli_mem_free(one);
        finish_run(c->scratch);
        if (rc != 0) return rc;
    }
    return 0;
}
