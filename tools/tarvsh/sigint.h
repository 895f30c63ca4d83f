/*
 * sigint.h - Ctrl-C.  One handler for the whole run: while a command is
 * inside the library it asks the library to interrupt it (hli_embed.h,
 * which reaches the client library's cli_interrupt); at any time it sets
 * a flag that the shell's own loops (\table, \export, \import) and the
 * line reader look at between their steps.
 */
#ifndef TARVSH_SIGINT_H
#define TARVSH_SIGINT_H

/* Installs the handler (SIGINT, restarting interrupted system calls)
 * and makes the calling thread the one whose commands it interrupts. */
void tsh_sigint_install(void);

/* Around every export call that runs a command: the handler interrupts
 * the library only in between; entering while a Ctrl-C is not cleared
 * interrupts at once.  Leaving withdraws a request that came too late to
 * stop anything, so that it cannot stop the next command. */
void tsh_library_enter(void);
void tsh_library_leave(void);

/* SIGHUP and SIGTERM: from then on tsh_sigint_seen answers 1 for good,
 * the command that runs is interrupted, and tsh_terminated names the
 * signal (0 before one came). */
void tsh_term_install(void);
int tsh_terminated(void);

/* 1 when Ctrl-C came since the last tsh_sigint_clear (or SIGHUP or
 * SIGTERM came at all). */
int tsh_sigint_seen(void);
void tsh_sigint_clear(void);

#endif
