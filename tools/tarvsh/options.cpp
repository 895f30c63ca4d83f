/*
 * options.cpp - command-line parsing.
 */
#include "options.h"

#include <string.h>

#include "vars.h"

const char *tsh_usage_text(void) {
    return "Usage: tarvsh [options] [script ...]\n"
           "Runs Tarvix commands from the scripts, from -c, or from standard input\n"
           "(interactively, with line editing and history, on a terminal).\n"
           "\n"
           "Options:\n"
           "  -c COMMAND      run COMMAND; may be given more than once\n"
           "  -v NAME=VALUE   set variable NAME before anything runs (-v NAME: NULL)\n"
           "  -e              stop at the first negative result, with exit status 1\n"
           "  --help          show this text and exit\n"
           "  --version       show the version and exit\n"
           "\n"
           "Commands and scripts run in the order given; \"-\" is standard input.\n"
           "Lines starting with a backslash are the shell's own (\\help lists them).\n"
           "Exit status: 0 when the input ran to its end, 1 when -e stopped it,\n"
           "2 for a usage error (a bad option, a missing script, a bad shell command).\n";
}

static int tsh_option_value(int argc, char **argv, int *i, const char *opt,
                            std::string *value, std::string *error) {
    const char *arg = argv[*i];
    size_t n = strlen(opt);
    if (arg[n] != '\0') { /* -cCOMMAND */
        *value = arg + n;
        return 1;
    }
    if (*i + 1 >= argc) {
        *error = std::string("option ") + opt + " needs an argument";
        return 0;
    }
    *value = argv[++*i];
    return 1;
}

int tsh_parse_options(int argc, char **argv, tsh_options *o, std::string *error) {
    o->inputs.clear();
    o->presets.clear();
    o->stop_on_error = false;
    o->help = false;
    o->version = false;
    bool options_done = false;
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (options_done || arg[0] != '-' || strcmp(arg, "-") == 0) {
            o->inputs.push_back({false, arg});
            continue;
        }
        std::string value;
        if (strcmp(arg, "--") == 0) {
            options_done = true;
        } else if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
            o->help = true;
        } else if (strcmp(arg, "--version") == 0) {
            o->version = true;
        } else if (strcmp(arg, "-e") == 0) {
            o->stop_on_error = true;
        } else if (strncmp(arg, "-c", 2) == 0) {
            if (!tsh_option_value(argc, argv, &i, "-c", &value, error)) return 2;
            o->inputs.push_back({true, value});
        } else if (strncmp(arg, "-v", 2) == 0) {
            if (!tsh_option_value(argc, argv, &i, "-v", &value, error)) return 2;
            tsh_preset p;
            size_t eq = value.find('=');
            p.name = value.substr(0, eq);
            p.is_null = eq == std::string::npos;
            if (!p.is_null) p.value = value.substr(eq + 1);
            if (!tsh_var_name_ok(p.name)) {
                *error = "-v " + value + ": '" + p.name +
                         "' is not a variable name (1 to 30 characters, no blank, ':' or ',')";
                return 2;
            }
            o->presets.push_back(p);
        } else {
            *error = std::string("unknown option '") + arg + "'";
            return 2;
        }
    }
    return 0;
}
