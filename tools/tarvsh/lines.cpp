/*
 * lines.cpp - what a line of input is: blank or a comment, a shell
 * command, continued with a backslash, the help word; the trims the other
 * line files use.
 */
#include "lines.h"

#include <string.h>

std::string tsh_trim_right(const std::string &line) {
    size_t n = line.size();
    while (n > 0 && tsh_is_space(line[n - 1])) n--;
    return line.substr(0, n);
}

std::string tsh_trim_left(const std::string &line) {
    size_t i = 0;
    while (i < line.size() && tsh_is_space(line[i])) i++;
    return line.substr(i);
}

int tsh_line_is_blank(const std::string &line) {
    std::string t = tsh_trim_left(line);
    return t.empty() || t[0] == '#' || t.compare(0, 2, "--") == 0;
}

int tsh_line_is_shell_command(const std::string &line) {
    std::string t = tsh_trim_left(line);
    return !t.empty() && t[0] == '\\';
}

int tsh_line_continues(const std::string &line, std::string *head) {
    std::string t = tsh_trim_right(line);
    if (t.empty() || t[t.size() - 1] != '\\') return 0;
    *head = t.substr(0, t.size() - 1);
    return 1;
}

int tsh_is_help_word(const std::string &line) {
    std::string c = tsh_trim_right(tsh_trim_left(tsh_strip_semicolon(line)));
    if (!c.empty() && c[0] == '.') c = c.substr(1);
    return c.size() == 4 && strncasecmp(c.c_str(), "help", 4) == 0;
}

std::string tsh_strip_semicolon(const std::string &text) {
    std::string t = tsh_trim_right(text);
    if (!t.empty() && t.back() == ';') t = tsh_trim_right(t.substr(0, t.size() - 1));
    return t;
}
