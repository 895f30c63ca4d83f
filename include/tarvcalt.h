/*
 * tarvcalt.h - the host's view of the Tarvix command interface.
 *
 * A host program includes this header, registers its two variable
 * callbacks with tarvregisterfuncs() and passes command strings to
 * tarvexec().  Every export returns a 32-bit signed result code from the
 * table below; the code and text of the last non-zero result of the
 * calling thread are available from tarvlasterror().
 *
 * Usable from C and C++.  On 32-bit Windows every export and every
 * callback uses __stdcall; elsewhere the platform's default convention.
 */
#ifndef TARVCALT_H
#define TARVCALT_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define TARV_CALL __stdcall
#else
#define TARV_CALL
#endif

#if defined(_WIN32)
#if defined(TARV_BUILDING_LIBRARY)
#define TARV_EXPORT
#else
#define TARV_EXPORT __declspec(dllimport)
#endif
#elif defined(TARV_BUILDING_LIBRARY)
#define TARV_EXPORT __attribute__((visibility("default")))
#else
#define TARV_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes.  Codes of the database client library pass through
 * unchanged and share this number space. */
#define HLI_OK 0               /* success */
#define HLI_NOTFOUND 100       /* FETCH found no row */
#define HLI_TRUNCATED 101      /* a value or name was cut (to the buffer, or by FETCH) */
#define HLI_BUFFER_FULL 400    /* query to memory: the next row does not fit */
#define HLI_NO_MEMORY (-86)    /* memory ran out */
#define HLI_NOT_CONNECTED (-101) /* no current connection / client not started */
#define HLI_NO_SUCH_COLUMN (-188) /* a column number past the last column */
#define HLI_SYNTAX (-400)      /* the command could not be read */
#define HLI_NO_CURSOR (-401)   /* no such cursor, or one without result descriptor */
#define HLI_NO_STATEMENT (-402) /* no statement of that name */
#define HLI_BAD_HOSTVAR (-403) /* EXECUTE ... USING names too few host variables */
#define HLI_VALUE_TOO_LONG (-404) /* a host value is longer than allowed */
#define HLI_NO_CALLBACK (-405) /* the needed host callback is not registered */
#define HLI_BAD_HOSTVALUE (-406) /* the host reported a value it did not give */
#define HLI_BAD_ARGUMENT (-407) /* null pointer / negative length / null command */
#define HLI_NO_CLIPBOARD (-408) /* CLIP: the clipboard could not be opened or written */
#define HLI_NESTED_CALL (-409) /* a command run from inside a host callback */
#define HLI_PARAMS_TOO_LONG (-410) /* connect: the parameter text would pass 511 characters */

/*
 * GET callback: yields the value of host variable `name` (at most 30
 * characters, NUL-terminated, without the colon).  On success
 * (0, or a positive code: both mean success everywhere) the host stores
 * the address of its text in *value and its length in *length.  The value
 * is exactly the *length characters at *value: nothing past them is read,
 * and a NUL among them, a negative length or a missing value pointer is
 * refused with HLI_BAD_HOSTVALUE (EXECUTE alone takes a missing pointer as
 * a parameter without a value).  The host may set *indicator negative to
 * mark the value NULL.  The text must stay valid until the export that
 * asked for it returns.
 */
typedef int32_t(TARV_CALL *hli_get_var_fn)(const char *name, int16_t *indicator,
                                           const char **value, int32_t *length);

/*
 * SET callback: assigns `value` (length characters, NUL-terminated, valid
 * only during the call) to host variable `name` (at most 30 characters,
 * NUL-terminated); `indicator` is the column's indicator sign-extended
 * (negative: NULL).  Non-zero stops the command and becomes its result.
 *
 * Both callbacks run inside the export that runs the command.  They may
 * read the current row with tarvgetfield and tarvgetcolumnname, but
 * tarvexec, tarvdbs and the two query exports called from inside a
 * callback answer HLI_NESTED_CALL and do nothing.
 */
typedef int32_t(TARV_CALL *hli_set_var_fn)(const char *name, int32_t indicator,
                                           const char *value, int32_t length);

/* Runs one command; tarvdbs is the same operation under another name. */
TARV_EXPORT int32_t TARV_CALL tarvdbs(const char *command);
TARV_EXPORT int32_t TARV_CALL tarvexec(const char *command);

/* Copies the value (or the name) of column `column` (0 first) of the
 * cursor's current row into buffer (length bytes, NUL included).  A text
 * of L characters is whole (HLI_OK, *indicator 0) when L < length - 1;
 * otherwise length - 1 characters are copied and the answer is
 * HLI_TRUNCATED with L in *indicator.  A NULL value: HLI_OK, the empty
 * text, the negative indicator.  A value longer than a fetched value can
 * be (32767 characters), which FETCH cut, always answers HLI_TRUNCATED
 * with its full length in *indicator, 32767 meaning 32767 or more. */
TARV_EXPORT int32_t TARV_CALL tarvgetfield(const char *cursor, int32_t column,
                                           int16_t *indicator, char *buffer,
                                           int32_t length);
TARV_EXPORT int32_t TARV_CALL tarvgetcolumnname(const char *cursor, int32_t column,
                                                int16_t *indicator, char *buffer,
                                                int32_t length);

/* Writes the following rows of the cursor as text delimited by tab and
 * CR LF (or by the given delimiters) into buffer; HLI_BUFFER_FULL means
 * "take the text and call again with rows only".  HLI_BUFFER_FULL with an
 * empty text means that not even the first row asked for (the names, or
 * the next row) fits: the same buffer gets the same answer on every call,
 * so the buffer must grow.  The cursor stays before that row, and a call
 * with a larger buffer reads it.  The call that reaches the end of the
 * result answers HLI_TRUNCATED in place of HLI_OK when a value it or an
 * earlier call since OPEN wrote was one that FETCH cut to 32767
 * characters (once: a later call answers HLI_OK again); the calls
 * before it answer HLI_BUFFER_FULL as ever. */
TARV_EXPORT int32_t TARV_CALL tarvquerytomem(const char *cursor, char *buffer,
                                             int32_t size, int32_t with_rows,
                                             int32_t with_names);
TARV_EXPORT int32_t TARV_CALL tarvquerytomemdelim(const char *cursor, char *buffer,
                                                  int32_t size, int32_t with_rows,
                                                  int32_t with_names,
                                                  const char *column_delimiter,
                                                  const char *row_delimiter);

/* Returns the last non-zero result of the calling thread and writes its
 * text into buffer (length bytes, NUL included). */
TARV_EXPORT int32_t TARV_CALL tarvlasterror(char *buffer, int32_t length);

/* Stores the host's callbacks: the SET callback first, the GET second. */
TARV_EXPORT int32_t TARV_CALL tarvregisterfuncs(hli_set_var_fn set_fn,
                                                hli_get_var_fn get_fn);

#ifdef __cplusplus
}
#endif

#endif /* TARVCALT_H */
