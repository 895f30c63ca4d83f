/*
 * complete.cpp - what Tab offers on a terminal: the shell's commands for
 * a word that starts with a backslash; the words of the language and of
 * SQL; and the names of the current connection's tables, views and
 * columns, read from its catalogue when Tab is pressed.
 */
#include <string.h>

#include <algorithm>
#include <set>

#include "shell.h"

/* The commands of the language and the SQL words most typed. */
static const char *const tsh_words[] = {
    "ABSOLUTE", "ALL", "ALTER", "AND", "AS", "ASC", "BEGIN", "BETWEEN", "BOTH", "BY",
    "CASCADE", "CASE", "CHECK", "CLIP", "CLOSE", "COLUMN", "COMMIT", "CONNECTION",
    "CONSTRAINT", "CREATE", "CROSS", "CURSOR", "DATA", "DATABASE", "DECLARE", "DEFAULT",
    "DELETE", "DESC", "DISTINCT", "DROP", "ELSE", "END", "EXCEPT", "EXECUTE", "EXISTS",
    "EXPLAIN", "FETCH", "FOR", "FOREIGN", "FROM", "GROUP", "HAVING", "IDENTIFIED",
    "IMMEDIATE", "IN", "INDEX", "INNER", "INSERT", "INTERSECT", "INTO", "IS", "JOIN", "KEY",
    "LEFT", "LIKE", "LIMIT", "NAMES", "NOT", "NULL", "OFFSET", "ON", "OPEN", "OR", "ORDER",
    "OUTER", "PREPARE", "PRIMARY", "REFERENCES", "RELATIVE", "RELEASE", "RETURNING", "RIGHT",
    "ROLLBACK", "SAVEPOINT", "SELECT", "SET", "START", "STATEMENT", "STOP", "TABLE", "THEN",
    "TRANSACTION", "UNION", "UNIQUE", "UPDATE", "USER", "USING", "VALUES", "VIEW", "WHEN",
    "WHERE", "WITH",
};

/* The shell's commands, as \help lists them ("  \name ..."). */
static std::vector<std::string> tsh_command_names(void) {
    std::vector<std::string> out;
    for (const char *p = tsh_shell_help_text(); *p;) {
        const char *nl = strchr(p, '\n');
        size_t len = nl ? (size_t)(nl - p) : strlen(p);
        if (len > 3 && strncmp(p, "  \\", 3) == 0) {
            size_t end = 2;
            while (end < len && !strchr(" [,", p[end])) end++;
            out.push_back(std::string(p + 2, end - 2));
        }
        p = nl ? nl + 1 : p + len;
    }
    return out;
}

static bool tsh_starts_with(const std::string &s, const std::string &prefix, bool fold) {
    if (s.size() < prefix.size()) return false;
    if (!fold) return s.compare(0, prefix.size(), prefix) == 0;
    return strncasecmp(s.c_str(), prefix.c_str(), prefix.size()) == 0;
}

std::vector<std::string> tsh_completions(tsh_shell *shell, const std::string &before,
                                         const std::string &word) {
    std::set<std::string> found;
    bool first = before.find_first_not_of(" \t") == std::string::npos;
    if (!word.empty() && word[0] == '\\') {
        if (first)
            for (const std::string &c : tsh_command_names())
                if (tsh_starts_with(c, word, false)) found.insert(c);
        return std::vector<std::string>(found.begin(), found.end());
    }
    if (word.empty()) return {};
    /* Words in the case the user writes them in. */
    bool lower = word.find_first_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos;
    for (const char *w : tsh_words) {
        if (!tsh_starts_with(w, word, true)) continue;
        std::string shown = w;
        if (lower)
            for (char &c : shown) c = (char)(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        found.insert(shown);
    }
    if (!first && tsh_conns_current(shell)) {
        for (const std::string &n : tsh_catalog_names(shell))
            if (tsh_starts_with(n, word, true)) found.insert(n);
        /* The catalogue's read is a statement like any other: autocommit
         * ends it, so that Tab leaves no transaction open. */
        tsh_txn_after(shell, true);
    }
    return std::vector<std::string>(found.begin(), found.end());
}
