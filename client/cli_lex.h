/*
 * cli_lex.h - SQL text read by the lexical rules of the database that
 * will get it: one token at a time (what is quoted, commented, a name,
 * a dollar-quoted body), the statements of a text, and what a statement
 * is by its first words.  The marker rewrite (cli_markers.h) reads its
 * text through it, and the PostgreSQL engine decides with it, before it
 * sends anything, how a statement must travel.
 *
 * Needs nothing but the C library and the CLI_LEX_ flags of tarvclnt.h.
 */
#ifndef CLI_LEX_H
#define CLI_LEX_H

#include <stddef.h>

#include "tarvclnt.h"

/* How the target's SQL quotes and comments: the CLI_LEX_ flags of
 * tarvclnt.h, or'ed (the lexer reads every flag but CLI_LEX_BRACKETS). */
/* PostgreSQL with standard_conforming_strings on (its default; off: add
 * CLI_LEX_BACKSLASH). */
#define CLI_LEX_POSTGRES (CLI_LEX_DOLLAR_QUOTES | CLI_LEX_NESTED_COMMENTS | CLI_LEX_E_STRINGS)
/* MySQL and MariaDB in their default mode. */
#define CLI_LEX_MYSQL \
    (CLI_LEX_BACKSLASH | CLI_LEX_DQ_STRINGS | CLI_LEX_BACKTICKS | CLI_LEX_HASH_COMMENTS | \
     CLI_LEX_DASH_BLANK)
/* SQL as the standard writes it: '...', "...", --, slash-star. */
#define CLI_LEX_STANDARD 0

typedef enum cli_token_kind {
    CLI_TOKEN_END,     /* the end of the text (no bytes) */
    CLI_TOKEN_BLANK,   /* one blank: space, \t, \n, \v, \f, \r */
    CLI_TOKEN_COMMENT, /* a line comment with its line end, or a block comment */
    CLI_TOKEN_WORD,    /* a name, key word or number: letters, digits, '_', bytes
                          from 0x80, and '$' (but first where dollar quotes are read) */
    CLI_TOKEN_STRING,  /* a string literal: '...'; E'...' with its E; with
                          CLI_LEX_E_STRINGS also its continuations on later
                          lines, which PostgreSQL joins into one literal read
                          the same way; "..." where that is a string; and a
                          dollar-quoted body with its tags */
    CLI_TOKEN_NAME,    /* a quoted name: "..." or `...` */
    CLI_TOKEN_PARAM,   /* $ and digits, where dollar quotes are read */
    CLI_TOKEN_SYMBOL   /* one byte of anything else */
} cli_token_kind;

typedef struct cli_token {
    cli_token_kind kind;
    size_t at, end; /* its bytes are text[at .. end) */
} cli_token;

/* The token that starts at byte `at` of text (at most its length).  A
 * quoted part or comment that is not closed runs to the end of the text
 * (the server reports it). */
cli_token cli_lex_next(const char *text, size_t at, unsigned lex);

/* Bytes that a word is made of, and those it may start with. */
int cli_lex_word_byte(unsigned char c);
int cli_lex_word_start(unsigned char c);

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
