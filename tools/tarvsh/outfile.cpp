/*
 * outfile.cpp - where results go: standard output (the stream the shell
 * was made with), or a file that -o or \o named, made anew.  Messages
 * stay on the error stream either way.
 */
#include <errno.h>
#include <string.h>

#include "shell.h"

int tsh_output_to(tsh_shell *shell, const std::string &file) {
    FILE *next = NULL;
    if (!file.empty()) {
        next = fopen(file.c_str(), "w");
        if (!next) {
            tsh_message(shell, "\\o: cannot write %s: %s", file.c_str(), strerror(errno));
            return 0;
        }
    }
    fflush(shell->out);
    if (shell->out_file) {
        bool ok = !ferror(shell->out_file);
        if (fclose(shell->out_file) != 0) ok = false;
        if (!ok) tsh_message(shell, "\\o: writing the output file failed");
    }
    shell->out_file = next;
    shell->out = next ? next : shell->std_out;
    return 1;
}
