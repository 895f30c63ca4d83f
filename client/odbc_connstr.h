/*
 * odbc_connstr.h - ODBC connection strings: read as drivers read them,
 * and the user and password given beside one added to it as attributes
 * of their own.  Nothing here calls ODBC, so it is built with or without
 * a driver manager (and fuzzed without one).
 *
 * The strings taken are those that every driver reads alike:
 * attributes KEY=value separated by ';', a value either plain (up to the
 * next ';', its blanks at the ends not counted) or braced, {...}, up to
 * the first '}', after which only blanks may stand before the ';' or the
 * end.  Drivers disagree on what a '}' inside braces means (some take
 * "}}" for one '}', some end the value there), and a brace left open
 * swallows everything after it, the user and password added at the end
 * too: so a brace anywhere else, an unclosed one, or text after a
 * closing one is refused.
 */
#ifndef ODBC_CONNSTR_H
#define ODBC_CONNSTR_H

#include <stddef.h>
#include <stdint.h>

#include "cli_diag.h"

/* One attribute as read: the key and the value without braces and
 * without the blanks around them (pointers into the string). */
typedef struct odbc_attribute {
    const char *key;
    size_t key_length;
    const char *value; /* NULL: the attribute has no '=' */
    size_t value_length;
    int braced;
} odbc_attribute;

/* Where a reading of a string stands: start with {string, 0}. */
typedef struct odbc_reader {
    const char *at;
    int number; /* attributes read so far */
} odbc_reader;

/* Reads the next attribute (empty attributes and blanks skipped): 1 with
 * *out filled, 0 at the end, or CLI_E_PARAM_SYNTAX in d for a string
 * that drivers would read differently (the message names the attribute's
 * number, never a key's or value's text). */
int32_t odbc_next_attribute(odbc_reader *r, odbc_attribute *out, cli_diag *d);

/* 1 when the n bytes at key spell name, letter case ignored. */
int odbc_key_is(const char *key, size_t n, const char *name);

/* Builds the connection string for database with user and password (NULL
 * or empty: none) added as ";UID=...;PWD=..." at its end: the password
 * always braced (a driver that decodes a plain value, PostgreSQL's '%'
 * and '+', leaves a braced one as it is), the user only when it holds ';'
 * or '{' or blanks at an end (PostgreSQL's driver keeps the braces of a
 * user name).  So each is exactly one attribute of exactly its value, and
 * nothing else of the string changes.  0 and *out (cli_mem; wipe it before
 * freeing), or a code in d whose message holds no value: CLI_E_PARAM_SYNTAX
 * for a string drivers would read differently (odbc_next_attribute) or a
 * user or password holding '}', CLI_E_PARAM_CONFLICT for a string that
 * names a user or password of its own beside one given (UID, USER,
 * USERNAME; PWD, PASSWORD) or SAVEFILE beside a password. */
int32_t odbc_connection_string(const char *database, const char *user, const char *password,
                               char **out, cli_diag *d);

/* 1 when the string's DRIVER attribute names MariaDB's or MySQL's driver
 * (the name holds "mariadb" or "mysql", letter case ignored). */
int odbc_names_mysql_driver(const char *database);

/* 1 when the string's DRIVER attribute names PostgreSQL's driver (the
 * name holds "postgres" or "psqlodbc", letter case ignored). */
int odbc_names_postgresql_driver(const char *database);

/* 1 when the string has an attribute of one of the keys of the
 * NULL-ended list (letter case ignored). */
int odbc_names_key(const char *database, const char *const *keys);

#endif
