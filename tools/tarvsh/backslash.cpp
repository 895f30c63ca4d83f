/*
 * backslash.cpp - the shell's own commands, the lines that start with a
 * backslash.  Each checks its arguments and reports a usage error naming
 * what was wrong; none of them can stop the shell except \quit.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "codes.h"
#include "lines.h"
#include "progress.h"
#include "shell.h"
#include "table.h"
#include "wipe.h"

// Splits a backslash line into a command word and the text after it, then runs the handler for
// that word. tsh_backslash is the entry point; it returns nothing, so handlers report trouble
// through tsh_usage_error and leave their results in the tsh_shell they share: variables, print
// options, switches, the quit flag. Some handlers split their text into words with tsh_args,
// others trim it and read it whole, because blanks or quotes matter to them. Results go to
// shell->out, while timings go to shell->err. \i feeds a file back in through tsh_run_stream, with
// include_depth as the guard on nesting.
static const char *tsh_help_text =
    "Shell commands:\n"
    "  \\set NAME [VALUE]     set a variable to VALUE (the rest of the line, or 'quoted'), or to NULL\n"
    "  \\unset NAME ...       remove variables\n"
    "  \\vars                 list the variables: name, value, indicator (also \\set alone)\n"
    "  \\table CURSOR [N]     the rest of an open cursor, or its next N rows, as a table\n"
    "  \\export CURSOR FILE [--csv] [--no-header] [--delimiter=D] [--row-delimiter=R]  write the rest of a cursor to FILE (- standard output)\n"
    "  \\import FILE TABLE [--header|--no-header]  load a CSV file into TABLE, all rows or none\n"
    "  \\d [NAME]             list the tables and views, or one's columns, indexes, foreign keys, checks\n"
    "  \\dt [PATTERN]         list the tables (PATTERN: * any text, ? one character)\n"
    "  \\dv [PATTERN]         list the views\n"
    "  \\di [PATTERN]         list the indexes and their tables\n"
    "  \\l [PATTERN]          list the databases of the server (SQLite: the files of the connection)\n"
    "  \\c DB                 connect to DB (as START USING DATABASE takes it) and make it current\n"
    "  \\conninfo             the current connection: its name, engine, file or server\n"
    "  \\i FILE               run the commands of FILE\n"
    "  \\x [on|off]           show each row as a block of name | value lines\n"
    "  \\pset null TEXT | format aligned|unaligned|csv|tsv | tuples_only [on|off] | fieldsep TEXT  how NULL is shown; the output format\n"
    "  \\a                    unaligned output (values with the field separator), or aligned again\n"
    "  \\t [on|off]           tuples only: the rows alone, no header, rule or row count\n"
    "  \\o [FILE]             send results to FILE, or back to standard output\n"
    "  \\clip                 show the text that the last CLIP gathered\n"
    "  \\error                show the code and text of the last error\n"
    "  \\echo commands|fetch|all|off  show each command before it runs, what FETCH INTO assigns\n"
    "  \\print TEXT           print TEXT\n"
    "  \\timing [on|off]      show how long each statement and command took (alone: toggles)\n"
    "  \\help [TOPIC]         show this text, or one command's: \\help FETCH, \\help \\d (also \\?)\n"
    "  \\quit                 leave the shell (also \\q; uncommitted work is rolled back)\n"
    "Every other line is a command of the library or plain SQL, for example\n"
    "  START USING DATABASE sqlite:demo.db AS demo USER me IDENTIFIED BY me\n"
    "  CREATE TABLE IF NOT EXISTS t (id INTEGER, name TEXT);\n"
    "  INSERT INTO t VALUES (1, 'one'), (2, 'two');\n"
    "  SELECT id, name FROM t;\n"
    "  PREPARE s FROM SELECT id, name FROM t ORDER BY id\n"
    "  DECLARE k CURSOR FOR s\n"
    "  OPEN k\n"
    "  FETCH k INTO :id, :name:name_ind\n"
    "  COMMIT\n"
    "Host variables are written :name; in SQL, a query too, each is bound as a value\n"
    "(one not set is an error).  Plain SQL goes on over lines up to a ';';\n"
    "a command of the library goes on when its line ends in a backslash.  Lines\n"
    "starting with -- or # are comments.\n"
    "Commands of the language (\\help COMMAND shows one): START USING DATABASE,\n"
    "STOP USING DATABASE, SET CONNECTION, COMMIT, ROLLBACK, PREPARE, EXECUTE,\n"
    "EXECUTE IMMEDIATE, DROP STATEMENT, DECLARE, OPEN, FETCH, CLOSE, CLIP.\n"
    "Transactions: each statement is committed when it works; BEGIN (or START\n"
    "TRANSACTION) opens one that lasts to COMMIT or ROLLBACK.  The prompt shows '*'\n"
    "while one is open, '!' when the database rolled it back.  Variables read:\n"
    "  \\set AUTOCOMMIT off    only COMMIT commits; the end of input rolls back\n"
    "  \\set BUSY_TIMEOUT MS   SQLite's wait for another connection's lock (10000)\n";

// Hands out the same text that \help prints and that tsh_help_topic searches, so an edit to the
// table above reaches all three uses.
const char *tsh_shell_help_text(void) { return tsh_help_text; }

/* The words after the command; a usage error when a quote is open. */
static int tsh_args(tsh_shell *shell, const std::string &rest, std::vector<std::string> *args) {
    // Returns 1 with the words in args, or 0 once the error has been reported, so a caller only
    // has to return.
    if (tsh_split_words(rest, args)) return 1;
    tsh_usage_error(shell, "unclosed quote in '%s'", rest.c_str());
    return 0;
}

// Lists the variables as an ordinary result table. The indicator column follows the host variable
// convention: -1 for NULL, 0 for a value, which keeps a NULL apart from an empty string although
// both show an empty value.
static void tsh_cmd_vars(tsh_shell *shell) {
    tsh_table t;
    t.names = {"name", "value", "indicator"};
    t.text_columns = {1};
    for (const auto &entry : shell->vars.table) {
        const tsh_var &v = entry.second;
        // is_null is tested before v.value is dereferenced; keep that order, as the pointer is not
        // read for a NULL variable.
        t.rows.push_back({v.name, v.is_null ? "" : *v.value, v.is_null ? "-1" : "0"});
    }
    fputs(tsh_table_format(t).c_str(), shell->out);
    fflush(shell->out);
}

/* \set NAME [VALUE]: the value is the rest of the line, trimmed, or one
 * single-quoted string ('' for a quote), which may hold blanks or be
 * empty. */
static void tsh_cmd_set(tsh_shell *shell, const std::string &rest) {
    std::string r = tsh_trim_left(rest);
    if (r.empty()) {
        tsh_cmd_vars(shell);
        return;
    }
    // The name is cut by hand instead of with tsh_args, because the value may hold blanks or a
    // stray quote that word splitting would break up or refuse. For "city New York" the name is
    // "city" and the value "New York".
    size_t end = 0;
    while (end < r.size() && !strchr(" \t\n\r\v\f", r[end])) end++;
    std::string name = r.substr(0, end);
    std::string value = tsh_trim_left(r.substr(end));
    if (!tsh_var_name_ok(name)) {
        tsh_usage_error(shell,
                        "\\set: '%s' is not a variable name (1 to 30 characters, no blank, "
                        "':' or ',')",
                        name.c_str());
        return;
    }
    // Nothing after the name means NULL. This must be tested before the quotes are removed: \set x
    // '' reaches here as two quote characters, passes, and is stored further down as an empty
    // string, not as NULL.
    if (value.empty()) {
        tsh_vars_set(&shell->vars, name, NULL, 0);
        return;
    }
    if (value[0] == '\'') {
        std::vector<std::string> words;
        // The split must give exactly one word, so an open quote is refused and so is text after
        // the closing quote, as in 'a' b. The variable keeps its old value in that case.
        if (!tsh_split_words(value, &words) || words.size() != 1) {
            tsh_usage_error(shell, "\\set %s: write the value as one quoted string ('' for a quote)",
                            name.c_str());
            return;
        }
        value = words[0];
    }
    // Data and size are passed together, so the length does not depend on a terminating NUL; an
    // empty value goes in as a non-null pointer with size 0, unlike the NULL pointer used above.
    tsh_vars_set(&shell->vars, name, value.data(), value.size());
}

// Names are handled one by one: one that is not set gets its own error and the rest are still
// removed.
static void tsh_cmd_unset(tsh_shell *shell, const std::string &rest) {
    std::vector<std::string> args;
    if (!tsh_args(shell, rest, &args)) return;
    if (args.empty()) {
        tsh_usage_error(shell, "\\unset: name the variables to remove");
        return;
    }
    for (const std::string &name : args)
        if (!tsh_vars_unset(&shell->vars, name))
            tsh_usage_error(shell, "\\unset: variable %s is not set", name.c_str());
}

static void tsh_cmd_table(tsh_shell *shell, const std::string &rest) {
    std::vector<std::string> args;
    if (!tsh_args(shell, rest, &args)) return;
    if (args.empty() || args.size() > 2) {
        tsh_usage_error(shell, "usage: \\table CURSOR [N]");
        return;
    }
    // -1 stands for no N given, that is, all remaining rows. A typed negative number is refused
    // below, so it cannot be mistaken for this value.
    long limit = -1;
    if (args.size() == 2) {
        const char *s = args[1].c_str();
        char *end = NULL;
        limit = strtol(s, &end, 10);
        // Refuses an empty word, trailing characters ("12x" leaves end at the x), negatives and
        // values over the cap. strtol answers LONG_MAX on overflow, which is above 2000000000 even
        // where long has 32 bits, so errno need not be looked at. 0 is accepted.
        if (!*s || *end || limit < 0 || limit > 2000000000L) {
            tsh_usage_error(shell, "\\table: '%s' is not a number of rows", s);
            return;
        }
    }
    double start = tsh_now();
    tsh_table_command(shell, args[0], limit);
    // The time goes to the error stream, so that results sent to a file or a pipe hold only the
    // rows. It is printed whether or not the command worked.
    if (shell->timing) fprintf(shell->err, "Time: %.3f ms\n", (tsh_now() - start) * 1000.0);
}

// Only the quoting is checked here; the number of words and the options are left to
// tsh_export_command, which gets the words as they are.
static void tsh_cmd_export(tsh_shell *shell, const std::string &rest) {
    std::vector<std::string> args;
    if (!tsh_args(shell, rest, &args)) return;
    double start = tsh_now();
    tsh_export_command(shell, args);
    if (shell->timing) fprintf(shell->err, "Time: %.3f ms\n", (tsh_now() - start) * 1000.0);
}

static void tsh_cmd_clip(tsh_shell *shell, const std::string &rest) {
    if (!tsh_trim_left(rest).empty()) {
        tsh_usage_error(shell, "usage: \\clip");
        return;
    }
    // A flag of its own, since an empty clip_text can also come from a CLIP that ran; that case
    // prints nothing instead of this message.
    if (!shell->have_clip) {
        tsh_message(shell, "no CLIP has run yet");
        return;
    }
    /* The text's rows end in CR LF; the terminal gets plain lines. */
    std::string text;
    text.reserve(shell->clip_text.size());
    for (size_t i = 0; i < shell->clip_text.size(); i++) {
        // Drops a CR only when an LF follows, so "x\t1\r\n" becomes "x\t1\n" while a lone CR
        // inside a value is kept. The length test comes first so that the look ahead stays inside
        // the text.
        if (shell->clip_text[i] == '\r' && i + 1 < shell->clip_text.size() &&
            shell->clip_text[i + 1] == '\n')
            continue;
        text += shell->clip_text[i];
    }
    fwrite(text.data(), 1, text.size(), shell->out);
    fflush(shell->out);
}

static void tsh_cmd_error(tsh_shell *shell) {
    if (shell->last_code == 0) {
        fprintf(shell->out, "no error\n");
    } else {
        // A code without a known name gives NULL here and is then shown by number and text alone.
        const char *name = tsh_code_name(shell->last_code);
        if (name)
            fprintf(shell->out, "%d %s: %s\n", (int)shell->last_code, name,
                    shell->last_text.c_str());
        else
            fprintf(shell->out, "%d: %s\n", (int)shell->last_code, shell->last_text.c_str());
    }
    fflush(shell->out);
}

// "commands" and "fetch" each switch one flag on and leave the other as it was, so giving both in
// turn equals "all". Only "off" clears them, and both at once. Without a word this is a usage
// error, not a toggle.
static void tsh_cmd_echo(tsh_shell *shell, const std::string &rest) {
    std::string v = tsh_trim_right(tsh_trim_left(rest));
    if (v == "commands") {
        shell->echo_commands = true;
    } else if (v == "fetch") {
        shell->echo_fetch = true;
    } else if (v == "all" || v == "on") {
        shell->echo_commands = shell->echo_fetch = true;
    } else if (v == "off") {
        shell->echo_commands = shell->echo_fetch = false;
    } else {
        tsh_usage_error(shell, "usage: \\echo commands|fetch|all|off");
    }
}

/* \x [on|off]: toggles without an argument. */
static void tsh_cmd_expanded(tsh_shell *shell, const std::string &rest) {
    std::string v = tsh_trim_right(tsh_trim_left(rest));
    if (v.empty())
        shell->print.expanded = !shell->print.expanded;
    else if (v == "on")
        shell->print.expanded = true;
    else if (v == "off")
        shell->print.expanded = false;
    else
        tsh_usage_error(shell, "usage: \\x [on|off]");
    // The new state is told only after a toggle, where the user cannot know it from what was
    // typed; an explicit on or off stays silent.
    if (v.empty() && shell->interactive)
        fprintf(shell->out, "Expanded display is %s.\n", shell->print.expanded ? "on" : "off");
}

/* A switch written on|off; toggled without a word.  0 after a usage
 * error. */
static int tsh_switch_value(const std::string &word, bool *flag) {
    // On any other word the flag is left unchanged, so callers can pass the live setting itself
    // and need not restore it after a usage error.
    if (word.empty())
        *flag = !*flag;
    else if (word == "on")
        *flag = true;
    else if (word == "off")
        *flag = false;
    else
        return 0;
    return 1;
}

/* A text argument: the word, or one 'quoted' string; 0 when the quote is
 * open or more follows. */
static int tsh_text_value(const std::string &value, std::string *out) {
    // Unquoted text is taken whole, inner blanks included: \pset null not set stores "not set". An
    // empty value is accepted as an empty text, and callers that need something must test for it.
    if (value.empty() || value[0] != '\'') {
        *out = value;
        return 1;
    }
    std::vector<std::string> words;
    // out is written only after this test, so a refused text leaves the caller's setting as it
    // was.
    if (!tsh_split_words(value, &words) || words.size() != 1) return 0;
    *out = words[0];
    return 1;
}

// Indexed by tsh_format in both directions: a setting is turned into its name, and the position of
// a name is cast back to the setting. The order must therefore match the values of the enum, and a
// new format also needs the bound of 4 in \pset raised.
static const char *const tsh_format_names[] = {"aligned", "csv", "tsv", "unaligned"};

/* \pset null TEXT, format aligned|unaligned|csv|tsv, tuples_only
 * [on|off], fieldsep TEXT; alone: the settings. */
static void tsh_cmd_pset(tsh_shell *shell, const std::string &rest) {
    static const char *usage = "usage: \\pset null TEXT | format aligned|unaligned|csv|tsv | "
                               "tuples_only [on|off] | fieldsep TEXT";
    std::string r = tsh_trim_left(rest);
    size_t end = 0;
    while (end < r.size() && !strchr(" \t\n\r\v\f", r[end])) end++;
    std::string what = r.substr(0, end);
    // Both ends are trimmed, so a separator made of blanks survives only inside quotes: \pset
    // fieldsep ' '.
    std::string value = tsh_trim_right(tsh_trim_left(r.substr(end)));
    tsh_print_options &o = shell->print;
    if (what.empty()) {
        fprintf(shell->out, "format %s\nnull '%s'\nexpanded %s\ntuples_only %s\nfieldsep '%s'\n",
                tsh_format_names[o.format], o.null_text.c_str(), o.expanded ? "on" : "off",
                o.tuples_only ? "on" : "off", o.field_sep.c_str());
        fflush(shell->out);
    } else if (what == "null") {
        if (!tsh_text_value(value, &o.null_text))
            tsh_usage_error(shell, "\\pset null: write the text as one quoted string");
    } else if (what == "fieldsep") {
        // Read into a local first, because an empty separator is refused after tsh_text_value has
        // already accepted it; writing straight to field_sep would lose the old one.
        std::string sep;
        if (!tsh_text_value(value, &sep) || sep.empty())
            tsh_usage_error(shell, "\\pset fieldsep: give the separator (one quoted string for "
                                   "a blank)");
        else
            o.field_sep = tsh_unescape(sep);
    } else if (what == "format") {
        // f stops at the matching name, or at 4 when there is none; "tsv" gives 2. The bound is
        // tested first so that the array is not read past its end.
        size_t f = 0;
        while (f < 4 && value != tsh_format_names[f]) f++;
        if (f < 4)
            o.format = (tsh_format)f;
        else
            tsh_usage_error(shell, "usage: \\pset format aligned|unaligned|csv|tsv");
    } else if (what == "tuples_only") {
        if (!tsh_switch_value(value, &o.tuples_only))
            tsh_usage_error(shell, "usage: \\pset tuples_only [on|off]");
    } else {
        // The text goes through "%s" because tsh_usage_error takes a format string.
        tsh_usage_error(shell, "%s", usage);
    }
}

/* \a: unaligned output, or aligned again; \t [on|off]: the rows alone. */
static void tsh_cmd_align_toggle(tsh_shell *shell, const std::string &rest) {
    if (!tsh_trim_left(rest).empty()) {
        tsh_usage_error(shell, "usage: \\a");
        return;
    }
    tsh_print_options &o = shell->print;
    // Anything but unaligned becomes unaligned. From csv, the first \a gives unaligned and the
    // second aligned; the csv setting is not remembered.
    o.format = o.format == TSH_FORMAT_UNALIGNED ? TSH_FORMAT_ALIGNED : TSH_FORMAT_UNALIGNED;
    if (shell->interactive && !shell->quiet)
        fprintf(shell->out, "Output format is %s.\n", tsh_format_names[o.format]);
}

static void tsh_cmd_tuples_only(tsh_shell *shell, const std::string &rest) {
    std::string v = tsh_trim_right(tsh_trim_left(rest));
    if (!tsh_switch_value(v, &shell->print.tuples_only)) {
        tsh_usage_error(shell, "usage: \\t [on|off]");
        return;
    }
    if (v.empty() && shell->interactive && !shell->quiet)
        fprintf(shell->out, "Tuples only is %s.\n", shell->print.tuples_only ? "on" : "off");
}

/* \timing [on|off]: toggled without a word. */
static void tsh_cmd_timing(tsh_shell *shell, const std::string &rest) {
    std::string v = tsh_trim_right(tsh_trim_left(rest));
    if (!tsh_switch_value(v, &shell->timing)) {
        tsh_usage_error(shell, "usage: \\timing [on|off]");
        return;
    }
    if (v.empty() && shell->interactive && !shell->quiet)
        fprintf(shell->out, "Timing is %s.\n", shell->timing ? "on" : "off");
}

/* \o [FILE]: results go to FILE (made anew), or back to standard output. */
static void tsh_cmd_output(tsh_shell *shell, const std::string &rest) {
    std::vector<std::string> args;
    if (!tsh_args(shell, rest, &args)) return;
    if (args.size() > 1) {
        tsh_usage_error(shell, "usage: \\o [FILE]");
        return;
    }
    // Without a file name the empty string is passed, which asks for standard output again. A
    // return of 0 marks the command as failed.
    if (!tsh_output_to(shell, args.empty() ? "" : args[0])) tsh_failed(shell);
}

/* \i FILE: its lines run as if typed here; scripts may include scripts,
 * 16 deep. */
static void tsh_cmd_include(tsh_shell *shell, const std::string &rest) {
    std::vector<std::string> args;
    if (!tsh_args(shell, rest, &args)) return;
    if (args.size() != 1) {
        tsh_usage_error(shell, "usage: \\i FILE");
        return;
    }
    // include_depth counts the scripts now running, so 16 may be nested and the next is refused.
    // This also ends a script that includes itself.
    if (shell->include_depth >= 16) {
        tsh_usage_error(shell, "\\i %s: scripts include each other more than 16 deep",
                        args[0].c_str());
        return;
    }
    FILE *f = fopen(args[0].c_str(), "r");
    struct stat sb;
    // On POSIX systems fopen can open a directory for reading and only the reads fail, so it is
    // caught here. errno is set after fclose, which may change it, and the message below then
    // names the real cause.
    if (f && fstat(fileno(f), &sb) == 0 && S_ISDIR(sb.st_mode)) {
        fclose(f);
        f = NULL;
        errno = EISDIR;
    }
    if (!f) {
        tsh_usage_error(shell, "\\i: cannot open %s: %s", args[0].c_str(), strerror(errno));
        return;
    }
    std::vector<char> buffer;
    // Done before the first read, and buffer is declared outside the run so that it lives until
    // after fclose.
    tsh_own_buffer(f, &buffer);
    shell->include_depth++;
    tsh_run_stream(shell, f, args[0]);
    // Must stay paired with the increment above: a return added between them would leave the count
    // too high and in time make every \i fail.
    shell->include_depth--;
    fclose(f);
    // Wiped only after fclose, when the stream can no longer use the memory.
    tsh_wipe_buffer(&buffer);
}

void tsh_backslash(tsh_shell *shell, const std::string &line) {
    // Starts at 1 to skip the backslash, so line must hold at least that character; substr(1)
    // throws on an empty string. "\table k 5" gives the command "table" and the rest " k 5", still
    // with its leading blank, which the handlers deal with. A backslash alone gives an empty
    // command and ends as unknown.
    size_t end = 1;
    while (end < line.size() && !strchr(" \t\n\r\v\f", line[end])) end++;
    std::string cmd = line.substr(1, end - 1);
    std::string rest = line.substr(end);
    if (cmd == "set") {
        tsh_cmd_set(shell, rest);
    } else if (cmd == "unset") {
        tsh_cmd_unset(shell, rest);
    } else if (cmd == "vars") {
        tsh_cmd_vars(shell);
    } else if (cmd == "table") {
        tsh_cmd_table(shell, rest);
    } else if (cmd == "export") {
        tsh_cmd_export(shell, rest);
    } else if (cmd == "import") {
        std::vector<std::string> args;
        if (tsh_args(shell, rest, &args)) tsh_import_command(shell, args);
    } else if (cmd == "d" || cmd == "dt" || cmd == "dv" || cmd == "di" || cmd == "l") {
        tsh_describe_command(shell, cmd, rest);
    } else if (cmd == "c" || cmd == "connect") {
        std::vector<std::string> args;
        if (tsh_args(shell, rest, &args)) tsh_connect_command(shell, args);
    } else if (cmd == "conninfo") {
        tsh_conninfo_command(shell);
    } else if (cmd == "i" || cmd == "include") {
        tsh_cmd_include(shell, rest);
    } else if (cmd == "x") {
        tsh_cmd_expanded(shell, rest);
    } else if (cmd == "pset") {
        tsh_cmd_pset(shell, rest);
    } else if (cmd == "a") {
        tsh_cmd_align_toggle(shell, rest);
    } else if (cmd == "t") {
        tsh_cmd_tuples_only(shell, rest);
    } else if (cmd == "o" || cmd == "out") {
        tsh_cmd_output(shell, rest);
    } else if (cmd == "clip") {
        tsh_cmd_clip(shell, rest);
    } else if (cmd == "error") {
        tsh_cmd_error(shell);
    } else if (cmd == "timing") {
        tsh_cmd_timing(shell, rest);
    } else if (cmd == "echo") {
        tsh_cmd_echo(shell, rest);
    } else if (cmd == "print") {
        // The text is printed as typed after the leading blanks: quotes are not removed and
        // variables are not replaced here.
        fprintf(shell->out, "%s\n", tsh_trim_left(rest).c_str());
        fflush(shell->out);
    } else if (cmd == "help" || cmd == "h" || cmd == "?") {
        if (tsh_trim_left(rest).empty()) {
            fputs(tsh_help_text, shell->out);
            fflush(shell->out);
        } else {
            tsh_help_topic(shell, tsh_help_text, rest);
        }
    } else if (cmd == "quit" || cmd == "q") {
        // Only raises the flag; control returns to the caller as after any other command.
        shell->quit = true;
    } else {
        tsh_usage_error(shell, "unknown command \\%s (\\help lists the commands)", cmd.c_str());
    }
}
