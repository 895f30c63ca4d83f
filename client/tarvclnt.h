/*
 * tarvclnt.h - the interface of the database client library tarvclnt.
 *
 * The command interface does all database work through the cli_
 * operations declared here and the two records SQLCA (communication area)
 * and SQLDA (descriptor area), whose fixed layouts tarvarea.h gives.
 * Nothing outside client/ reaches past this header.  Every operation that
 * takes an SQLCA reports through it: the caller reads sqlcode right after
 * the call (0 success, negative error, positive warning, 100 no row).
 */
#ifndef TARVCLNT_H
#define TARVCLNT_H

#include <stddef.h>
#include <stdint.h>

#include "tarvarea.h" /* SQLCA, SQLDA */

#if defined(_WIN32) && !defined(_WIN64)
#define CLI_CALL __stdcall
#else
#define CLI_CALL
#endif

#if defined(_WIN32)
#if defined(CLI_BUILDING_LIBRARY)
#define CLI_EXPORT __declspec(dllexport)
#else
#define CLI_EXPORT __declspec(dllimport)
#endif
#else
#define CLI_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define CLI_FETCH_ABSOLUTE 1
#define CLI_FETCH_RELATIVE 2

/* Module name under which every statement of the interface is prepared. */
#define CLI_MODULE_NAME "exec"

/*
 * Bookkeeping record: a static record that the caller holds for the
 * library and never reads or writes.  This library keeps nothing in it
 * (the caller's records are shared by all threads), so its contents stay
 * zero.
 */
typedef struct cli_record {
    int32_t reserved[4];
} cli_record;

/*
 * Codes of this library (the table with texts is in client/README.md).
 * They never collide with the codes of the command interface
 * (tarvcalt.h): the two share one number space.
 */
#define CLI_WARN_TRUNCATED 1001 /* a fetched value was cut to its buffer */

#define CLI_E_NOT_STARTED -1001      /* no context: cli_startup not called */
#define CLI_E_NO_MEMORY -1002        /* the library ran out of memory */
#define CLI_E_BAD_ARGUMENT -1003     /* a NULL pointer or a value out of range */
#define CLI_E_PARAM_SYNTAX -1010     /* a parameter text that cannot be read */
#define CLI_E_PARAM_UNKNOWN_KEY -1011
#define CLI_E_PARAM_DUPLICATE_KEY -1012
#define CLI_E_PARAM_POSITIONAL -1013 /* not user,password,database,name */
#define CLI_E_UNKNOWN_ENGINE -1014
#define CLI_E_ENGINE_UNAVAILABLE -1015 /* a known engine not built in */
#define CLI_E_NO_DATABASE -1016      /* neither DBF nor DBN given */
#define CLI_E_UNKNOWN_DBN -1017      /* no database started under that name */
#define CLI_E_DBN_TAKEN -1018        /* the name is started for another file */
#define CLI_E_CANNOT_START -1019     /* the engine cannot start databases */
#define CLI_E_PARAM_CONFLICT -1020   /* DBF and DBN both given to connect */
#define CLI_E_URI_FILENAME -1021     /* a SQLite file written as a URI (file:...) */
#define CLI_E_NOT_CONNECTED -1030    /* no current connection */
#define CLI_E_NO_CONNECTION -1031    /* no connection of that name */
#define CLI_E_NO_STATEMENT -1040     /* no statement of that number */
#define CLI_E_TOO_MANY_STATEMENTS -1041
#define CLI_E_OTHER_CONNECTION -1042 /* statement of a connection not current */
#define CLI_E_BAD_INPUT -1043        /* input SQLDA short or not text */
#define CLI_E_BAD_DESCRIBE -1044     /* what is neither 1 nor 2 */
#define CLI_E_EMPTY_STATEMENT -1045  /* the text holds no statement */
#define CLI_E_MULTIPLE_STATEMENTS -1046
#define CLI_E_BAD_MARKER -1047       /* ?NNN or $NNN out of range (1 to 32766) */
#define CLI_E_NO_CURSOR -1050        /* no cursor of that name */
#define CLI_E_CURSOR_NOT_OPEN -1051
#define CLI_E_CURSOR_OPEN -1052      /* OPEN or DECLARE of an open cursor */
#define CLI_E_NOT_A_QUERY -1053      /* cursor over a statement without columns */
#define CLI_E_BAD_ORIENTATION -1054
#define CLI_E_CURSOR_STATEMENT_GONE -1055 /* its statement was freed */
#define CLI_E_INTERRUPTED -1060      /* cli_interrupt stopped the operation */
/* Engine errors: CLI_E_ENGINE_BASE minus the engine's primary result code
 * (SQLite: -1101 SQLITE_ERROR ... -1128 SQLITE_WARNING). */
#define CLI_E_ENGINE_BASE -1100

/* PostgreSQL errors, by SQLSTATE (the table is in client/README.md). */
#define CLI_E_PG_CONNECT -1401       /* server unreachable, or the connection lost */
#define CLI_E_PG_AUTH -1402          /* user or password refused (class 28) */
#define CLI_E_PG_NO_DATABASE -1403   /* 3D000 */
#define CLI_E_PG_ROLLED_BACK -1404   /* COMMIT of a failed transaction rolled back */
#define CLI_E_PG_COMMIT_UNKNOWN -1405 /* the connection lost during COMMIT: outcome unknown */
#define CLI_E_PG_SYNTAX -1410        /* 42601 */
#define CLI_E_PG_NO_TABLE -1411      /* 42P01 */
#define CLI_E_PG_NO_COLUMN -1412     /* 42703 */
#define CLI_E_PG_NO_FUNCTION -1413   /* 42883 */
#define CLI_E_PG_PRIVILEGE -1414     /* 42501 */
#define CLI_E_PG_DUPLICATE -1415     /* 42P07, 42710, 42P06, 42P04 */
#define CLI_E_PG_SYNTAX_OTHER -1419  /* the rest of class 42 */
#define CLI_E_PG_UNIQUE -1420        /* 23505 */
#define CLI_E_PG_FOREIGN_KEY -1421   /* 23503 */
#define CLI_E_PG_NOT_NULL -1422      /* 23502 */
#define CLI_E_PG_CHECK -1423         /* 23514 */
#define CLI_E_PG_INTEGRITY -1429     /* the rest of class 23 */
#define CLI_E_PG_DIVISION -1430      /* 22012 */
#define CLI_E_PG_BAD_VALUE -1431     /* 22P02 */
#define CLI_E_PG_TOO_LONG -1432      /* 22001 */
#define CLI_E_PG_OUT_OF_RANGE -1433  /* 22003 */
#define CLI_E_PG_DATA -1439          /* the rest of class 22 */
#define CLI_E_PG_SERIALIZATION -1440 /* 40001 */
#define CLI_E_PG_DEADLOCK -1441      /* 40P01 */
#define CLI_E_PG_ROLLBACK -1449      /* the rest of class 40 */
#define CLI_E_PG_TRANSACTION -1450   /* class 25 */
#define CLI_E_PG_CANCELED -1451      /* 57014 */
#define CLI_E_PG_LOCKED -1452        /* 55P03 */
#define CLI_E_PG_UNSUPPORTED -1453   /* 0A000, and COPY through this library */
#define CLI_E_PG_NO_CURSOR -1454     /* 34000 */
#define CLI_E_PG_RESOURCES -1455     /* class 53 */
#define CLI_E_PG_LIMIT -1456         /* class 54 */
#define CLI_E_PG_OPERATOR -1457      /* the rest of class 57 */
#define CLI_E_PG_STATE -1458         /* the rest of class 55 */
#define CLI_E_PG_OTHER -1499         /* any other SQLSTATE */

/* ODBC errors, by SQLSTATE, and for MySQL, MariaDB and SQLite also by the
 * database's own code (the table is in client/README.md). */
#define CLI_E_ODBC_CONNECT -1501      /* cannot connect (class 08 at connect) */
#define CLI_E_ODBC_AUTH -1502         /* user or password refused (class 28) */
#define CLI_E_ODBC_NO_DRIVER -1503    /* IM002, IM003: no such data source or driver */
#define CLI_E_ODBC_LOST -1504         /* the connection is lost (08S01, 08003, 08007) */
#define CLI_E_ODBC_ROLLED_BACK -1505  /* the database rolled the transaction back */
#define CLI_E_ODBC_NOT_READY -1506    /* the node takes no work (Galera, no primary component) */
#define CLI_E_ODBC_SYNTAX -1510       /* class 42, 37000 */
#define CLI_E_ODBC_NO_OBJECT -1511    /* 42S02, 42S22, 42P01, 42703: no such table or column */
#define CLI_E_ODBC_CONSTRAINT -1520   /* class 23 */
#define CLI_E_ODBC_DATA -1530         /* class 22 */
#define CLI_E_ODBC_DEADLOCK -1540     /* 40001, 40P01: deadlock or certification failure */
#define CLI_E_ODBC_LOCK_TIMEOUT -1541 /* a lock wait timed out, 55P03 */
#define CLI_E_ODBC_ROLLBACK -1549     /* the rest of class 40 */
#define CLI_E_ODBC_TRANSACTION -1550  /* class 25 */
#define CLI_E_ODBC_UNSUPPORTED -1560  /* IM001, HYC00, 0A000 */
#define CLI_E_ODBC_TIMEOUT -1561      /* HYT00, HYT01 */
#define CLI_E_ODBC_CANCELED -1562     /* HY008, 57014: the statement was stopped (cli_interrupt) */
#define CLI_E_ODBC_OTHER -1599        /* any other */

/* Type codes that cli_describe_statement sets (any engine). */
#define CLI_SQLTYPE_TEXT 501
#define CLI_SQLTYPE_INTEGER 502
#define CLI_SQLTYPE_REAL 503
#define CLI_SQLTYPE_NUMERIC 504
#define CLI_SQLTYPE_BLOB 505
#define CLI_SQLTYPE_UNDECLARED 506 /* an expression or a column without type */

/* Largest text size of one value (the 16-bit length of tarvarea.h). */
#define CLI_MAX_TEXT_SIZE SQL_MAX_TEXT_SIZE

/* Session lifetime. */
CLI_EXPORT void CLI_CALL cli_startup(SQLCA *ca);
CLI_EXPORT void CLI_CALL cli_cleanup(SQLCA *ca);

/* Parameter texts: cli_parse_params converts the positional form
 * "user,password,database,name" to the keyword form; NULL on failure. */
CLI_EXPORT char *CLI_CALL cli_parse_params(SQLCA *ca, const char *text, int32_t a,
                                           int32_t b, int32_t c);
CLI_EXPORT void CLI_CALL cli_release_params(char *text);

/* Connections.  cli_connect returns non-NULL on success. */
CLI_EXPORT void *CLI_CALL cli_connect(SQLCA *ca, const char *params);
CLI_EXPORT void CLI_CALL cli_load_database(SQLCA *ca, const char *params);
CLI_EXPORT void CLI_CALL cli_unload_database(SQLCA *ca, const char *params);
CLI_EXPORT void CLI_CALL cli_drop_connection(SQLCA *ca, cli_record *rec, const char *name);
CLI_EXPORT void CLI_CALL cli_switch_connection(SQLCA *ca, cli_record *rec,
                                               const char *name);
/* Makes `connection`, a value that cli_connect returned for this SQLCA,
 * the current connection; NULL makes none current.  Names can be shared
 * by several connections, this value cannot. */
CLI_EXPORT void CLI_CALL cli_use_connection(SQLCA *ca, cli_record *rec, void *connection);

/* Statements by 16-bit number. */
CLI_EXPORT void CLI_CALL cli_compile_statement(SQLCA *ca, cli_record *rec, int32_t zero,
                                               const char *module, uint16_t *number,
                                               const char *text, int32_t zero2,
                                               int32_t zero3, int32_t flags);
CLI_EXPORT void CLI_CALL cli_free_statement(SQLCA *ca, cli_record *rec, int32_t zero,
                                            const char *module, uint16_t *number);
CLI_EXPORT void CLI_CALL cli_describe_statement(SQLCA *ca, cli_record *rec, int32_t zero,
                                                const char *module, uint16_t *number,
                                                SQLDA *da, int32_t what);
CLI_EXPORT void CLI_CALL cli_run_statement(SQLCA *ca, cli_record *rec, int32_t zero,
                                           const char *module, uint16_t *number,
                                           SQLDA *input, int32_t zero2);
CLI_EXPORT void CLI_CALL cli_run_text(SQLCA *ca, cli_record *rec, const char *text,
                                      int32_t flags);

#define CLI_DESCRIBE_RESULT 1
#define CLI_DESCRIBE_INPUT 2

/* Cursors. */
CLI_EXPORT void CLI_CALL cli_declare_cursor(SQLCA *ca, cli_record *rec, const char *cursor,
                                            int32_t zero, const char *module,
                                            uint16_t *number, int32_t zero2);
CLI_EXPORT void CLI_CALL cli_open_cursor(SQLCA *ca, cli_record *rec, const char *cursor,
                                         SQLDA *input, int32_t z2, int32_t z3, int32_t z4,
                                         int32_t z5, int32_t z6, int32_t z7);
CLI_EXPORT void CLI_CALL cli_fetch_row(SQLCA *ca, cli_record *rec, const char *cursor,
                                       int32_t orientation, int32_t offset, SQLDA *da,
                                       int32_t zero, int32_t zero2);
CLI_EXPORT void CLI_CALL cli_close_cursor(SQLCA *ca, cli_record *rec, const char *cursor);

/* Transactions. */
CLI_EXPORT void CLI_CALL cli_commit_work(SQLCA *ca, cli_record *rec, int32_t zero);
CLI_EXPORT void CLI_CALL cli_rollback_work(SQLCA *ca, cli_record *rec, int32_t zero);

/* Message text for the SQLCA's sqlcode and sqlerrmc, within length bytes. */
CLI_EXPORT void CLI_CALL cli_error_text(SQLCA *ca, char *buffer, int32_t length);

/* Characters needed to hold described entry `entry` as text; 0: none. */
CLI_EXPORT int32_t CLI_CALL cli_column_text_size(const SQLDA *da, int32_t entry);

/*
 * Interrupts the work of the context of ca (on != 0), or withdraws a
 * request that is still pending (on == 0).  A request stops the statement
 * that the current connection runs at this moment (SQLite: the statement
 * answers -1109, "interrupted"; PostgreSQL: a cancel request, -1451) and
 * stays pending until an operation of the context fails: the next
 * cli_fetch_row, cli_run_statement, cli_run_text or cli_open_cursor then
 * answers CLI_E_INTERRUPTED and does nothing, so a loop of fetches (CLIP)
 * stops too.  COMMIT, ROLLBACK, CLOSE and disconnects are never stopped.
 *
 * Safe to call from a signal handler on the context's own thread (or from
 * another thread) while the context runs any operation except
 * cli_cleanup; it writes nothing into the SQLCA.  Returns 0, or
 * CLI_E_NOT_STARTED when ca has no context (CLI_E_BAD_ARGUMENT for NULL).
 */
CLI_EXPORT int32_t CLI_CALL cli_interrupt(SQLCA *ca, int32_t on);

/* How a database's SQL quotes and comments, beyond what every one reads
 * ('...' strings with '' for a quote, "..." names with "" for a quote,
 * -- comments to the end of the line, slash-star comments): flags, or'ed. */
enum {
    CLI_LEX_DOLLAR_QUOTES = 1,    /* $tag$ ... $tag$ bodies; $NNN markers */
    CLI_LEX_NESTED_COMMENTS = 2,  /* slash-star comments nest */
    CLI_LEX_E_STRINGS = 4,        /* E'...' reads backslash escapes, and a '...'
                                     continues on a later line (PostgreSQL) */
    CLI_LEX_BACKSLASH = 8,        /* '...' reads backslash escapes */
    CLI_LEX_DQ_STRINGS = 16,      /* "..." is a string, read like '...' */
    CLI_LEX_BACKTICKS = 32,       /* `...` is a quoted name, `` for a backtick */
    CLI_LEX_HASH_COMMENTS = 64,   /* # starts a comment to the end of the line; a
                                     slash-star-! comment holds SQL that runs (MySQL) */
    CLI_LEX_DASH_BLANK = 128,     /* -- starts a comment only before a blank or
                                     a control character */
    CLI_LEX_BRACKETS = 256        /* [...] is a quoted name */
};

/*
 * The lexical rules of the current connection of ca's context: the
 * CLI_LEX_ flags of its engine and, behind ODBC, of the database that the
 * driver reaches (a value >= 0); CLI_E_NOT_STARTED without a context,
 * CLI_E_NOT_CONNECTED without a current connection (CLI_E_BAD_ARGUMENT for
 * NULL).  For a host that splits or quotes SQL text itself the way the
 * database will read it.  Writes nothing into the SQLCA, so the counts of
 * the last statement stay.
 */
CLI_EXPORT int32_t CLI_CALL cli_lexical_rules(SQLCA *ca);

/*
 * Where the server's notices go (PostgreSQL's NOTICE, WARNING and INFO,
 * RAISE NOTICE in a function too): by default nowhere, since a library
 * inside a host's process writes nothing to its standard error.  A
 * program that shows them sets one receiver for the whole process before
 * it connects (NULL: dropped again); the engine calls it on the thread
 * that runs the statement, with the message as the server's client
 * library formats it ("NOTICE:  text\n", with DETAIL and HINT lines when
 * there are any).
 */
typedef void(CLI_CALL *cli_notice_fn)(void *context, const char *text);
CLI_EXPORT void CLI_CALL cli_set_notice_receiver(cli_notice_fn fn, void *context);

#ifdef __cplusplus
}
#endif

#endif /* TARVCLNT_H */
