/*
 * list.h - intrusive two-ended lists, the one collection type.
 *
 * Every listed record (session, connection, statement, cursor) starts with
 * an hli_link, so a record pointer is also a link pointer.  A list never
 * owns or allocates memory; walks go from first along next only.
 */
#ifndef BASE_LIST_H
#define BASE_LIST_H

typedef struct hli_link {
    struct hli_link *prev; /* neighbour nearer first, NULL for the first */
    struct hli_link *next; /* neighbour nearer last, NULL for the last */
} hli_link;

typedef struct hli_list {
    hli_link *first; /* NULL exactly when last is NULL */
    hli_link *last;
} hli_list;

typedef void (*hli_release_fn)(void *record);

void hli_list_clear(hli_list *list);
hli_list *hli_list_push_front(hli_list *list, void *record);
hli_list *hli_list_append(hli_list *list, void *record);
/* Detaches record (trusted to be in list) and returns it; NULL gives NULL. */
void *hli_list_unlink(hli_list *list, void *record);
/* Calls release on every record first to last (next read before the call),
 * then clears the list. */
void hli_list_release_all(hli_list *list, hli_release_fn release);

#endif
