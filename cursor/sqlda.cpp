/*
 * sqlda.cpp - descriptor areas: allocation, value buffers and the
 * two-pass describe.
 *
 * A descriptor of n entries is one zero-filled block (header and entries)
 * plus, for n > 0, one zero-filled array of 2n 16-bit slots reachable
 * from the first entry's sqlind: the n indicators that the entries point
 * into, then the n type codes the entries were described with, which
 * hli_sqlda_alloc_buffers keeps there before it makes an entry text.  Value
 * buffers are blocks of their own, released by hli_sqlda_free_buffers;
 * hli_sqlda_free never touches them.
 */
#include "hli_sqlda.h"

#include <assert.h>
#include <stddef.h>
#include <string.h>

#include "../api/hli_alloc.h"
#include "../api/hli_client.h"

/* A descriptor of n entries (n >= 0): sqldabc its size, sqln n, sqld 0,
 * entry i's sqlind at indicator slot i, its kept type 0.  NULL when
 * memory runs out, nothing left allocated. */
SQLDA *hli_sqlda_alloc(int16_t n) {
    assert(n >= 0);
    size_t size = SQLDA_SIZE(n);
    SQLDA *d = (SQLDA *)hli_mem_zalloc(size);
    if (!d) return NULL;
    d->sqldabc = (int32_t)size;
    d->sqln = n;
    if (n == 0) return d;
    int16_t *indicators = (int16_t *)hli_mem_zalloc(2 * (size_t)n * sizeof(int16_t));
    if (!indicators) {
        hli_mem_free(d);
        return NULL;
    }
    for (SQLVAR *v = d->sqlvar, *end = v + n; v < end; v++) v->sqlind = indicators++;
    return d;
}

/* Releases the descriptor and its indicator array; never its value
 * buffers.  NULL does nothing. */
void hli_sqlda_free(SQLDA *d) {
    if (!d) return;
    if (d->sqln > 0 && d->sqlvar[0].sqlind) hli_mem_free(d->sqlvar[0].sqlind);
    hli_mem_free(d);
}

/* Releases every entry's value buffer (over sqln entries) and clears the
 * pointers; harmless twice.  NULL does nothing. */
void hli_sqlda_free_buffers(SQLDA *d) {
    if (!d) return;
    for (int16_t i = 0; i < d->sqln; i++) {
        if (d->sqlvar[i].sqldata) {
            hli_mem_free(d->sqlvar[i].sqldata);
            d->sqlvar[i].sqldata = NULL;
        }
    }
}

/* Gives each described entry that needs one a zeroed text buffer of its
 * text size + 1 bytes, with sqltype 460 and sqllen the text size; entries
 * of size 0 stay as described.  Every entry's described type is kept
 * first (hli_sqlda_described_type).  When memory runs out every buffer is
 * released again and NULL returned (the descriptor stays the caller's). */
SQLDA *hli_sqlda_alloc_buffers(SQLDA *d) {
    if (!d) return NULL;
    for (int16_t i = 0; i < d->sqln; i++) {
        d->sqlvar[0].sqlind[d->sqln + i] = d->sqlvar[i].sqltype;
        int32_t size = hli_client_column_text_size(d, i);
        if (size <= 0) continue;
        char *buffer = (char *)hli_mem_zalloc((size_t)size + 1);
        if (!buffer) {
            hli_sqlda_free_buffers(d);
            return NULL;
        }
        d->sqlvar[i].sqltype = SQL_TYPE_STRING;
        d->sqlvar[i].sqllen = (int16_t)size;
        d->sqlvar[i].sqldata = buffer;
    }
    return d;
}

/* One describe of statement `number` into d; the library's sqlcode. */
static int32_t describe_into(hli_session *session, uint16_t *number, int32_t what,
                             SQLDA *d) {
    return hli_client_describe(session, number, d, what);
}

/* Describes the result columns (what 1) or input parameters (what 2) of
 * statement `number` into a descriptor of exactly as many entries: first
 * into an empty one to learn the count, then into one of that size.
 * Warnings do not stop it.  On failure NULL, *result HLI_NO_MEMORY or the
 * library's negative sqlcode, and nothing left allocated. */
SQLDA *hli_sqlda_describe(hli_session *session, uint16_t *number, int32_t what,
                          int32_t *result) {
    assert(session && number && result);
    *result = HLI_OK;
    SQLDA *d = hli_sqlda_alloc(0);
    if (!d) {
        *result = HLI_NO_MEMORY;
        return NULL;
    }
    int32_t code = describe_into(session, number, what, d);
    if (code < 0) {
        hli_sqlda_free(d);
        *result = code;
        return NULL;
    }
    int16_t n = d->sqld < 0 ? 0 : d->sqld;
    hli_sqlda_free(d);
    d = hli_sqlda_alloc(n);
    if (!d) {
        *result = HLI_NO_MEMORY;
        return NULL;
    }
    code = describe_into(session, number, what, d);
    if (code < 0) {
        hli_sqlda_free(d);
        *result = code;
        return NULL;
    }
    *result = code;
    return d;
}

int16_t hli_sqlda_described_type(const SQLDA *d, int32_t i) {
    assert(d && i >= 0 && i < d->sqln && d->sqlvar[0].sqlind);
    return d->sqlvar[0].sqlind[d->sqln + i];
}

int32_t hli_sqlda_name_length(const SQLVAR *v) {
    int32_t n = v->sqlname.length;
    if (n < 0) return 0;
    if (n > (int32_t)sizeof v->sqlname.data) return (int32_t)sizeof v->sqlname.data;
    return n;
}
