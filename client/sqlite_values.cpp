/*
 * sqlite_values.cpp - a row of an SQLite statement copied out as the
 * texts the cli_ layer hands over: integers and reals written here, blobs
 * in hexadecimal, texts as SQLite keeps them.
 */
#include <assert.h>
#include <sqlite3.h>
#include <string.h>

#include "../base/copy.h"
#include "cli_alloc.h"
#include "cli_engine.h"
#include "cli_reals.h"
#include "sqlite_internal.h"
#include "tarvclnt.h"

/* Room for the text of any 64-bit integer ("-9223372036854775808"). */
#define INTEGER_ROOM 24

static const char two_digits[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

/* Writes v in decimal, a minus sign first when it is negative, as SQLite
 * writes it ("%lld"), so that it ends right before end; returns where it
 * starts. */
static char *write_integer(char *end, int64_t v) {
    uint64_t u = v < 0 ? 0 - (uint64_t)v : (uint64_t)v;
    char *p = end;
    while (u > UINT32_MAX) {
        const char *pair = two_digits + 2 * (u % 100);
        u /= 100;
        p -= 2;
        p[0] = pair[0];
        p[1] = pair[1];
    }
    /* The rest in 32 bits, where dividing by 100 is cheaper. */
    uint32_t w = (uint32_t)u;
    while (w >= 100) {
        const char *pair = two_digits + 2 * (w % 100);
        w /= 100;
        p -= 2;
        p[0] = pair[0];
        p[1] = pair[1];
    }
    u = w;
    if (u >= 10) {
        p -= 2;
        p[0] = two_digits[2 * u];
        p[1] = two_digits[2 * u + 1];
    } else {
        *--p = (char)('0' + u);
    }
    if (v < 0) *--p = '-';
    return p;
}

/* Makes room for `more` bytes after the first `used` of slot r's texts,
 * keeping them: 0, or CLI_E_NO_MEMORY in d. */
static int32_t room_for(held_row *r, size_t used, size_t more, cli_diag *d) {
    size_t need = used + more;
    if (need <= r->cap) return 0;
    size_t cap = r->cap ? r->cap : 64;
    while (cap < need) cap *= 2;
    char *t = (char *)cli_mem_realloc(r->text, cap);
    if (!t) return cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory holding a fetched row");
    r->text = t;
    r->cap = cap;
    return 0;
}

/* Copies the statement's current row into slot r as text, in one pass
 * over the columns.  Each column is read once, through the one value
 * object SQLite keeps for it (sqlite3_column_value): its class, then its
 * text or blob, then its length, in the order SQLite asks for.  The value
 * calls skip the statement's checks that every sqlite3_column_ call
 * repeats; they are safe here because a connection is used by one thread
 * at a time and opened without SQLite's mutex, where protected and
 * unprotected values are the same thing.  The pointers so read stay valid
 * until the statement is stepped again.  Numbers are written here, not by
 * SQLite: an integer in the decimal text that SQLite would have made of
 * it, and a real as the shortest text that reads back as the same double,
 * in SQLite's layout (cli_real_text), where SQLite's own text keeps only
 * 15 digits and so may name another double.  The texts go one after
 * another into the slot, which grows (keeping what it holds) when a row
 * is longer than any before; the values point into it once the row is
 * complete. */
int32_t sq_hold_row(cli_engine_cursor *k, held_row *r, cli_diag *d) {
    static const char hex[] = "0123456789abcdef";
    assert(r->values && k->ncols >= 0);
    cli_value *values = r->values;
    size_t used = 0;
    for (int i = 0; i < k->ncols; i++) {
        sqlite3_value *value = sqlite3_column_value(k->st, i);
        /* The storage class is read before any conversion changes it. */
        int type = sqlite3_value_type(value);
        if (type == SQLITE_NULL) {
            values[i].length = 0;
            values[i].is_null = 1;
            continue;
        }
        size_t length;
        if (type == SQLITE_INTEGER) {
            char digits[INTEGER_ROOM];
            const char *text = write_integer(digits + INTEGER_ROOM, sqlite3_value_int64(value));
            length = (size_t)(digits + INTEGER_ROOM - text);
            if (room_for(r, used, length + 1, d) != 0) return d->code;
            hli_copy_bytes(r->text + used, text, length);
        } else if (type == SQLITE_FLOAT) {
            if (room_for(r, used, CLI_REAL_TEXT_MAX, d) != 0) return d->code;
            length = cli_real_text(sqlite3_value_double(value), CLI_REAL_SQLITE, r->text + used);
        } else if (type == SQLITE_BLOB) {
            const unsigned char *b = (const unsigned char *)sqlite3_value_blob(value);
            size_t bytes = (size_t)sqlite3_value_bytes(value);
            if (!b && bytes) {
                (void)sqlite3_column_type(k->st, i);
                return cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory reading a fetched value");
            }
            length = 2 * bytes;
            if (room_for(r, used, length + 1, d) != 0) return d->code;
            char *at = r->text + used;
            for (size_t j = 0; j < bytes; j++) {
                at[2 * j] = hex[b[j] >> 4];
                at[2 * j + 1] = hex[b[j] & 15];
            }
        } else {
            const char *text = (const char *)sqlite3_value_text(value);
            length = (size_t)sqlite3_value_bytes(value);
            /* No text: SQLite ran out of memory converting the value.  A
             * column call takes SQLite's note of that failure back, as it
             * does after every column call, so the statement is not left
             * marked. */
            if (!text) {
                (void)sqlite3_column_type(k->st, i);
                return cli_diag_set(d, CLI_E_NO_MEMORY, "out of memory reading a fetched value");
            }
            if (room_for(r, used, length + 1, d) != 0) return d->code;
            hli_copy_bytes(r->text + used, text, length);
        }
        r->text[used + length] = '\0';
        values[i].length = length;
        values[i].is_null = 0;
        used += length + 1;
    }
    assert(used <= r->cap);
    /* The slot has stopped moving: each text follows the one before. */
    const char *at = r->text;
    for (int i = 0; i < k->ncols; i++) {
        if (values[i].is_null) {
            values[i].text = "";
            continue;
        }
        values[i].text = at;
        at += values[i].length + 1;
    }
    return 0;
}
