/*
 * tarvarea.h - the two records the client library reports through: the
 * communication area SQLCA and the descriptor area SQLDA.
 *
 * The client library's calls take them (tarvclnt.h includes this header),
 * and the command interface holds one SQLCA in every session and builds
 * its descriptor areas; neither needs the client library's calls for
 * that, so the records stand here, beneath both.  This header includes
 * nothing of ours.
 *
 * The layouts are fixed on 32-bit Windows (SQLCA 136 bytes, SQLDA header
 * 16 bytes and 44 bytes an entry); elsewhere the same records follow the
 * platform's sizes.  Both are checked by static assertions below.
 */
#ifndef TARVAREA_H
#define TARVAREA_H

#include <stddef.h>
#include <stdint.h>

/* Communication area: one per calling session, passed to every call. */
typedef struct SQLCA {
    char sqlcaid[8];
    int32_t sqlcabc;  /* byte count: sizeof(SQLCA) */
    int32_t sqlcode;  /* 0 success, < 0 error, > 0 warning, 100 no row */
    int16_t sqlerrml; /* length of sqlerrmc */
    char sqlerrmc[70]; /* message arguments, not NUL-terminated */
    char sqlerrp[8];
    int32_t sqlerrd[6];
    char sqlwarn[8];
    char sqlstate[6];
} SQLCA;

/* Column or parameter name: a length and up to 30 characters. */
typedef struct SQLNAME {
    int16_t length;
    char data[30];
} SQLNAME;

/* One entry of a descriptor area. */
typedef struct SQLVAR {
    int16_t sqltype;  /* SQL_TYPE_STRING, SQL_TYPE_STRING_IND, or the engine's */
    int16_t sqllen;   /* characters of sqldata (text size) */
    char *sqldata;    /* value buffer, or NULL */
    int16_t *sqlind;  /* indicator slot: negative means NULL */
    SQLNAME sqlname;
} SQLVAR;

/* Descriptor area: a header and sqln entries, allocated by the caller. */
typedef struct SQLDA {
    char sqldaid[8];
    int32_t sqldabc; /* total size in bytes */
    int16_t sqln;    /* entries allocated */
    int16_t sqld;    /* entries the statement has */
    SQLVAR sqlvar[]; /* sqln entries */
} SQLDA;

/* Bytes of a descriptor area of n entries. */
#define SQLDA_SIZE(n) (offsetof(SQLDA, sqlvar) + (size_t)(n) * sizeof(SQLVAR))

#define SQL_TYPE_STRING 460     /* NUL-terminated text */
#define SQL_TYPE_STRING_IND 461 /* NUL-terminated text with an indicator */

/* Largest text size of one value: what the 16-bit sqllen can hold. */
#define SQL_MAX_TEXT_SIZE 32767

#ifdef __cplusplus
#define SQL_AREA_ASSERT static_assert
#else
#define SQL_AREA_ASSERT _Static_assert
#endif

#if defined(_WIN32) && !defined(_WIN64)
SQL_AREA_ASSERT(sizeof(SQLCA) == 136, "SQLCA is 136 bytes");
SQL_AREA_ASSERT(offsetof(SQLDA, sqlvar) == 16, "SQLDA header is 16 bytes");
SQL_AREA_ASSERT(sizeof(SQLVAR) == 44, "SQLDA entry is 44 bytes");
SQL_AREA_ASSERT(SQLDA_SIZE(0) == 16 && SQLDA_SIZE(1) == 16 + 44 &&
                    SQLDA_SIZE(7) == 16 + 44 * 7 && SQLDA_SIZE(1000) == 16 + 44 * 1000,
                "an SQLDA of n entries is 16 + 44 * n bytes");
SQL_AREA_ASSERT(offsetof(SQLVAR, sqldata) == 4 && offsetof(SQLVAR, sqlind) == 8 &&
                    offsetof(SQLVAR, sqlname) == 12,
                "SQLDA entry: type, length, data, indicator, name");
#else
SQL_AREA_ASSERT(sizeof(SQLCA) == 136, "SQLCA holds no pointer: 136 bytes");
SQL_AREA_ASSERT(offsetof(SQLDA, sqlvar) == 16, "SQLDA header is 16 bytes");
SQL_AREA_ASSERT(offsetof(SQLVAR, sqldata) == sizeof(void *),
                "sqldata follows the two 16-bit fields, pointer-aligned");
SQL_AREA_ASSERT(sizeof(SQLVAR) == 3 * sizeof(void *) + sizeof(SQLNAME),
                "SQLDA entry: 16-bit fields, two pointers and the name");
#endif
SQL_AREA_ASSERT(offsetof(SQLCA, sqlcode) == 12, "sqlcode follows sqlcabc");
SQL_AREA_ASSERT(offsetof(SQLCA, sqlerrmc) == 18, "sqlerrmc follows sqlerrml");
SQL_AREA_ASSERT(sizeof(SQLNAME) == 32, "sqlname is a length and 30 characters");

#undef SQL_AREA_ASSERT

#endif /* TARVAREA_H */
