/*
 * shell.h - the state of one tarvsh run and the operations that run
 * input: one command, a stream of lines, a library command.
 *
 * The shell is a host of the library: it keeps the variables, registers
 * the two callbacks, passes every line that is not its own command to
 * tarvexec and reports each non-zero result with its code, name and the
 * library's text on the error stream.  Ownership: the shell owns its
 * variables and the text of the last CLIP; it writes to out and err,
 * which belong to the caller.
 */
#ifndef TARVSH_SHELL_H
#define TARVSH_SHELL_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "vars.h"

struct tsh_shell {
    tsh_vars vars;
    FILE *out;            /* results: tables, \vars, echoed commands */
    FILE *err;            /* messages, timing, progress */
    bool stop_on_error;   /* -e: stop at the first negative result */
    bool echo_commands;   /* \echo commands: show each command before it runs */
    bool echo_fetch;      /* \echo fetch: show what FETCH INTO assigned */
    bool timing;          /* \timing on */
    bool interactive;     /* reading a terminal: usage errors do not count */
    bool progress;        /* err is a terminal: show progress of long work */
    bool quit;            /* \quit, or -e stopped the run */
    int exit_status;      /* 0, 1 (-e stopped), 2 (usage error) */
    std::string where;    /* "script:line" of the running command, or empty */
    bool have_clip;       /* a CLIP has delivered text */
    std::string clip_text;
    uint64_t clip_count;  /* CLIP deliveries so far */
    int32_t last_code;    /* last non-zero result of a command, 0 for none */
    std::string last_text;
};

/* Makes a shell writing to out and err, installs its variables for the
 * callbacks and its receiver for CLIP. */
void tsh_shell_init(tsh_shell *shell, FILE *out, FILE *err);
/* Removes what tsh_shell_init installed. */
void tsh_shell_finish(tsh_shell *shell);

/* Prints "where: message" (or "tarvsh: message") on err. */
void tsh_message(tsh_shell *shell, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
/* A usage error of the shell's own: the message, exit status 2 unless
 * interactive, and with -e the run stops. */
void tsh_usage_error(tsh_shell *shell, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

/* A command failed: under -e the run stops with exit status 1. */
void tsh_failed(tsh_shell *shell);

/* Runs one complete command: a shell command or a library command. */
void tsh_run_command(tsh_shell *shell, const std::string &command);

/* Reads lines from in until its end or until the run stops; name is used
 * in messages ("name:line"). */
void tsh_run_stream(tsh_shell *shell, FILE *in, const std::string &name);

/* Passes command to tarvexec and reports the result.  Returns it. */
int32_t tsh_exec(tsh_shell *shell, const std::string &command);

/* Prints a non-zero result: code, name and text, and keeps it for \error. */
void tsh_report(tsh_shell *shell, int32_t code, const std::string &text);

/* The library's text for the last result (tarvlasterror). */
std::string tsh_last_error_text(void);

/* Runs a command of the shell's own making with the cursor name passed
 * as a host variable (:tarvsh.cursor), so that no name changes what the
 * command says.  Returns the library's result; reports nothing. */
int32_t tsh_exec_internal(tsh_shell *shell, const std::string &command,
                          const std::string &cursor);
#define TSH_CURSOR_VAR "tarvsh.cursor"

/* The shell's own commands (backslash.cpp).  line starts with '\'. */
void tsh_backslash(tsh_shell *shell, const std::string &line);

/* \table CURSOR [N] and \export CURSOR FILE [options] (cursor_io.cpp). */
void tsh_table_command(tsh_shell *shell, const std::string &cursor, long limit);
void tsh_export_command(tsh_shell *shell, const std::vector<std::string> &args);

#endif
