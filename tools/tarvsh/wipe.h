/*
 * wipe.h - the shell's buffers of input, which may hold a password (a
 * connect command of a script, of standard input, of a terminal line),
 * read so that they can be wiped before they are freed: the stdio buffer
 * of a stream is one the shell owns, and lines grow into new blocks with
 * the old one wiped, never by realloc.  The shell's own texts are wiped
 * by its heap (wiped_heap.cpp).
 */
#ifndef TSH_WIPE_H
#define TSH_WIPE_H

#include <stdio.h>
#include <sys/types.h>

#include <vector>

/* Gives stream f (not read yet) a buffer of its own, *buffer, which the
 * caller keeps until f is closed and then wipes with tsh_wipe_buffer. */
void tsh_own_buffer(FILE *f, std::vector<char> *buffer);
void tsh_wipe_buffer(std::vector<char> *buffer);

/* getline(3) whose buffer grows without realloc: a new block, the old
 * one wiped and freed.  *buf (malloc'd, or NULL) is wiped and freed by
 * tsh_free_line. */
ssize_t tsh_read_line_wiped(char **buf, size_t *cap, FILE *in);
void tsh_free_line(char *buf, size_t cap);

#endif
