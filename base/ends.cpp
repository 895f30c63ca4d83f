/*
 * ends.cpp - the statement ends of ends.h: the words of a statement's top
 * level counted for the blocks of routine bodies.
 */
#include "ends.h"

#include <assert.h>

void hli_ends_begin(hli_ends *e) {
    e->words = 0;
    e->create = 0;
    e->begin_first = 0;
    e->routine = 0;
    e->blocks = 0;
    e->after_end = 0;
}

static int any_of(const char *text, const hli_token *t, const char *const *words) {
    for (; *words; words++)
        if (hli_lex_word_is(text, t, *words)) return 1;
    return 0;
}

/* A word of the top level: counted, and in a routine the blocks it opens
 * and closes. */
static void on_word(hli_ends *e, const char *text, const hli_token *t) {
    static const char *const routines[] = {"TRIGGER", "PROCEDURE", "FUNCTION", "EVENT", 0};
    static const char *const uncounted[] = {"IF", "LOOP", "WHILE", "REPEAT", 0};
    e->words++;
    if (e->words == 1) {
        e->create = hli_lex_word_is(text, t, "CREATE");
        e->begin_first = hli_lex_word_is(text, t, "BEGIN");
    }
    if (e->words == 2 && e->begin_first && hli_lex_word_is(text, t, "NOT")) {
        /* BEGIN NOT ATOMIC ... END: the BEGIN opened a block. */
        e->routine = 1;
        e->blocks = 1;
        e->after_end = 0;
        return;
    }
    if (e->create && !e->routine && any_of(text, t, routines)) e->routine = 1;
    if (!e->routine) return;
    int after_end = e->after_end;
    e->after_end = 0;
    if (after_end && any_of(text, t, uncounted)) {
        e->blocks++; /* that END closed a block that was never counted */
        return;
    }
    if (after_end && hli_lex_word_is(text, t, "CASE")) return; /* END CASE: the CASE counted */
    if (hli_lex_word_is(text, t, "BEGIN") || hli_lex_word_is(text, t, "CASE")) {
        e->blocks++;
    } else if (hli_lex_word_is(text, t, "END") && e->blocks > 0) {
        e->blocks--;
        e->after_end = 1;
    }
}

int hli_ends_token(hli_ends *e, const char *text, const hli_token *t) {
    assert(t->kind != HLI_TOKEN_BLANK && t->kind != HLI_TOKEN_COMMENT);
    assert(e->blocks >= 0);
    if (t->kind == HLI_TOKEN_WORD) {
        on_word(e, text, t);
        return 0;
    }
    if (hli_lex_symbol_is(text, t, ';') && e->blocks == 0) {
        hli_ends_begin(e);
        return 1;
    }
    e->after_end = 0;
    return 0;
}
