/*
 * progress.h - rows done and rows per second of long work, on a terminal.
 *
 * \table and \export report as they go; a library command that runs for
 * a while (CLIP of many rows) shows its running time, since the library
 * reports nothing until it returns, and CLIP's rows and rate afterwards.
 * Everything goes to the error stream and only when that stream is a
 * terminal; the line is rewritten in place and erased at the end.
 */
#ifndef TARVSH_PROGRESS_H
#define TARVSH_PROGRESS_H

#include <stdint.h>
#include <stdio.h>

#include <string>

/* Seconds on a monotonic clock. */
double tsh_now(void);

/* "LABEL: 12000 rows, 45000 rows/s" (no rate before a tenth of a second). */
std::string tsh_progress_text(const std::string &label, uint64_t rows, double seconds);

struct tsh_progress {
    FILE *stream;      /* NULL: reporting is off */
    std::string label;
    double start;
    double last_shown; /* 0 until the line was first shown */
};

/* Starts reporting on stream (NULL turns it off). */
void tsh_progress_begin(tsh_progress *p, FILE *stream, const std::string &label);
/* Shows rows done, at most five times a second and only after half a
 * second of work. */
void tsh_progress_update(tsh_progress *p, uint64_t rows);
/* Erases the line if it was shown. */
void tsh_progress_end(tsh_progress *p);

/* A running time shown by a thread of its own while a library call runs. */
struct tsh_ticker;
/* Starts one when stream is not NULL; NULL otherwise. */
tsh_ticker *tsh_ticker_start(FILE *stream, const std::string &label);
/* Stops it, erases its line; returns 1 when it had shown anything. */
int tsh_ticker_stop(tsh_ticker *t);

#endif
