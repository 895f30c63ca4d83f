/*
 * lines.h - what the shell does with the text of one input line before
 * it runs: comments, continuation, the words of a backslash command, and
 * hiding passwords in what it shows or keeps.
 */
#ifndef TARVSH_LINES_H
#define TARVSH_LINES_H

#include <string>
#include <vector>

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
 * regard to case (HLI_KW_... of command/hli_scan.h), or HLI_KW_NONE. */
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
 * last outside quotes, comments and dollar quotes (for CREATE TRIGGER,
 * after the END of its body). */
int tsh_sql_is_complete(const std::string &text);

/* The statements of text, split at the ';'s that end them (the ';'s
 * dropped); a last statement without its ';' is kept, empty ones are
 * not. */
std::vector<std::string> tsh_sql_split(const std::string &text);

/* The text without one ";" at its end (white space around it dropped). */
std::string tsh_strip_semicolon(const std::string &text);

#endif
