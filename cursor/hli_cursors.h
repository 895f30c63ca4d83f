/*
 * hli_cursors.h - DECLARE, OPEN, FETCH and CLOSE.
 */
#ifndef HLI_CURSORS_H
#define HLI_CURSORS_H

#include <stdint.h>

/* Takes a cursor on the session's current connection from declaration to close; a fetch into host
   variables needs the descriptor that open builds. */
typedef struct hli_session hli_session;

int32_t hli_do_declare(hli_session *session, const char *cursor, const char *statement);
int32_t hli_do_open(hli_session *session, const char *cursor, int32_t with_using);
/* With absolute 0, an offset of -1 asks for the row before the current one. */
int32_t hli_do_fetch(hli_session *session, const char *cursor, int32_t absolute,
                     int32_t offset);
int32_t hli_do_close(hli_session *session, const char *cursor);

#endif
