/*
 * tarvclnt_testing.h - test switches of the client library.  Only its test
 * build exports them (libtarvclnt_testing.so, from client/testing.cpp),
 * which the tests link in place of libtarvclnt.so; the production library
 * has none of them.
 */
#ifndef TARVCLNT_TESTING_H
#define TARVCLNT_TESTING_H

#include "tarvclnt.h"

#ifdef __cplusplus
extern "C" {
#endif

/* n >= 1: the n-th allocation of the library from now on fails once;
 * 0 disarms. */
CLI_EXPORT void CLI_CALL cli_test_fail_alloc_at(long n);
/* Allocations attempted since the library was loaded (failed ones too). */
CLI_EXPORT long CLI_CALL cli_test_alloc_count(void);
/* 1 once the armed failure has happened since the last cli_test_fail_alloc_at. */
CLI_EXPORT int CLI_CALL cli_test_alloc_failed(void);
/* Blocks currently allocated through the layer and not yet freed. */
CLI_EXPORT long CLI_CALL cli_test_alloc_live(void);
/* Arms (text) or disarms (NULL) the watch on the library's freed blocks:
 * from now on every block it frees, or moves by a realloc, is searched for
 * text first (at most 128 bytes); cli_test_freed_hits counts the blocks
 * that held it.  So a test shows that a password is wiped before its
 * buffers go. */
CLI_EXPORT void CLI_CALL cli_test_watch_freed(const char *text);
CLI_EXPORT long CLI_CALL cli_test_freed_hits(void);
/* Forgets every database name started in the process (DBN), so that a
 * test run starts from none. */
CLI_EXPORT void CLI_CALL cli_test_forget_databases(void);
/* refuse 0: the PostgreSQL engine sends a COPY to or from the client as
 * it stands instead of refusing it, so that a test can show how a copy
 * that the server begins all the same is ended; 1 (the default) refuses
 * it again.  Nothing without the PostgreSQL engine. */
CLI_EXPORT void CLI_CALL cli_test_pg_refuse_copies(int refuse);

#ifdef __cplusplus
}
#endif

#endif
