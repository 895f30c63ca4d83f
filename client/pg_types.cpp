/*
 * pg_types.cpp - what a PostgreSQL type means to the library: its type
 * code, and the characters that any value of it can need as text, from
 * the type's oid and modifier (character types in bytes of the client
 * encoding, so that a value never has to be cut).
 */
#include <string.h>

#include "pg_internal.h"
#include "tarvclnt.h"

/* Type oids of the built-in types whose text size is bounded. */
enum {
    OID_BOOL = 16, OID_BYTEA = 17, OID_CHAR = 18, OID_NAME = 19, OID_INT8 = 20,
    OID_INT2 = 21, OID_INT4 = 23, OID_TEXT = 25, OID_OID = 26, OID_XID = 28,
    OID_CIDR = 650, OID_FLOAT4 = 700, OID_FLOAT8 = 701, OID_UNKNOWN = 705,
    OID_MACADDR8 = 774, OID_MONEY = 790, OID_MACADDR = 829, OID_INET = 869,
    OID_BPCHAR = 1042, OID_VARCHAR = 1043, OID_DATE = 1082, OID_TIME = 1083,
    OID_TIMESTAMP = 1114, OID_TIMESTAMPTZ = 1184, OID_INTERVAL = 1186, OID_TIMETZ = 1266,
    OID_BIT = 1560, OID_VARBIT = 1562, OID_NUMERIC = 1700, OID_UUID = 2950
};

/* Most bytes a character takes in the connection's client encoding. */
int pg_char_bytes(PGconn *pg) {
    const char *enc = pg_encoding_to_char(PQclientEncoding(pg));
    static const char *const multi[] = {"UTF8", "SJIS", "SHIFT_JIS_2004", "BIG5", "GBK",
                                        "UHC", "GB18030", "JOHAB", "MULE_INTERNAL"};
    if (!enc) return 4;
    if (strncmp(enc, "EUC", 3) == 0) return 4;
    for (size_t i = 0; i < sizeof multi / sizeof multi[0]; i++)
        if (strcmp(enc, multi[i]) == 0) return 4;
    return 1;
}

/* Characters any value of the type can need as text; CLI_MAX_TEXT_SIZE
 * for the unbounded ones.  Lengths of character types are in bytes of the
 * client encoding. */
int32_t pg_text_size(int char_bytes, Oid type, int mod) {
    int64_t n;
    switch (type) {
    case OID_BOOL: return 1;
    case OID_CHAR: return 4; /* one byte, or \ooo */
    case OID_NAME: return 63; /* bytes, whatever the encoding */
    case OID_INT2: return 6;
    case OID_INT4: return 11;
    case OID_INT8: return 20;
    case OID_OID:
    case OID_XID: return 10;
    case OID_FLOAT4: return 15;
    case OID_FLOAT8: return 25;
    case OID_MONEY: return 32;
    case OID_DATE: return 16;
    case OID_TIME: return 15;
    case OID_TIMETZ: return 21;
    case OID_TIMESTAMP: return 36;
    case OID_TIMESTAMPTZ: return 40;
    case OID_INTERVAL: return 80;
    case OID_UUID: return 36;
    case OID_INET:
    case OID_CIDR: return 49;
    case OID_MACADDR: return 17;
    case OID_MACADDR8: return 23;
    case OID_BPCHAR:
    case OID_VARCHAR:
        if (mod < 4) return CLI_MAX_TEXT_SIZE;
        n = (int64_t)(mod - 4) * char_bytes;
        break;
    case OID_BIT:
    case OID_VARBIT:
        if (mod < 0) return CLI_MAX_TEXT_SIZE;
        n = mod;
        break;
    case OID_NUMERIC: {
        if (mod < 4) return CLI_MAX_TEXT_SIZE;
        int precision = ((mod - 4) >> 16) & 0xffff;
        int scale = (((mod - 4) & 0x7ff) ^ 1024) - 1024; /* 11-bit signed */
        int64_t whole = precision - scale > 1 ? precision - scale : 1;
        n = 1 + whole + (scale > 0 ? 1 + scale : 0);
        break;
    }
    default: return CLI_MAX_TEXT_SIZE;
    }
    if (n < 1) n = 1;
    return n > CLI_MAX_TEXT_SIZE ? CLI_MAX_TEXT_SIZE : (int32_t)n;
}

int16_t pg_sqltype(Oid type) {
    switch (type) {
    case OID_INT2:
    case OID_INT4:
    case OID_INT8:
    case OID_OID:
    case OID_XID: return CLI_SQLTYPE_INTEGER;
    case OID_FLOAT4:
    case OID_FLOAT8: return CLI_SQLTYPE_REAL;
    case OID_NUMERIC:
    case OID_MONEY: return CLI_SQLTYPE_NUMERIC;
    case OID_BYTEA: return CLI_SQLTYPE_BLOB;
    case OID_UNKNOWN: return CLI_SQLTYPE_UNDECLARED;
    default: return CLI_SQLTYPE_TEXT;
    }
}
