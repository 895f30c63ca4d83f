/*
 * cli_lex.h - SQL text as the database that will get it reads it: the
 * lexical rules of each engine's target (the CLI_LEX_ flags of
 * tarvclnt.h, the same values as base/lex.h's HLI_LEX_ flags, whose
 * lexer reads every text), and what a statement is by its first words.
 * The marker rewrite (cli_markers.h) and the ODBC engine's splitter read
 * their texts through base/lex.h, and the PostgreSQL engine decides with
 * the statement kinds, before it sends anything, how a statement must
 * travel.
 *
 * Needs nothing but base/lex.h and the CLI_LEX_ flags of tarvclnt.h.
 */
#ifndef CLI_LEX_H
#define CLI_LEX_H

#include <stddef.h>

#include "../base/lex.h"
#include "tarvclnt.h"

/* The public flags are the lexer's own. */
static_assert((int)CLI_LEX_DOLLAR_QUOTES == (int)HLI_LEX_DOLLAR_QUOTES &&
                  (int)CLI_LEX_NESTED_COMMENTS == (int)HLI_LEX_NESTED_COMMENTS &&
                  (int)CLI_LEX_E_STRINGS == (int)HLI_LEX_E_STRINGS &&
                  (int)CLI_LEX_BACKSLASH == (int)HLI_LEX_BACKSLASH &&
                  (int)CLI_LEX_DQ_STRINGS == (int)HLI_LEX_DQ_STRINGS &&
                  (int)CLI_LEX_BACKTICKS == (int)HLI_LEX_BACKTICKS &&
                  (int)CLI_LEX_HASH_COMMENTS == (int)HLI_LEX_HASH_COMMENTS &&
                  (int)CLI_LEX_DASH_BLANK == (int)HLI_LEX_DASH_BLANK &&
                  (int)CLI_LEX_BRACKETS == (int)HLI_LEX_BRACKETS,
              "the CLI_LEX_ flags are the lexer's HLI_LEX_ flags");

/* PostgreSQL with standard_conforming_strings on (its default; off: add
 * CLI_LEX_BACKSLASH). */
#define CLI_LEX_POSTGRES (CLI_LEX_DOLLAR_QUOTES | CLI_LEX_NESTED_COMMENTS | CLI_LEX_E_STRINGS)
/* MySQL and MariaDB in their default mode. */
#define CLI_LEX_MYSQL \
    (CLI_LEX_BACKSLASH | CLI_LEX_DQ_STRINGS | CLI_LEX_BACKTICKS | CLI_LEX_HASH_COMMENTS | \
     CLI_LEX_DASH_BLANK)
/* SQL as the standard writes it: '...', "...", --, slash-star. */
#define CLI_LEX_STANDARD 0
/* SQLite: `names` and [names] besides the standard's. */
#define CLI_LEX_SQLITE (CLI_LEX_BACKTICKS | CLI_LEX_BRACKETS)

/* What a statement is, by its first words. */
typedef enum cli_statement_kind {
    CLI_STATEMENT_EMPTY,     /* blanks, comments and ';' only */
    CLI_STATEMENT_QUERY,     /* a query: SELECT, VALUES, TABLE or '(' first, or
                                WITH and then, outside brackets, one of those */
    CLI_STATEMENT_SAVEPOINT, /* SAVEPOINT, RELEASE, ROLLBACK [WORK | TRANSACTION] TO */
    CLI_STATEMENT_COPY_CLIENT, /* COPY whose first TO or FROM outside brackets is
                                  followed by STDIN or STDOUT: data to or from
                                  the client */
    CLI_STATEMENT_COMMIT,    /* COMMIT or END: it ends the transaction */
    CLI_STATEMENT_OTHER      /* anything else */
} cli_statement_kind;

/*
 * Reads the statement of text that starts at byte `at`: it ends after the
 * first ';' outside quoted parts and comments, or at the end of the text;
 * *end gets the byte after it (so the next statement starts there, and
 * *end == strlen(text) after the last).  Returns what it is.
 */
cli_statement_kind cli_lex_statement(const char *text, size_t at, unsigned lex, size_t *end);

#endif
