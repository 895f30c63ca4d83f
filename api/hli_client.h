/*
 * hli_client.h - what the command interface passes to the client library
 * besides the SQLCA: the two static bookkeeping records and the module
 * name.  The records are the library's business; nothing here reads them.
 */
#ifndef HLI_CLIENT_H
#define HLI_CLIENT_H

#include "../client/tarvclnt.h"

extern cli_record hli_module_record;     /* statements, cursors, transactions */
extern cli_record hli_connection_record; /* cli_drop_connection, cli_switch_connection */

#define HLI_MODULE CLI_MODULE_NAME

#endif
