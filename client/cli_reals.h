/*
 * cli_reals.h - a real as text: the shortest text that reads back as the
 * same double (or, for a single-precision value, the same float), laid
 * out the way an engine's own text lays it out.
 *
 * Both layouts write fixed notation for a decimal exponent from -4 to 14
 * and d.ddde+XX (at least two exponent digits) beyond:
 *   CLI_REAL_SQLITE    SQLite's: a real always shows a point ("6.0",
 *                      "1.0e+15"), zero is "0.0", infinities "Inf", "-Inf"
 *   CLI_REAL_POSTGRES  PostgreSQL's: "6", "1e+15", "-0", "Infinity",
 *                      "-Infinity", "NaN"
 * Needs nothing but the C++ library's shortest conversion.
 */
#ifndef CLI_REALS_H
#define CLI_REALS_H

#include <stddef.h>

typedef enum cli_real_style { CLI_REAL_SQLITE, CLI_REAL_POSTGRES } cli_real_style;

/* Room that every text of cli_real_text needs, its NUL included
 * ("-2.2250738585072014e-308"). */
#define CLI_REAL_TEXT_MAX 32

/* Writes v into buf (CLI_REAL_TEXT_MAX bytes) and returns its length. */
size_t cli_real_text(double v, cli_real_style style, char *buf);
/* The same for a single-precision value: the shortest text that reads
 * back as the same float. */
size_t cli_real_text_float(float v, cli_real_style style, char *buf);

#endif
