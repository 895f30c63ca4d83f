/*
 * connections.cpp - connect, switch (by name or by the connection itself),
 * drop; starting and stopping databases.
 *
 * A context keeps its connections oldest first; names compare with A to Z
 * folded and the older of two equal names is found.  A failed connect
 * leaves the context without a current connection, as the command
 * interface expects.
 */
#include <string.h>

#include "cli_alloc.h"
#include "cli_internal.h"

/* Names of engines this library knows but may not have built in. */
static int is_known_engine_name(const char *name) {
    return hli_name_equal(name, "postgresql") || hli_name_equal(name, "postgres") ||
           hli_name_equal(name, "odbc");
}

/* The engine named by ENG (NULL or empty: the default); fills d when there
 * is none. */
static const cli_engine *choose_engine(const char *name, cli_diag *d) {
    if (!name || !name[0]) return cli_engines[0];
    const cli_engine *e = cli_find_engine(name);
    if (e) return e;
    if (is_known_engine_name(name))
        cli_diag_set(d, CLI_E_ENGINE_UNAVAILABLE,
                     "database engine '%s' is not available in this build", name);
    else
        cli_diag_set(d, CLI_E_UNKNOWN_ENGINE, "unknown database engine '%.30s'", name);
    return NULL;
}

/* Appends a new connection record to ctx; NULL when memory runs out. */
static cli_connection *add_connection(cli_context *ctx, const char *name) {
    cli_connection *c = (cli_connection *)cli_mem_zalloc(sizeof *c);
    if (!c) return NULL;
    c->name = cli_mem_strdup(name ? name : "");
    if (!c->name) {
        cli_mem_free(c);
        return NULL;
    }
    c->ctx = ctx;
    hli_list_append(&ctx->connections, c);
    return c;
}

void cli_connection_drop(cli_connection *conn) {
    cli_context *ctx = conn->ctx;
    /* First of all, so that cli_interrupt never reaches a handle that is
     * being closed. */
    if (ctx->current == conn) ctx->current = NULL;
    if (conn->handle && conn->engine->closing)
        conn->engine->closing(conn->handle, CLI_CLOSING_CONNECTION);
    while (conn->cursors.first) cli_cursor_free((cli_cursor *)conn->cursors.first);
    while (conn->statements.first) cli_statement_free((cli_statement *)conn->statements.first);
    if (conn->handle) conn->engine->close(conn->handle);
    hli_list_unlink(&ctx->connections, conn);
    cli_mem_free(conn->name);
    cli_mem_free(conn);
}

/* On Windows a one-letter ENG before a DBF that starts with '\\' or '/' is
 * a drive letter: *dbf becomes "ENG:DBF" (a new text in *made, cli_mem)
 * and *eng NULL.  Elsewhere, and for any other pair, nothing changes.
 * 0, or no memory in d. */
static int32_t take_drive_letter(const char **eng, const char **dbf, char **made,
                                 cli_diag *d) {
    *made = NULL;
#if defined(_WIN32)
    const char *e = *eng, *f = *dbf;
    if (e && e[0] && !e[1] && f && (f[0] == '\\' || f[0] == '/')) {
        size_t n = strlen(f);
        char *path = (char *)cli_mem_alloc(n + 3);
        if (!path) return cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory reading a drive letter");
        path[0] = e[0];
        path[1] = ':';
        memcpy(path + 2, f, n + 1);
        *made = path;
        *dbf = path;
        *eng = NULL;
    }
#else
    (void)eng;
    (void)dbf;
    (void)d;
#endif
    return 0;
}

/* Opens the connection that p describes; 0 and *out, or a code in d. */
static int32_t open_connection(cli_context *ctx, const cli_params *p, cli_connection **out,
                               cli_diag *d) {
    const char *eng = p->value[CLI_KEY_ENG];
    const char *dbf = p->value[CLI_KEY_DBF];
    const char *dbn = p->value[CLI_KEY_DBN];
    char *drive_path = NULL;
    *out = NULL;
    if (take_drive_letter(&eng, &dbf, &drive_path, d) != 0) return d->code;
    if (dbf && !dbf[0]) dbf = NULL;
    if (dbn && !dbn[0]) dbn = NULL;
    int32_t rc = 0;
    const cli_engine *engine = NULL;
    char *registered = NULL;
    if (dbf && dbn) {
        rc = cli_diag_set(d, CLI_E_PARAM_CONFLICT,
                          "connect takes either DBF (a database) or DBN (a started "
                          "database), not both");
    } else if (!dbf && !dbn) {
        rc = cli_diag_set(d, CLI_E_NO_DATABASE, "connect needs a database: DBF or DBN");
    } else if (dbn) {
        rc = cli_dbn_lookup(dbn, &engine, &registered, d);
        if (rc == 0 && eng && eng[0]) {
            const cli_engine *named = choose_engine(eng, d);
            if (!named)
                rc = d->code;
            else if (named != engine)
                rc = cli_diag_set(d, CLI_E_PARAM_CONFLICT,
                                  "database '%s' is started on engine %s, not %s", dbn,
                                  engine->name, named->name);
        }
    } else {
        engine = choose_engine(eng, d);
        if (!engine) rc = d->code;
    }
    cli_connection *conn = NULL;
    if (rc == 0) {
        conn = add_connection(ctx, p->value[CLI_KEY_CON]);
        if (!conn) rc = cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory connecting");
    }
    if (rc == 0) {
        cli_open_args args;
        args.database = registered ? registered : dbf;
        args.user = p->value[CLI_KEY_UID];
        args.password = p->value[CLI_KEY_PWD];
        args.interrupt = &ctx->interrupt;
        conn->engine = engine;
        rc = engine->open(&args, &conn->handle, d);
        if (rc != 0) {
            conn->handle = NULL;
            cli_connection_drop(conn);
            conn = NULL;
        }
    }
    cli_mem_free(registered);
    cli_mem_free(drive_path);
    *out = conn;
    return rc;
}

/* Connects with a keyword parameter text and makes the new connection
 * current; returns it, or NULL with the reason in sqlcode (and then no
 * connection is current). */
void *cli_connect(SQLCA *ca, const char *params) {
    cli_context *ctx = cli_enter(ca);
    if (!ctx) return NULL;
    if (!params) {
        ctx->current = NULL;
        cli_fail(ctx, ca, CLI_E_BAD_ARGUMENT);
        return NULL;
    }
    cli_diag d = {0, NULL};
    cli_params p;
    cli_connection *conn = NULL;
    int32_t rc = cli_params_parse(params, &p, &d);
    if (rc == 0) {
        rc = open_connection(ctx, &p, &conn, &d);
        cli_params_free(&p);
    }
    if (rc != 0) {
        ctx->current = NULL;
        cli_finish(ctx, ca, &d);
        return NULL;
    }
    ctx->current = conn;
    cli_ok(ca);
    return conn;
}

/* The file name of path without directory and extension, into a new text. */
static char *default_name(const char *path) {
    const char *base = path;
    for (const char *c = path; *c; c++)
        if (*c == '/' || *c == '\\') base = c + 1;
    const char *dot = strrchr(base, '.');
    size_t n = (dot && dot != base) ? (size_t)(dot - base) : strlen(base);
    return cli_mem_strndup(base, n);
}

/* Splits a plain database text "engine:rest" when engine is a known name. */
static const char *strip_engine_prefix(const char *text, const char **engine_name,
                                       char *name_buf, size_t buf_size) {
    const char *colon = strchr(text, ':');
    *engine_name = NULL;
    if (!colon || colon == text || (size_t)(colon - text) >= buf_size) return text;
    memcpy(name_buf, text, (size_t)(colon - text));
    name_buf[colon - text] = '\0';
    if (cli_find_engine(name_buf) || is_known_engine_name(name_buf)) {
        *engine_name = name_buf;
        return colon + 1;
    }
    return text;
}

/* Starts a database: opens it (creating it when missing), checks it and
 * registers it process-wide under DBN (default: its file name without
 * directory and extension).  The text is a file name, "engine:file", or a
 * keyword text with DBF and optionally ENG and DBN. */
void cli_load_database(SQLCA *ca, const char *params) {
    cli_context *ctx = cli_enter_args(ca, params != NULL);
    if (!ctx) return;
    cli_diag d = {0, NULL};
    cli_params p;
    memset(&p, 0, sizeof p);
    const char *database = NULL, *engine_name = NULL, *name = NULL;
    char engine_buf[32];
    char *drive_path = NULL;
    int32_t rc = 0;
    if (cli_params_look_like_keywords(params)) {
        rc = cli_params_parse(params, &p, &d);
        if (rc == 0) {
            database = p.value[CLI_KEY_DBF];
            engine_name = p.value[CLI_KEY_ENG];
            name = p.value[CLI_KEY_DBN];
            rc = take_drive_letter(&engine_name, &database, &drive_path, &d);
        }
        if (rc == 0) {
            if (!database || !database[0])
                rc = cli_diag_set(&d, CLI_E_NO_DATABASE,
                                  "starting a database needs DBF, the database to start");
        }
    } else {
        database = strip_engine_prefix(params, &engine_name, engine_buf, sizeof engine_buf);
        if (!database[0])
            rc = cli_diag_set(&d, CLI_E_NO_DATABASE, "starting a database needs its file name");
    }
    const cli_engine *engine = NULL;
    if (rc == 0) {
        engine = choose_engine(engine_name, &d);
        if (!engine) rc = d.code;
    }
    if (rc == 0 && !engine->start_database)
        rc = cli_diag_set(&d, CLI_E_CANNOT_START, "database engine %s cannot start databases",
                          engine->name);
    char *default_dbn = NULL;
    if (rc == 0 && (!name || !name[0])) {
        default_dbn = default_name(database);
        if (!default_dbn)
            rc = cli_diag_set(&d, CLI_E_NO_MEMORY, "out of memory starting a database");
        else if (!default_dbn[0])
            rc = cli_diag_set(&d, CLI_E_NO_DATABASE,
                              "the database's file name gives no name; give DBN");
        name = default_dbn;
    }
    if (rc == 0) rc = engine->start_database(database, &d);
    if (rc == 0) rc = cli_dbn_register(name, engine, database, &d);
    cli_mem_free(default_dbn);
    cli_mem_free(drive_path);
    cli_params_free(&p);
    cli_finish(ctx, ca, &d);
}

/* Stops a database: removes the name given as DBN=... from the started
 * databases.  Connections open on it stay open. */
void cli_unload_database(SQLCA *ca, const char *params) {
    cli_context *ctx = cli_enter_args(ca, params != NULL);
    if (!ctx) return;
    cli_diag d = {0, NULL};
    cli_params p;
    if (cli_params_parse(params, &p, &d) == 0) {
        const char *name = p.value[CLI_KEY_DBN];
        if (!name || !name[0])
            cli_diag_set(&d, CLI_E_NO_DATABASE, "stopping a database needs DBN, its name");
        else
            cli_dbn_unregister(name, &d);
        cli_params_free(&p);
    }
    cli_finish(ctx, ca, &d);
}

/* The oldest connection of that name, or NULL. */
static cli_connection *find_connection(cli_context *ctx, const char *name) {
    for (hli_link *l = ctx->connections.first; l; l = l->next) {
        cli_connection *c = (cli_connection *)l;
        if (hli_name_equal(c->name, name)) return c;
    }
    return NULL;
}

/* Drops (rolling back) the connection of that name, the current one for
 * "CURRENT" or all of them for "ALL" (any letter case).  The bookkeeping
 * record is not touched. */
void cli_drop_connection(SQLCA *ca, cli_record *, const char *name) {
    cli_context *ctx = cli_enter_args(ca, name != NULL);
    if (!ctx) return;
    if (hli_name_equal(name, "ALL")) {
        while (ctx->connections.first)
            cli_connection_drop((cli_connection *)ctx->connections.first);
        cli_ok(ca);
        return;
    }
    int current = hli_name_equal(name, "CURRENT");
    cli_connection *c = current ? ctx->current : find_connection(ctx, name);
    if (!c) {
        if (current)
            cli_report(ctx, ca, CLI_E_NOT_CONNECTED, "no current connection to drop");
        else
            cli_report(ctx, ca, CLI_E_NO_CONNECTION, "no connection named '%.30s'", name);
        return;
    }
    cli_connection_drop(c);
    cli_ok(ca);
}

/* Makes the connection that cli_connect returned as `connection` current,
 * or none for NULL.  A value that is none of the context's connections is
 * CLI_E_NO_CONNECTION and the current one stays; the value is only
 * compared with the context's connections, never followed. */
void cli_use_connection(SQLCA *ca, cli_record *, void *connection) {
    cli_context *ctx = cli_enter(ca);
    if (!ctx) return;
    cli_connection *found = NULL;
    for (hli_link *l = ctx->connections.first; l && !found; l = l->next)
        if ((void *)l == connection) found = (cli_connection *)l;
    if (connection && !found) {
        cli_report(ctx, ca, CLI_E_NO_CONNECTION, "no such connection of this context");
        return;
    }
    ctx->current = found;
    cli_ok(ca);
}

/* Makes the connection of that name current; NULL or "" selects the
 * connection made without a name (none such: no connection is current and
 * the answer is still 0).  An unknown name leaves the current one. */
void cli_switch_connection(SQLCA *ca, cli_record *, const char *name) {
    cli_context *ctx = cli_enter(ca);
    if (!ctx) return;
    if (!name || !name[0]) {
        ctx->current = find_connection(ctx, "");
        cli_ok(ca);
        return;
    }
    cli_connection *c = find_connection(ctx, name);
    if (!c) {
        cli_report(ctx, ca, CLI_E_NO_CONNECTION, "no connection named '%.30s'", name);
        return;
    }
    ctx->current = c;
    cli_ok(ca);
}
