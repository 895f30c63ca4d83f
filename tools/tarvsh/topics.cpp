/*
 * topics.cpp - \help TOPIC: a command of the language (its forms and
 * what it does), or a shell command (its line of \help); and the short
 * text that says how to get help, for "help" typed alone.
 */
#include <ctype.h>
#include <string.h>

#include "lines.h"
#include "shell.h"

/* The commands of the language, as the library reads them: the words
 * that name the topic, its forms, and what it does. */
struct tsh_topic {
    // Must be upper case with single blanks, since tsh_help_topic compares it byte for byte with
    // what tsh_topic_key returns.
    const char *words;
    // One form per line with no newline at the end; tsh_help_topic indents each line by two
    // blanks.
    const char *forms;
    // Printed as it stands, so its lines are broken by hand; the last newline is added when it is
    // printed.
    const char *what;
};

static const tsh_topic tsh_topics[] = {
    {"START USING DATABASE",
     "START USING DATABASE DB [AS NAME] [USER] USER IDENTIFIED BY PASSWORD\n"
     "START USING DATABASE [AS NAME] USER USER IDENTIFIED BY PASSWORD\n"
     "START USING DATABASE connect TEXT\n"
     "START USING DATABASE TEXT",
     "Connects and makes the connection current.  DB is sqlite:FILE, a\n"
     "postgresql:// URI or odbc:CONNECTION-STRING; NAME names the connection.\n"
     "Any item may be a variable (:db) or a 'quoted' text."},
    {"STOP USING DATABASE", "STOP USING DATABASE [NAME | CURRENT | ALL]",
     "Ends the current connection, the named one, or all of them; what they\n"
     "did not commit is rolled back."},
    {"SET CONNECTION", "SET CONNECTION [NAME]", "Makes the named connection the current one."},
    {"COMMIT", "COMMIT", "Commits the current connection's transaction."},
    {"ROLLBACK", "ROLLBACK", "Undoes the current connection's transaction."},
    {"PREPARE", "PREPARE NAME FROM SQL",
     "Compiles the statement text SQL under NAME; ? and :name in it are\n"
     "parameters, given their values by EXECUTE or OPEN."},
    {"EXECUTE", "EXECUTE NAME [USING :a, :b ...]",
     "Runs a prepared statement that is no query.  Its parameters take the\n"
     "values of the USING list in order, or without it of the variables\n"
     "they are named after."},
    {"EXECUTE IMMEDIATE", "EXECUTE IMMEDIATE SQL",
     "Prepares and runs a statement text at once."},
    {"DROP STATEMENT", "DROP STATEMENT NAME", "Forgets a prepared statement."},
    {"DECLARE", "DECLARE CURSOR CURSOR FOR NAME",
     "Declares a cursor over the prepared query NAME."},
    {"OPEN", "OPEN CURSOR [USING :a, :b ...]",
     "Runs the cursor's query, its parameters' values taken as EXECUTE\n"
     "takes them; the cursor stands before the first row."},
    {"FETCH", "FETCH [ABSOLUTE n | RELATIVE n] CURSOR [INTO :a, :b:ind ...]",
     "Moves the cursor (to the next row without ABSOLUTE or RELATIVE) and\n"
     "gives each column's value to a variable; :b:ind also sets ind to the\n"
     "indicator (-1 for NULL).  \\echo fetch shows what was assigned."},
    {"CLOSE", "CLOSE CURSOR", "Closes an open cursor."},
    {"CLIP", "CLIP BOTH | DATA | NAMES CURSOR",
     "Gathers the rest of an open cursor into one text, a tab between\n"
     "values and CR LF after each row: DATA the rows, NAMES the column\n"
     "names, BOTH both.  \\clip shows it."},
    {"START DATABASE MANAGER", "START DATABASE MANAGER | STOP DATABASE MANAGER",
     "Accepted, and does nothing."},
};

/* The words of a topic, upper case, single blanks. */
static std::string tsh_topic_key(const std::string &text) {
    // A run of blanks is only remembered and is written before the next other character, so
    // leading and trailing ones vanish: "  start \t using " gives "START USING".
    std::string out;
    bool blank = false;
    for (char c : text) {
        if (strchr(" \t\r\n", c)) {
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
    }
    return out;
}

// Gathers the matching lines of help_text and then the matching entries of tsh_topics in one text,
// so a word that names both shows both. Nothing is printed until both searches are done; if
// neither found anything, the command is reported as failed.
void tsh_help_topic(tsh_shell *shell, const char *help_text, const std::string &topic) {
    std::string key = tsh_topic_key(topic);
    std::string text;
    // The backslash is optional and is dropped for both searches: "\fetch" also finds the entry
    // FETCH. A lone backslash leaves an empty key, which matches nothing.
    if (!key.empty() && key[0] == '\\') key = key.substr(1);
    /* A shell command: the line of \help that names it, in its command
     * part (before the gap) or as "also \NAME". */
    std::string lower = key;
    for (char &c : lower)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    // Only a single word can be a shell command here; a key with a blank in it goes straight to
    // the language's entries.
    if (!lower.empty() && lower.find(' ') == std::string::npos) {
        std::string want = "\\" + lower;
        for (const char *p = help_text; *p;) {
            const char *nl = strchr(p, '\n');
            std::string line(p, nl ? (size_t)(nl - p) : strlen(p));
            // Without a final newline p lands on the terminating NUL, which ends the loop.
            p = nl ? nl + 1 : p + line.size();
            if (line.compare(0, 3, "  \\") != 0) continue;
            // The search starts behind the two blanks of the indent, which would otherwise be
            // taken for the gap. In "  \d NAME  text" the gap is at 9.
            size_t gap = line.find("  ", 2);
            bool named = false;
            // Goes on past an occurrence that does not count, as the name may stand again later in
            // the line, after "also ".
            for (size_t at = line.find(want); at != std::string::npos && !named;
                 at = line.find(want, at + 1)) {
                size_t after = at + want.size();
                // The name must end here, so that "\d" is not found in "\dt".
                bool ends = after >= line.size() || !isalnum((unsigned char)line[after]);
                bool in_command = gap == std::string::npos || at < gap;
                // The test of at keeps at - 5 from wrapping below zero.
                bool also = at >= 5 && line.compare(at - 5, 5, "also ") == 0;
                named = ends && (in_command || also);
            }
            if (named) text += line + "\n";
        }
    }
    /* A command of the language: every entry that the words begin (so
     * EXECUTE shows EXECUTE IMMEDIATE too, START both STARTs). */
    for (const tsh_topic &t : tsh_topics) {
        std::string words = t.words;
        // The key must end at a word boundary of the entry: START matches "START USING DATABASE"
        // because a blank follows at index 5, STAR does not. A key longer than the entry already
        // fails the compare, so the index stays in range.
        bool match = !key.empty() && words.compare(0, key.size(), key) == 0 &&
                     (words.size() == key.size() || words[key.size()] == ' ');
        // STOP DATABASE MANAGER has no entry of its own, only a form under START DATABASE MANAGER,
        // so the word STOP alone has to bring that one in too.
        if (key == "STOP" && words == "START DATABASE MANAGER") match = true;
        if (!match) continue;
        if (!text.empty()) text += "\n";
        text += "Command: " + words + "\n";
        std::string forms = t.forms;
        for (size_t at = 0; at < forms.size();) {
            size_t nl = forms.find('\n', at);
            text += "  " + forms.substr(at, nl == std::string::npos ? nl : nl - at) + "\n";
            at = nl == std::string::npos ? forms.size() : nl + 1;
        }
        text += std::string(t.what) + "\n";
    }
    // An empty topic ends here as well, since both searches skip an empty key.
    if (text.empty()) {
        tsh_message(shell, "\\help: no help on %s; \\help alone lists the shell's commands "
                           "and the language's",
                    tsh_trim_right(tsh_trim_left(topic)).c_str());
        tsh_failed(shell);
        return;
    }
    fputs(text.c_str(), shell->out);
    fflush(shell->out);
}

void tsh_help_hint(tsh_shell *shell) {
    fputs("This is tarvsh, the Tarvix shell.\n"
          "  \\help           the shell's commands and the language's, with examples\n"
          "  \\help TOPIC     one command: \\help FETCH, \\help \\d\n"
          "  \\q              leave\n"
          "Type commands of the language (START USING DATABASE ..., FETCH ...) or SQL\n"
          "ended by ';'.\n",
          shell->out);
    fflush(shell->out);
}
