/*
 * hli_keywords.h - the keywords of the command language and the lookup of
 * a word among them.
 *
 * A word abbreviates a keyword when it is a non-empty prefix of it with
 * the letters a to z read as A to Z; a command's first word stands for the
 * first keyword in table order that it abbreviates.  This header includes
 * nothing and the lookup touches no session, so a host (the shell) tells
 * the language's commands from SQL exactly as the interpreter reads them.
 */
#ifndef HLI_KEYWORDS_H
#define HLI_KEYWORDS_H

/* Keyword numbers, in table order; HLI_KW_NONE stands for no keyword. */
enum {
    HLI_KW_ABSOLUTE, HLI_KW_AS, HLI_KW_BOTH, HLI_KW_BY, HLI_KW_CLIP, HLI_KW_CLOSE,
    HLI_KW_COMMIT, HLI_KW_CONNECTION, HLI_KW_CURSOR, HLI_KW_DATA, HLI_KW_DATABASE,
    HLI_KW_DECLARE, HLI_KW_DROP, HLI_KW_EXECUTE, HLI_KW_FETCH, HLI_KW_FOR,
    HLI_KW_FROM, HLI_KW_HOLD, HLI_KW_IDENTIFIED, HLI_KW_IMMEDIATE, HLI_KW_INTO,
    HLI_KW_MANAGER, HLI_KW_NAMES, HLI_KW_OPEN, HLI_KW_PREPARE, HLI_KW_RELATIVE,
    HLI_KW_RESTART, HLI_KW_ROLLBACK, HLI_KW_SET, HLI_KW_START, HLI_KW_STATEMENT,
    HLI_KW_STOP, HLI_KW_USER, HLI_KW_USING, HLI_KW_WITH,
    HLI_KW_NONE /* 35 */
};

/* The keywords in upper case, in alphabetical (table) order. */
extern const char *const hli_keywords[HLI_KW_NONE];

/* 1 when the length bytes at word abbreviate keyword (0 <= keyword <
 * HLI_KW_NONE), else 0; length 0 abbreviates nothing.  Reads only the
 * bytes of word that can match, at most the keyword's length. */
int hli_keyword_matches(const char *word, unsigned long length, int keyword);

/* The first keyword in table order that the length bytes at word
 * abbreviate; HLI_KW_NONE when none does. */
int hli_keyword_lookup(const char *word, unsigned long length);

#endif
