/*
 * shell.cpp - running input: lines, continuation, library commands and
 * the report of their results.
 */
#include "shell.h"

#include <errno.h>
#include <stdarg.h>
#include <string.h>

#include "codes.h"
#include "lines.h"
#include "progress.h"
#include "retrieve/hli_clip.h"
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

void tsh_shell_init(tsh_shell *shell, FILE *out, FILE *err) {
    shell->out = out;
    shell->err = err;
    shell->stop_on_error = false;
    shell->echo_commands = false;
    shell->echo_fetch = false;
    shell->timing = false;
    shell->interactive = false;
    shell->progress = false;
    shell->quit = false;
    shell->exit_status = 0;
    shell->where.clear();
    shell->have_clip = false;
    shell->clip_text.clear();
    shell->clip_count = 0;
    shell->last_code = 0;
    shell->last_text.clear();
    tsh_vars_install(&shell->vars);
    hli_clip_set_receiver(tsh_clip_receiver, shell);
}

void tsh_shell_finish(tsh_shell *shell) {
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
    if (!shell->stop_on_error) return;
    shell->quit = true;
    shell->exit_status = 1;
}

std::string tsh_last_error_text(void) {
    char buf[1024];
    buf[0] = '\0';
    tarvlasterror(buf, (int32_t)sizeof buf);
    buf[sizeof buf - 1] = '\0';
    return buf;
}

void tsh_report(tsh_shell *shell, int32_t code, const std::string &text) {
    shell->last_code = code;
    shell->last_text = text;
    const char *name = tsh_code_name(code);
    if (name)
        tsh_message(shell, "%d %s: %s", (int)code, name, text.c_str());
    else
        tsh_message(shell, "%d: %s", (int)code, text.c_str());
}

/* Runs one export call with the callbacks registered: the library drops
 * them with the session after the last disconnect, so they are given
 * again before every call. */
static int32_t tsh_call_exec(tsh_shell *shell, const std::string &command) {
    tarvregisterfuncs(tsh_set_callback, tsh_get_callback);
    int32_t rc = tarvexec(command.c_str());
    tsh_vars_end_call(&shell->vars);
    return rc;
}

int32_t tsh_exec_internal(tsh_shell *shell, const std::string &command,
                          const std::string &cursor) {
    shell->vars.internal[TSH_CURSOR_VAR] = cursor;
    int32_t rc = tsh_call_exec(shell, command);
    shell->vars.internal.clear();
    return rc;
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

/* 1 when word is a non-empty prefix of keyword (upper case). */
static int tsh_is_prefix(const std::string &word, const char *keyword) {
    return !word.empty() && word.size() <= strlen(keyword) &&
           strncmp(word.c_str(), keyword, word.size()) == 0;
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
    if (rows > 0 && !tsh_is_prefix(mode, "DATA")) rows--; /* BOTH, NAMES: the name row */
    fprintf(shell->err, "%s\n", tsh_progress_text("CLIP", rows, seconds).c_str());
    fflush(shell->err);
}

int32_t tsh_exec(tsh_shell *shell, const std::string &command) {
    tsh_vars_begin_command(&shell->vars);
    std::string word = tsh_first_word(command, 0);
    uint64_t clips = shell->clip_count;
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
        else
            text = tsh_last_error_text();
        tsh_report(shell, rc, text);
    }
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
    if (rc < 0) tsh_failed(shell);
    return rc;
}

/* \echo commands: every command as it runs, passwords hidden; the
 * commands that only print or switch the echo are left out. */
static void tsh_echo(tsh_shell *shell, const std::string &command, bool shell_command) {
    if (!shell->echo_commands) return;
    if (shell_command && (command.compare(0, 5, "\\echo") == 0 ||
                          command.compare(0, 6, "\\print") == 0))
        return;
    fprintf(shell->out, "tarv> %s\n", tsh_mask_secrets(command).c_str());
    fflush(shell->out);
}

void tsh_run_command(tsh_shell *shell, const std::string &command) {
    if (tsh_line_is_blank(command)) return;
    if (tsh_line_is_shell_command(command)) {
        std::string line = tsh_trim_right(tsh_trim_left(command));
        tsh_echo(shell, line, true);
        tsh_backslash(shell, line);
        return;
    }
    tsh_echo(shell, command, false);
    tsh_exec(shell, command);
}

void tsh_run_stream(tsh_shell *shell, FILE *in, const std::string &name) {
    std::string pending;    /* a library command continued over lines */
    size_t pending_line = 0;
    size_t line_no = 0;
    char *buf = NULL;
    size_t cap = 0;
    ssize_t got;
    while (!shell->quit && (got = getline(&buf, &cap, in)) >= 0) {
        line_no++;
        std::string line(buf, (size_t)got);
        if (line.find('\0') != std::string::npos) {
            shell->where = name + ":" + std::to_string(line_no);
            tsh_usage_error(shell, "line holds a NUL byte; skipped");
            shell->where.clear();
            continue;
        }
        line = tsh_trim_right(line);
        if (pending.empty()) {
            if (tsh_line_is_blank(line)) continue;
            pending_line = line_no;
        }
        std::string head;
        bool shell_command = pending.empty() && tsh_line_is_shell_command(line);
        if (!shell_command && tsh_line_continues(line, &head)) {
            pending += head + "\n";
            continue;
        }
        std::string command = pending + line;
        pending.clear();
        shell->where = name + ":" + std::to_string(pending_line);
        tsh_run_command(shell, command);
        shell->where.clear();
    }
    if (ferror(in) && !shell->quit) {
        shell->where = name;
        tsh_usage_error(shell, "reading failed after line %zu: %s", line_no, strerror(errno));
        shell->where.clear();
    }
    if (!pending.empty() && !shell->quit) {
        /* The input ended after a continuation: run what there is. */
        shell->where = name + ":" + std::to_string(pending_line);
        tsh_run_command(shell, tsh_trim_right(pending));
        shell->where.clear();
    }
    free(buf);
}
