/*
 * records.cpp - the two static bookkeeping records that the interface
 * holds for the client library.  Their contents are the library's
 * business: nothing in the interface reads or writes them.
 */
#include "hli_client.h"

cli_record hli_module_record;     /* statements, cursors, transactions */
cli_record hli_connection_record; /* dropping and switching connections */
