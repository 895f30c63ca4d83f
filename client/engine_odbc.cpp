/*
 * engine_odbc.cpp - the ODBC engine's table of operations and the texts of
 * its codes.  The engine reaches any database that has an ODBC driver,
 * through unixODBC's driver manager on Linux and odbc32 on Windows; its
 * operations live in the engine_odbc_*.cpp files (see engine_odbc.h).
 */
#include "engine_odbc.h"
#include "tarvclnt.h"

const char *odbc_code_text(int32_t code) {
    switch (code) {
    case CLI_E_ODBC_CONNECT: return "cannot connect to the ODBC data source";
    case CLI_E_ODBC_AUTH: return "the data source refused the user or password";
    case CLI_E_ODBC_NO_DRIVER: return "no such ODBC data source or driver";
    case CLI_E_ODBC_LOST: return "the connection to the data source is lost";
    case CLI_E_ODBC_ROLLED_BACK:
        return "the database rolled the transaction back; ROLLBACK, then run it again";
    case CLI_E_ODBC_NOT_READY: return "the database node takes no work now";
    case CLI_E_ODBC_SYNTAX: return "syntax error or access rule broken in the statement";
    case CLI_E_ODBC_NO_OBJECT: return "no such table or column";
    case CLI_E_ODBC_CONSTRAINT: return "an integrity constraint would be broken";
    case CLI_E_ODBC_DATA: return "bad data in the statement";
    case CLI_E_ODBC_DEADLOCK:
        return "deadlock or certification failure: the transaction was rolled back";
    case CLI_E_ODBC_LOCK_TIMEOUT: return "a lock could not be had in time";
    case CLI_E_ODBC_ROLLBACK: return "the database rolled the transaction back";
    case CLI_E_ODBC_TRANSACTION: return "the statement is not allowed in the transaction's state";
    case CLI_E_ODBC_UNSUPPORTED: return "the ODBC driver does not support this";
    case CLI_E_ODBC_TIMEOUT: return "the ODBC driver timed out";
    case CLI_E_ODBC_CANCELED: return "the statement was stopped by an interrupt";
    case CLI_E_ODBC_OTHER: return "the ODBC driver reported an error";
    default: return NULL;
    }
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
