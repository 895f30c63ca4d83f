/*
 * codes.cpp - the names of the result codes: those of the one table
 * (base/codes.def: the library's own, the client library's, PostgreSQL's
 * and ODBC's blocks), SQLite's block by SQLite's names, and the shell's
 * one code.
 */
#include "codes.h"

#include <stddef.h>

#include "client/tarvclnt.h"

// Turns a numeric result code into its symbolic name by searching a constant table of code and
// name pairs from the top, which is quick enough for messages and needs no sorted order.
struct tsh_code_entry {
    int32_t code;
    const char *name;
};

/* The shell's one code, then every code of the one table. */
static const tsh_code_entry tsh_codes[] = {
    {TSH_UNSET_VARIABLE, "TSH_UNSET_VARIABLE"},
#define TARV_CODE(name, code, kind, text) {code, #name},
#include "base/codes.def"
#undef TARV_CODE
};

/* SQLite's primary result codes, 1 to 28: the client library answers
 * CLI_E_ENGINE_BASE minus the code. */
static const char *const tsh_sqlite_names[] = {
    NULL,              "SQLITE_ERROR",  "SQLITE_INTERNAL", "SQLITE_PERM",
    "SQLITE_ABORT",    "SQLITE_BUSY",   "SQLITE_LOCKED",   "SQLITE_NOMEM",
    "SQLITE_READONLY", "SQLITE_INTERRUPT", "SQLITE_IOERR", "SQLITE_CORRUPT",
    "SQLITE_NOTFOUND", "SQLITE_FULL",   "SQLITE_CANTOPEN", "SQLITE_PROTOCOL",
    "SQLITE_EMPTY",    "SQLITE_SCHEMA", "SQLITE_TOOBIG",   "SQLITE_CONSTRAINT",
    "SQLITE_MISMATCH", "SQLITE_MISUSE", "SQLITE_NOLFS",    "SQLITE_AUTH",
    "SQLITE_FORMAT",   "SQLITE_RANGE",  "SQLITE_NOTADB",   "SQLITE_NOTICE",
    "SQLITE_WARNING",
};

const char *tsh_code_name(int32_t code) {
    for (const tsh_code_entry &e : tsh_codes)
        if (e.code == code) return e.name;
    int32_t sqlite = CLI_E_ENGINE_BASE - code;
    if (sqlite >= 1 && sqlite < (int32_t)(sizeof tsh_sqlite_names / sizeof tsh_sqlite_names[0]))
        return tsh_sqlite_names[sqlite];
    return NULL;
}
