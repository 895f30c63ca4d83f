/*
 * backslash.cpp - the shell's own commands, the lines that start with a
 * backslash.  Each checks its arguments and reports a usage error naming
 * what was wrong; none of them can stop the shell except \quit.
 */
#include <stdlib.h>
#include <string.h>

#include "codes.h"
#include "lines.h"
#include "progress.h"
#include "shell.h"
#include "table.h"

static const char *tsh_help_text =
    "Shell commands:\n"
    "  \\set NAME VALUE       set a variable (VALUE: the rest of the line, or 'quoted')\n"
    "  \\set NAME             set a variable to NULL\n"
    "  \\set                  list the variables (as \\vars)\n"
    "  \\unset NAME ...       remove variables\n"
    "  \\vars                 list the variables: name, value, indicator\n"
    "  \\table CURSOR [N]     show the rest of a cursor (or N rows) as a table\n"
    "  \\export CURSOR FILE [--csv] [--no-header] [--delimiter=D] [--row-delimiter=R]\n"
    "                        write the rest of a cursor to FILE (\"-\": standard output);\n"
    "                        tab and newline by default, --csv for RFC 4180\n"
    "  \\clip                 show the text that the last CLIP gathered\n"
    "  \\error                show the code and text of the last error\n"
    "  \\echo commands|fetch|all|off\n"
    "                        show each command before it runs, what FETCH INTO assigns\n"
    "  \\print TEXT           print TEXT\n"
    "  \\timing on|off        show how long each command took\n"
    "  \\help                 show this text\n"
    "  \\quit                 leave the shell (also \\q)\n"
    "Every other line is a command of the library, for example\n"
    "  START USING DATABASE build/app.db\n"
    "  PREPARE s FROM SELECT id, name FROM t WHERE id > :min\n"
    "  DECLARE k CURSOR FOR s\n"
    "  OPEN k\n"
    "  FETCH k INTO :id, :name:name_ind\n"
    "Host variables are written :name; a line ending in a backslash goes on\n"
    "on the next line; lines starting with -- or # are comments.\n";

/* The words after the command; a usage error when a quote is open. */
static int tsh_args(tsh_shell *shell, const std::string &rest, std::vector<std::string> *args) {
    if (tsh_split_words(rest, args)) return 1;
    tsh_usage_error(shell, "unclosed quote in '%s'", rest.c_str());
    return 0;
}

static void tsh_cmd_vars(tsh_shell *shell) {
    tsh_table t;
    t.names = {"name", "value", "indicator"};
    t.text_columns = {1};
    for (const auto &entry : shell->vars.table) {
        const tsh_var &v = entry.second;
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
    if (value.empty()) {
        tsh_vars_set(&shell->vars, name, NULL, 0);
        return;
    }
    if (value[0] == '\'') {
        std::vector<std::string> words;
        if (!tsh_split_words(value, &words) || words.size() != 1) {
            tsh_usage_error(shell, "\\set %s: write the value as one quoted string ('' for a quote)",
                            name.c_str());
            return;
        }
        value = words[0];
    }
    tsh_vars_set(&shell->vars, name, value.data(), value.size());
}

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
    long limit = -1;
    if (args.size() == 2) {
        const char *s = args[1].c_str();
        char *end = NULL;
        limit = strtol(s, &end, 10);
        if (!*s || *end || limit < 0 || limit > 2000000000L) {
            tsh_usage_error(shell, "\\table: '%s' is not a number of rows", s);
            return;
        }
    }
    double start = tsh_now();
    tsh_table_command(shell, args[0], limit);
    if (shell->timing) fprintf(shell->err, "Time: %.3f ms\n", (tsh_now() - start) * 1000.0);
}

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
    if (!shell->have_clip) {
        tsh_message(shell, "no CLIP has run yet");
        return;
    }
    /* The text's rows end in CR LF; the terminal gets plain lines. */
    std::string text;
    text.reserve(shell->clip_text.size());
    for (size_t i = 0; i < shell->clip_text.size(); i++) {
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
        const char *name = tsh_code_name(shell->last_code);
        if (name)
            fprintf(shell->out, "%d %s: %s\n", (int)shell->last_code, name,
                    shell->last_text.c_str());
        else
            fprintf(shell->out, "%d: %s\n", (int)shell->last_code, shell->last_text.c_str());
    }
    fflush(shell->out);
}

static void tsh_cmd_switch(tsh_shell *shell, const char *what, const std::string &rest,
                           bool *flag) {
    std::string v = tsh_trim_right(tsh_trim_left(rest));
    if (v == "on")
        *flag = true;
    else if (v == "off")
        *flag = false;
    else
        tsh_usage_error(shell, "usage: \\%s on|off", what);
}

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

void tsh_backslash(tsh_shell *shell, const std::string &line) {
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
    } else if (cmd == "clip") {
        tsh_cmd_clip(shell, rest);
    } else if (cmd == "error") {
        tsh_cmd_error(shell);
    } else if (cmd == "timing") {
        tsh_cmd_switch(shell, "timing", rest, &shell->timing);
    } else if (cmd == "echo") {
        tsh_cmd_echo(shell, rest);
    } else if (cmd == "print") {
        fprintf(shell->out, "%s\n", tsh_trim_left(rest).c_str());
        fflush(shell->out);
    } else if (cmd == "help" || cmd == "?") {
        fputs(tsh_help_text, shell->out);
        fflush(shell->out);
    } else if (cmd == "quit" || cmd == "q") {
        shell->quit = true;
    } else {
        tsh_usage_error(shell, "unknown command \\%s (\\help lists the commands)", cmd.c_str());
    }
}
