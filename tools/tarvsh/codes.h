/*
 * codes.h - names of the result codes, for the shell's messages.
 *
 * The library's own codes have fixed names (HLI_SYNTAX and so on), so do
 * the client library's (CLI_E_NO_CURSOR, CLI_E_PG_UNIQUE ...); SQLite's
 * block is named by SQLite's own names (-1101 SQLITE_ERROR).  The shell
 * adds one code of its own, returned by its GET callback for a variable
 * that is not set.
 */
#ifndef TARVSH_CODES_H
#define TARVSH_CODES_H

#include <stdint.h>

/* Returned by the shell's GET callback for a variable that is not set.
 * Chosen far outside the library's codes (-86 .. -410, 100, 101, 400) and
 * the client library's (from -1001 down, a block of a hundred for each
 * engine, and 1001). */
#define TSH_UNSET_VARIABLE (-30001)

/* The name of a result code ("HLI_SYNTAX", "CLI_E_NO_CURSOR"), or NULL
 * for a code nobody named. */
const char *tsh_code_name(int32_t code);

#endif
