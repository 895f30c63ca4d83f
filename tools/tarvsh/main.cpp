/*
 * main.cpp - tarvsh: runs Tarvix commands from scripts, -c or standard
 * input, interactively on a terminal.
 */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "interactive.h"
#include "options.h"
#include "shell.h"

int main(int argc, char **argv) {
    tsh_options options;
    std::string error;
    if (tsh_parse_options(argc, argv, &options, &error) != 0) {
        fprintf(stderr, "tarvsh: %s\nTry 'tarvsh --help'.\n", error.c_str());
        return 2;
    }
    if (options.help) {
        fputs(tsh_usage_text(), stdout);
        return 0;
    }
    if (options.version) {
        printf("tarvsh %s\n", TARVSH_VERSION);
        return 0;
    }

    /* Every script must be there before anything runs. */
    std::vector<FILE *> files(options.inputs.size(), NULL);
    int status = 0;
    for (size_t i = 0; i < options.inputs.size(); i++) {
        const tsh_input &in = options.inputs[i];
        if (in.is_command) continue;
        if (in.text == "-") {
            files[i] = stdin;
            continue;
        }
        files[i] = fopen(in.text.c_str(), "r");
        struct stat sb;
        if (files[i] && fstat(fileno(files[i]), &sb) == 0 && S_ISDIR(sb.st_mode)) {
            fclose(files[i]);
            files[i] = NULL;
            errno = EISDIR;
        }
        if (!files[i]) {
            fprintf(stderr, "tarvsh: cannot open script %s: %s\n", in.text.c_str(),
                    strerror(errno));
            status = 2;
        }
    }
    if (status != 0) {
        for (FILE *f : files)
            if (f && f != stdin) fclose(f);
        return status;
    }

    static tsh_shell shell;
    tsh_shell_init(&shell, stdout, stderr);
    shell.stop_on_error = options.stop_on_error;
    shell.progress = isatty(STDERR_FILENO) != 0;
    for (const tsh_preset &p : options.presets)
        tsh_vars_set(&shell.vars, p.name, p.is_null ? NULL : p.value.data(), p.value.size());

    if (options.inputs.empty()) {
        if (isatty(STDIN_FILENO))
            tsh_interactive(&shell);
        else
            tsh_run_stream(&shell, stdin, "stdin");
    }
    for (size_t i = 0; i < options.inputs.size() && !shell.quit; i++) {
        const tsh_input &in = options.inputs[i];
        if (in.is_command) {
            shell.where = "-c";
            tsh_run_command(&shell, in.text);
            shell.where.clear();
        } else {
            tsh_run_stream(&shell, files[i], in.text == "-" ? "stdin" : in.text);
        }
    }
    for (FILE *f : files)
        if (f && f != stdin) fclose(f);
    tsh_shell_finish(&shell);
    return shell.exit_status;
}
