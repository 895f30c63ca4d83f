/*
 * reals.cpp - reals as their shortest exact text (cli_reals.h).
 *
 * The C++ library gives the shortest digits in scientific form
 * ("3.0000000000000004e-01"); this file lays them out again: fixed
 * notation where the decimal exponent is -4 to 14, else a mantissa and an
 * exponent of at least two digits, with the style's point and specials.
 */
#include "cli_reals.h"

#include <assert.h>
#include <math.h>
#include <string.h>

#include <charconv>

/* Lays out the n significant digits `digits` (no point) with decimal
 * exponent e (value = d.ddd x 10^e) and the sign. */
static size_t lay_out(int negative, const char *digits, size_t n, int e, cli_real_style style,
                      char *buf) {
    char *p = buf;
    if (negative) *p++ = '-';
    if (e >= -4 && e < 15) {
        if (e < 0) {
            *p++ = '0';
            *p++ = '.';
            for (int z = -1; z > e; z--) *p++ = '0';
            memcpy(p, digits, n);
            p += n;
        } else {
            size_t whole = (size_t)e + 1;
            for (size_t i = 0; i < whole; i++) *p++ = i < n ? digits[i] : '0';
            if (n > whole) {
                *p++ = '.';
                memcpy(p, digits + whole, n - whole);
                p += n - whole;
            } else if (style == CLI_REAL_SQLITE) {
                *p++ = '.';
                *p++ = '0';
            }
        }
    } else {
        *p++ = digits[0];
        if (n > 1) {
            *p++ = '.';
            memcpy(p, digits + 1, n - 1);
            p += n - 1;
        } else if (style == CLI_REAL_SQLITE) {
            *p++ = '.';
            *p++ = '0';
        }
        *p++ = 'e';
        *p++ = e < 0 ? '-' : '+';
        int a = e < 0 ? -e : e;
        if (a >= 100) *p++ = (char)('0' + a / 100);
        *p++ = (char)('0' + a / 10 % 10);
        *p++ = (char)('0' + a % 10);
    }
    *p = '\0';
    assert((size_t)(p - buf) < CLI_REAL_TEXT_MAX);
    return (size_t)(p - buf);
}

/* Infinities, NaN and zero, which have no digits to lay out; 0 when v is
 * none of them. */
static size_t special(double v, cli_real_style style, char *buf) {
    const char *t = NULL;
    if (isnan(v))
        t = "NaN";
    else if (isinf(v))
        t = style == CLI_REAL_SQLITE ? (v < 0 ? "-Inf" : "Inf")
                                     : (v < 0 ? "-Infinity" : "Infinity");
    else if (v == 0)
        t = style == CLI_REAL_SQLITE ? "0.0" : (signbit(v) ? "-0" : "0");
    if (!t) return 0;
    size_t n = strlen(t);
    memcpy(buf, t, n + 1);
    return n;
}

/* The scientific text of the shortest conversion, taken apart. */
static size_t from_scientific(const char *s, const char *end, cli_real_style style, char *buf) {
    int negative = *s == '-';
    if (negative) s++;
    char digits[24];
    size_t n = 0;
    for (; s < end && *s != 'e'; s++)
        if (*s != '.' && n < sizeof digits) digits[n++] = *s;
    int e = 0;
    if (s < end) std::from_chars(s + 1 + (s[1] == '+'), end, e);
    while (n > 1 && digits[n - 1] == '0') n--;
    return lay_out(negative, digits, n, e, style, buf);
}

/* The shortest text of v, as a double or (single) as the float it holds. */
static size_t shortest(double v, int single, cli_real_style style, char *buf) {
    size_t n = special(v, style, buf);
    if (n) return n;
    char s[CLI_REAL_TEXT_MAX];
    std::to_chars_result r =
        single ? std::to_chars(s, s + sizeof s, (float)v, std::chars_format::scientific)
               : std::to_chars(s, s + sizeof s, v, std::chars_format::scientific);
    assert(r.ec == std::errc());
    return from_scientific(s, r.ptr, style, buf);
}

size_t cli_real_text(double v, cli_real_style style, char *buf) {
    return shortest(v, 0, style, buf);
}

size_t cli_real_text_float(float v, cli_real_style style, char *buf) {
    return shortest(v, 1, style, buf);
}
