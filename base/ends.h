/*
 * ends.h - where an SQL statement ends: at a ';' outside quoted parts and
 * comments (the tokens of lex.h), unless the ';' stands in the body of a
 * routine or trigger.  In a CREATE ... TRIGGER / PROCEDURE / FUNCTION /
 * EVENT statement, and in one that starts BEGIN NOT ATOMIC, BEGIN and
 * CASE open a block that END closes (END IF, END LOOP, END WHILE and END
 * REPEAT close blocks that are not counted, END CASE the CASE that was),
 * and only a ';' outside every block ends the statement.
 *
 * The ODBC engine's statement splitter and the shell both tell statements
 * apart with it.  Needs only the lexer; no allocation.
 */
#ifndef BASE_ENDS_H
#define BASE_ENDS_H

#include "lex.h"

/* What a statement has shown so far of its blocks. */
typedef struct hli_ends {
    int words;       /* words read at its top level */
    int create;      /* its first word is CREATE */
    int begin_first; /* its first word is BEGIN */
    int routine;     /* blocks are counted */
    int blocks;      /* blocks open (>= 0) */
    int after_end;   /* the last token was an END that closed a block */
} hli_ends;

/* A statement not yet read. */
void hli_ends_begin(hli_ends *e);

/*
 * Told each token of a statement in order, but blanks and comments
 * (tokens of a text read by hli_lex_next, whose bytes text holds): 1 when
 * the token is the ';' that ends the statement (e is begun again for the
 * next one), else 0.
 */
int hli_ends_token(hli_ends *e, const char *text, const hli_token *t);

#endif
