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
 * BY, the value of PWD= in a parameter text, and the second field of a
 * positional parameter text (user,password,database,name) given after
 * START USING DATABASE connect. */
std::string tsh_mask_secrets(const std::string &command);

#endif
