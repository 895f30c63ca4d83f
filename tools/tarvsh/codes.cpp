/*
 * codes.cpp - the table of result-code names.
 */
#include "codes.h"

#include <stddef.h>

#include "tarvcalt.h"

// Turns a numeric result code into its symbolic name by searching a constant table of code and
// name pairs from the top, which is quick enough for messages and needs no sorted order.
struct tsh_code_entry {
    int32_t code;
    const char *name;
};

// A new code needs just one row here. Were two constants equal, the earlier row would win.
static const tsh_code_entry tsh_codes[] = {
    {HLI_OK, "HLI_OK"},
    {HLI_NOTFOUND, "HLI_NOTFOUND"},
    {HLI_TRUNCATED, "HLI_TRUNCATED"},
    {HLI_BUFFER_FULL, "HLI_BUFFER_FULL"},
    {HLI_NO_MEMORY, "HLI_NO_MEMORY"},
    {HLI_NOT_CONNECTED, "HLI_NOT_CONNECTED"},
    {HLI_NO_SUCH_COLUMN, "HLI_NO_SUCH_COLUMN"},
    {HLI_SYNTAX, "HLI_SYNTAX"},
    {HLI_NO_CURSOR, "HLI_NO_CURSOR"},
    {HLI_NO_STATEMENT, "HLI_NO_STATEMENT"},
    {HLI_BAD_HOSTVAR, "HLI_BAD_HOSTVAR"},
    {HLI_VALUE_TOO_LONG, "HLI_VALUE_TOO_LONG"},
    {HLI_NO_CALLBACK, "HLI_NO_CALLBACK"},
    {HLI_BAD_HOSTVALUE, "HLI_BAD_HOSTVALUE"},
    {HLI_BAD_ARGUMENT, "HLI_BAD_ARGUMENT"},
    {HLI_NO_CLIPBOARD, "HLI_NO_CLIPBOARD"},
    {HLI_NESTED_CALL, "HLI_NESTED_CALL"},
    {HLI_PARAMS_TOO_LONG, "HLI_PARAMS_TOO_LONG"},
    {TSH_UNSET_VARIABLE, "TSH_UNSET_VARIABLE"},
};

const char *tsh_code_name(int32_t code) {
    for (const tsh_code_entry &e : tsh_codes)
        if (e.code == code) return e.name;
    // Callers must expect NULL and print the bare number instead.
    return NULL;
}
