/*
 * text.cpp - the growing text: doubling growth from a first size, the
 * sticky failure, and the wiping growth for texts that hold passwords.
 */
#include "text.h"

#include <assert.h>
#include <string.h>

#include "wipe.h"

void hli_text_init(hli_text *text, hli_heap *heap, size_t first, int wipe) {
    assert(first > 0);
    text->heap = heap;
    text->data = NULL;
    text->length = 0;
    text->capacity = 0;
    text->first = first;
    text->wipe = wipe;
    text->failed = 0;
}

/* A block of at least need bytes holding what the text has; 0 when the
 * heap has none (the text is released and marked failed). */
static int grow(hli_text *text, size_t need) {
    size_t cap = text->capacity ? text->capacity : text->first;
    while (cap < need) cap *= 2;
    char *block;
    if (text->wipe) {
        block = (char *)hli_heap_alloc(text->heap, cap);
        if (block && text->data) {
            memcpy(block, text->data, text->length + 1);
            hli_wipe(text->data, text->capacity);
            hli_heap_free(text->heap, text->data);
        }
    } else {
        block = (char *)hli_heap_realloc(text->heap, text->data, cap);
    }
    if (!block) {
        hli_text_release(text);
        text->failed = 1;
        return 0;
    }
    text->data = block;
    text->capacity = cap;
    return 1;
}

int hli_text_append(hli_text *text, const char *bytes, size_t n) {
    if (text->failed) return 0;
    if (text->length + n + 1 > text->capacity && !grow(text, text->length + n + 1)) return 0;
    assert(text->data && text->length + n < text->capacity);
    memcpy(text->data + text->length, bytes, n);
    text->length += n;
    text->data[text->length] = '\0';
    return 1;
}

int hli_text_append_str(hli_text *text, const char *s) {
    return hli_text_append(text, s, strlen(s));
}

char *hli_text_take(hli_text *text) {
    char *data = text->failed ? NULL : text->data;
    text->data = NULL;
    text->length = 0;
    text->capacity = 0;
    text->failed = 0;
    return data;
}

void hli_text_release(hli_text *text) {
    if (text->data && text->wipe) hli_wipe(text->data, text->capacity);
    hli_heap_free(text->heap, text->data);
    text->data = NULL;
    text->length = 0;
    text->capacity = 0;
    text->failed = 0;
}
