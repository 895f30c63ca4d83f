/*
 * split.h - where SQL statements end, by the lexical rules of the database
 * that will read them (the CLI_LEX_ flags of client/tarvclnt.h, which the
 * shell asks of the current connection and which are the HLI_LEX_ flags
 * of base/lex.h): a ';' ends a statement unless it stands in a string, a
 * quoted name, a comment, a dollar quote, or the body of a routine or
 * trigger.  The text is read by the lexer beneath the libraries
 * (base/lex.h) and a statement ends where base/ends.h says, so the shell
 * splits a text exactly as the library's engines read it.
 *
 * The scan is fed a text that grows (a script read line by line): each
 * call reads only what was added, so a statement of a million lines costs
 * one pass.  Pieces cover the text byte for byte: each runs to the ';'
 * that ends its statement (included), the last one to the end of the
 * text, so the pieces put together are the text unchanged.
 *
 * Needs the standard library and base/'s lexer alone (a fuzz target
 * compiles this file with base/lex.cpp and base/ends.cpp).
 */
#ifndef TARVSH_SPLIT_H
#define TARVSH_SPLIT_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "base/ends.h"
#include "base/lex.h"

/* One statement's bytes [start, end) of the text. */
struct tsh_piece {
    size_t start, end;
    bool content; /* holds more than blanks, comments and its ';' */
    bool ended;   /* ends with the ';' that ends its statement */
};

/* The state of a scan between two calls. */
struct tsh_sql_scan {
    uint32_t rules;
    size_t at;     /* the text before this is read */
    hli_lex lex;   /* where the reading stands: between tokens or in an open one */
    hli_ends ends; /* the blocks of the statement being read */
    /* The statement being read. */
    size_t start; /* its first byte */
    bool content;
    std::vector<tsh_piece> pieces; /* the statements ended so far */
};

/* Starts a scan of a text read by rules. */
void tsh_sql_scan_begin(tsh_sql_scan *scan, uint32_t rules);

/* Reads what was added to text since the last call (text holds what it
 * held then, and more after it).  A byte whose meaning the next one tells
 * ("-" before a possible "-", a quote that may be doubled) waits for the
 * next call; a text that ends with a line end leaves none waiting. */
void tsh_sql_scan_more(tsh_sql_scan *scan, const std::string &text);

/* Reads the rest of text as its end: nothing waits afterwards. */
void tsh_sql_scan_finish(tsh_sql_scan *scan, const std::string &text);

/* 1 when what was read ends inside a string, a quoted name, a slash-star
 * comment or a dollar quote. */
int tsh_sql_scan_open(const tsh_sql_scan *scan);

/* 1 when the statements read so far are ended and only blanks and
 * comments follow the last one (a byte still waiting counts as more). */
int tsh_sql_scan_complete(const tsh_sql_scan *scan, const std::string &text);

/* The whole text in pieces (tsh_sql_scan_finish), the last one the rest
 * after the last ';' (none when nothing follows it); *open as
 * tsh_sql_scan_open. */
std::vector<tsh_piece> tsh_sql_pieces(const std::string &text, uint32_t rules, bool *open);

/* The words of a statement read at its top level (outside quotes and
 * comments), letters upper case, at most max of them; a '(' that follows
 * a word right away (blanks between) is a word "(" of its own. */
std::vector<std::string> tsh_sql_words(const std::string &text, uint32_t rules, size_t max);

/* 1 when a statement that returns rows may also change data: it starts
 * with INSERT, UPDATE, DELETE, REPLACE, MERGE, UPSERT, CALL, EXEC,
 * EXECUTE, DO, COPY or LOAD, or holds INSERT, UPDATE, DELETE or MERGE at
 * its top level (a data-modifying WITH, EXPLAIN ANALYZE of a change),
 * where they are no function's name (followed by '(') and UPDATE is no
 * lock (FOR UPDATE, FOR NO KEY UPDATE). */
int tsh_sql_may_write(const std::string &text, uint32_t rules);

#endif
