/*
 * interp.cpp - the command interpreter.
 *
 * Reads one command with the scanner, reads the command's keywords and
 * items left to right, and calls exactly one handler with them.  The
 * first part that cannot be read ends the command with HLI_SYNTAX (or the
 * code of the host-variable read that failed) and no handler runs.  A
 * buffer that cannot be allocated ends it with HLI_NO_MEMORY: the command
 * may well be right, and a host told HLI_SYNTAX would not try it again.  The
 * item buffers are the command's own and are released before it returns,
 * on every path; the scanner is reset unless the handler released the
 * session.  Nothing is kept between commands, so handlers may run nested
 * commands (query to memory, CLIP) through hli_interpret.
 */
#include "hli_interp.h"

#include <assert.h>
#include <stddef.h>
#include <string.h>

#include "../api/hli_alloc.h"
#include "../api/hli_names.h"
#include "../base/wipe.h"
#include "../connect/hli_connection.h"
#include "../cursor/hli_cursors.h"
#include "../cursor/hli_statements.h"
#include "../retrieve/hli_clip.h"
#include "hli_scan.h"

/* Buffer of the database text of START USING DATABASE. */
#define START_TEXT_SIZE 4097

/* The buffers one command holds; at most four (START USING DATABASE).
 * A connect's buffers may hold a password (the item after BY, or a
 * connect text with PWD=): those are wiped whole before they go, and only
 * those, so that no other command pays for it. */
typedef struct command_buffers {
    char *held[4];
    size_t size[4];
    int count;
    int secret; /* 1: wipe them when released */
} command_buffers;

/* A new buffer of size bytes owned by the command, or NULL. */
static char *take_buffer(command_buffers *b, size_t size) {
    assert(b->count < 4);
    char *p = (char *)hli_mem_alloc(size);
    if (p) {
        b->held[b->count] = p;
        b->size[b->count++] = size;
    }
    return p;
}

static void release_buffers(command_buffers *b) {
    for (int i = 0; i < b->count; i++) {
        if (b->secret) hli_wipe(b->held[i], b->size[i]);
        hli_mem_free(b->held[i]);
    }
    b->count = 0;
}

/* The command's result when an item could not be read: the host-variable
 * read's code when that failed, else HLI_SYNTAX. */
static int32_t item_failure(int32_t read_result) {
    return read_result < 0 ? read_result : HLI_SYNTAX;
}

/* Reads an item of at most `maximum` characters into a buffer the
 * command holds.  HLI_OK, or the command's failure code. */
static int32_t read_item_into(hli_session *s, char *buffer, int32_t maximum) {
    int32_t read_result;
    if (!hli_scan_item(s, buffer, maximum, &read_result)) return item_failure(read_result);
    return HLI_OK;
}

/* Reads a required item of at most `maximum` characters into a new
 * buffer.  HLI_OK with *out set, or the command's failure code. */
static int32_t read_item(hli_session *s, command_buffers *b, int32_t maximum,
                         char **out) {
    *out = NULL;
    char *buffer = take_buffer(b, (size_t)maximum + 1);
    if (!buffer) return HLI_NO_MEMORY;
    int32_t r = read_item_into(s, buffer, maximum);
    if (r == HLI_OK) *out = buffer;
    return r;
}

/* Reads an optional item: absent (*out NULL) when nothing is left.  An
 * item that is there but cannot be read fails the command like a required
 * one, rather than being taken as absent and turning the command into
 * another one (SET CONNECTION without a name, STOP USING DATABASE of the
 * current connection). */
static int32_t read_optional_item(hli_session *s, command_buffers *b, int32_t maximum,
                                  char **out) {
    *out = NULL;
    if (hli_scan_at_end(s)) return HLI_OK;
    return read_item(s, b, maximum, out);
}

/* A command whose one operand is a name: reads it and calls the handler. */
static int32_t run_with_name(hli_session *s, command_buffers *b,
                             int32_t (*handler)(hli_session *, const char *)) {
    char *name;
    int32_t r = read_item(s, b, HLI_NAME_MAX, &name);
    if (r != HLI_OK) return r;
    return handler(s, name);
}

static int32_t do_clip(hli_session *s, command_buffers *b) {
    int32_t with_rows, with_names;
    if (hli_scan_keyword(s, HLI_KW_BOTH)) {
        with_rows = 1;
        with_names = 1;
    } else if (hli_scan_keyword(s, HLI_KW_DATA)) {
        with_rows = 1;
        with_names = 0;
    } else if (hli_scan_keyword(s, HLI_KW_NAMES)) {
        with_rows = 0;
        with_names = 1;
    } else {
        return HLI_SYNTAX;
    }
    char *cursor;
    int32_t r = read_item(s, b, HLI_NAME_MAX, &cursor);
    if (r != HLI_OK) return r;
    return hli_do_clip(s, cursor, with_rows, with_names);
}

static int32_t do_declare(hli_session *s, command_buffers *b) {
    char *cursor, *statement;
    int32_t r = read_item(s, b, HLI_NAME_MAX, &cursor);
    if (r != HLI_OK) return r;
    if (!hli_scan_keyword(s, HLI_KW_CURSOR)) return HLI_SYNTAX;
    if (!hli_scan_keyword(s, HLI_KW_FOR)) return HLI_SYNTAX;
    r = read_item(s, b, HLI_NAME_MAX, &statement);
    if (r != HLI_OK) return r;
    return hli_do_declare(s, cursor, statement);
}

static int32_t do_drop(hli_session *s, command_buffers *b) {
    if (!hli_scan_keyword(s, HLI_KW_STATEMENT)) return HLI_SYNTAX;
    return run_with_name(s, b, hli_do_drop_statement);
}

/* EXECUTE IMMEDIATE, or EXECUTE name [USING]; the handlers read the
 * statement text or the USING list themselves. */
static int32_t do_execute(hli_session *s, command_buffers *b) {
    if (hli_scan_keyword(s, HLI_KW_IMMEDIATE)) return hli_do_execute_immediate(s);
    char *statement;
    int32_t r = read_item(s, b, HLI_NAME_MAX, &statement);
    if (r != HLI_OK) return r;
    int32_t with_using = hli_scan_keyword(s, HLI_KW_USING);
    return hli_do_execute(s, statement, with_using);
}

/* OPEN cursor [USING]; the handler reads the USING list. */
static int32_t do_open(hli_session *s, command_buffers *b) {
    char *cursor;
    int32_t r = read_item(s, b, HLI_NAME_MAX, &cursor);
    if (r != HLI_OK) return r;
    int32_t with_using = hli_scan_keyword(s, HLI_KW_USING);
    return hli_do_open(s, cursor, with_using);
}

/* FETCH [ABSOLUTE n | RELATIVE n] cursor [INTO]; without either keyword
 * the next row (relative 1).  The handler reads the INTO list. */
static int32_t do_fetch(hli_session *s, command_buffers *b) {
    int32_t absolute = 0, row = 1;
    if (hli_scan_keyword(s, HLI_KW_ABSOLUTE)) {
        absolute = 1;
        if (!hli_scan_integer(s, &row)) return HLI_SYNTAX;
    } else if (hli_scan_keyword(s, HLI_KW_RELATIVE)) {
        if (!hli_scan_integer(s, &row)) return HLI_SYNTAX;
    }
    char *cursor;
    int32_t r = read_item(s, b, HLI_NAME_MAX, &cursor);
    if (r != HLI_OK) return r;
    hli_scan_keyword(s, HLI_KW_INTO);
    return hli_do_fetch(s, cursor, absolute, row);
}

/* PREPARE name FROM; the handler reads the statement text. */
static int32_t do_prepare(hli_session *s, command_buffers *b) {
    char *statement;
    int32_t r = read_item(s, b, HLI_NAME_MAX, &statement);
    if (r != HLI_OK) return r;
    if (!hli_scan_keyword(s, HLI_KW_FROM)) return HLI_SYNTAX;
    return hli_do_prepare(s, statement);
}

static int32_t do_set(hli_session *s, command_buffers *b) {
    if (!hli_scan_keyword(s, HLI_KW_CONNECTION)) return HLI_SYNTAX;
    char *name;
    int32_t r = read_optional_item(s, b, HLI_NAME_MAX, &name);
    if (r != HLI_OK) return r;
    return hli_do_set_connection(s, name);
}

/* The end of every connect form of START USING DATABASE: BY and the
 * password, then the connect handler. */
static int32_t connect_by(hli_session *s, const char *database, const char *user,
                          char *password, const char *connection) {
    if (!hli_scan_keyword(s, HLI_KW_BY)) return HLI_SYNTAX;
    int32_t r = read_item_into(s, password, HLI_NAME_MAX);
    if (r != HLI_OK) return r;
    return hli_do_connect(s, database, user, password, connection);
}

/* AS has been read: the connection name, then an optional USER. */
static int32_t read_as(hli_session *s, char *name) {
    int32_t r = read_item_into(s, name, HLI_NAME_MAX);
    if (r == HLI_OK) hli_scan_keyword(s, HLI_KW_USER);
    return r;
}

/* The forms of START USING DATABASE:
 *   d                               start a database
 *   connect t                       connect with a ready parameter text
 *   [d] AS c [USER] u IDENTIFIED BY p
 *   [d] USER u IDENTIFIED BY p
 *   [d] u IDENTIFIED BY p
 * In "u IDENTIFIED BY p" the user is first read as a text; one longer
 * than a name is refused, never cut or copied past the name's buffer. */
static int32_t do_start_using(hli_session *s, command_buffers *b) {
    b->secret = 1;
    char *text = take_buffer(b, START_TEXT_SIZE);
    char *name = take_buffer(b, HLI_NAME_SIZE);
    char *user = take_buffer(b, HLI_NAME_SIZE);
    char *password = take_buffer(b, HLI_NAME_SIZE);
    if (!text || !name || !user || !password) return HLI_NO_MEMORY;
    const char *database = NULL, *connection = NULL;
    int32_t r;

    if (hli_scan_keyword(s, HLI_KW_AS)) {
        if ((r = read_as(s, name)) != HLI_OK) return r;
        connection = name;
    } else if (!hli_scan_keyword(s, HLI_KW_USER)) {
        if ((r = read_item_into(s, text, HLI_TEXT_MAX)) != HLI_OK) return r;
        if (hli_scan_at_end(s)) return hli_do_start_database(s, text);
        if (hli_name_equal(text, "connect")) {
            if ((r = read_item_into(s, text, HLI_TEXT_MAX)) != HLI_OK) return r;
            return hli_do_connect_text(s, text);
        }
        if (hli_scan_keyword(s, HLI_KW_IDENTIFIED)) {
            /* the text was the user */
            if (strlen(text) > HLI_NAME_MAX) return HLI_SYNTAX;
            strcpy(user, text);
            return connect_by(s, NULL, user, password, NULL);
        }
        database = text;
        if (hli_scan_keyword(s, HLI_KW_USER)) {
            /* the user follows */
        } else if (hli_scan_keyword(s, HLI_KW_AS)) {
            if ((r = read_as(s, name)) != HLI_OK) return r;
            connection = name;
        }
    }
    if ((r = read_item_into(s, user, HLI_NAME_MAX)) != HLI_OK) return r;
    if (!hli_scan_keyword(s, HLI_KW_IDENTIFIED)) return HLI_SYNTAX;
    return connect_by(s, database, user, password, connection);
}

/* START DATABASE MANAGER (nothing to do) or START USING DATABASE ... */
static int32_t do_start(hli_session *s, command_buffers *b) {
    if (hli_scan_keyword(s, HLI_KW_DATABASE))
        return hli_scan_keyword(s, HLI_KW_MANAGER) ? HLI_OK : HLI_SYNTAX;
    if (!hli_scan_keyword(s, HLI_KW_USING)) return HLI_SYNTAX;
    if (!hli_scan_keyword(s, HLI_KW_DATABASE)) return HLI_SYNTAX;
    return do_start_using(s, b);
}

/* STOP DATABASE MANAGER (nothing to do), or STOP USING DATABASE [text]:
 * a text holding "=" stops a database, any other text or none
 * disconnects. */
static int32_t do_stop(hli_session *s, command_buffers *b) {
    if (hli_scan_keyword(s, HLI_KW_DATABASE))
        return hli_scan_keyword(s, HLI_KW_MANAGER) ? HLI_OK : HLI_SYNTAX;
    if (!hli_scan_keyword(s, HLI_KW_USING)) return HLI_SYNTAX;
    if (!hli_scan_keyword(s, HLI_KW_DATABASE)) return HLI_SYNTAX;
    char *text;
    int32_t r = read_optional_item(s, b, HLI_TEXT_MAX, &text);
    if (r != HLI_OK) return r;
    if (text && strchr(text, '=')) return hli_do_stop_database(s, text);
    return hli_do_disconnect(s, text);
}

/* Reads the command word and dispatches to its row of the grammar. */
static int32_t run(hli_session *s, command_buffers *b, const char *command) {
    hli_scan_begin(s, command);
    switch (hli_scan_command(s)) {
    case HLI_KW_CLIP: return do_clip(s, b);
    case HLI_KW_CLOSE: return run_with_name(s, b, hli_do_close);
    case HLI_KW_COMMIT: return hli_do_commit(s);
    case HLI_KW_DECLARE: return do_declare(s, b);
    case HLI_KW_DROP: return do_drop(s, b);
    case HLI_KW_EXECUTE: return do_execute(s, b);
    case HLI_KW_FETCH: return do_fetch(s, b);
    case HLI_KW_OPEN: return do_open(s, b);
    case HLI_KW_PREPARE: return do_prepare(s, b);
    case HLI_KW_ROLLBACK: return hli_do_rollback(s);
    case HLI_KW_SET: return do_set(s, b);
    case HLI_KW_START: return do_start(s, b);
    case HLI_KW_STOP: return do_stop(s, b);
    default: return HLI_SYNTAX;
    }
}

/* Runs one command (NULL gives HLI_BAD_ARGUMENT).  The command's buffers
 * are released on every path; the scanner is reset afterwards unless the
 * handler released the session, which is then not touched at all. */
int32_t hli_interpret(hli_session *session, const char *command) {
    assert(session);
    command_buffers buffers = {{NULL, NULL, NULL, NULL}, {0, 0, 0, 0}, 0, 0};
    int32_t result = command ? run(session, &buffers, command) : HLI_BAD_ARGUMENT;
    release_buffers(&buffers);
    if (!hli_session_released()) hli_scan_reset(session);
    return result;
}
