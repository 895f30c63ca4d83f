/*
 * width.h - how many terminal columns a text takes, for aligned tables.
 *
 * UTF-8 text is read character by character: East Asian wide and
 * fullwidth characters (CJK ideographs, kana, Hangul syllables, fullwidth
 * forms) and emoji take two columns, combining marks and other zero-width
 * characters (joiners, variation selectors) none, every other character
 * one.  A byte that does not start a well-formed UTF-8 sequence counts as
 * one column of its own, so any text has a width.
 */
#ifndef TARVSH_WIDTH_H
#define TARVSH_WIDTH_H

#include <stddef.h>
#include <stdint.h>

#include <string>

/* Columns of one code point: 0, 1 or 2. */
int tsh_char_width(uint32_t cp);

/* Columns of the text. */
size_t tsh_text_width(const std::string &text);

/* Columns of the first n bytes of text (n at most its size). */
size_t tsh_text_width_prefix(const std::string &text, size_t n);

#endif
