/*
 * sigint.cpp - the SIGINT handler and the flags it shares with the shell.
 * The handler only stores to sig_atomic_t flags and calls
 * hli_embed_interrupt, which is async-signal-safe.
 */
#include "sigint.h"

#include <signal.h>
#include <string.h>

#include "api/hli_embed.h"

static volatile sig_atomic_t tsh_seen = 0;
static volatile sig_atomic_t tsh_in_library = 0;
static volatile sig_atomic_t tsh_term = 0;

static void tsh_on_sigint(int) {
    tsh_seen = 1;
    if (tsh_in_library) hli_embed_interrupt(1);
}

void tsh_sigint_install(void) {
    hli_embed_watch_thread();
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = tsh_on_sigint;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, NULL);
}

/* SIGHUP, SIGTERM: the run ends as after Ctrl-C in a script, whatever
 * the input; no restart, so that a read waiting for input returns. */
static void tsh_on_term(int sig) {
    tsh_term = sig;
    if (tsh_in_library) hli_embed_interrupt(1);
}

void tsh_term_install(void) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = tsh_on_term;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGHUP, &sa, NULL);
    sigaction(SIGTERM, &sa, NULL);
}

int tsh_terminated(void) { return tsh_term; }

void tsh_library_enter(void) {
    tsh_in_library = 1;
    /* A Ctrl-C not yet cleared stops what the call would start. */
    if (tsh_seen || tsh_term) hli_embed_interrupt(1);
}

void tsh_library_leave(void) {
    tsh_in_library = 0;
    if (tsh_seen && !tsh_term) hli_embed_interrupt(0);
}

int tsh_sigint_seen(void) { return tsh_seen != 0 || tsh_term != 0; }

void tsh_sigint_clear(void) { tsh_seen = 0; }
