/*
 * hli_sqlda.h - descriptor areas allocated by the interface.
 *
 * A descriptor of n entries is one block (header and entries) plus one
 * array of 2n 16-bit slots reachable from the first entry's sqlind: the
 * n indicators, then the type codes the entries were described with
 * (kept by hli_sqlda_alloc_buffers, which makes every entry text); each
 * sqldata is a block of its own.  The owner releases the
 * value buffers (hli_sqlda_free_buffers) and then the descriptor.
 */
#ifndef HLI_SQLDA_H
#define HLI_SQLDA_H

#include <string.h>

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

/* Readers of one entry of a result descriptor, shared by FETCH, field
 * access, query to memory and EXECUTE, and read for every value of every
 * row (hence here, to be inlined).  The indicator: its slot, 0 without
 * one.  The text: the column buffer, or the empty text for an entry that
 * has none (text size 0); *length is counted to its NUL, at most sqllen
 * characters, so no absent buffer is ever read.  The name length: the
 * stored sqlname length held to 0 .. the 30 characters of the field. */
static inline int16_t hli_sqlda_indicator(const SQLVAR *v) {
    return v->sqlind ? *v->sqlind : 0;
}

static inline const char *hli_sqlda_text(const SQLVAR *v, int32_t *length) {
    if (!v->sqldata || v->sqllen <= 0) {
        *length = 0;
        return "";
    }
    *length = (int32_t)strnlen(v->sqldata, (size_t)v->sqllen);
    return v->sqldata;
}

int32_t hli_sqlda_name_length(const SQLVAR *v);

/* The type code entry i (0 <= i < sqln) was described with, as
 * hli_sqlda_alloc_buffers kept it (CLI_SQLTYPE_TEXT ... of tarvclnt.h);
 * 0 for a descriptor that never had its buffers made. */
int16_t hli_sqlda_described_type(const SQLDA *d, int32_t i);

#endif
