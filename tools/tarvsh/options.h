/*
 * options.h - the command line of tarvsh.
 *
 *   tarvsh [options] [script ...]
 *     -c COMMAND      run COMMAND (may be given more than once)
 *     -v NAME=VALUE   set a variable before anything runs (-v NAME: NULL)
 *     -e              stop at the first negative result, exit status 1
 *     --help, --version
 *
 * Commands and scripts run in the order given; with neither, standard
 * input is read.  A script named "-" is standard input.
 */
#ifndef TARVSH_OPTIONS_H
#define TARVSH_OPTIONS_H

#include <string>
#include <vector>

struct tsh_input {
    bool is_command; /* text is a command, else a script's path */
    std::string text;
};

struct tsh_preset {
    std::string name;
    std::string value;
    bool is_null;
};

struct tsh_options {
    std::vector<tsh_input> inputs;
    std::vector<tsh_preset> presets;
    bool stop_on_error;
    bool help;
    bool version;
};

/* Parses argv.  0 on success; 2 (a usage error) with *error saying what
 * was wrong. */
int tsh_parse_options(int argc, char **argv, tsh_options *options, std::string *error);

/* The text of --help. */
const char *tsh_usage_text(void);

#endif
