/*
 * text.h - a growing text: bytes appended at its end, room doubled when
 * they do not fit, a NUL kept after them, and a failure that sticks.
 *
 * The text takes its blocks from a heap (base/heap.h) given at set-up, so
 * that it counts and fails with the library that uses it.  Once a growth
 * fails the text is released and marked failed; every later append does
 * nothing, so a caller appends a whole series and looks once at the end.
 * A text set up to wipe never leaves its bytes in freed memory: it grows
 * by a new block, and the old one is wiped before it is freed (for texts
 * that may hold a password).
 */
#ifndef BASE_TEXT_H
#define BASE_TEXT_H

#include <stddef.h>

#include "heap.h"

typedef struct hli_text {
    hli_heap *heap;
    char *data;      /* NULL until the first append, and after a failure */
    size_t length;   /* bytes appended, the NUL after them not counted */
    size_t capacity; /* bytes of data; 0 while data is NULL */
    size_t first;    /* room of the first block */
    int wipe;        /* 1: old blocks wiped before they are freed */
    int failed;      /* 1 once a growth failed (data is NULL then) */
} hli_text;

/* An empty text over heap, whose first block has room for first bytes
 * (the NUL included; grown by doubling from there). */
void hli_text_init(hli_text *text, hli_heap *heap, size_t first, int wipe);

/* Appends the n bytes at bytes (NUL bytes among them are kept).  Returns
 * 1, or 0 when the text has failed, now or before. */
int hli_text_append(hli_text *text, const char *bytes, size_t n);
/* hli_text_append of a NUL-terminated text. */
int hli_text_append_str(hli_text *text, const char *s);

/* Hands the text's block (length bytes and a NUL) over to the caller, who
 * frees it from the same heap, and leaves the text empty.  NULL when the
 * text has failed, or when nothing was ever appended. */
char *hli_text_take(hli_text *text);

/* Frees the block (wiped first when the text wipes) and leaves the text
 * empty; the failure mark is cleared too. */
void hli_text_release(hli_text *text);

#endif
