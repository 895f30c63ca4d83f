/*
 * interactive.cpp - the terminal loop on the line-editing library.
 *
 * Lines are read with the callback interface so that Ctrl-C can throw
 * away the line being typed (and a pending continuation) without ending
 * the shell; while a command runs, Ctrl-C interrupts it instead
 * (sigint.h).  The prompt names the current connection.  A command that
 * holds a password is not kept in the history; the history file is
 * readable by its owner only.  Leaving (\quit, Ctrl-D) asks what to do
 * with uncommitted work.
 */
#include "interactive.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include <editline/readline.h>

#include "lines.h"
#include "sigint.h"

#include "base/wipe.h"

/* The shell that Tab completes for (one terminal loop at a time). */
static tsh_shell *tsh_completing = NULL;
static std::vector<std::string> tsh_matches;

/* One match a call, as the line library asks for them: state 0 first. */
static char *tsh_next_match(const char *, int state) {
    static size_t next = 0;
    if (state == 0) next = 0;
    if (next >= tsh_matches.size()) return NULL;
    return strdup(tsh_matches[next++].c_str());
}

/* Tab: the matches for the word that ends at the cursor (tsh_completions);
 * never file names. */
static char **tsh_complete(const char *text, int start, int) {
    rl_attempted_completion_over = 1;
    if (!tsh_completing) return NULL;
    std::string before(rl_line_buffer, (size_t)(start > 0 ? start : 0));
    tsh_matches = tsh_completions(tsh_completing, before, text);
    if (tsh_matches.empty()) return NULL;
    return rl_completion_matches(text, tsh_next_match);
}

/* What the line handler delivered. */
static bool tsh_line_ready = false;
static bool tsh_line_eof = false;
static std::string tsh_line;

static void tsh_on_line(char *line) {
    if (!line) {
        tsh_line_eof = true;
    } else {
        tsh_line = line;
        hli_wipe_text(line); /* it may hold a password */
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
    tsh_sigint_clear();
    rl_callback_handler_install(prompt, tsh_on_line);
    while (!tsh_line_ready && !tsh_line_eof) {
        fd_set in;
        FD_ZERO(&in);
        FD_SET(STDIN_FILENO, &in);
        int n = select(STDIN_FILENO + 1, &in, NULL, NULL, NULL);
        if (tsh_terminated()) { /* SIGHUP, SIGTERM: as the end of input */
            rl_callback_handler_remove();
            return 0;
        }
        if (tsh_sigint_seen()) {
            tsh_sigint_clear();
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

/* The question of leaving: the answer, "" at the end of input, "s"
 * (stay) after Ctrl-C. */
static std::string tsh_ask(tsh_shell *, const std::string &question) {
    std::string line;
    bool interrupted = false;
    if (!tsh_read_line(question.c_str(), &line, &interrupted)) return "";
    return interrupted ? "s" : tsh_trim_left(line);
}

/* Keeps a command in the history unless it holds a password; a command
 * of several lines is kept whole, its line ends as they were, so that it
 * comes back byte for byte. */
static void tsh_remember(const std::string &command) {
    if (tsh_mask_secrets(command) != command) return;
    std::string entry = command;
    while (!entry.empty() && (entry.back() == '\n' || entry.back() == '\r')) entry.pop_back();
    add_history(entry.c_str());
}

void tsh_interactive(tsh_shell *shell) {
    shell->interactive = true;
    rl_readline_name = "tarvsh";
    /* A backslash begins a shell command's word; '.' parts a schema from
     * a name. */
    static char breaks[] = " \t\n\"'`@$><=;|&{(,.";
    rl_completer_word_break_characters = breaks;
    rl_basic_word_break_characters = breaks;
    rl_attempted_completion_function = tsh_complete;
    tsh_completing = shell;
    using_history();
    stifle_history(1000);
    std::string hist = tsh_history_path();
    if (!hist.empty()) read_history(hist.c_str());

    if (!shell->quiet) {
        fprintf(shell->out, "tarvsh %s: \\help for help, \\quit to leave.\n", TARVSH_VERSION);
        fflush(shell->out);
    }
    tsh_gather gather;
    tsh_gather_begin(&gather);
    std::vector<tsh_ready> ready;
    for (;;) {
        if (shell->quit) {
            /* After SIGHUP or SIGTERM nobody is there to answer. */
            if (tsh_leave(shell, tsh_terminated() ? NULL : tsh_ask)) break;
            shell->quit = false;
        }
        std::string line;
        bool interrupted = false;
        std::string prompt = gather.pending.empty() ? tsh_prompt(shell) : "...> ";
        if (!tsh_read_line(prompt.c_str(), &line, &interrupted)) {
            fputc('\n', shell->out);
            if (!gather.pending.empty()) {
                tsh_gather_begin(&gather);
                continue;
            }
            shell->quit = true;
            continue;
        }
        if (interrupted) {
            tsh_gather_begin(&gather);
            continue;
        }
        /* A command of several lines recalled from the history comes as one
         * line that holds them: each is taken as if typed. */
        size_t from = 0;
        for (;;) {
            size_t nl = line.find('\n', from);
            std::string one = line.substr(from, nl == std::string::npos ? nl : nl - from) + "\n";
            ready.clear();
            tsh_gather_line(&gather, one, 0, tsh_rules(shell), &ready);
            for (const tsh_ready &r : ready) {
                tsh_remember(r.command);
                tsh_run_command(shell, r.command);
                shell->stop_scripts = false; /* the prompt is back */
                if (shell->quit) break;
            }
            if (nl == std::string::npos || shell->quit) break;
            from = nl + 1;
        }
    }
    if (!hist.empty()) {
        mode_t mask = umask(077);
        write_history(hist.c_str());
        umask(mask);
        chmod(hist.c_str(), 0600);
    }
}
