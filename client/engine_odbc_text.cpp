/*
 * engine_odbc_text.cpp - statement texts for the ODBC engine: where one
 * statement ends and the next begins, and what a statement's words say.
 * Drivers run one statement per call (MariaDB's and SQLite's refuse two),
 * so a text of several statements is split here, and a statement to
 * prepare is checked to be exactly one.
 *
 * The text is read by the lexer beneath both libraries (base/lex.h) in
 * the lexical rules of the database the driver reaches, and a statement
 * ends where base/ends.h says: at a ';' outside quoted parts, comments
 * and the blocks of a routine's body.  A MySQL comment that the server
 * runs (slash-star-!) is part of its statement, never a gap.
 */
#include <string.h>

#include "../base/ends.h"
#include "cli_lex.h"
#include "engine_odbc.h"

uint32_t odbc_rules_of(odbc_dialect dialect) {
    switch (dialect) {
    case ODBC_DIALECT_MYSQL: return CLI_LEX_MYSQL;
    case ODBC_DIALECT_POSTGRESQL: return CLI_LEX_POSTGRES;
    case ODBC_DIALECT_SQLITE: return CLI_LEX_SQLITE;
    default: return CLI_LEX_STANDARD | CLI_LEX_BRACKETS;
    }
}

/* 1 for a token that holds nothing the server runs: blanks, a comment. */
static int is_gap(const hli_token *t) {
    return t->kind == HLI_TOKEN_BLANK || (t->kind == HLI_TOKEN_COMMENT && !t->runs);
}

int odbc_next_statement(const char *text, size_t length, size_t *at, odbc_dialect dialect,
                        odbc_piece *out) {
    hli_lex lx;
    hli_lex_begin(&lx, odbc_rules_of(dialect), *at);
    hli_ends ends;
    hli_ends_begin(&ends);
    int found = 0;
    size_t start = 0, last = 0; /* last: past the statement's last token that is no gap */
    for (;;) {
        hli_token t = hli_lex_next(&lx, text, length, 0);
        if (t.kind == HLI_TOKEN_END) break;
        if (is_gap(&t)) continue;
        if (t.kind != HLI_TOKEN_COMMENT && hli_ends_token(&ends, text, &t)) {
            if (found) break;
            continue; /* an empty statement */
        }
        if (!found) start = t.at;
        found = 1;
        last = t.end;
    }
    *at = lx.at;
    if (!found) return 0;
    out->start = start;
    out->length = last - start;
    return 1;
}

/* The statement's first token past blanks, comments, ';' and '('. */
static hli_token first_word(hli_lex *lx, const char *text, size_t length) {
    for (;;) {
        hli_token t = hli_lex_significant(lx, text, length);
        if (!hli_lex_symbol_is(text, &t, '(') && !hli_lex_symbol_is(text, &t, ';')) return t;
    }
}

/* 1 when a word of lx from where it stands is one of words (outside
 * literals, quoted names, comments and dollar quotes). */
static int holds_any(hli_lex *lx, const char *text, size_t length, const char *const *words) {
    for (;;) {
        hli_token t = hli_lex_significant(lx, text, length);
        if (t.kind == HLI_TOKEN_END) return 0;
        if (hli_lex_word_in(text, &t, words)) return 1;
    }
}

int odbc_changes_rows(const char *text, odbc_dialect dialect) {
    static const char *const changes[] = {"INSERT", "UPDATE", "DELETE", "REPLACE", "MERGE", 0};
    size_t length = strlen(text);
    hli_lex lx;
    hli_lex_begin(&lx, odbc_rules_of(dialect), 0);
    hli_token t = first_word(&lx, text, length);
    return hli_lex_word_in(text, &t, changes);
}

int odbc_has_word(const char *text, odbc_dialect dialect, const char *word) {
    const char *const words[] = {word, 0};
    hli_lex lx;
    hli_lex_begin(&lx, odbc_rules_of(dialect), 0);
    return holds_any(&lx, text, strlen(text), words);
}

int odbc_only_reads(const char *text, odbc_dialect dialect) {
    static const char *const select_changes[] = {"INTO", 0};
    static const char *const with_changes[] = {"INSERT", "UPDATE", "DELETE", "MERGE", "INTO", 0};
    static const char *const explain_changes[] = {"ANALYZE", 0};
    static const char *const nothing[] = {0};
    static const char *const reads[] = {"VALUES", "TABLE", "SHOW", "DESCRIBE", "DESC", 0};
    size_t length = strlen(text);
    hli_lex lx;
    hli_lex_begin(&lx, odbc_rules_of(dialect), 0);
    hli_token t = first_word(&lx, text, length);
    const char *const *changes;
    if (hli_lex_word_is(text, &t, "SELECT"))
        changes = select_changes;
    else if (hli_lex_word_is(text, &t, "WITH"))
        changes = with_changes;
    else if (hli_lex_word_is(text, &t, "EXPLAIN"))
        changes = explain_changes;
    else if (hli_lex_word_in(text, &t, reads))
        changes = nothing;
    else
        return 0;
    return !holds_any(&lx, text, length, changes);
}

void odbc_blank_comments(char *text, odbc_dialect dialect) {
    size_t length = strlen(text);
    hli_lex lx;
    hli_lex_begin(&lx, odbc_rules_of(dialect), 0);
    for (;;) {
        hli_token t = hli_lex_next(&lx, text, length, 0);
        if (t.kind == HLI_TOKEN_END) return;
        if (t.kind != HLI_TOKEN_COMMENT) continue;
        for (size_t i = t.at; i < t.end; i++)
            if (text[i] != '\n') text[i] = ' ';
    }
}
