/*
 * placeholders.cpp - the connection records are not there yet; the
 * sessions release their (so far always empty) lists of connections
 * through this hli_free_connection.  The connection records' own file
 * replaces this one.
 */
#include "../api/hli_alloc.h"
#include "hli_connection.h"

void hli_free_connection(void *record) { hli_mem_free(record); }
