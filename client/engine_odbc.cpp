/*
 * engine_odbc.cpp - the ODBC engine's table of operations and the texts of
 * its codes (its block of base/codes.def).  The engine reaches any
 * database that has an ODBC driver, through unixODBC's driver manager on
 * Linux and odbc32 on Windows; its operations live in the
 * engine_odbc_*.cpp files (see engine_odbc.h).
 */
#include "cli_diag.h"
#include "engine_odbc.h"
#include "tarvclnt.h"

const char *odbc_code_text(int32_t code) {
    return cli_listed_text(code, CLI_E_ODBC_OTHER, CLI_E_ODBC_CONNECT);
}

extern const cli_engine cli_odbc_engine;
const cli_engine cli_odbc_engine = {
    /* name           */ "odbc",
    /* open           */ odbc_open,
    /* close          */ odbc_close,
    /* closing        */ NULL,
    /* start_database */ NULL,
    /* begin          */ odbc_begin,
    /* commit         */ odbc_commit,
    /* rollback       */ odbc_rollback,
    /* prepare        */ odbc_prepare,
    /* finalize       */ odbc_finalize,
    /* count          */ odbc_count,
    /* describe       */ odbc_describe,
    /* execute        */ odbc_execute,
    /* execute_text   */ odbc_execute_text,
    /* cursor_open    */ odbc_cursor_open,
    /* cursor_row     */ odbc_cursor_row,
    /* cursor_count   */ odbc_cursor_count,
    /* cursor_close   */ odbc_cursor_close,
    /* code_text      */ odbc_code_text,
    /* interrupt      */ odbc_interrupt,
    /* lexical_rules  */ odbc_lexical_rules,
};
