/*
 * engine_postgres.cpp - the PostgreSQL engine, over libpq: a connection
 * per cli connection, server-side prepared statements, server-side scroll
 * cursors read in blocks, explicit transactions, values as text.
 *
 * Connect: "postgresql:" + the database text (//host:port/db?...) is the
 * one connection URI; user and password go beside it as their own
 * parameters, never into a string, and so does a password that the URI
 * carries (pg_uri.h), so that no message of libpq can show it.
 *
 * Transactions: begin() only notes that one is wanted; BEGIN travels with
 * the next command that runs.  Every command that runs inside a
 * transaction is wrapped in a savepoint, in the same round trip (libpq's
 * pipeline mode), so that a failing statement undoes only itself and the
 * transaction stays usable, as on SQLite.
 *
 * Cursors: DECLARE ... SCROLL CURSOR over the statement's text; the client
 * holds one block of at most BLOCK_ROWS rows (the PGresult of one FETCH)
 * and serves every move that lands inside it without a round trip.  A
 * move forward past the block fetches the next block; a move back past it
 * fetches the block that ends on the row wanted.  The server cursor's
 * own position (srv) follows the blocks; the position a FETCH of the
 * caller moves from is kept by the cli_ layer.
 */
#include <libpq-fe.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <assert.h>

#include "cli_alloc.h"
#include "cli_engine.h"
#include "pg_uri.h"
#include "tarvclnt.h"

#define BLOCK_ROWS 256
#define SAVEPOINT_NAME "tarv_stmt"
#define SRV_AFTER (-1)  /* server cursor after the last row */
#define SRV_UNKNOWN (-2)
#define MAX_PIPE 8      /* commands in one round trip */

/* Type oids of the built-in types whose text size is bounded. */
enum {
    OID_BOOL = 16, OID_BYTEA = 17, OID_CHAR = 18, OID_NAME = 19, OID_INT8 = 20,
    OID_INT2 = 21, OID_INT4 = 23, OID_TEXT = 25, OID_OID = 26, OID_XID = 28,
    OID_CIDR = 650, OID_FLOAT4 = 700, OID_FLOAT8 = 701, OID_UNKNOWN = 705,
    OID_MACADDR8 = 774, OID_MONEY = 790, OID_MACADDR = 829, OID_INET = 869,
    OID_BPCHAR = 1042, OID_VARCHAR = 1043, OID_DATE = 1082, OID_TIME = 1083,
    OID_TIMESTAMP = 1114, OID_TIMESTAMPTZ = 1184, OID_INTERVAL = 1186, OID_TIMETZ = 1266,
    OID_BIT = 1560, OID_VARBIT = 1562, OID_NUMERIC = 1700, OID_UUID = 2950
};

struct cli_engine_conn {
    PGconn *pg;
    int want_begin;       /* begin() was called; BEGIN not yet sent */
    int char_bytes;       /* most bytes one character takes in the client encoding */
    uint32_t next_stmt;   /* for server names of statements */
    uint32_t next_cursor; /* and of cursors */
};

struct cli_engine_stmt {
    cli_engine_conn *conn;
    char name[24];  /* server-side prepared statement */
    char *text;     /* the statement's text, for DECLARE (cli_mem) */
    PGresult *desc; /* describe of the prepared statement */
};

struct cli_engine_cursor {
    cli_engine_conn *conn;
    char name[24];
    int ncols;
    int64_t total;       /* row count, -1 until known */
    int64_t srv;         /* server cursor: 0 before first, k on row k, SRV_ */
    PGresult *block;     /* rows first .. first + PQntuples - 1, or NULL */
    int64_t first;
    cli_value *view;     /* ncols values of the row last fetched (cli_mem) */
};

/* ---- errors ---- */

/* One line of the SQLSTATE table: a full code, or a class ("23") that
 * matches every code starting with it. */
typedef struct state_map {
    const char *state;
    int32_t code;
} state_map;

/* Full codes first; the first match wins. */
static const state_map state_table[] = {
    {"28P01", CLI_E_PG_AUTH},          {"28000", CLI_E_PG_AUTH},
    {"3D000", CLI_E_PG_NO_DATABASE},   {"42601", CLI_E_PG_SYNTAX},
    {"42P01", CLI_E_PG_NO_TABLE},      {"42703", CLI_E_PG_NO_COLUMN},
    {"42883", CLI_E_PG_NO_FUNCTION},   {"42501", CLI_E_PG_PRIVILEGE},
    {"42P07", CLI_E_PG_DUPLICATE},     {"42710", CLI_E_PG_DUPLICATE},
    {"42P06", CLI_E_PG_DUPLICATE},     {"42P04", CLI_E_PG_DUPLICATE},
    {"23505", CLI_E_PG_UNIQUE},        {"23503", CLI_E_PG_FOREIGN_KEY},
    {"23502", CLI_E_PG_NOT_NULL},      {"23514", CLI_E_PG_CHECK},
    {"22012", CLI_E_PG_DIVISION},      {"22P02", CLI_E_PG_BAD_VALUE},
    {"22001", CLI_E_PG_TOO_LONG},      {"22003", CLI_E_PG_OUT_OF_RANGE},
    {"40001", CLI_E_PG_SERIALIZATION}, {"40P01", CLI_E_PG_DEADLOCK},
    {"57014", CLI_E_PG_CANCELED},      {"55P03", CLI_E_PG_LOCKED},
    {"0A000", CLI_E_PG_UNSUPPORTED},   {"34000", CLI_E_PG_NO_CURSOR},
    {"25P02", CLI_E_PG_TRANSACTION},   {"08", CLI_E_PG_CONNECT},
    {"28", CLI_E_PG_AUTH},             {"42", CLI_E_PG_SYNTAX_OTHER},
    {"23", CLI_E_PG_INTEGRITY},        {"22", CLI_E_PG_DATA},
    {"40", CLI_E_PG_ROLLBACK},         {"25", CLI_E_PG_TRANSACTION},
    {"53", CLI_E_PG_RESOURCES},        {"54", CLI_E_PG_LIMIT},
    {"57", CLI_E_PG_OPERATOR},         {"55", CLI_E_PG_STATE},
};

/* The library's code for a SQLSTATE; NULL or "" (no state): CLI_E_PG_OTHER. */
static int32_t code_of_state(const char *state) {
    if (!state || strlen(state) != 5) return CLI_E_PG_OTHER;
    for (size_t i = 0; i < sizeof state_table / sizeof state_table[0]; i++) {
        const char *s = state_table[i].state;
        if (strncmp(state, s, strlen(s)) == 0) return state_table[i].code;
    }
    return CLI_E_PG_OTHER;
}

/* Cuts the trailing line ends of a libpq message into a new text. */
static char *trimmed(const char *msg) {
    size_t n = msg ? strlen(msg) : 0;
    while (n && (msg[n - 1] == '\n' || msg[n - 1] == '\r' || msg[n - 1] == ' ')) n--;
    return cli_mem_strndup(msg ? msg : "", n);
}

/* Fills d from a failed result (or, without one, the connection's last
 * message): the server's primary text, its detail and hint, and the
 * SQLSTATE, each on a line of its own. */
static int32_t fail_result(cli_diag *d, PGconn *pg, const PGresult *res) {
    const char *state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : NULL;
    const char *primary = res ? PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY) : NULL;
    int32_t code = code_of_state(state);
    /* Whatever the server said last, a connection that is gone is the
     * failure the caller must know about. */
    if (PQstatus(pg) == CONNECTION_BAD) code = CLI_E_PG_CONNECT;
    if (!primary) {
        char *msg = trimmed(res && PQresultErrorMessage(res)[0] ? PQresultErrorMessage(res)
                                                                : PQerrorMessage(pg));
        cli_diag_set(d, code, "%s", msg && msg[0] ? msg : "the PostgreSQL server failed");
        cli_mem_free(msg);
        return code;
    }
    const char *detail = PQresultErrorField(res, PG_DIAG_MESSAGE_DETAIL);
    const char *hint = PQresultErrorField(res, PG_DIAG_MESSAGE_HINT);
    return cli_diag_set(d, code, "%s%s%s%s%s%s%s", primary, detail ? "\nDETAIL: " : "",
                        detail ? detail : "", hint ? "\nHINT: " : "", hint ? hint : "",
                        state ? "\nSQLSTATE: " : "", state ? state : "");
}

/* ---- running commands ---- */

/* One command of a round trip. */
typedef struct pg_cmd {
    enum { CMD_SQL, CMD_PREPARE, CMD_DESCRIBE, CMD_EXECUTE } kind;
    const char *sql;        /* CMD_SQL, CMD_PREPARE */
    const char *stmt;       /* CMD_PREPARE, CMD_DESCRIBE, CMD_EXECUTE */
    int nparams;            /* CMD_EXECUTE; CMD_SQL: parameters, all NULL */
    const char *const *values;
    const Oid *types;       /* CMD_SQL with parameters: their types */
    int rows_unwanted;      /* its rows are read one at a time and dropped */
    PGresult *result;       /* out: the command's result, caller clears */
} pg_cmd;

static int send_cmd(PGconn *pg, const pg_cmd *c) {
    switch (c->kind) {
    case pg_cmd::CMD_SQL:
        return PQsendQueryParams(pg, c->sql, c->nparams, c->types, NULL, NULL, NULL, 0);
    case pg_cmd::CMD_PREPARE: return PQsendPrepare(pg, c->stmt, c->sql, 0, NULL);
    case pg_cmd::CMD_DESCRIBE: return PQsendDescribePrepared(pg, c->stmt);
    case pg_cmd::CMD_EXECUTE:
        return PQsendQueryPrepared(pg, c->stmt, c->nparams, c->values, NULL, NULL, 0);
    }
    return 0;
}

static int result_ok(const PGresult *r) {
    ExecStatusType st = PQresultStatus(r);
    return st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK || st == PGRES_EMPTY_QUERY ||
           st == PGRES_SINGLE_TUPLE;
}

static pg_cmd sql_cmd(const char *sql) {
    pg_cmd c;
    memset(&c, 0, sizeof c);
    c.kind = pg_cmd::CMD_SQL;
    c.sql = sql;
    return c;
}

/* Drains whatever a broken round trip left and leaves pipeline mode (a
 * connection that broke may stay in it; nothing runs on it then). */
static void pipeline_reset(PGconn *pg) {
    for (int tries = 0; tries < 64 && PQpipelineStatus(pg) != PQ_PIPELINE_OFF; tries++) {
        if (PQexitPipelineMode(pg) == 1 || PQstatus(pg) == CONNECTION_BAD) return;
        PQclear(PQgetResult(pg));
    }
}

/* Runs cmds[0..n) in one round trip.  A wanted BEGIN goes first; inside a
 * transaction the commands are wrapped in a savepoint, and when one fails
 * the savepoint is rolled back so that the transaction goes on without
 * them.  Each command's result is left in its `result` (NULL when it did
 * not run); 0, or the first failure in d. */
static int32_t run_cmds(cli_engine_conn *c, pg_cmd *cmds, int n, cli_diag *d) {
    PGconn *pg = c->pg;
    assert(n >= 1 && n <= MAX_PIPE - 3);
    for (int i = 0; i < n; i++) cmds[i].result = NULL;
    PGTransactionStatusType ts = PQtransactionStatus(pg);
    if (ts == PQTRANS_UNKNOWN)
        return cli_diag_set(d, CLI_E_PG_CONNECT, "the connection to the PostgreSQL server is lost");
    int send_begin = c->want_begin && ts == PQTRANS_IDLE;
    int guard = send_begin || ts == PQTRANS_INTRANS || ts == PQTRANS_INERROR;

    pg_cmd all[MAX_PIPE];
    int total = 0, first_user = 0;
    if (send_begin) all[total++] = sql_cmd("BEGIN");
    if (guard) all[total++] = sql_cmd("SAVEPOINT " SAVEPOINT_NAME);
    first_user = total;
    for (int i = 0; i < n; i++) all[total++] = cmds[i];
    if (guard) all[total++] = sql_cmd("RELEASE SAVEPOINT " SAVEPOINT_NAME);

    if (PQenterPipelineMode(pg) != 1) return fail_result(d, pg, NULL);
    int sent = 0;
    while (sent < total && send_cmd(pg, &all[sent])) sent++;
    if (sent < total || PQpipelineSync(pg) != 1) {
        int32_t code = fail_result(d, pg, NULL);
        if (sent < total) PQpipelineSync(pg);
        pipeline_reset(pg);
        return code;
    }

    /* Results: each command's, then NULL; after a failure the rest answer
     * PGRES_PIPELINE_ABORTED; PGRES_PIPELINE_SYNC closes the round trip. */
    int failed = -1; /* index into all of the first failure */
    int32_t code = 0;
    int synced = 0;
    for (int i = 0; i < total && !synced; i++) {
        /* Rows nobody reads come one at a time, so none is held for long. */
        if (all[i].rows_unwanted) PQsetSingleRowMode(pg);
        PGresult *keep = PQgetResult(pg);
        if (keep && PQresultStatus(keep) == PGRES_PIPELINE_SYNC) {
            synced = 1; /* fewer results than commands: only on a broken link */
            PQclear(keep);
            keep = NULL;
        } else if (keep) {
            /* One result a command, or in single-row mode one a row and a
             * last one: the first failure is kept, else the last result. */
            PGresult *r;
            while ((r = PQgetResult(pg)) != NULL) {
                if (result_ok(keep)) {
                    PQclear(keep);
                    keep = r;
                } else {
                    PQclear(r);
                }
            }
        }
        if (!keep || (PQresultStatus(keep) != PGRES_PIPELINE_ABORTED && !result_ok(keep))) {
            if (failed < 0) {
                failed = i;
                code = fail_result(d, pg, keep);
            }
        }
        if (keep && i >= first_user && i < first_user + n &&
            PQresultStatus(keep) != PGRES_PIPELINE_ABORTED)
            cmds[i - first_user].result = keep;
        else
            PQclear(keep);
    }
    if (!synced) {
        PGresult *sync = PQgetResult(pg);
        if ((!sync || PQresultStatus(sync) != PGRES_PIPELINE_SYNC) && failed < 0) {
            failed = total;
            code = fail_result(d, pg, sync);
        }
        PQclear(sync);
    }
    if (PQexitPipelineMode(pg) != 1) pipeline_reset(pg);

    if (send_begin && failed != 0) c->want_begin = 0;
    if (failed < 0) return 0;
    int savepoint_at = send_begin ? 1 : 0;
    if (guard && failed == total - 1 && PQtransactionStatus(pg) == PQTRANS_IDLE) {
        /* The statement ended the transaction itself (a COMMIT of its own):
         * no savepoint is left to release.  That is success. */
        cli_diag_clear(d);
        return 0;
    }
    if (guard && failed > savepoint_at && PQtransactionStatus(pg) == PQTRANS_INERROR)
        PQclear(PQexec(pg, "ROLLBACK TO SAVEPOINT " SAVEPOINT_NAME
                           "; RELEASE SAVEPOINT " SAVEPOINT_NAME));
    for (int i = 0; i < n; i++) {
        PQclear(cmds[i].result);
        cmds[i].result = NULL;
    }
    return code;
}

/* Runs one plain command (no rows wanted) in its own round trip. */
static int32_t run_sql(cli_engine_conn *c, const char *sql, cli_diag *d) {
    pg_cmd cmd = sql_cmd(sql);
    int32_t rc = run_cmds(c, &cmd, 1, d);
    PQclear(cmd.result);
    return rc;
}

/* Rows a command changed, from its tag; 0 for a query. */
static int64_t changed_rows(const PGresult *r) {
    if (!r || PQresultStatus(r) != PGRES_COMMAND_OK) return 0;
    const char *t = PQcmdTuples((PGresult *)r);
    return t && t[0] ? strtoll(t, NULL, 10) : 0;
}

/* ---- connections ---- */

/* Most bytes a character takes in the connection's client encoding. */
static int char_bytes_of(PGconn *pg) {
    const char *enc = pg_encoding_to_char(PQclientEncoding(pg));
    static const char *const multi[] = {"UTF8", "SJIS", "SHIFT_JIS_2004", "BIG5", "GBK",
                                        "UHC", "GB18030", "JOHAB", "MULE_INTERNAL"};
    if (!enc) return 4;
    if (strncmp(enc, "EUC", 3) == 0) return 4;
    for (size_t i = 0; i < sizeof multi / sizeof multi[0]; i++)
        if (strcmp(enc, multi[i]) == 0) return 4;
    return 1;
}

static int32_t pg_open(const cli_open_args *args, cli_engine_conn **out, cli_diag *d) {
    const char *tail = args->database ? args->database : "";
    if (tail[0] && strncmp(tail, "//", 2) != 0)
        return cli_diag_set(d, CLI_E_PARAM_SYNTAX,
                            "a PostgreSQL database is written //host:port/dbname, as in a "
                            "postgresql: URI");
    /* libpq never sees a password inside the URI, so none of its messages
     * can show one: the URI's own goes beside it, as PWD does. */
    pg_uri uri;
    int32_t rc = pg_uri_split(tail, &uri, d);
    if (rc != 0) return rc;
    cli_engine_conn *c = (cli_engine_conn *)cli_mem_zalloc(sizeof *c);
    if (!c) {
        pg_uri_free(&uri);
        return cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory connecting");
    }
    /* Later keywords win over what the URI says; an empty PWD is no
     * password, as libpq reads an empty value. */
    const char *password = args->password && args->password[0] ? args->password : uri.password;
    const char *keys[5], *vals[5];
    int k = 0;
    keys[k] = "dbname", vals[k++] = uri.uri;
    if (args->user) keys[k] = "user", vals[k++] = args->user;
    if (password) keys[k] = "password", vals[k++] = password;
    keys[k] = "fallback_application_name", vals[k++] = "tarvclnt";
    keys[k] = NULL, vals[k] = NULL;
    PGconn *pg = PQconnectdbParams(keys, vals, 1);
    pg_uri_free(&uri);
    if (!pg) {
        cli_mem_free(c);
        return cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory connecting");
    }
    if (PQstatus(pg) != CONNECTION_OK) {
        char *msg = trimmed(PQerrorMessage(pg));
        int32_t code = CLI_E_PG_CONNECT;
        if (PQconnectionNeedsPassword(pg) ||
            (PQconnectionUsedPassword(pg) && msg &&
             (strstr(msg, "authentication failed") || strstr(msg, "password"))))
            code = CLI_E_PG_AUTH;
        else if (msg && strstr(msg, "pg_hba.conf"))
            code = CLI_E_PG_AUTH;
        else if (msg && strstr(msg, "FATAL:  database") && strstr(msg, "does not exist"))
            code = CLI_E_PG_NO_DATABASE;
        cli_diag_set(d, code, "%s", msg && msg[0] ? msg : "cannot connect to the PostgreSQL server");
        cli_mem_free(msg);
        PQfinish(pg);
        cli_mem_free(c);
        return code;
    }
    c->pg = pg;
    c->char_bytes = char_bytes_of(pg);
    *out = c;
    return 0;
}

static void pg_close(cli_engine_conn *c) {
    if (!c) return;
    PQfinish(c->pg); /* the server rolls back what is uncommitted */
    cli_mem_free(c);
}

/* ---- transactions ---- */

static int32_t pg_begin(cli_engine_conn *c, cli_diag *) {
    if (PQtransactionStatus(c->pg) == PQTRANS_IDLE) c->want_begin = 1;
    return 0;
}

/* COMMIT or ROLLBACK of the open transaction; none open is success.  A
 * COMMIT of a transaction the server has already failed is a ROLLBACK on
 * the server: reported as the error it is. */
static int32_t end_transaction(cli_engine_conn *c, int commit, cli_diag *d) {
    c->want_begin = 0;
    PGTransactionStatusType ts = PQtransactionStatus(c->pg);
    if (ts == PQTRANS_IDLE) return 0;
    if (ts == PQTRANS_UNKNOWN)
        return cli_diag_set(d, CLI_E_PG_CONNECT, "the connection to the PostgreSQL server is lost");
    int failed_before = ts == PQTRANS_INERROR;
    PGresult *r = PQexec(c->pg, commit && !failed_before ? "COMMIT" : "ROLLBACK");
    int32_t rc = 0;
    if (!r || PQresultStatus(r) != PGRES_COMMAND_OK)
        rc = fail_result(d, c->pg, r);
    else if (commit && (failed_before || strcmp(PQcmdStatus(r), "ROLLBACK") == 0))
        rc = cli_diag_set(d, CLI_E_PG_ROLLED_BACK,
                          "the transaction had failed and was rolled back instead of committed");
    PQclear(r);
    return rc;
}

static int32_t pg_commit(cli_engine_conn *c, cli_diag *d) { return end_transaction(c, 1, d); }
static int32_t pg_rollback(cli_engine_conn *c, cli_diag *d) { return end_transaction(c, 0, d); }

/* ---- statements ---- */

/* 1 when text holds nothing but blanks and semicolons. */
static int is_blank(const char *text) {
    for (; *text; text++)
        if (!strchr(" \t\r\n\f\v;", *text)) return 0;
    return 1;
}

static int32_t pg_prepare(cli_engine_conn *c, const char *text, cli_engine_stmt **out,
                          cli_diag *d) {
    if (is_blank(text))
        return cli_diag_set(d, CLI_E_EMPTY_STATEMENT, "the statement text holds no statement");
    cli_engine_stmt *s = (cli_engine_stmt *)cli_mem_zalloc(sizeof *s);
    char *copy = cli_mem_strdup(text);
    if (!s || !copy) {
        cli_mem_free(s);
        cli_mem_free(copy);
        return cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory preparing a statement");
    }
    s->conn = c;
    s->text = copy;
    snprintf(s->name, sizeof s->name, "tarv_s%u", (unsigned)++c->next_stmt);
    pg_cmd cmds[2];
    memset(cmds, 0, sizeof cmds);
    cmds[0].kind = pg_cmd::CMD_PREPARE;
    cmds[0].stmt = s->name;
    cmds[0].sql = text;
    cmds[1].kind = pg_cmd::CMD_DESCRIBE;
    cmds[1].stmt = s->name;
    /* Preparing is no part of a transaction: it does not ask for BEGIN. */
    int want = c->want_begin;
    c->want_begin = 0;
    int32_t rc = run_cmds(c, cmds, 2, d);
    c->want_begin = want;
    PQclear(cmds[0].result);
    if (rc != 0) {
        const char *msg = d->text;
        if (d->code == CLI_E_PG_SYNTAX && msg && strstr(msg, "multiple commands"))
            cli_diag_set(d, CLI_E_MULTIPLE_STATEMENTS,
                         "the statement text holds more than one statement");
        rc = d->code;
        cli_mem_free(copy);
        cli_mem_free(s);
        return rc;
    }
    s->desc = cmds[1].result;
    *out = s;
    return 0;
}

static void pg_finalize(cli_engine_stmt *s) {
    if (!s) return;
    if (PQstatus(s->conn->pg) == CONNECTION_OK) {
        char sql[48];
        snprintf(sql, sizeof sql, "DEALLOCATE %s", s->name);
        cli_diag d = {0, NULL};
        int want = s->conn->want_begin;
        s->conn->want_begin = 0;
        run_sql(s->conn, sql, &d); /* nothing to do about a failure here */
        s->conn->want_begin = want;
        cli_diag_clear(&d);
    }
    PQclear(s->desc);
    cli_mem_free(s->text);
    cli_mem_free(s);
}

static int32_t pg_count(cli_engine_stmt *s, int32_t what) {
    if (!s->desc) return 0;
    return what == CLI_DESCRIBE_RESULT ? PQnfields(s->desc) : PQnparams(s->desc);
}

/* Characters any value of the type can need as text; CLI_MAX_TEXT_SIZE
 * for the unbounded ones.  Lengths of character types are in bytes of the
 * client encoding. */
static int32_t text_size(cli_engine_conn *c, Oid type, int mod) {
    int64_t n;
    switch (type) {
    case OID_BOOL: return 1;
    case OID_CHAR: return 4; /* one byte, or \ooo */
    case OID_NAME: return 63; /* bytes, whatever the encoding */
    case OID_INT2: return 6;
    case OID_INT4: return 11;
    case OID_INT8: return 20;
    case OID_OID:
    case OID_XID: return 10;
    case OID_FLOAT4: return 15;
    case OID_FLOAT8: return 25;
    case OID_MONEY: return 32;
    case OID_DATE: return 16;
    case OID_TIME: return 15;
    case OID_TIMETZ: return 21;
    case OID_TIMESTAMP: return 36;
    case OID_TIMESTAMPTZ: return 40;
    case OID_INTERVAL: return 80;
    case OID_UUID: return 36;
    case OID_INET:
    case OID_CIDR: return 49;
    case OID_MACADDR: return 17;
    case OID_MACADDR8: return 23;
    case OID_BPCHAR:
    case OID_VARCHAR:
        if (mod < 4) return CLI_MAX_TEXT_SIZE;
        n = (int64_t)(mod - 4) * c->char_bytes;
        break;
    case OID_BIT:
    case OID_VARBIT:
        if (mod < 0) return CLI_MAX_TEXT_SIZE;
        n = mod;
        break;
    case OID_NUMERIC: {
        if (mod < 4) return CLI_MAX_TEXT_SIZE;
        int precision = ((mod - 4) >> 16) & 0xffff;
        int scale = (((mod - 4) & 0x7ff) ^ 1024) - 1024; /* 11-bit signed */
        int64_t whole = precision - scale > 1 ? precision - scale : 1;
        n = 1 + whole + (scale > 0 ? 1 + scale : 0);
        break;
    }
    default: return CLI_MAX_TEXT_SIZE;
    }
    if (n < 1) n = 1;
    return n > CLI_MAX_TEXT_SIZE ? CLI_MAX_TEXT_SIZE : (int32_t)n;
}

static int16_t sqltype_of(Oid type) {
    switch (type) {
    case OID_INT2:
    case OID_INT4:
    case OID_INT8:
    case OID_OID:
    case OID_XID: return CLI_SQLTYPE_INTEGER;
    case OID_FLOAT4:
    case OID_FLOAT8: return CLI_SQLTYPE_REAL;
    case OID_NUMERIC:
    case OID_MONEY: return CLI_SQLTYPE_NUMERIC;
    case OID_BYTEA: return CLI_SQLTYPE_BLOB;
    case OID_UNKNOWN: return CLI_SQLTYPE_UNDECLARED;
    default: return CLI_SQLTYPE_TEXT;
    }
}

static void pg_describe(cli_engine_stmt *s, int32_t what, int32_t i, cli_column_info *out) {
    assert(i >= 0 && i < pg_count(s, what));
    Oid type;
    int mod = -1;
    if (what == CLI_DESCRIBE_RESULT) {
        out->name = PQfname(s->desc, i);
        type = PQftype(s->desc, i);
        mod = PQfmod(s->desc, i);
    } else {
        out->name = ""; /* $1, $2 ... have no names */
        type = PQparamtype(s->desc, i);
    }
    out->sqltype = sqltype_of(type);
    out->text_size = (int16_t)text_size(s->conn, type, mod);
}

static int32_t pg_execute(cli_engine_stmt *s, int32_t n, const char *const *values,
                          int64_t *rows, cli_diag *d) {
    *rows = 0;
    pg_cmd cmd;
    memset(&cmd, 0, sizeof cmd);
    cmd.kind = pg_cmd::CMD_EXECUTE;
    cmd.stmt = s->name;
    cmd.nparams = n;
    cmd.values = values;
    cmd.rows_unwanted = 1;
    int32_t rc = run_cmds(s->conn, &cmd, 1, d);
    if (rc == 0) *rows = changed_rows(cmd.result);
    PQclear(cmd.result);
    return rc;
}

/* Runs text, one or more statements, through the simple protocol: BEGIN
 * and SAVEPOINT first (one round trip), the text, then RELEASE, or ROLLBACK
 * TO when it failed.  *rows: rows the last statement changed. */
static int32_t pg_execute_text(cli_engine_conn *c, const char *text, int64_t *rows,
                               cli_diag *d) {
    PGconn *pg = c->pg;
    *rows = 0;
    PGTransactionStatusType ts = PQtransactionStatus(pg);
    if (ts == PQTRANS_UNKNOWN)
        return cli_diag_set(d, CLI_E_PG_CONNECT, "the connection to the PostgreSQL server is lost");
    int guard = 0;
    if ((c->want_begin && ts == PQTRANS_IDLE) || ts == PQTRANS_INTRANS) {
        PGresult *r = PQexec(pg, ts == PQTRANS_IDLE ? "BEGIN; SAVEPOINT " SAVEPOINT_NAME
                                                    : "SAVEPOINT " SAVEPOINT_NAME);
        int ok = r && PQresultStatus(r) == PGRES_COMMAND_OK;
        int32_t rc = ok ? 0 : fail_result(d, pg, r);
        PQclear(r);
        if (!ok) return rc;
        c->want_begin = 0;
        guard = 1;
    }
    if (!PQsendQuery(pg, text)) return fail_result(d, pg, NULL);
    PQsetSingleRowMode(pg); /* rows nobody reads come one at a time */
    int32_t rc = 0;
    PGresult *r;
    while ((r = PQgetResult(pg)) != NULL) {
        ExecStatusType st = PQresultStatus(r);
        if (st == PGRES_COPY_IN || st == PGRES_COPY_OUT) {
            /* No data goes through here: end the copy so that the
             * connection stays usable. */
            if (st == PGRES_COPY_IN) {
                PQputCopyEnd(pg, "COPY FROM STDIN is not supported here");
            } else {
                char *buf = NULL;
                while (PQgetCopyData(pg, &buf, 0) > 0) PQfreemem(buf);
            }
            if (rc == 0)
                rc = cli_diag_set(d, CLI_E_PG_UNSUPPORTED,
                                  "COPY to or from the client is not supported here");
        } else if (!result_ok(r)) {
            if (rc == 0) rc = fail_result(d, pg, r);
        } else if (rc == 0) {
            *rows = changed_rows(r);
        }
        PQclear(r);
    }
    if (guard) {
        ts = PQtransactionStatus(pg);
        if (ts == PQTRANS_INERROR)
            r = PQexec(pg, "ROLLBACK TO SAVEPOINT " SAVEPOINT_NAME
                           "; RELEASE SAVEPOINT " SAVEPOINT_NAME);
        else if (ts == PQTRANS_INTRANS)
            r = PQexec(pg, "RELEASE SAVEPOINT " SAVEPOINT_NAME);
        else
            r = NULL; /* the text ended the transaction itself */
        if (rc == 0 && r && PQresultStatus(r) != PGRES_COMMAND_OK) rc = fail_result(d, pg, r);
        PQclear(r);
    }
    return rc;
}

/* ---- cursors ---- */

static void free_cursor(cli_engine_cursor *k) {
    PQclear(k->block);
    cli_mem_free(k->view);
    cli_mem_free(k);
}

static int32_t pg_cursor_open(cli_engine_stmt *s, cli_engine_cursor **out, cli_diag *d) {
    cli_engine_conn *c = s->conn;
    cli_engine_cursor *k = (cli_engine_cursor *)cli_mem_zalloc(sizeof *k);
    if (!k) return cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory opening a cursor");
    k->conn = c;
    k->ncols = pg_count(s, CLI_DESCRIBE_RESULT);
    k->total = -1;
    k->srv = 0;
    k->view = (cli_value *)cli_mem_zalloc((size_t)(k->ncols > 0 ? k->ncols : 1) *
                                          sizeof(cli_value));
    snprintf(k->name, sizeof k->name, "tarv_k%u", (unsigned)++c->next_cursor);
    static const char head[] = "DECLARE %s SCROLL CURSOR FOR ";
    size_t n = strlen(s->text) + sizeof head + sizeof k->name;
    char *sql = (char *)cli_mem_alloc(n);
    if (!k->view || !sql) {
        cli_mem_free(sql);
        free_cursor(k);
        return cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory opening a cursor");
    }
    int at = snprintf(sql, n, head, k->name);
    memcpy(sql + at, s->text, strlen(s->text) + 1);
    /* OPEN takes no input values: the statement's parameters are NULL,
     * each of the type the server gave it. */
    int nparams = pg_count(s, CLI_DESCRIBE_INPUT);
    Oid *types = NULL;
    if (nparams > 0) {
        types = (Oid *)cli_mem_alloc((size_t)nparams * sizeof(Oid));
        if (!types) {
            cli_mem_free(sql);
            free_cursor(k);
            return cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory opening a cursor");
        }
        for (int i = 0; i < nparams; i++) types[i] = PQparamtype(s->desc, i);
    }
    /* The extended protocol runs exactly one statement: the text cannot
     * bring another along. */
    pg_cmd cmd = sql_cmd(sql);
    cmd.nparams = nparams;
    cmd.types = types;
    int32_t rc = run_cmds(c, &cmd, 1, d);
    PQclear(cmd.result);
    cli_mem_free(types);
    cli_mem_free(sql);
    if (rc != 0) {
        free_cursor(k);
        return rc;
    }
    *out = k;
    return 0;
}

static void pg_cursor_close(cli_engine_cursor *k) {
    if (!k) return;
    cli_engine_conn *c = k->conn;
    PGTransactionStatusType ts = PQtransactionStatus(c->pg);
    if (ts == PQTRANS_INTRANS || ts == PQTRANS_INERROR) {
        char sql[48];
        snprintf(sql, sizeof sql, "CLOSE %s", k->name);
        cli_diag d = {0, NULL};
        run_sql(c, sql, &d); /* a cursor the server has lost is closed all the same */
        cli_diag_clear(&d);
    }
    free_cursor(k);
}

/* Fetches the block that starts at row s (>= 1): 0 (the block may be
 * short or empty at the end), or an error. */
static int32_t load_block(cli_engine_cursor *k, int64_t s, cli_diag *d) {
    PQclear(k->block);
    k->block = NULL;
    char move[64], fetch[64];
    pg_cmd cmds[2];
    int n = 0;
    int moved = 0;
    if (k->srv != s - 1) {
        snprintf(move, sizeof move, "MOVE ABSOLUTE %lld IN %s", (long long)(s - 1), k->name);
        cmds[n++] = sql_cmd(move);
        moved = 1;
    }
    snprintf(fetch, sizeof fetch, "FETCH FORWARD %d FROM %s", BLOCK_ROWS, k->name);
    cmds[n++] = sql_cmd(fetch);
    int32_t rc = run_cmds(k->conn, cmds, n, d);
    if (rc != 0) {
        for (int i = 0; i < n; i++) PQclear(cmds[i].result);
        k->srv = SRV_UNKNOWN;
        return rc;
    }
    /* Before the fetch the server stood on row s - 1, or after the end
     * when MOVE found no row there. */
    int on_row = 1;
    if (moved) {
        const char *t = PQcmdTuples(cmds[0].result);
        on_row = s - 1 == 0 || (t && strcmp(t, "0") != 0);
        PQclear(cmds[0].result);
    }
    PGresult *b = cmds[n - 1].result;
    int64_t got = PQntuples(b);
    if (got == BLOCK_ROWS) {
        k->srv = s - 1 + got;
    } else {
        k->srv = SRV_AFTER;
        if (on_row) k->total = s - 1 + got;
    }
    k->block = b;
    k->first = s;
    return 0;
}

/* The row count: unless known, the server counts the rows from the start. */
static int32_t pg_cursor_count(cli_engine_cursor *k, int64_t *rows, cli_diag *d) {
    if (k->total >= 0) {
        *rows = k->total;
        return 0;
    }
    char rewind[64], count[64];
    snprintf(rewind, sizeof rewind, "MOVE ABSOLUTE 0 IN %s", k->name);
    snprintf(count, sizeof count, "MOVE FORWARD ALL IN %s", k->name);
    pg_cmd cmds[2] = {sql_cmd(rewind), sql_cmd(count)};
    int32_t rc = run_cmds(k->conn, cmds, 2, d);
    if (rc == 0) {
        const char *t = PQcmdTuples(cmds[1].result);
        k->total = t && t[0] ? strtoll(t, NULL, 10) : 0;
        k->srv = SRV_AFTER;
        *rows = k->total;
    } else {
        k->srv = SRV_UNKNOWN;
    }
    PQclear(cmds[0].result);
    PQclear(cmds[1].result);
    return rc;
}

/* Brings row t (>= 1) into the block: 0, 100 past the end, or an error. */
static int32_t load_row(cli_engine_cursor *k, int64_t t, cli_diag *d) {
    if (k->total >= 0 && t > k->total) return 100;
    if (k->block && t >= k->first && t < k->first + PQntuples(k->block)) return 0;
    int64_t start = t;
    if (k->block && t < k->first) {
        /* Moving back: the block that ends on t, so that further steps
         * back stay in it. */
        start = t - BLOCK_ROWS + 1;
        if (start < 1) start = 1;
    }
    int32_t rc = load_block(k, start, d);
    if (rc != 0) return rc;
    if (t < k->first + PQntuples(k->block)) return 0;
    return 100;
}

static int32_t pg_cursor_row(cli_engine_cursor *k, int64_t row, const cli_value **values,
                             int32_t *ncols, cli_diag *d) {
    int32_t rc = load_row(k, row, d);
    if (rc != 0) return rc;
    int at = (int)(row - k->first);
    for (int i = 0; i < k->ncols; i++) {
        cli_value *v = &k->view[i];
        v->is_null = PQgetisnull(k->block, at, i);
        v->text = v->is_null ? "" : PQgetvalue(k->block, at, i);
        v->length = v->is_null ? 0 : (size_t)PQgetlength(k->block, at, i);
    }
    *values = k->view;
    *ncols = k->ncols;
    return 0;
}

/* ---- texts ---- */

static const char *pg_code_text(int32_t code) {
    switch (code) {
    case CLI_E_PG_CONNECT: return "cannot reach the PostgreSQL server, or the connection is lost";
    case CLI_E_PG_AUTH: return "the PostgreSQL server refused the user or password";
    case CLI_E_PG_NO_DATABASE: return "no such database on the PostgreSQL server";
    case CLI_E_PG_ROLLED_BACK: return "the transaction had failed and was rolled back";
    case CLI_E_PG_SYNTAX: return "syntax error in the statement";
    case CLI_E_PG_NO_TABLE: return "no such table or view";
    case CLI_E_PG_NO_COLUMN: return "no such column";
    case CLI_E_PG_NO_FUNCTION: return "no such function or operator";
    case CLI_E_PG_PRIVILEGE: return "not allowed for this user";
    case CLI_E_PG_DUPLICATE: return "an object of that name exists already";
    case CLI_E_PG_SYNTAX_OTHER: return "the statement breaks a rule of the language or of access";
    case CLI_E_PG_UNIQUE: return "a unique key would be duplicated";
    case CLI_E_PG_FOREIGN_KEY: return "a foreign key would be broken";
    case CLI_E_PG_NOT_NULL: return "a NULL value for a column that takes none";
    case CLI_E_PG_CHECK: return "a check constraint would be broken";
    case CLI_E_PG_INTEGRITY: return "an integrity constraint would be broken";
    case CLI_E_PG_DIVISION: return "division by zero";
    case CLI_E_PG_BAD_VALUE: return "a value that the type cannot read";
    case CLI_E_PG_TOO_LONG: return "a value too long for its column";
    case CLI_E_PG_OUT_OF_RANGE: return "a number out of range for its type";
    case CLI_E_PG_DATA: return "bad data in the statement";
    case CLI_E_PG_SERIALIZATION: return "the transaction could not be serialized; run it again";
    case CLI_E_PG_DEADLOCK: return "deadlock: the transaction was chosen to fail";
    case CLI_E_PG_ROLLBACK: return "the server rolled back the transaction";
    case CLI_E_PG_TRANSACTION: return "the statement is not allowed in the transaction's state";
    case CLI_E_PG_CANCELED: return "the statement was canceled";
    case CLI_E_PG_LOCKED: return "a lock could not be had";
    case CLI_E_PG_UNSUPPORTED: return "the PostgreSQL server does not support this";
    case CLI_E_PG_NO_CURSOR: return "the PostgreSQL server knows no such cursor";
    case CLI_E_PG_RESOURCES: return "the PostgreSQL server ran out of resources";
    case CLI_E_PG_LIMIT: return "a limit of the PostgreSQL server was exceeded";
    case CLI_E_PG_OPERATOR: return "the PostgreSQL server is shutting down or was interrupted";
    case CLI_E_PG_STATE: return "an object is not in a state that allows this";
    case CLI_E_PG_OTHER: return "the PostgreSQL server reported an error";
    default: return NULL;
    }
}

extern const cli_engine cli_postgres_engine;
const cli_engine cli_postgres_engine = {
    "postgresql",    pg_open,        pg_close,        NULL,           pg_begin,
    pg_commit,       pg_rollback,    pg_prepare,      pg_finalize,    pg_count,
    pg_describe,     pg_execute,     pg_execute_text, pg_cursor_open, pg_cursor_row,
    pg_cursor_count, pg_cursor_close, pg_code_text,
};
