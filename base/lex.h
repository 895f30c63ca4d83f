/*
 * lex.h - SQL text read token by token as the database that will get it
 * reads it: what is quoted, commented, a name, a dollar-quoted body, a
 * word, a blank or a byte of its own.  The marker rewrite, the ODBC
 * engine's statement splitter and the shell's statement ends all read SQL
 * through it, so a ';' or a marker means the same to each of them.
 *
 * Every database reads '...' strings and "..." names (the quote doubled
 * for itself), -- comments to the end of the line and slash-star
 * comments; the HLI_LEX_ flags add what a database reads besides.  Their
 * values are those of the CLI_LEX_ flags of the client library's public
 * header, which asserts that they are.
 *
 * A text is bytes and a length (NUL bytes among them are bytes like any
 * other).  The reader may be told that more text will follow (a script
 * read line by line): then it stops before a token whose end or kind the
 * bytes still to come decide (HLI_TOKEN_MORE), and a quoted part or
 * comment that reaches the end is returned as far as it goes and read on
 * from there by the next call, so a text that grows is read once.
 * Nothing here allocates; the state is the small record hli_lex.
 */
#ifndef BASE_LEX_H
#define BASE_LEX_H

#include <stddef.h>

/* What a database reads besides the quotes and comments every one reads. */
enum {
    HLI_LEX_DOLLAR_QUOTES = 1,   /* $tag$ ... $tag$ bodies; $NNN markers */
    HLI_LEX_NESTED_COMMENTS = 2, /* slash-star comments nest */
    HLI_LEX_E_STRINGS = 4,       /* E'...' reads backslash escapes, and a '...' after it
                                    on a later line continues it (PostgreSQL) */
    HLI_LEX_BACKSLASH = 8,       /* '...' reads backslash escapes */
    HLI_LEX_DQ_STRINGS = 16,     /* "..." is a string, read like '...' */
    HLI_LEX_BACKTICKS = 32,      /* `...` is a quoted name, `` for a backtick */
    HLI_LEX_HASH_COMMENTS = 64,  /* # starts a comment to the end of the line; a
                                    slash-star-! comment holds SQL that runs (MySQL) */
    HLI_LEX_DASH_BLANK = 128,    /* -- starts a comment only before a blank or a
                                    control character */
    HLI_LEX_BRACKETS = 256       /* [...] is a quoted name */
};

typedef enum hli_token_kind {
    HLI_TOKEN_END,     /* the end of the text: no bytes */
    HLI_TOKEN_MORE,    /* only when more text follows: the bytes from here are
                          told by bytes not there yet; nothing was read */
    HLI_TOKEN_BLANK,   /* a run of blanks: space, \t, \n, \v, \f, \r */
    HLI_TOKEN_COMMENT, /* a line comment with its line end, or a block comment */
    HLI_TOKEN_WORD,    /* a name, key word or number: letters, digits, '_', bytes
                          from 0x80, and '$' (but first where dollar quotes are read) */
    HLI_TOKEN_STRING,  /* a string literal: '...', E'...' with its E, "..." where
                          that is a string, a dollar-quoted body with its tags */
    HLI_TOKEN_NAME,    /* a quoted name: "...", `...`, [...] */
    HLI_TOKEN_PARAM,   /* $ and digits, where dollar quotes are read */
    HLI_TOKEN_SYMBOL   /* one byte of anything else */
} hli_token_kind;

typedef struct hli_token {
    hli_token_kind kind;
    size_t at, end; /* its bytes are text[at .. end); at == end only for END and MORE */
    int runs;       /* a comment whose text the server runs (MySQL's slash-star-!) */
} hli_token;

/*
 * Where a reading stands.  Between tokens `inside` is 0 and `at` is where
 * the next one starts; after a token that the text ended inside (with
 * more to come, or at the very end) `inside` says what is open and `at`
 * where reading goes on.
 */
typedef struct hli_lex {
    size_t at;          /* the next byte to read */
    unsigned rules;     /* HLI_LEX_ flags */
    int inside;         /* what is open: 0, or one of lex.cpp's kinds */
    char close;         /* the open quote's closing byte */
    int escapes;        /* it reads backslash escapes */
    int depth;          /* the open block comment's depth */
    size_t tag_at;      /* the open dollar quote's $tag$: its bytes in the text */
    size_t tag_length;
    int join;           /* after an E'...': 1 in blanks on its line, 2 past a line
                           end, where a '...' continues it */
} hli_lex;

/* A reading of a text by rules from byte at. */
void hli_lex_begin(hli_lex *lx, unsigned rules, size_t at);

/*
 * The next token of text (length bytes; lx->at <= length), and lx moved
 * past it.  more: the text will grow (what it holds stays as it is), so a
 * token that the next bytes could change is not read yet (HLI_TOKEN_MORE,
 * lx unchanged) and one that the text ends inside goes on at the next
 * call, as a token of the same kind.  Without more, the end of the text
 * ends everything: a quoted part or comment not closed runs to it (the
 * server reports it), and HLI_TOKEN_MORE never comes.
 */
hli_token hli_lex_next(hli_lex *lx, const char *text, size_t length, int more);

/* 1 when what was read ends inside a string, a quoted name, a block
 * comment or a dollar quote (a line comment is no open part). */
int hli_lex_open(const hli_lex *lx);

/* Bytes that a word is made of, and those it may start with. */
int hli_lex_word_byte(unsigned char c);
int hli_lex_word_start(unsigned char c);

/* 1 when the token is a word spelling `word` (upper case), letters folded. */
int hli_lex_word_is(const char *text, const hli_token *t, const char *word);

/* 1 when the token is a word spelling one of words (upper case, the
 * list ended by NULL), letters folded. */
int hli_lex_word_in(const char *text, const hli_token *t, const char *const *words);

/* 1 when the token is the one byte c. */
int hli_lex_symbol_is(const char *text, const hli_token *t, char c);

/* The next token of text that is neither blank nor comment (END at the
 * end), read as hli_lex_next reads without more. */
hli_token hli_lex_significant(hli_lex *lx, const char *text, size_t length);

#endif
