/*
 * interactive.cpp - the terminal loop on the line-editing library.
 *
 * Lines are read with the callback interface so that Ctrl-C can throw
 * away the line being typed (and a pending continuation) without ending
 * the shell.  A command that holds a password is not kept in the history;
 * the history file is readable by its owner only.
 */
#include "interactive.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include <editline/readline.h>

#include "lines.h"

static volatile sig_atomic_t tsh_interrupted = 0;

static void tsh_on_sigint(int) { tsh_interrupted = 1; }

/* What the line handler delivered. */
static bool tsh_line_ready = false;
static bool tsh_line_eof = false;
static std::string tsh_line;

static void tsh_on_line(char *line) {
    if (!line) {
        tsh_line_eof = true;
    } else {
        tsh_line = line;
        free(line);
        tsh_line_ready = true;
    }
    rl_callback_handler_remove();
}

std::string tsh_history_path(void) {
    const char *h = getenv("TARVSH_HISTORY");
    if (h) return h;
    const char *home = getenv("HOME");
    if (!home || !*home) return "";
    return std::string(home) + "/.tarvsh_history";
}

/* Reads one line with prompt; 0 at end of input.  Ctrl-C clears the line
 * and sets *interrupted. */
static int tsh_read_line(const char *prompt, std::string *line, bool *interrupted) {
    tsh_line_ready = false;
    tsh_line_eof = false;
    *interrupted = false;
    rl_callback_handler_install(prompt, tsh_on_line);
    while (!tsh_line_ready && !tsh_line_eof) {
        fd_set in;
        FD_ZERO(&in);
        FD_SET(STDIN_FILENO, &in);
        int n = select(STDIN_FILENO + 1, &in, NULL, NULL, NULL);
        if (tsh_interrupted) {
            tsh_interrupted = 0;
            rl_replace_line("", 0);
            rl_callback_handler_remove();
            fputs("^C\n", stdout);
            fflush(stdout);
            *interrupted = true;
            return 1;
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            rl_callback_handler_remove();
            return 0;
        }
        rl_callback_read_char();
    }
    if (tsh_line_eof) return 0;
    *line = tsh_line;
    return 1;
}

void tsh_interactive(tsh_shell *shell) {
    shell->interactive = true;
    rl_readline_name = "tarvsh";
    using_history();
    stifle_history(1000);
    std::string hist = tsh_history_path();
    if (!hist.empty()) read_history(hist.c_str());

    struct sigaction sa, old;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = tsh_on_sigint;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &old);

    fprintf(shell->out, "tarvsh %s: \\help for help, \\quit to leave.\n", TARVSH_VERSION);
    fflush(shell->out);
    std::string pending;
    while (!shell->quit) {
        std::string line;
        bool interrupted = false;
        if (!tsh_read_line(pending.empty() ? "tarv> " : "...> ", &line, &interrupted)) {
            fputc('\n', shell->out);
            break;
        }
        if (interrupted) {
            pending.clear();
            continue;
        }
        line = tsh_trim_right(line);
        if (pending.empty() && tsh_line_is_blank(line)) continue;
        std::string head;
        bool shell_command = pending.empty() && tsh_line_is_shell_command(line);
        std::string command;
        if (!shell_command && tsh_line_continues(line, &head)) {
            pending += head + "\n";
            continue;
        }
        command = pending + line;
        pending.clear();
        /* Passwords stay out of the history. */
        if (tsh_mask_secrets(command) == command) {
            std::string entry = command;
            for (char &c : entry)
                if (c == '\n') c = ' ';
            add_history(entry.c_str());
        }
        tsh_interrupted = 0;
        tsh_run_command(shell, command);
    }
    if (!hist.empty()) {
        mode_t mask = umask(077);
        write_history(hist.c_str());
        umask(mask);
        chmod(hist.c_str(), 0600);
    }
    sigaction(SIGINT, &old, NULL);
}
