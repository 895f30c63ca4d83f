/*
 * lex.cpp - SQL text read token by token by a target's lexical rules
 * (cli_lex.h), and statements told apart by their first words.
 *
 * Only what decides where a quoted part, a comment or a statement ends is
 * read exactly; everything else is words and single bytes.  The rules
 * follow the servers' own lexers: PostgreSQL's E'...' reads backslash
 * escapes, and a '...' followed by blanks holding a line end (and line
 * comments) and another '...' is one literal, the continuation read as
 * the first part was; a dollar quote's tag is a name without '$'; block
 * comments nest where the target nests them.
 */
#include "cli_lex.h"

#include <assert.h>
#include <string.h>

int cli_lex_word_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '$' || c >= 0x80;
}

int cli_lex_word_start(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}

static int is_blank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

static int is_digit(char c) { return c >= '0' && c <= '9'; }

/* After a closing quote at q - 1: where a continuation's opening quote
 * stands (PostgreSQL: blanks and line comments holding at least one line
 * end, then a quote), or 0 when the literal ends here. */
static size_t continuation(const char *text, size_t q) {
    int line_end = 0;
    for (;;) {
        char c = text[q];
        if (c == ' ' || c == '\t' || c == '\f' || c == '\v') {
            q++;
        } else if (c == '\n' || c == '\r') {
            line_end = 1;
            q++;
        } else if (c == '-' && text[q + 1] == '-') {
            while (text[q] && text[q] != '\n' && text[q] != '\r') q++;
        } else {
            break;
        }
    }
    return line_end && text[q] == '\'' ? q : 0;
}

/* The end of a quoted part whose opening quote is at `at`: the quote
 * doubled inside, with backslash escapes when asked; with `joins`, a
 * '...' continued on a later line is read on in the same way. */
static size_t quoted_end(const char *text, size_t at, int backslash, int joins) {
    char quote = text[at];
    size_t p = at + 1;
    for (;;) {
        if (!text[p]) return p;
        if (backslash && text[p] == '\\' && text[p + 1]) {
            p += 2;
        } else if (text[p] == quote && text[p + 1] == quote) {
            p += 2;
        } else if (text[p] == quote) {
            size_t next = joins ? continuation(text, p + 1) : 0;
            if (!next) return p + 1;
            p = next + 1;
        } else {
            p++;
        }
    }
}

/* A comment to the end of its line, the line end included. */
static size_t line_end(const char *text, size_t at) {
    const char *p = strchr(text + at, '\n');
    return p ? (size_t)(p - text) + 1 : at + strlen(text + at);
}

/* A comment starting at its slash-star; nesting where the target nests. */
static size_t block_end(const char *text, size_t at, unsigned lex) {
    size_t p = at + 2;
    int depth = 1;
    while (text[p] && depth > 0) {
        if (text[p] == '*' && text[p + 1] == '/') {
            depth--;
            p += 2;
        } else if (text[p] == '/' && text[p + 1] == '*' && (lex & CLI_LEX_NESTED_COMMENTS)) {
            depth++;
            p += 2;
        } else {
            p++;
        }
    }
    return p;
}

/* At a '$' where dollar quotes are read: $NNN, a dollar-quoted body, or a
 * '$' of its own. */
static cli_token at_dollar(const char *text, size_t at) {
    cli_token t = {CLI_TOKEN_SYMBOL, at, at + 1};
    const char *p = text + at;
    if (is_digit(p[1])) {
        size_t n = 1;
        while (is_digit(p[n])) n++;
        t.kind = CLI_TOKEN_PARAM;
        t.end = at + n;
        return t;
    }
    /* $tag$: the tag is empty or a name without '$'. */
    size_t n = 1;
    if (cli_lex_word_start((unsigned char)p[n]))
        while (cli_lex_word_byte((unsigned char)p[n]) && p[n] != '$') n++;
    if (p[n] != '$') return t;
    size_t delim = n + 1; /* "$tag$" */
    t.kind = CLI_TOKEN_STRING;
    for (const char *q = strchr(p + delim, '$'); q; q = strchr(q + 1, '$'))
        if (strncmp(q, p, delim) == 0) {
            t.end = (size_t)(q - text) + delim;
            return t;
        }
    t.end = at + strlen(p);
    return t;
}

cli_token cli_lex_next(const char *text, size_t at, unsigned lex) {
    assert(text && at <= strlen(text));
    const char *p = text + at;
    unsigned char c = (unsigned char)*p;
    cli_token t = {CLI_TOKEN_SYMBOL, at, at + 1};
    int joins = (lex & CLI_LEX_E_STRINGS) != 0;
    if (!c) {
        t.kind = CLI_TOKEN_END;
        t.end = at;
    } else if (is_blank(c)) {
        t.kind = CLI_TOKEN_BLANK;
    } else if (c == '-' && p[1] == '-' &&
               (!(lex & CLI_LEX_DASH_BLANK) || !p[2] || is_blank((unsigned char)p[2]))) {
        t.kind = CLI_TOKEN_COMMENT;
        t.end = line_end(text, at);
    } else if (c == '#' && (lex & CLI_LEX_HASH_COMMENTS)) {
        t.kind = CLI_TOKEN_COMMENT;
        t.end = line_end(text, at);
    } else if (c == '/' && p[1] == '*') {
        t.kind = CLI_TOKEN_COMMENT;
        t.end = block_end(text, at, lex);
    } else if (c == '\'') {
        t.kind = CLI_TOKEN_STRING;
        t.end = quoted_end(text, at, (lex & CLI_LEX_BACKSLASH) != 0, joins);
    } else if (c == '"' && (lex & CLI_LEX_DQ_STRINGS)) {
        t.kind = CLI_TOKEN_STRING;
        t.end = quoted_end(text, at, (lex & CLI_LEX_BACKSLASH) != 0, 0);
    } else if (c == '"' || (c == '`' && (lex & CLI_LEX_BACKTICKS))) {
        t.kind = CLI_TOKEN_NAME;
        t.end = quoted_end(text, at, 0, 0);
    } else if (c == '$' && (lex & CLI_LEX_DOLLAR_QUOTES)) {
        t = at_dollar(text, at);
    } else if (cli_lex_word_byte(c)) {
        size_t n = 1;
        while (cli_lex_word_byte((unsigned char)p[n])) n++;
        if (n == 1 && (c == 'E' || c == 'e') && p[1] == '\'' && (lex & CLI_LEX_E_STRINGS)) {
            /* E'...': backslash escapes, in its continuations too. */
            t.kind = CLI_TOKEN_STRING;
            t.end = quoted_end(text, at + 1, 1, joins);
        } else {
            t.kind = CLI_TOKEN_WORD;
            t.end = at + n;
        }
    }
    assert(t.end >= t.at && t.end <= at + strlen(p));
    return t;
}

/* ---- statements ---- */

/* The next token of the statement that is neither blank nor comment;
 * a ';' or the end of the text ends the statement (CLI_TOKEN_END). */
static cli_token significant(const char *text, size_t *at, unsigned lex) {
    for (;;) {
        cli_token t = cli_lex_next(text, *at, lex);
        if (t.kind == CLI_TOKEN_BLANK || t.kind == CLI_TOKEN_COMMENT) {
            *at = t.end;
            continue;
        }
        if (t.kind == CLI_TOKEN_SYMBOL && text[t.at] == ';') {
            t.kind = CLI_TOKEN_END;
            t.end = t.at; /* left for the caller to step over */
            return t;
        }
        *at = t.end;
        return t;
    }
}

/* 1 when the token is the key word `word` (lower case) in any letter case. */
static int is_word(const char *text, const cli_token *t, const char *word) {
    size_t n = strlen(word);
    if (t->kind != CLI_TOKEN_WORD || t->end - t->at != n) return 0;
    for (size_t i = 0; i < n; i++) {
        char c = text[t->at + i];
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
        if (c != word[i]) return 0;
    }
    return 1;
}

static int is_symbol(const char *text, const cli_token *t, char c) {
    return t->kind == CLI_TOKEN_SYMBOL && text[t->at] == c;
}

/* WITH ...: what follows its common table expressions, the first key
 * word outside brackets that starts a statement and does not stand where
 * an expression's name does (after WITH, RECURSIVE or ','); '(' right
 * after a ')' is a query in brackets. */
static cli_statement_kind after_with(const char *text, size_t *at, unsigned lex) {
    static const char *const queries[] = {"select", "values", "table"};
    static const char *const changes[] = {"insert", "update", "delete", "merge"};
    int depth = 0;
    int name_place = 1; /* the last token outside brackets was WITH, RECURSIVE or ',' */
    int after_close = 0;
    for (;;) {
        cli_token t = significant(text, at, lex);
        if (t.kind == CLI_TOKEN_END) return CLI_STATEMENT_OTHER;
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
            for (const char *w : queries)
                if (is_word(text, &t, w)) return CLI_STATEMENT_QUERY;
            for (const char *w : changes)
                if (is_word(text, &t, w)) return CLI_STATEMENT_OTHER;
        }
        name_place = is_word(text, &t, "recursive") || is_symbol(text, &t, ',');
    }
}

/* COPY ...: to or from the client when its first TO or FROM outside
 * brackets is followed by STDIN or STDOUT (either word goes with either
 * direction); a file name, PROGRAM or nothing there is no copy to the
 * client. */
static cli_statement_kind after_copy(const char *text, size_t *at, unsigned lex) {
    int depth = 0;
    for (;;) {
        cli_token t = significant(text, at, lex);
        if (t.kind == CLI_TOKEN_END) return CLI_STATEMENT_OTHER;
        if (is_symbol(text, &t, '(')) {
            depth++;
        } else if (is_symbol(text, &t, ')')) {
            if (depth > 0) depth--;
        } else if (depth == 0 && (is_word(text, &t, "to") || is_word(text, &t, "from"))) {
            cli_token where = significant(text, at, lex);
            return is_word(text, &where, "stdin") || is_word(text, &where, "stdout")
                       ? CLI_STATEMENT_COPY_CLIENT
                       : CLI_STATEMENT_OTHER;
        }
    }
}

/* What the statement is, from its first words; *at is left somewhere
 * inside it. */
static cli_statement_kind kind_of(const char *text, size_t *at, unsigned lex) {
    cli_token t = significant(text, at, lex);
    if (t.kind == CLI_TOKEN_END) return CLI_STATEMENT_EMPTY;
    if (is_symbol(text, &t, '(') || is_word(text, &t, "select") || is_word(text, &t, "values") ||
        is_word(text, &t, "table"))
        return CLI_STATEMENT_QUERY;
    if (is_word(text, &t, "with")) return after_with(text, at, lex);
    if (is_word(text, &t, "savepoint") || is_word(text, &t, "release"))
        return CLI_STATEMENT_SAVEPOINT;
    if (is_word(text, &t, "rollback")) {
        cli_token next = significant(text, at, lex);
        if (is_word(text, &next, "work") || is_word(text, &next, "transaction"))
            next = significant(text, at, lex);
        return is_word(text, &next, "to") ? CLI_STATEMENT_SAVEPOINT : CLI_STATEMENT_OTHER;
    }
    if (is_word(text, &t, "copy")) return after_copy(text, at, lex);
    if (is_word(text, &t, "commit") || is_word(text, &t, "end")) return CLI_STATEMENT_COMMIT;
    return CLI_STATEMENT_OTHER;
}

cli_statement_kind cli_lex_statement(const char *text, size_t at, unsigned lex, size_t *end) {
    assert(text && end && at <= strlen(text));
    size_t p = at;
    cli_statement_kind kind = kind_of(text, &p, lex);
    /* On to the ';' that ends it. */
    for (;;) {
        cli_token t = cli_lex_next(text, p, lex);
        if (t.kind == CLI_TOKEN_END) break;
        p = t.end;
        if (t.kind == CLI_TOKEN_SYMBOL && text[t.at] == ';') break;
    }
    *end = p;
    return kind;
}
