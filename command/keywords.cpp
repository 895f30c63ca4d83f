/*
 * keywords.cpp - the keyword table of the command language.
 *
 * 35 upper-case keywords in alphabetical order.  The order is part of the
 * language: an abbreviation stands for the first keyword it begins, and
 * the interpreter dispatches on the numbers (HLI_KW_... in hli_scan.h).
 */
#include "hli_scan.h"

const char *const hli_keywords[HLI_KW_NONE] = {
    "ABSOLUTE", "AS",        "BOTH",      "BY",       "CLIP",      "CLOSE",
    "COMMIT",   "CONNECTION", "CURSOR",   "DATA",     "DATABASE",  "DECLARE",
    "DROP",     "EXECUTE",   "FETCH",     "FOR",      "FROM",      "HOLD",
    "IDENTIFIED", "IMMEDIATE", "INTO",    "MANAGER",  "NAMES",     "OPEN",
    "PREPARE",  "RELATIVE",  "RESTART",   "ROLLBACK", "SET",       "START",
    "STATEMENT", "STOP",     "USER",      "USING",    "WITH",
};
