/*
 * exports.cpp - the eight exported functions and the frame they share.
 *
 * Every export finds (or creates) the calling thread's session, runs one
 * operation with it, keeps a non-zero result with the SQLCA's message
 * arguments for tarvlasterror, and returns the result.  A session that
 * the operation released is not touched again.
 *
 * The exports that run commands (tarvexec, tarvdbs and the two query
 * exports, which run FETCH commands) answer HLI_NESTED_CALL at once, and
 * touch nothing, when they are called from inside a host callback on the
 * same thread: the command that called the host is still reading its
 * scanner and using its cursor, which a nested command would reset, free
 * or release with the whole session.
 */
#include <stddef.h>
#include <string.h>

#include "../command/hli_hostvar.h"
#include "../command/hli_interp.h"
#include "../retrieve/hli_field.h"
#include "../retrieve/hli_query.h"
#include "hli_client.h"
#include "hli_session.h"

/* Last step of the frame: saves the result unless the session is gone. */
static int32_t finish(hli_session *session, int32_t result) {
    if (!hli_session_released()) hli_session_save_error(session, result);
    return result;
}

extern "C" {

TARV_EXPORT int32_t TARV_CALL tarvexec(const char *command) {
    if (hli_hostvar_in_callback()) return HLI_NESTED_CALL;
    hli_session *session;
    if (hli_session_get(&session) != HLI_OK) return HLI_NO_MEMORY;
    return finish(session, hli_interpret(session, command));
}

TARV_EXPORT int32_t TARV_CALL tarvdbs(const char *command) { return tarvexec(command); }

TARV_EXPORT int32_t TARV_CALL tarvgetfield(const char *cursor, int32_t column,
                                           int16_t *indicator, char *buffer,
                                           int32_t length) {
    hli_session *session;
    if (hli_session_get(&session) != HLI_OK) return HLI_NO_MEMORY;
    return finish(session,
                  hli_get_field(session, cursor, column, indicator, buffer, length));
}

TARV_EXPORT int32_t TARV_CALL tarvgetcolumnname(const char *cursor, int32_t column,
                                                int16_t *indicator, char *buffer,
                                                int32_t length) {
    hli_session *session;
    if (hli_session_get(&session) != HLI_OK) return HLI_NO_MEMORY;
    return finish(session, hli_get_column_name(session, cursor, column, indicator,
                                               buffer, length));
}

TARV_EXPORT int32_t TARV_CALL tarvquerytomem(const char *cursor, char *buffer,
                                             int32_t size, int32_t with_rows,
                                             int32_t with_names) {
    if (hli_hostvar_in_callback()) return HLI_NESTED_CALL;
    hli_session *session;
    if (hli_session_get(&session) != HLI_OK) return HLI_NO_MEMORY;
    return finish(session, hli_query_to_mem(session, cursor, buffer, size, with_rows,
                                            with_names, "\t", "\r\n"));
}

TARV_EXPORT int32_t TARV_CALL tarvquerytomemdelim(const char *cursor, char *buffer,
                                                  int32_t size, int32_t with_rows,
                                                  int32_t with_names,
                                                  const char *column_delimiter,
                                                  const char *row_delimiter) {
    if (hli_hostvar_in_callback()) return HLI_NESTED_CALL;
    hli_session *session;
    if (hli_session_get(&session) != HLI_OK) return HLI_NO_MEMORY;
    return finish(session,
                  hli_query_to_mem(session, cursor, buffer, size, with_rows, with_names,
                                   column_delimiter, row_delimiter));
}

/* Puts the saved error back into the SQLCA (sqlcode, sqlerrml and that
 * many bytes of sqlerrmc; the rest stays) and lets the client library
 * write its text, or writes the saved error's note (the reason behind a
 * result the interface made itself, which the client library never saw)
 * within length bytes, NUL-terminated.  The result is the saved result,
 * which the frame then saves again unchanged, note and all.  A NULL
 * buffer or a negative length gives HLI_BAD_ARGUMENT and writes nothing:
 * with no usable size there is no safe place for a text. */
static int32_t last_error(hli_session *session, char *buffer, int32_t length) {
    if (!buffer || length < 0) return HLI_BAD_ARGUMENT;
    SQLCA *ca = &session->sqlca;
    ca->sqlcode = session->saved_result;
    ca->sqlerrml = session->saved_message_length;
    int16_t n = session->saved_message_length;
    if (n < 0) n = 0;
    if ((size_t)n > sizeof ca->sqlerrmc) n = (int16_t)sizeof ca->sqlerrmc;
    memcpy(ca->sqlerrmc, session->saved_message, (size_t)n);
    const char *note = hli_session_saved_note(session);
    if (!note) {
        hli_client_error_text(ca, buffer, length);
    } else if (length > 0) {
        size_t copied = strnlen(note, (size_t)length - 1);
        memcpy(buffer, note, copied);
        buffer[copied] = '\0';
    }
    return session->saved_result;
}

TARV_EXPORT int32_t TARV_CALL tarvlasterror(char *buffer, int32_t length) {
    hli_session *session;
    if (hli_session_get(&session) != HLI_OK) return HLI_NO_MEMORY;
    return finish(session, last_error(session, buffer, length));
}

/* The export takes the SET callback first and the GET callback second. */
TARV_EXPORT int32_t TARV_CALL tarvregisterfuncs(hli_set_var_fn set_fn,
                                                hli_get_var_fn get_fn) {
    hli_session *session;
    if (hli_session_get(&session) != HLI_OK) return HLI_NO_MEMORY;
    session->set_fn = set_fn;
    session->get_fn = get_fn;
    return HLI_OK;
}

} /* extern "C" */
