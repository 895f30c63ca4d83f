/*
 * codes.h - names of the result codes, for the shell's messages.
 *
 * The library's own codes have fixed names (HLI_SYNTAX and so on); any
 * other code is one that the client library passed through.  The shell
 * adds one code of its own, returned by its GET callback for a variable
 * that is not set.
 */
#ifndef TARVSH_CODES_H
#define TARVSH_CODES_H

#include <stdint.h>

/* Returned by the shell's GET callback for a variable that is not set.
 * Chosen far outside the library's codes (-86 .. -407, 100, 101, 400). */
#define TSH_UNSET_VARIABLE (-30001)

/* The name of a result code ("HLI_SYNTAX"), or NULL when the code is
 * none of the library's nor the shell's. */
const char *tsh_code_name(int32_t code);

#endif
