/*
 * hli_sqlda.h - descriptor areas allocated by the interface.
 *
 * A descriptor of n entries is one block (header and entries) plus one
 * indicator array of n 16-bit slots reachable from the first entry's
 * sqlind; each sqldata is a block of its own.  The owner releases the
 * value buffers (hli_sqlda_free_buffers) and then the descriptor.
 */
#ifndef HLI_SQLDA_H
#define HLI_SQLDA_H

#include "../api/hli_session.h"

SQLDA *hli_sqlda_alloc(int16_t n);
void hli_sqlda_free(SQLDA *d);
void hli_sqlda_free_buffers(SQLDA *d);
SQLDA *hli_sqlda_alloc_buffers(SQLDA *d);
/* Two-pass describe (what: CLI_DESCRIBE_RESULT or CLI_DESCRIBE_INPUT).
 * NULL with *result set (HLI_NO_MEMORY or the library's sqlcode) on
 * failure; the caller owns the descriptor returned. */
SQLDA *hli_sqlda_describe(hli_session *session, uint16_t *number, int32_t what,
                          int32_t *result);

#endif
