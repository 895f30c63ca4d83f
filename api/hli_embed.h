/*
 * hli_embed.h - what a program that embeds the static library (the shell)
 * may ask of its own thread's session besides the eight exports: to
 * interrupt the command that runs (from a signal handler), which
 * connections there are and which one is current, how many rows the last
 * statement changed, and how the current connection's database reads
 * quotes and comments, and where CLIP's text goes (the receiver); and to
 * read an open cursor's current row in place, with the type each column
 * was described with (the Python binding's row loop).
 * Internal hooks: the shared library does not publish them.
 */
#ifndef HLI_EMBED_H
#define HLI_EMBED_H

#include <stdint.h>

#include "../include/tarvcalt.h" /* TARV_CALL, the host's convention */
#include "../include/tarvarea.h" /* SQLDA */

/* C linkage: a host written in C (the Python binding's module) calls the
 * hooks as well as the shell does. */
#ifdef __cplusplus
extern "C" {
#endif

typedef struct hli_session hli_session;

/* Makes the calling thread the one whose session hli_embed_interrupt
 * reaches (one thread per process; a later call moves it). */
void hli_embed_watch_thread(void);

/* Async-signal-safe.  cli_interrupt(on) on the watched thread's session:
 * on 1 stops the statement it runs and the client library's next fetch,
 * statement or cursor open; on 0 withdraws a request that stopped nothing.
 * HLI_OK, or HLI_NOT_CONNECTED when the thread has no session or the
 * client library is not started for it. */
int32_t hli_embed_interrupt(int32_t on);

/* Calls fn(context, name, is_current) for each connection of the calling
 * thread's session, oldest first (name "" for one made without a name;
 * valid during the call).  Returns how many there are; creates no
 * session. */
int32_t hli_embed_connections(void (*fn)(void *context, const char *name, int is_current),
                              void *context);

/* The rows that the calling thread's last EXECUTE or EXECUTE IMMEDIATE
 * changed, as the engine counts them; 0 without a session. */
int32_t hli_embed_rows_changed(void);

/* The result descriptor of the open cursor `cursor` of the calling
 * thread's current connection, into *row: the current row as the last
 * FETCH left it, every entry text (sqldata, at most sqllen characters up
 * to its NUL; NULL or sqllen 0: the empty text) with its indicator
 * (sqlind: negative NULL, positive the full length of a value that FETCH
 * cut, 0 whole).  Valid until the thread's next command.  Returns the
 * count of columns (never more than the descriptor's entries), or
 * HLI_NO_CURSOR when the cursor is not there or has no descriptor (never
 * opened), HLI_NOT_CONNECTED without a session or a current connection.
 * Read only: it creates no session, moves nothing and saves no error. */
int32_t hli_embed_cursor_row(const char *cursor, const SQLDA **row);

/* Moves the open cursor `cursor` of the calling thread's current
 * connection to its next row, as the command FETCH cursor (without INTO)
 * does, without a command text: the result is what that command answers
 * (HLI_OK, HLI_NOTFOUND after the last row, HLI_TRUNCATED or
 * CLI_WARN_TRUNCATED for a row of which FETCH cut a value, a negative
 * code), and is kept for tarvlasterror as an export keeps it; inside a
 * host callback HLI_NESTED_CALL, touching nothing.  On a row, *row is set
 * as hli_embed_cursor_row sets it.  The row loop of an embedding host:
 * one call a row. */
int32_t hli_embed_fetch_next(const char *cursor, const SQLDA **row);

/* The type code each column of that cursor was described with at its
 * OPEN (CLI_SQLTYPE_TEXT ... CLI_SQLTYPE_UNDECLARED of tarvclnt.h), into
 * types[0 .. room - 1]; the columns past room are not written.  Returns
 * the count of columns, or what hli_embed_cursor_row answers. */
int32_t hli_embed_column_types(const char *cursor, int16_t *types, int32_t room);

/* How the SQL of the calling thread's current connection quotes and
 * comments: the CLI_LEX_ flags of client/tarvclnt.h (cli_lexical_rules), a
 * value >= 0; HLI_NOT_CONNECTED without a session, a started client
 * library or a current connection.  Creates no session and leaves the
 * session's SQLCA as it was (hli_embed_rows_changed still answers). */
int32_t hli_embed_lexical_rules(void);

/* Where the server's notices (PostgreSQL's NOTICE and WARNING) go for the
 * whole process: fn(context, text), text as the server's client library
 * formats it, ending in a line end.  NULL: nowhere, the default.  Set it
 * before connecting; change it only while no command runs.  The receiver
 * is a host callback like the two of tarvcalt.h and has their convention,
 * which is the client library's (cli_set_notice_receiver takes it). */
void hli_embed_notices(void(TARV_CALL *fn)(void *context, const char *text), void *context);

/* The block that CLIP fills: on Windows a movable global memory handle,
 * elsewhere a heap allocation (of the interface's allocation layer) that
 * holds the text and its NUL. */
typedef void *hli_clip_block;

/* What hli_clip_place answers, and a receiver returns, when the block has
 * been taken over: CLIP then does not release it. */
#define HLI_CLIP_TAKEN 1

/*
 * Receiver of the finished text.  It is called by hli_clip_place, on the
 * thread that runs CLIP, inside the exported call, with the context given
 * to hli_clip_set_receiver, the block, and the block's text (`length`
 * characters and a NUL).  It must not run commands through the exports.
 * It answers:
 *   HLI_CLIP_TAKEN  it keeps the block (and so the text, which lives in
 *                   it) and releases it later with hli_clip_block_free;
 *   0 (or another positive value)  it is done with the text (printed or
 *                   copied it); CLIP releases the block after the steps;
 *   negative        a failure code: CLIP releases the block and answers
 *                   that code.
 */
typedef int32_t (*hli_clip_receiver_fn)(void *context, hli_clip_block block,
                                        const char *text, int32_t length);

/* Installs (or with NULL removes) the receiver for the whole process.
 * Internal hook of the static library for embedding programs; any thread
 * may install while others run CLIP: each place step calls the receiver
 * (with its context) installed at that moment. */
void hli_clip_set_receiver(hli_clip_receiver_fn receiver, void *context);
/* Releases a block; NULL does nothing. */
void hli_clip_block_free(hli_clip_block block);

/* For session.cpp: a session was made on, or is leaving, the calling
 * thread (before it is freed). */
void hli_embed_session_made(hli_session *session);
void hli_embed_session_gone(hli_session *session);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif
