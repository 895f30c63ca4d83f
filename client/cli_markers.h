/*
 * cli_markers.h - one statement text for every engine: the parameter
 * markers that SQLite reads (?, ?NNN, :name) rewritten into the form that
 * another engine's server or driver reads ($1, $2 ... for PostgreSQL; ?
 * for ODBC), with the parameters numbered and named as SQLite numbers and
 * names them, and a map from a place in the rewritten text back to the
 * text as written (for the positions of errors).
 *
 * The rule, the same for every engine: outside string literals, quoted
 * names, comments and (for PostgreSQL) dollar-quoted bodies, as the lexer
 * beneath both libraries reads them,
 *   ?       is the next parameter (one more than the highest so far);
 *   ?NNN    is parameter NNN (1 to CLI_MARKERS_MAX);
 *   :name   (a letter or '_' first, then letters, digits, '_' and '$';
 *           bytes from 0x80 count as letters) is a named parameter: the
 *           first time a name is seen it is the next parameter, later
 *           times the same one again (names compare exactly);
 *   $NNN    (PostgreSQL's own, where CLI_LEX_DOLLAR_QUOTES) is parameter
 *           NNN, like ?NNN.
 * Left alone: "::" (a cast), ":=" and a colon before anything but a name;
 * a ":name" inside a subscript's brackets (a[lo:hi], a slice; ARRAY[...]
 * is no subscript); @name and $name, which are operators, variables or
 * dollar quotes on the servers that would get them.  Limits: every ? is a
 * marker, so PostgreSQL's ?-operators (jsonb ?, ?|, ?&, the geometric ?-
 * and ?|) are written through their functions (jsonb_exists ...); a
 * :name right after '[' of a subscript is a slice bound, not a parameter.
 *
 * Needs only the allocation layer (cli_alloc.h), the growing texts of
 * base/text.h and the lexer of base/lex.h (through cli_lex.h, whose
 * CLI_LEX_ flags say how the target quotes and comments).
 */
#ifndef CLI_MARKERS_H
#define CLI_MARKERS_H

#include <stddef.h>
#include <stdint.h>

#include "cli_lex.h"

/* The highest parameter number (SQLite's own limit). */
#define CLI_MARKERS_MAX 32766

/* The form the rewritten text writes its markers in. */
typedef enum cli_marker_form {
    CLI_MARKERS_DOLLAR,  /* $1, $2 ...: repeated names share a number */
    CLI_MARKERS_QUESTION /* ?: one a marker, in the order written */
} cli_marker_form;

/* One marker of the rewritten text. */
typedef struct cli_marker {
    int32_t param;           /* the parameter it stands for, 0-based */
    size_t source_at;        /* where it stands in the text as written */
    size_t source_length;
    size_t text_at;          /* and in the rewritten text */
    size_t text_length;
} cli_marker;

/* A rewritten statement text.  Everything is cli_mem; cli_markers_free. */
typedef struct cli_marked {
    char *text;              /* the rewritten text, NUL-terminated */
    size_t length;           /* its bytes before the NUL */
    int32_t nparams;         /* parameters (the highest number used) */
    const char **names;      /* nparams names: "name" of :name, "" else */
    int32_t nmarkers;        /* markers in text, in order */
    cli_marker *markers;
    size_t bad_at;           /* after CLI_E_BAD_MARKER: the marker's place */
} cli_marked;

/*
 * Rewrites source for form, reading its quotes and comments by lex.  0
 * with *out filled; CLI_E_NO_MEMORY; or CLI_E_BAD_MARKER for a ?NNN or
 * $NNN out of range (out->bad_at its byte offset in source).  On failure
 * *out holds nothing to free but may hold bad_at.
 */
int32_t cli_markers_rewrite(const char *source, cli_marker_form form, unsigned lex,
                            cli_marked *out);

/*
 * cli_markers_rewrite with the text read as `read` says: source's bytes,
 * but those that the target never sees as bytes of their own (the later
 * bytes of a character of several bytes, which in a client encoding such
 * as Shift JIS can be a backslash) made 0xFF.  What is quoted, commented
 * or a marker is decided on read; the rewritten text and the names hold
 * source's bytes.  read is as long as source.
 */
int32_t cli_markers_rewrite_read(const char *source, const char *read, cli_marker_form form,
                                 unsigned lex, cli_marked *out);

/* Frees what cli_markers_rewrite made (a zeroed record is fine). */
void cli_markers_free(cli_marked *m);

/* The byte offset in the text as written of byte offset `at` of the
 * rewritten text; a place inside a marker is the marker's first byte. */
size_t cli_markers_source_offset(const cli_marked *m, size_t at);

#endif
