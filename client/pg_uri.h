/*
 * pg_uri.h - the database text of a PostgreSQL connection (what follows
 * "postgresql:" in a connection URI) read the way libpq reads it, far
 * enough to take every password out of it.
 *
 * libpq puts a URI's text into some of its messages (a bad percent
 * token, a bad port, a host that does not resolve).  So the engine never
 * lets libpq see a password inside the URI: pg_uri_split takes the
 * passwords out by where libpq would find them and hands the one that
 * libpq would use over as a value of its own, which no message of libpq
 * shows.  Nothing here searches a message for a password's text.
 */
#ifndef PG_URI_H
#define PG_URI_H

#include <stdint.h>

#include "cli_diag.h"

typedef struct pg_uri {
    char *uri;         /* "postgresql:" + the text without its passwords (cli_mem) */
    char *password;    /* the password libpq would take from the text, decoded;
                          NULL when it names none (cli_mem, wiped when freed) */
    char *sslpassword; /* the same for sslpassword= (the client key's) */
} pg_uri;

/*
 * Reads tail ("//[user[:password]@]host[:port][,...][/db][?k=v&...]", or
 * "" for libpq's defaults) into *out.  libpq's rules: the userinfo ends at
 * the first '@' before any '/'; its password is what follows the first
 * ':' in it; IPv6 addresses in '[' ']' end at the ']' whatever they hold;
 * a query's "password=" and "sslpassword=" values count too, the last one
 * winning over the userinfo's; all are percent-decoded.  Refused
 * (CLI_E_PARAM_SYNTAX, with a message that shows no part of the text):
 * whatever libpq's reader refuses (it would quote the text), an '@' in a
 * host, port or database name (one of a user name or password not written
 * %40, or after a '/' of one not written %2F), a password holding a bad
 * percent token or %00, and a text that libpq would read otherwise once
 * its passwords are out (a raw '/' of a password= value ended libpq's
 * search for a userinfo).  On failure nothing is left in *out.
 */
int32_t pg_uri_split(const char *tail, pg_uri *out, cli_diag *d);

/* Frees what pg_uri_split made, wiped first. */
void pg_uri_free(pg_uri *u);

#endif
