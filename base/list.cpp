/*
 * list.cpp - the intrusive two-ended list.  Constant-time inserts at
 * either end and unlink of a known record; no allocation, no locking.
 */
#include "list.h"

#include <assert.h>
#include <stddef.h>

// Chains records through the links they carry, changing both ends together so that first and last
// are NULL only at once.
void hli_list_clear(hli_list *list) {
    list->first = NULL;
    list->last = NULL;
}

hli_list *hli_list_push_front(hli_list *list, void *record) {
    hli_link *r = (hli_link *)record;
    assert((list->first == NULL) == (list->last == NULL));
    // Old links are overwritten unread, so a record still in a list must be unlinked first.
    r->prev = NULL;
    r->next = list->first;
    if (list->first) list->first->prev = r;
    list->first = r;
    if (!list->last) list->last = r;
    return list;
}

hli_list *hli_list_append(hli_list *list, void *record) {
    hli_link *r = (hli_link *)record;
    assert((list->first == NULL) == (list->last == NULL));
    r->next = NULL;
    r->prev = list->last;
    if (list->last) list->last->next = r;
    list->last = r;
    if (!list->first) list->first = r;
    return list;
}

void *hli_list_unlink(hli_list *list, void *record) {
    hli_link *r = (hli_link *)record;
    if (!r) return NULL;
    if (r->next) r->next->prev = r->prev;
    if (r->prev) r->prev->next = r->next;
    // For a sole record both tests hold, and its NULL links empty both ends.
    if (list->first == r) list->first = r->next;
    if (list->last == r) list->last = r->prev;
    r->prev = NULL;
    r->next = NULL;
    return r;
}

void hli_list_release_all(hli_list *list, hli_release_fn release) {
    hli_link *r = list->first;
    while (r) {
        // The list's ends go stale as records are released, until the final clear, so release must
        // not walk the list or free the next record.
        hli_link *next = r->next;
        release(r);
        r = next;
    }
    hli_list_clear(list);
}
