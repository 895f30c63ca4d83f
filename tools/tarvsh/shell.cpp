/*
 * shell.cpp - running input: lines, continuation, library commands, plain
 * SQL, and the report of their results.
 */
#include "shell.h"

#include <errno.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "api/hli_embed.h"
#include "command/hli_keywords.h"
#include "codes.h"
#include "lines.h"
#include "progress.h"
#include "wipe.h"
#include "sigint.h"
#include "table.h"
#include "tarvcalt.h"

/* CLIP hands its finished text here; the shell keeps a copy for \clip. */
static int32_t tsh_clip_receiver(void *context, hli_clip_block, const char *text,
                                 int32_t length) {
    tsh_shell *shell = (tsh_shell *)context;
    shell->clip_text.assign(text ? text : "", text && length > 0 ? (size_t)length : 0);
    shell->have_clip = true;
    shell->clip_count++;
    return 0;
}

/* A notice of the server (PostgreSQL's NOTICE, WARNING, RAISE NOTICE):
 * on the error stream, as the text came, after what the results printed
 * so far; in a script with its place. */
static void TARV_CALL tsh_notice(void *context, const char *text) {
    tsh_shell *shell = (tsh_shell *)context;
    fflush(shell->out);
    if (!shell->where.empty()) fprintf(shell->err, "%s: ", shell->where.c_str());
    fputs(text, shell->err);
    size_t n = strlen(text);
    if (n == 0 || text[n - 1] != '\n') fputc('\n', shell->err);
    fflush(shell->err);
}

void tsh_shell_init(tsh_shell *shell, FILE *out, FILE *err) {
    shell->out = out;
    shell->std_out = out;
    shell->out_file = NULL;
    shell->quiet = false;
    shell->err = err;
    shell->stop_on_error = false;
    shell->echo_commands = false;
    shell->echo_fetch = false;
    shell->timing = false;
    shell->interactive = false;
    shell->progress = false;
    shell->quit = false;
    shell->stop_scripts = false;
    shell->exit_status = 0;
    shell->failed = false;
    shell->where.clear();
    shell->have_clip = false;
    shell->clip_text.clear();
    shell->clip_count = 0;
    shell->last_code = 0;
    shell->last_text.clear();
    tsh_print_options_init(&shell->print);
    shell->statement.clear();
    shell->conns.clear();
    shell->current = -1;
    shell->used_library = false;
    shell->include_depth = 0;
    shell->own_name.clear();
    shell->have_own = false;
    shell->commit_own = false;
    shell->user.clear();
    tsh_vars_install(&shell->vars);
    hli_clip_set_receiver(tsh_clip_receiver, shell);
    hli_embed_notices(tsh_notice, shell);
}

void tsh_shell_finish(tsh_shell *shell) {
    tsh_output_to(shell, "");
    hli_embed_notices(NULL, NULL);
    hli_clip_set_receiver(NULL, NULL);
    tsh_vars_install(NULL);
    fflush(shell->out);
    fflush(shell->err);
}

static void tsh_vmessage(tsh_shell *shell, const char *format, va_list ap) {
    fflush(shell->out);
    fprintf(shell->err, "%s: ", shell->where.empty() ? "tarvsh" : shell->where.c_str());
    vfprintf(shell->err, format, ap);
    fputc('\n', shell->err);
    fflush(shell->err);
}

void tsh_message(tsh_shell *shell, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    tsh_vmessage(shell, format, ap);
    va_end(ap);
}

void tsh_usage_error(tsh_shell *shell, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    tsh_vmessage(shell, format, ap);
    va_end(ap);
    if (shell->interactive) return;
    shell->exit_status = 2;
    if (shell->stop_on_error) shell->quit = true;
}

void tsh_failed(tsh_shell *shell) {
    if (shell->interactive) return;
    shell->failed = true;
    if (!shell->stop_on_error) return;
    shell->quit = true;
    if (shell->exit_status == 0) shell->exit_status = 1;
}

int tsh_exit_status(const tsh_shell *shell) {
    if (shell->exit_status != 0) return shell->exit_status;
    return shell->failed ? 1 : 0;
}

std::string tsh_last_error_text(void) {
    /* The full message may be long (a PostgreSQL error with detail and
     * hint, then the position line): grow until it fits. */
    std::vector<char> buf(1024);
    for (;;) {
        buf[0] = '\0';
        tarvlasterror(buf.data(), (int32_t)buf.size());
        buf[buf.size() - 1] = '\0';
        size_t n = strlen(buf.data());
        if (n + 1 < buf.size() || buf.size() >= (1u << 20)) return std::string(buf.data(), n);
        buf.assign(buf.size() * 4, '\0');
    }
}

/* Splits a last line "POSITION: n" off text; 0 when it has none. */
static size_t tsh_take_position(std::string *text) {
    size_t nl = text->rfind('\n');
    std::string last = nl == std::string::npos ? *text : text->substr(nl + 1);
    static const char head[] = "POSITION: ";
    if (last.compare(0, sizeof head - 1, head) != 0) return 0;
    std::string digits = last.substr(sizeof head - 1);
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    size_t pos = (size_t)strtoul(digits.c_str(), NULL, 10);
    if (pos == 0) return 0;
    *text = nl == std::string::npos ? "" : text->substr(0, nl);
    return pos;
}

/* The line of statement that holds byte pos (1-based), with a caret
 * under that byte, each line indented under the message. */
static void tsh_show_position(tsh_shell *shell, const std::string &statement, size_t pos) {
    size_t at = pos - 1;
    size_t line_start = statement.rfind('\n', at == 0 ? 0 : at - 1);
    line_start = (line_start == std::string::npos || at == 0) ? 0 : line_start + 1;
    if (at < line_start) line_start = 0;
    size_t line_end = statement.find('\n', at);
    if (line_end == std::string::npos) line_end = statement.size();
    size_t line_no = 1;
    for (size_t i = 0; i < line_start; i++) line_no += statement[i] == '\n';
    std::string line = statement.substr(line_start, line_end - line_start);
    for (char &c : line)
        if ((unsigned char)c < 32 || c == 127) c = ' '; /* one column each */
    std::string head = "  LINE " + std::to_string(line_no) + ": ";
    size_t column = head.size() + tsh_text_width_prefix(line, at - line_start);
    fprintf(shell->err, "%s%s\n%s^\n", head.c_str(), line.c_str(),
            std::string(column, ' ').c_str());
    fflush(shell->err);
}

void tsh_report(tsh_shell *shell, int32_t code, const std::string &text) {
    shell->last_code = code;
    shell->last_text = text;
    std::string shown = text;
    size_t pos = tsh_take_position(&shown);
    bool place = pos > 0 && !shell->statement.empty() && pos <= shell->statement.size() + 1;
    if (!place) shown = text;
    const char *name = tsh_code_name(code);
    if (name)
        tsh_message(shell, "%d %s: %s", (int)code, name, shown.c_str());
    else
        tsh_message(shell, "%d: %s", (int)code, shown.c_str());
    if (place) tsh_show_position(shell, shell->statement, pos);
}

void tsh_report_call(tsh_shell *shell, int32_t rc) {
    tsh_report(shell, rc, tsh_last_error_text());
    if (rc < 0) tsh_failed(shell);
}

/* Runs one export call with the callbacks registered: the library drops
 * them with the session after the last disconnect, so they are given
 * again before every call.  Ctrl-C interrupts the library only inside.
 * Behind another connection's lock on SQLite it is tried again up to
 * BUSY_TIMEOUT (txn.cpp). */
static int32_t tsh_call_exec(tsh_shell *shell, const std::string &command) {
    tsh_busy_wait wait;
    tsh_busy_begin(shell, command, &wait);
    int32_t rc;
    do {
        tarvregisterfuncs(tsh_set_callback, tsh_get_callback);
        tsh_library_enter();
        rc = tarvexec(command.c_str());
        tsh_library_leave();
        tsh_vars_end_call(&shell->vars);
        shell->used_library = true;
    } while (tsh_busy_again(&wait, rc));
    return rc;
}

void tsh_internal_set(tsh_shell *shell, const std::string &name, const std::string &value,
                      bool is_null) {
    tsh_internal_var &v = shell->vars.internal[name];
    v.value = value;
    v.is_null = is_null;
}

int32_t tsh_exec_internal(tsh_shell *shell, const std::string &command) {
    int32_t rc = tsh_call_exec(shell, command);
    shell->vars.internal.clear();
    return rc;
}

int32_t tsh_exec_internal(tsh_shell *shell, const std::string &command,
                          const std::string &cursor) {
    tsh_internal_set(shell, TSH_CURSOR_VAR, cursor);
    return tsh_exec_internal(shell, command);
}

/* The first word of a command, upper case, for labels. */
static std::string tsh_first_word(const std::string &command, size_t index) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < command.size() && words.size() <= index) {
        while (i < command.size() && strchr(" \t\n\r\v\f", command[i])) i++;
        size_t start = i;
        while (i < command.size() && !strchr(" \t\n\r\v\f", command[i])) i++;
        if (i > start) words.push_back(command.substr(start, i - start));
    }
    if (words.size() <= index) return "";
    std::string w = words[index];
    for (char &c : w)
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    return w;
}

/* After a CLIP: on a terminal, how many rows it gathered and how fast. */
static void tsh_clip_summary(tsh_shell *shell, const std::string &command, double seconds,
                             bool ticked) {
    if (!shell->progress || (!ticked && seconds < 0.5)) return;
    uint64_t rows = 0;
    for (size_t p = shell->clip_text.find("\r\n"); p != std::string::npos;
         p = shell->clip_text.find("\r\n", p + 2))
        rows++;
    std::string mode = tsh_first_word(command, 1);
    if (rows > 0 && !hli_keyword_matches(mode.data(), mode.size(), HLI_KW_DATA)) rows--; /* BOTH, NAMES: the name row */
    fprintf(shell->err, "%s\n", tsh_progress_text("CLIP", rows, seconds).c_str());
    fflush(shell->err);
}

int32_t tsh_exec(tsh_shell *shell, const std::string &command) {
    std::string word = tsh_first_word(command, 0);
    /* A transaction that the database rolled back takes no more work. */
    if (!tsh_txn_before(shell, word == "EXECUTE" || word == "OPEN")) return HLI_BAD_ARGUMENT;
    tsh_conn *before = tsh_conns_current(shell);
    bool was_failed = before && before->txn_failed;
    tsh_vars_begin_command(&shell->vars);
    uint64_t clips = shell->clip_count;
    shell->statement = tsh_statement_of(shell, command);
    fflush(shell->out);
    double start = tsh_now();
    tsh_ticker *ticker = tsh_ticker_start(shell->progress ? shell->err : NULL,
                                          word.empty() ? "command" : word);
    int32_t rc = tsh_call_exec(shell, command);
    bool ticked = tsh_ticker_stop(ticker);
    double seconds = tsh_now() - start;

    if (rc != 0) {
        std::string text;
        if (rc == TSH_UNSET_VARIABLE && !shell->vars.unset_reads.empty())
            text = "variable :" + shell->vars.unset_reads[0] + " is not set";
        else if (tsh_is_busy(rc))
            text = tsh_busy_text(shell, word == "START");
        else
            text = tsh_last_error_text();
        tsh_report(shell, rc, text);
        tsh_conns_after_failure(shell, text);
    }
    shell->statement.clear();
    /* A variable that is not set may also surface as another code (an
     * integer operand gives HLI_SYNTAX): say which one it was. */
    for (size_t i = rc == TSH_UNSET_VARIABLE ? 1 : 0; i < shell->vars.unset_reads.size(); i++)
        tsh_message(shell, "variable :%s is not set", shell->vars.unset_reads[i].c_str());

    if (shell->echo_fetch) {
        for (const tsh_assignment &a : shell->vars.assigned) {
            if (a.is_null)
                fprintf(shell->out, ":%s = NULL\n", a.name.c_str());
            else
                fprintf(shell->out, ":%s = %s\n", a.name.c_str(),
                        tsh_display_text(a.value).c_str());
        }
        fflush(shell->out);
    }
    if (shell->clip_count != clips) tsh_clip_summary(shell, command, seconds, ticked);
    if (shell->timing) {
        fprintf(shell->err, "Time: %.3f ms\n", seconds * 1000.0);
        fflush(shell->err);
    }
    tsh_conns_after_command(shell, command, rc);
    if (rc < 0) tsh_failed(shell);
    if (was_failed && word == "COMMIT" && rc >= 0) {
        tsh_message(shell, "the database had rolled back that transaction: nothing was committed");
        tsh_failed(shell);
    }
    tsh_txn_after(shell, rc >= 0);
    return rc;
}

/* \echo commands: every command as it runs, after the prompt, passwords
 * hidden; the commands that only print or switch the echo are left out. */
static void tsh_echo(tsh_shell *shell, const std::string &command, bool shell_command) {
    if (!shell->echo_commands) return;
    if (shell_command && (command.compare(0, 5, "\\echo") == 0 ||
                          command.compare(0, 6, "\\print") == 0))
        return;
    /* The command as it was read, but for the line end after its last line. */
    std::string shown = command;
    while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
    fprintf(shell->out, "%s%s\n", tsh_prompt(shell).c_str(), tsh_mask_secrets(shown).c_str());
    fflush(shell->out);
}

void tsh_run_command(tsh_shell *shell, const std::string &command) {
    if (tsh_line_is_blank(command)) return;
    /* On a terminal Ctrl-C stops the command typed; a command of a script
     * leaves it for the script, which stops (tsh_run_stream). */
    if (shell->interactive && shell->include_depth == 0) tsh_sigint_clear();
    if (tsh_line_is_shell_command(command)) {
        std::string line = tsh_trim_right(tsh_trim_left(command));
        tsh_echo(shell, line, true);
        tsh_txn_before(shell, false); /* the lock wait, for \import and \d too */
        tsh_backslash(shell, line);
        /* A shell command that read (\d, \table) leaves no transaction
         * open either; one that holds work is not ended by a shell command. */
        tsh_conn *c = tsh_conns_current(shell);
        if (c && !c->dirty) tsh_txn_after(shell, true);
        return;
    }
    tsh_echo(shell, command, false);
    /* "help" alone is no command of the language: say how to get help. */
    if (tsh_is_help_word(command)) {
        tsh_help_hint(shell);
        return;
    }
    if (tsh_line_is_sql(command)) {
        tsh_run_sql(shell, command);
        return;
    }
    std::string c = tsh_strip_semicolon(command);
    if (!tsh_line_is_blank(c)) tsh_exec(shell, c);
}

/* Before and after each command of a script: a Ctrl-C stops the script,
 * whether it came while a command ran or between two.  In a run that is
 * not on a terminal that is the end of the run; on a terminal every
 * script that runs stops and the prompt comes back.  1 when the script
 * stops. */
static int tsh_script_interrupted(tsh_shell *shell) {
    if (shell->stop_scripts || shell->quit) return 1; /* said already, or leaving */
    if (!tsh_sigint_seen()) return 0;
    if (tsh_terminated()) {
        tsh_message(shell, "%s: the rest of the input does not run",
                    tsh_terminated() == SIGHUP ? "SIGHUP" : "SIGTERM");
        shell->failed = true;
        shell->quit = true;
        return 1;
    }
    tsh_message(shell, "interrupted: the rest of the input does not run");
    if (shell->interactive) {
        shell->stop_scripts = true;
    } else {
        shell->failed = true;
        shell->quit = true;
    }
    return 1;
}

void tsh_feed_lines(tsh_shell *shell, tsh_gather *g, const std::string &text, size_t line_no,
                    void (*run)(tsh_shell *shell, const tsh_ready &ready, void *context),
                    void *context) {
    std::vector<tsh_ready> ready;
    size_t from = 0;
    do {
        size_t nl = text.find('\n', from);
        size_t to = nl == std::string::npos ? text.size() : nl + 1;
        ready.clear();
        tsh_gather_line(g, text.substr(from, to - from), line_no, tsh_rules(shell), &ready);
        for (const tsh_ready &r : ready) {
            if (shell->quit || shell->stop_scripts) break;
            run(shell, r, context);
        }
        from = to;
    } while (from < text.size() && !shell->quit && !shell->stop_scripts);
}

/* Runs one command of a script that starts on line `line` of the script
 * that context names (a std::string). */
static void tsh_run_script_command(tsh_shell *shell, const tsh_ready &ready, void *context) {
    const std::string &name = *(const std::string *)context;
    std::string saved_where = shell->where;
    shell->where = name + ":" + std::to_string(ready.line);
    if (!tsh_script_interrupted(shell)) {
        tsh_run_command(shell, ready.command);
        tsh_script_interrupted(shell);
    }
    shell->where = saved_where;
}

void tsh_run_stream(tsh_shell *shell, FILE *in, const std::string &name) {
    tsh_gather gather;
    tsh_gather_begin(&gather);
    size_t line_no = 0;
    char *buf = NULL;
    size_t cap = 0;
    ssize_t got;
    std::string saved_where = shell->where;
    std::string script = name;
    while (!shell->quit && !shell->stop_scripts &&
           (got = tsh_read_line_wiped(&buf, &cap, in)) >= 0) {
        line_no++;
        std::string line(buf, (size_t)got);
        if (line.find('\0') != std::string::npos) {
            shell->where = name + ":" + std::to_string(line_no);
            tsh_usage_error(shell, "line holds a NUL byte; skipped");
            shell->where = saved_where;
            continue;
        }
        tsh_feed_lines(shell, &gather, line, line_no, tsh_run_script_command, &script);
    }
    if (ferror(in) && !shell->quit && !shell->stop_scripts && !tsh_terminated()) {
        shell->where = name;
        tsh_usage_error(shell, "reading failed after line %zu: %s", line_no, strerror(errno));
        shell->where = saved_where;
    }
    /* The input ended after a continuation or before the ';' that would
     * end a statement: what there is runs. */
    tsh_ready last;
    if (tsh_gather_end(&gather, &last) && !shell->quit && !shell->stop_scripts)
        tsh_run_script_command(shell, last, &script);
    tsh_free_line(buf, cap);
}
