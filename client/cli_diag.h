/*
 * cli_diag.h - a failure on its way to the caller: a code and the full
 * message text.  Engines and the cli_ layer fill one; cli_finish (errors.cpp)
 * moves it into the SQLCA and the context's last error.
 */
#ifndef CLI_DIAG_H
#define CLI_DIAG_H

#include <stdint.h>

typedef struct cli_diag {
    int32_t code; /* 0: nothing to report */
    char *text;   /* full message, cli_mem; NULL: the code's own text */
} cli_diag;

/* The format checks follow the C99 printf that the library uses; on
 * Windows that is the compiler runtime's (__USE_MINGW_ANSI_STDIO), not the
 * system's, which knows no %zu. */
#if defined(__MINGW32__)
#define CLI_PRINTF_LIKE(f, a) __attribute__((format(gnu_printf, f, a)))
#else
#define CLI_PRINTF_LIKE(f, a) __attribute__((format(printf, f, a)))
#endif

/* Sets code and a printf-formatted message (the old one is freed); returns
 * code.  When memory for the message runs out, the text stays NULL. */
int32_t cli_diag_set(cli_diag *d, int32_t code, const char *format, ...) CLI_PRINTF_LIKE(3, 4);
/* Frees the text and sets the code to 0. */
void cli_diag_clear(cli_diag *d);

/* The library's own text for a code (interface codes included); never NULL. */
const char *cli_code_text(int32_t code);
/* The text that base/codes.def gives a code between first and last
 * (first <= last, both included); NULL for a code outside them or not
 * listed.  An engine words its block through it. */
const char *cli_listed_text(int32_t code, int32_t first, int32_t last);
/* 1 for the codes of the command interface (0, 100, 101, 400, -86, ...). */
int cli_is_interface_code(int32_t code);

#endif
