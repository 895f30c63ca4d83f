/*
 * engine_postgres.cpp - the PostgreSQL engine, over libpq: its table of
 * operations, connect and close, and transactions.  The other parts are
 * in the pg_*.cpp files (pg_internal.h says which holds what).
 *
 * Connect: "postgresql:" + the database text (//host:port/db?...) is the
 * one connection URI; user and password go beside it as their own
 * parameters, never into a string, and so do the passwords that the URI
 * carries (pg_uri.h: password, sslpassword), so that no message of libpq
 * can show them.
 *
 * Transactions: begin() only notes that one is wanted; BEGIN travels with
 * the next command that runs (pg_run.cpp), and so do the CLOSE of a cursor
 * and the DEALLOCATE of a statement; the end of a transaction closes its
 * cursors itself.
 */
#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>

#include "cli_alloc.h"
#include "cli_engine.h"
#include "cli_notices.h"
#include "pg_internal.h"
#include "pg_uri.h"
#include "tarvclnt.h"

/* ---- connections ---- */

/* Notices and warnings of the server go to the process's receiver, by
 * default nowhere (cli_notices.h): a library inside a host's process
 * writes nothing to its standard error, where libpq's own printer would
 * put them. */
static void pass_notice(void *, const PGresult *r) {
    cli_notice_deliver(PQresultErrorMessage(r));
}

/* 1 when the option is set to a positive number in the parsed options. */
static int option_positive(PQconninfoOption *opts, const char *keyword) {
    int found = 0;
    for (PQconninfoOption *o = opts; o && o->keyword; o++)
        if (strcmp(o->keyword, keyword) == 0 && o->val && atoi(o->val) > 0) found = 1;
    PQconninfoFree(opts);
    return found;
}

/* Connects with the notice receiver in place before the server can say
 * anything (a warning about a role's setting comes while the connection
 * is being made).  libpq's connect_timeout (in the URI or its environment)
 * is kept only by its own blocking connect, which goes on to the next host
 * when one does not answer in time: with one, the receiver is set once
 * that returns.  NULL when memory runs out. */
static PGconn *connect_quietly(const char *const *keys, const char *const *vals, const char *uri) {
    if (option_positive(PQconninfoParse(uri, NULL), "connect_timeout") ||
        option_positive(PQconndefaults(), "connect_timeout")) {
        PGconn *pg = PQconnectdbParams(keys, vals, 1);
        if (pg) PQsetNoticeReceiver(pg, pass_notice, NULL);
        return pg;
    }
    PGconn *pg = PQconnectStartParams(keys, vals, 1);
    if (!pg) return NULL;
    PQsetNoticeReceiver(pg, pass_notice, NULL);
    PostgresPollingStatusType st = PGRES_POLLING_WRITING;
    while (PQstatus(pg) != CONNECTION_BAD &&
           (st == PGRES_POLLING_READING || st == PGRES_POLLING_WRITING)) {
        struct pollfd p = {PQsocket(pg), (short)(st == PGRES_POLLING_READING ? POLLIN : POLLOUT),
                           0};
        if (p.fd < 0) break;
        int r = poll(&p, 1, -1);
        if (r < 0 && errno != EINTR) break;
        if (r > 0) st = PQconnectPoll(pg);
    }
    return pg;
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
    const char *keys[6], *vals[6];
    int k = 0;
    keys[k] = "dbname", vals[k++] = uri.uri;
    if (args->user) keys[k] = "user", vals[k++] = args->user;
    if (password) keys[k] = "password", vals[k++] = password;
    if (uri.sslpassword) keys[k] = "sslpassword", vals[k++] = uri.sslpassword;
    keys[k] = "fallback_application_name", vals[k++] = "tarvclnt";
    keys[k] = NULL, vals[k] = NULL;
    PGconn *pg = connect_quietly(keys, vals, uri.uri);
    pg_uri_free(&uri);
    if (!pg) {
        cli_mem_free(c);
        return cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory connecting");
    }
    if (PQstatus(pg) != CONNECTION_OK) {
        char *msg = pg_trimmed(PQerrorMessage(pg));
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
    c->char_bytes = pg_char_bytes(pg);
    c->cancel = PQgetCancel(pg);
    *out = c;
    return 0;
}

static void pg_closing(cli_engine_conn *c, int32_t scope) { c->closing = scope; }

static void pg_close(cli_engine_conn *c) {
    if (!c) return;
    pg_settle(c); /* nothing is on its way by now: its cursor is closed */
    if (c->cancel) PQfreeCancel(c->cancel);
    PQfinish(c->pg); /* the server rolls back what is uncommitted */
    cli_mem_free(c);
}

/* From a signal handler: a cancel request for what the server runs now,
 * through the PGcancel made at connect (libpq allows PQcancel there).  A
 * canceled statement fails with 57014 and, inside its savepoint, undoes
 * only itself. */
static void pg_interrupt(cli_engine_conn *c) {
    char why[256];
    if (c->cancel) PQcancel(c->cancel, why, (int)sizeof why);
}

/* ---- transactions ---- */

static int32_t pg_begin(cli_engine_conn *c, cli_diag *) {
    pg_settle(c);
    if (PQtransactionStatus(c->pg) == PQTRANS_IDLE) c->want_begin = 1;
    return 0;
}

/* COMMIT or ROLLBACK of the open transaction; none open is success.  A
 * COMMIT of a transaction the server has already failed is a ROLLBACK on
 * the server: reported as the error it is.  A COMMIT whose connection is
 * lost before its answer may have committed or not (the server may have
 * committed it, and a standby promoted since may hold it):
 * CLI_E_PG_COMMIT_UNKNOWN, so that a host does not simply run the
 * transaction again.  A connection lost before COMMIT was sent is the
 * plain lost connection: the server rolls back what it had. */
static int32_t end_transaction(cli_engine_conn *c, int commit, cli_diag *d) {
    pg_settle(c);
    c->want_begin = 0;
    c->closing = 0; /* the cursors it announced are closed by now */
    pg_forget_closes(c); /* and so are those whose CLOSE waits */
    c->release_waits = 0; /* and the guard a round trip left */
    PGTransactionStatusType ts = PQtransactionStatus(c->pg);
    if (ts == PQTRANS_IDLE) return 0;
    if (ts == PQTRANS_UNKNOWN)
        return pg_lost(d);
    int failed_before = ts == PQTRANS_INERROR;
    PGresult *r = PQexec(c->pg, commit && !failed_before ? "COMMIT" : "ROLLBACK");
    int32_t rc = 0;
    if (!r || PQresultStatus(r) != PGRES_COMMAND_OK) {
        rc = pg_fail(d, c->pg, r, NULL);
        if (rc == CLI_E_PG_CONNECT && commit && !failed_before) rc = pg_commit_unknown(d);
    } else if (commit && (failed_before || strcmp(PQcmdStatus(r), "ROLLBACK") == 0))
        rc = cli_diag_set(d, CLI_E_PG_ROLLED_BACK,
                          "the transaction had failed and was rolled back instead of committed");
    PQclear(r);
    return rc;
}

static int32_t pg_commit(cli_engine_conn *c, cli_diag *d) { return end_transaction(c, 1, d); }
static int32_t pg_rollback(cli_engine_conn *c, cli_diag *d) { return end_transaction(c, 0, d); }

extern const cli_engine cli_postgres_engine;
const cli_engine cli_postgres_engine = {
    /* name */ "postgresql",
    /* open */ pg_open,
    /* close */ pg_close,
    /* closing */ pg_closing,
    /* start_database */ NULL,
    /* begin */ pg_begin,
    /* commit */ pg_commit,
    /* rollback */ pg_rollback,
    /* prepare */ pg_prepare,
    /* finalize */ pg_finalize,
    /* count */ pg_count,
    /* describe */ pg_describe,
    /* execute */ pg_execute,
    /* execute_text */ pg_execute_text,
    /* cursor_open */ pg_cursor_open,
    /* cursor_row */ pg_cursor_row,
    /* cursor_count */ pg_cursor_count,
    /* cursor_close */ pg_cursor_close,
    /* code_text */ pg_code_text,
    /* interrupt */ pg_interrupt,
    /* lexical_rules */ pg_lexical_rules,
};
