/*
 * engine_odbc_text.cpp - statement texts for the ODBC engine: where one
 * statement ends and the next begins.  Drivers run one statement per call
 * (MariaDB's and SQLite's refuse two), so a text of several statements is
 * split here, and a statement to prepare is checked to be exactly one.
 *
 * A ';' ends a statement unless it stands in a literal, a quoted name, a
 * comment, a dollar quote, or the body of a routine or trigger: in a
 * CREATE ... TRIGGER / PROCEDURE / FUNCTION / EVENT (and MariaDB's BEGIN
 * NOT ATOMIC) statement, BEGIN and CASE open a block that END closes (END
 * IF, END LOOP, END WHILE and END REPEAT close blocks that are not
 * counted), and only a ';' outside every block ends the statement.  The
 * lexical rules follow the dialect: MySQL's backslash escapes, `names` and
 * '#' comments; PostgreSQL's dollar quotes, E'' strings and nested
 * comments; [names] for SQLite and unknown databases.
 */
#include <string.h>

#include "engine_odbc.h"

static int is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

static int is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '$' || (unsigned char)c >= 0x80;
}

/* 1 when the n bytes at w spell word (letter case ignored). */
static int word_is(const char *w, size_t n, const char *word) {
    if (strlen(word) != n) return 0;
    for (size_t i = 0; i < n; i++) {
        char c = w[i];
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
        if (c != word[i]) return 0;
    }
    return 1;
}

/* Where a comment that starts at p ends (past it), or NULL when no
 * comment starts there. */
static const char *skip_comment(const char *p, odbc_dialect dialect) {
    if (p[0] == '-' && p[1] == '-') {
        /* MySQL takes "--" as a comment only before a blank or the end. */
        if (dialect == ODBC_DIALECT_MYSQL && p[2] && !is_blank(p[2])) return NULL;
        p += 2;
        while (*p && *p != '\n') p++;
        return p;
    }
    if (p[0] == '#' && dialect == ODBC_DIALECT_MYSQL) {
        while (*p && *p != '\n') p++;
        return p;
    }
    if (p[0] == '/' && p[1] == '*') {
        int depth = 1;
        p += 2;
        while (*p && depth > 0) {
            if (p[0] == '*' && p[1] == '/') {
                depth--;
                p += 2;
            } else if (dialect == ODBC_DIALECT_POSTGRESQL && p[0] == '/' && p[1] == '*') {
                depth++;
                p += 2;
            } else {
                p++;
            }
        }
        return p;
    }
    return NULL;
}

/* Past the quoted text that starts at p with quote q; backslashes escape
 * when `escapes`.  An unterminated quote runs to the end. */
static const char *skip_quoted(const char *p, char q, int escapes) {
    char close = q == '[' ? ']' : q;
    p++;
    while (*p) {
        if (escapes && *p == '\\' && p[1]) {
            p += 2;
        } else if (*p == close) {
            if (close != ']' && p[1] == close) {
                p += 2; /* a doubled quote */
            } else {
                return p + 1;
            }
        } else {
            p++;
        }
    }
    return p;
}

/* A PostgreSQL dollar quote $tag$ ... $tag$ that starts at p (not inside a
 * word): past its end, or NULL when none starts there. */
static const char *skip_dollar(const char *text, const char *p) {
    if (p > text && is_word_char(p[-1])) return NULL;
    const char *tag_end = p + 1;
    if (*tag_end >= '0' && *tag_end <= '9') return NULL;
    while (*tag_end && *tag_end != '$' && is_word_char(*tag_end)) tag_end++;
    if (*tag_end != '$') return NULL;
    size_t tag = (size_t)(tag_end - p) + 1; /* "$tag$" */
    for (const char *q = tag_end + 1; *q; q++)
        if (*q == '$' && strncmp(q, p, tag) == 0) return q + tag;
    return p + strlen(p);
}

/* Past the quoted part that starts at p (a literal, a quoted name, a
 * PostgreSQL dollar quote), or NULL when none starts there; text is where
 * the text starts, for what stands before p. */
static const char *skip_quoted_part(const char *text, const char *p, odbc_dialect dialect) {
    char c = *p;
    if (c == '\'' || c == '"' || (c == '`' && dialect == ODBC_DIALECT_MYSQL) ||
        (c == '[' && (dialect == ODBC_DIALECT_SQLITE || dialect == ODBC_DIALECT_OTHER))) {
        int esc = dialect == ODBC_DIALECT_MYSQL && c != '`' && c != '[';
        /* PostgreSQL's E'...' escapes with backslashes. */
        if (c == '\'' && dialect == ODBC_DIALECT_POSTGRESQL && p > text &&
            (p[-1] == 'E' || p[-1] == 'e') && (p - 1 == text || !is_word_char(p[-2])))
            esc = 1;
        return skip_quoted(p, c, esc);
    }
    if (c == '$' && dialect == ODBC_DIALECT_POSTGRESQL) return skip_dollar(text, p);
    return NULL;
}

/* Skips blanks, comments and ';' from p. */
static const char *skip_gaps(const char *p, odbc_dialect dialect) {
    for (;;) {
        while (is_blank(*p) || *p == ';') p++;
        const char *after = skip_comment(p, dialect);
        if (!after) return p;
        p = after;
    }
}

int odbc_next_statement(const char *text, size_t *at, odbc_dialect dialect, odbc_piece *out) {
    const char *start = skip_gaps(text + *at, dialect);
    if (!*start) {
        *at = (size_t)(start - text);
        return 0;
    }
    int words = 0;      /* words seen at the top level */
    int create = 0;     /* the statement starts with CREATE */
    int routine = 0;    /* ... of a routine or trigger: blocks are counted */
    int depth = 0;      /* blocks open */
    int after_end = 0;  /* the last word was a counted END */
    const char *p = start, *last = start; /* last: past the last byte that is not a blank */
    while (*p) {
        const char *after = skip_comment(p, dialect);
        if (after) {
            p = after;
            continue;
        }
        char c = *p;
        if (c == ';' && depth == 0) break;
        const char *past = skip_quoted_part(text, p, dialect);
        if (past) {
            if (c != '$') after_end = 0;
            p = past;
            last = p;
            continue;
        }
        if (is_word_char(c)) {
            const char *w = p;
            while (*p && is_word_char(*p)) p++;
            size_t n = (size_t)(p - w);
            last = p;
            words++;
            if (words == 1) create = word_is(w, n, "CREATE");
            if (words == 1 && word_is(w, n, "BEGIN")) {
                /* MariaDB's BEGIN NOT ATOMIC ... END is a block; a plain
                 * BEGIN starts a transaction. */
                const char *q = p;
                while (is_blank(*q)) q++;
                const char *w2 = q;
                while (*q && is_word_char(*q)) q++;
                if (word_is(w2, (size_t)(q - w2), "NOT")) routine = 1;
            }
            if (create && !routine &&
                (word_is(w, n, "TRIGGER") || word_is(w, n, "PROCEDURE") ||
                 word_is(w, n, "FUNCTION") || word_is(w, n, "EVENT")))
                routine = 1;
            if (routine) {
                if (after_end && (word_is(w, n, "IF") || word_is(w, n, "LOOP") ||
                                  word_is(w, n, "WHILE") || word_is(w, n, "REPEAT") ||
                                  word_is(w, n, "CASE"))) {
                    /* END IF and the like: closes an uncounted block, so
                     * the END counted before is given back (END CASE
                     * closes the CASE counted). */
                    if (!word_is(w, n, "CASE")) depth++;
                    after_end = 0;
                    continue;
                }
                after_end = 0;
                if (word_is(w, n, "BEGIN") || word_is(w, n, "CASE")) {
                    depth++;
                } else if (word_is(w, n, "END") && depth > 0) {
                    depth--;
                    after_end = 1;
                }
            }
            continue;
        }
        if (!is_blank(c)) {
            last = p + 1;
            after_end = 0;
        }
        p++;
    }
    out->start = (size_t)(start - text);
    out->length = (size_t)(last - start);
    *at = (size_t)(p - text) + (*p == ';' ? 1 : 0);
    return 1;
}

int odbc_changes_rows(const char *text, odbc_dialect dialect) {
    const char *p = skip_gaps(text, dialect);
    while (*p == '(') p = skip_gaps(p + 1, dialect);
    const char *w = p;
    while (*p && is_word_char(*p)) p++;
    size_t n = (size_t)(p - w);
    return word_is(w, n, "INSERT") || word_is(w, n, "UPDATE") || word_is(w, n, "DELETE") ||
           word_is(w, n, "REPLACE") || word_is(w, n, "MERGE");
}

/* Calls fn(w, n, arg) for each word of text outside literals, quoted
 * names, comments and dollar quotes, until fn answers non-zero; returns
 * that answer, or 0. */
static int each_word(const char *text, odbc_dialect dialect,
                     int (*fn)(const char *w, size_t n, void *arg), void *arg) {
    const char *p = text;
    while (*p) {
        const char *past = skip_comment(p, dialect);
        if (!past) past = skip_quoted_part(text, p, dialect);
        if (past) {
            p = past;
            continue;
        }
        char c = *p;
        if (is_word_char(c)) {
            const char *w = p;
            while (*p && is_word_char(*p)) p++;
            int answer = fn(w, (size_t)(p - w), arg);
            if (answer) return answer;
            continue;
        }
        p++;
    }
    return 0;
}

/* What only_reads looks for after the first word: the words that would
 * make the statement change data, NULL-terminated. */
static int any_of(const char *w, size_t n, void *arg) {
    for (const char *const *word = (const char *const *)arg; *word; word++)
        if (word_is(w, n, *word)) return 1;
    return 0;
}

static int is_word(const char *w, size_t n, void *arg) {
    return word_is(w, n, (const char *)arg);
}

int odbc_has_word(const char *text, odbc_dialect dialect, const char *word) {
    return each_word(text, dialect, is_word, (void *)word);
}

int odbc_only_reads(const char *text, odbc_dialect dialect) {
    static const char *const select_changes[] = {"INTO", NULL};
    static const char *const with_changes[] = {"INSERT", "UPDATE", "DELETE", "MERGE", "INTO",
                                               NULL};
    static const char *const explain_changes[] = {"ANALYZE", NULL};
    static const char *const nothing[] = {NULL};
    const char *p = skip_gaps(text, dialect);
    while (*p == '(') p = skip_gaps(p + 1, dialect);
    const char *w = p;
    while (*p && is_word_char(*p)) p++;
    size_t n = (size_t)(p - w);
    const char *const *changes;
    if (word_is(w, n, "SELECT"))
        changes = select_changes;
    else if (word_is(w, n, "WITH"))
        changes = with_changes;
    else if (word_is(w, n, "EXPLAIN"))
        changes = explain_changes;
    else if (word_is(w, n, "VALUES") || word_is(w, n, "TABLE") || word_is(w, n, "SHOW") ||
             word_is(w, n, "DESCRIBE") || word_is(w, n, "DESC"))
        changes = nothing;
    else
        return 0;
    return !each_word(p, dialect, any_of, (void *)changes);
}

void odbc_blank_comments(char *text, odbc_dialect dialect) {
    char *p = text;
    while (*p) {
        const char *after = skip_comment(p, dialect);
        if (after) {
            for (; p < after; p++)
                if (*p != '\n') *p = ' ';
            continue;
        }
        const char *past = skip_quoted_part(text, p, dialect);
        p += past ? past - p : 1;
    }
}
