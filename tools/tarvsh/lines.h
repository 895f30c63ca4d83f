/*
 * lines.h - what the shell does with the text of input lines before they
 * run: comments, continuation, lines gathered into commands, the
 * statements of SQL, the words of a backslash command, and hiding
 * passwords in what it shows or keeps.
 */
#ifndef TARVSH_LINES_H
#define TARVSH_LINES_H

#include <stdint.h>

#include <string>
#include <vector>

#include "split.h"

/* The line without its line end (LF, CR LF) and trailing white space. */
std::string tsh_trim_right(const std::string &line);
/* The line without leading white space. */
std::string tsh_trim_left(const std::string &line);

/* 1 for a line with nothing to run: empty, white space, or a comment
 * ("--" or "#" as its first non-blank characters). */
int tsh_line_is_blank(const std::string &line);

/* 1 when the (trimmed) line is a shell command: its first non-blank
 * character is a backslash. */
int tsh_line_is_shell_command(const std::string &line);

/* For a library command: 1 when the trimmed line ends with a backslash,
 * i.e. the command goes on on the next line; *head is the line without
 * that backslash. */
int tsh_line_continues(const std::string &line, std::string *head);

/* Splits the words of a shell command.  Words are separated by white
 * space; a word may be written in single quotes, with '' for a quote
 * inside.  Returns 0 (words unchanged) when a quote is not closed. */
int tsh_split_words(const std::string &text, std::vector<std::string> *words);

/* The text with passwords replaced by "****": the item after IDENTIFIED
 * BY; the value of a PWD key in a parameter text, with or without blanks
 * around the "=" and in any letter case; the second field of a positional
 * parameter text (user,password,database,name) given after START USING
 * DATABASE connect; the password of a URI's user information
 * (scheme://user:password@host) and the value of a password= parameter. */
std::string tsh_mask_secrets(const std::string &command);

/* One item of a command as the library's scanner reads it: a word (a run
 * without white space), a quoted string ('...' or "...", the quote doubled
 * for itself, across white space; text without the quotes), or a
 * host-variable reference (":name", text the name).  start and end are
 * the item's bytes in the command. */
struct tsh_item {
    std::string text;
    bool quoted;
    bool hostvar;
    size_t start, end;
};

/* The items of a command, left to right. */
std::vector<tsh_item> tsh_items(const std::string &command);

/* The keyword of the language that a word abbreviates: the first one in
 * the library's keyword table that it begins, letters compared without
 * regard to case (HLI_KW_... of command/hli_keywords.h), or HLI_KW_NONE. */
int tsh_keyword(const std::string &word);

/* 1 when the item abbreviates that keyword (a non-empty prefix of it,
 * letters compared without regard to case), as the library reads a
 * keyword after the command word; quoted items and references never do. */
int tsh_item_is(const std::vector<tsh_item> &items, size_t i, int keyword);

/* 1 when the line is SQL for the shell to run itself rather than a
 * command of the library: its first word is no command of the language,
 * or a command word that SQL shares followed by what the language does
 * not write there (SET without CONNECTION, START and STOP without USING
 * or DATABASE, DROP without STATEMENT, PREPARE name without FROM, DECLARE
 * other than "DECLARE k CURSOR FOR s"). */
int tsh_line_is_sql(const std::string &line);

/* 1 when text is one or more SQL statements ended by a ";" that stands
 * outside quotes, comments and dollar quotes (for a routine or trigger,
 * after the END of its body), with only blanks and comments after it, as
 * the lexical rules (CLI_LEX_ flags, split.h) read the text. */
int tsh_sql_is_complete(const std::string &text, uint32_t rules);

/* The statements of text, each without the ';' that ends it and the
 * blanks around it, in the lexical rules; a last statement without its
 * ';' is kept, a piece of blanks and comments alone is none.  Between its
 * quotes a statement is the text byte for byte. */
std::vector<std::string> tsh_sql_split(const std::string &text, uint32_t rules);

/* The lines of one command on their way in: a command of the language
 * continued over lines that end in a backslash, or SQL that goes on up to
 * the ';' that ends it.  pending holds the lines as they were read, line
 * ends and blanks included, so that a literal over several lines reaches
 * the database unchanged; scan reads pending SQL as it grows. */
struct tsh_gather {
    std::string pending;
    bool sql;          /* pending is SQL waiting for its ';' */
    size_t first_line; /* the line pending starts on */
    tsh_sql_scan scan;
};

/* A command that lines completed, with the line it starts on. */
struct tsh_ready {
    std::string command;
    size_t line;
};

void tsh_gather_begin(tsh_gather *g);

/* Takes the next line as read (its line end included; at the end of input
 * the last line may have none) in the lexical rules of the connection the
 * SQL will run on, and appends to *ready the commands it completes, in
 * order: none, one, or two (the SQL that waited for its ';', ended by a
 * shell command outside any quote, then that command).  A line that ends
 * in a backslash outside a quote continues a command of the language; a
 * line of blanks or a comment ("--", "#") between commands is skipped,
 * inside SQL it is part of it. */
void tsh_gather_line(tsh_gather *g, const std::string &line, size_t line_no, uint32_t rules,
                     std::vector<tsh_ready> *ready);

/* At the end of input: 1 with what is pending in *out (SQL without its
 * ';', or a command whose last line ended in a backslash), else 0.
 * Nothing is pending afterwards. */
int tsh_gather_end(tsh_gather *g, tsh_ready *out);

/* 1 when a line is "help" or ".help" alone (letters in any case, a ';'
 * after it allowed): a command of its own, never SQL waiting for its ';'. */
int tsh_is_help_word(const std::string &line);

/* The text without one ";" at its end (white space around it dropped). */
std::string tsh_strip_semicolon(const std::string &text);

#endif
