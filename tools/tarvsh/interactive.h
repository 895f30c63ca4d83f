/*
 * interactive.h - the shell on a terminal: line editing and history.
 */
#ifndef TARVSH_INTERACTIVE_H
#define TARVSH_INTERACTIVE_H

#include <string>

#include "shell.h"

/* The history file: $TARVSH_HISTORY when set (empty: none), else
 * $HOME/.tarvsh_history; empty when there is none. */
std::string tsh_history_path(void);

/* Reads commands from the terminal until end of input or \quit. */
void tsh_interactive(tsh_shell *shell);

#endif
