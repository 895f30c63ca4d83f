/*
 * hli_statements.h - PREPARE, EXECUTE, EXECUTE IMMEDIATE, DROP STATEMENT.
 */
#ifndef HLI_STATEMENTS_H
#define HLI_STATEMENTS_H

#include <stdint.h>

/* Each command works on the session's current connection and returns HLI_NOT_CONNECTED without
   one. */
typedef struct hli_session hli_session;

/* The old statement of that name is dropped first, so a failed compile leaves none. */
int32_t hli_do_prepare(hli_session *session, const char *name);
int32_t hli_do_execute(hli_session *session, const char *name, int32_t with_using);
int32_t hli_do_execute_immediate(hli_session *session);
int32_t hli_do_drop_statement(hli_session *session, const char *name);

#endif
