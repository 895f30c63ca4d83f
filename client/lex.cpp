/*
 * lex.cpp - statements told apart by their first words (cli_lex.h), read
 * token by token through the lexer beneath both libraries (base/lex.h).
 */
#include "cli_lex.h"

#include <assert.h>
#include <string.h>

/* The next token of the statement that is neither blank nor comment;
 * a ';' or the end of the text ends the statement (HLI_TOKEN_END). */
static hli_token significant(const char *text, size_t length, hli_lex *lx) {
    hli_token t = hli_lex_significant(lx, text, length);
    if (hli_lex_symbol_is(text, &t, ';')) {
        t.kind = HLI_TOKEN_END;
        t.end = t.at;
        lx->at = t.at; /* left for the caller to step over */
    }
    return t;
}

/* 1 when the token is the key word `word` (upper case) in any letter case. */
static int is_word(const char *text, const hli_token *t, const char *word) {
    return hli_lex_word_is(text, t, word);
}

static int is_symbol(const char *text, const hli_token *t, char c) {
    return hli_lex_symbol_is(text, t, c);
}

/* WITH ...: what follows its common table expressions, the first key
 * word outside brackets that starts a statement and does not stand where
 * an expression's name does (after WITH, RECURSIVE or ','); '(' right
 * after a ')' is a query in brackets. */
static cli_statement_kind after_with(const char *text, size_t length, hli_lex *lx) {
    static const char *const queries[] = {"SELECT", "VALUES", "TABLE", NULL};
    static const char *const changes[] = {"INSERT", "UPDATE", "DELETE", "MERGE", NULL};
    int depth = 0;
    int name_place = 1; /* the last token outside brackets was WITH, RECURSIVE or ',' */
    int after_close = 0;
    for (;;) {
        hli_token t = significant(text, length, lx);
        if (t.kind == HLI_TOKEN_END) return CLI_STATEMENT_OTHER;
        if (is_symbol(text, &t, '(')) {
            if (depth == 0 && after_close) return CLI_STATEMENT_QUERY;
            depth++;
            continue;
        }
        if (is_symbol(text, &t, ')')) {
            if (depth > 0) depth--;
            after_close = depth == 0;
            name_place = 0;
            continue;
        }
        if (depth > 0) continue;
        after_close = 0;
        if (!name_place) {
            if (hli_lex_word_in(text, &t, queries)) return CLI_STATEMENT_QUERY;
            if (hli_lex_word_in(text, &t, changes)) return CLI_STATEMENT_OTHER;
        }
        name_place = is_word(text, &t, "RECURSIVE") || is_symbol(text, &t, ',');
    }
}

/* COPY ...: to or from the client when its first TO or FROM outside
 * brackets is followed by STDIN or STDOUT (either word goes with either
 * direction); a file name, PROGRAM or nothing there is no copy to the
 * client. */
static cli_statement_kind after_copy(const char *text, size_t length, hli_lex *lx) {
    int depth = 0;
    for (;;) {
        hli_token t = significant(text, length, lx);
        if (t.kind == HLI_TOKEN_END) return CLI_STATEMENT_OTHER;
        if (is_symbol(text, &t, '(')) {
            depth++;
        } else if (is_symbol(text, &t, ')')) {
            if (depth > 0) depth--;
        } else if (depth == 0 && (is_word(text, &t, "TO") || is_word(text, &t, "FROM"))) {
            hli_token where = significant(text, length, lx);
            return is_word(text, &where, "STDIN") || is_word(text, &where, "STDOUT")
                       ? CLI_STATEMENT_COPY_CLIENT
                       : CLI_STATEMENT_OTHER;
        }
    }
}

/* What the statement is, from its first words; lx is left somewhere
 * inside it. */
static cli_statement_kind kind_of(const char *text, size_t length, hli_lex *lx) {
    hli_token t = significant(text, length, lx);
    if (t.kind == HLI_TOKEN_END) return CLI_STATEMENT_EMPTY;
    if (is_symbol(text, &t, '(') || is_word(text, &t, "SELECT") || is_word(text, &t, "VALUES") ||
        is_word(text, &t, "TABLE"))
        return CLI_STATEMENT_QUERY;
    if (is_word(text, &t, "WITH")) return after_with(text, length, lx);
    if (is_word(text, &t, "SAVEPOINT") || is_word(text, &t, "RELEASE"))
        return CLI_STATEMENT_SAVEPOINT;
    if (is_word(text, &t, "ROLLBACK")) {
        hli_token next = significant(text, length, lx);
        if (is_word(text, &next, "WORK") || is_word(text, &next, "TRANSACTION"))
            next = significant(text, length, lx);
        return is_word(text, &next, "TO") ? CLI_STATEMENT_SAVEPOINT : CLI_STATEMENT_OTHER;
    }
    if (is_word(text, &t, "COPY")) return after_copy(text, length, lx);
    if (is_word(text, &t, "COMMIT") || is_word(text, &t, "END")) return CLI_STATEMENT_COMMIT;
    return CLI_STATEMENT_OTHER;
}

cli_statement_kind cli_lex_statement(const char *text, size_t at, unsigned lex, size_t *end) {
    assert(text && end && at <= strlen(text));
    size_t length = strlen(text);
    hli_lex lx;
    hli_lex_begin(&lx, lex, at);
    cli_statement_kind kind = kind_of(text, length, &lx);
    /* On to the ';' that ends it. */
    for (;;) {
        hli_token t = hli_lex_next(&lx, text, length, 0);
        if (t.kind == HLI_TOKEN_END || hli_lex_symbol_is(text, &t, ';')) break;
    }
    *end = lx.at;
    return kind;
}
