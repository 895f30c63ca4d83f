/*
 * options.cpp - command-line parsing.
 */
#include "options.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "vars.h"

// The text is written by hand and nothing ties it to tsh_parse_options, so a change to the options
// there needs one here too.
const char *tsh_usage_text(void) {
    return "Usage: tarvsh [options] [DB] [SQL | script ...]\n"
           "Runs Tarvix commands and SQL from the arguments, the scripts, -c, or standard\n"
           "input (interactively, with line editing and history, on a terminal).\n"
           "\n"
           "Options:\n"
           "  -d DB           connect to DB first: an SQLite file (or sqlite:FILE) or a\n"
           "                  postgresql://[user[:password]@]host[:port]/db URI\n"
           "  -U USER         the user to connect as\n"
           "  -W              ask for the password on the terminal\n"
           "  -c COMMAND      run COMMAND; may be given more than once\n"
           "  -v NAME=VALUE   set variable NAME before anything runs (-v NAME: NULL)\n"
           "  -e              stop at the first negative result, with exit status 1\n"
           "  -f FILE         run the script FILE; may be given more than once\n"
           "  -A              unaligned output: values with the field separator between\n"
           "  -t              tuples only: the rows alone, no header, rule or row count\n"
           "  -F SEP          the field separator of unaligned output (default |)\n"
           "  -o FILE         write results to FILE instead of standard output\n"
           "  -q              quiet: no banner, no line saying what a statement did\n"
           "  --help          show this text and exit\n"
           "  --version       show the version and exit\n"
           "\n"
           "The first argument is the database when it looks like one (a URI, sqlite:,\n"
           "an SQLite file, an empty file, or a new name ending in .db); after a\n"
           "database, arguments that name no file are commands:\n"
           "tarvsh app.db 'SELECT count(*) FROM t'.\n"
           "Each statement is committed when it works (-v AUTOCOMMIT=off: only COMMIT).\n"
           "Commands and scripts run in the order given; \"-\" is standard input.\n"
           "Flags may be written together: tarvsh -At app.db 'SELECT id FROM t' prints\n"
           "the values alone, ready for a pipe.\n"
           "Lines starting with a backslash are the shell's own (\\help lists them).\n"
           "Exit status: 0 when everything ran, 1 when a command failed (-e: the first\n"
           "one stops the run), 2 for a usage error (a bad option, a missing script, a\n"
           "bad shell command).\n";
}

// The match ignores the case of ASCII letters in s only, so suffix must be given in lower case. s
// must be longer than the suffix: "App.DB" matches ".db", while a file called just ".db" does not.
static int tsh_has_suffix(const std::string &s, const char *suffix) {
    size_t n = strlen(suffix);
    if (s.size() <= n) return 0;
    for (size_t i = 0; i < n; i++) {
        char c = s[s.size() - n + i];
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
        if (c != suffix[i]) return 0;
    }
    return 1;
}

// Three tests in order: the prefix of a URI, then the content of an existing file, then the ending
// of a name that does not exist. An existing file is never judged by its name, so a text file
// called notes.db counts as a script.
int tsh_looks_like_database(const std::string &arg) {
    if (arg.compare(0, 13, "postgresql://") == 0 || arg.compare(0, 11, "postgres://") == 0 ||
        arg.compare(0, 7, "sqlite:") == 0)
        return 1;
    struct stat sb;
    if (stat(arg.c_str(), &sb) == 0) {
        // A directory, pipe or device is no database; the caller then takes the argument as an
        // input.
        if (!S_ISREG(sb.st_mode)) return 0;
        /* An empty file is a database SQLite makes on first use, whatever
         * its name; a script of nothing would do nothing. */
        if (sb.st_size == 0) return 1;
        /* Unbuffered: a script's first lines, which may hold a password,
         * go into no stdio buffer that is freed as it stands. */
        char head[16];
        FILE *f = fopen(arg.c_str(), "rb");
        if (!f) return 0;
        setvbuf(f, NULL, _IONBF, 0);
        size_t n = fread(head, 1, sizeof head, f);
        fclose(f);
        // The literal has 15 characters and the terminating zero makes 16, which is exactly the
        // magic string at the start of an SQLite file, zero included. A file shorter than 16 bytes
        // fails on n first.
        return n == sizeof head && memcmp(head, "SQLite format 3", 16) == 0;
    }
    // Reached only when stat failed, so these endings speak for a database that is still to be
    // made.
    return tsh_has_suffix(arg, ".db") || tsh_has_suffix(arg, ".sqlite") ||
           tsh_has_suffix(arg, ".sqlite3") || tsh_has_suffix(arg, ".db3");
}

/* The value of option opt written as arg (the word, or what is left of
 * it after flags: -AtF,) or in the next word. */
static int tsh_option_value(int argc, char **argv, int *i, const char *arg, const char *opt,
                            std::string *value, std::string *error) {
    // The caller has already matched opt as the start of arg, so arg[n] is at worst the
    // terminating zero and can be read.
    size_t n = strlen(opt);
    if (arg[n] != '\0') { /* -cCOMMAND */
        *value = arg + n;
        return 1;
    }
    // The next word is taken whatever it looks like, even with a leading dash, and advancing *i
    // makes the caller's loop skip it. With argc 3 and *i at 2 there is no next word, and the
    // option is an error.
    if (*i + 1 >= argc) {
        *error = std::string("option ") + opt + " needs an argument";
        return 0;
    }
    *value = argv[++*i];
    return 1;
}

// Works in two passes: the loop sorts the words into options, database and inputs, and what
// depends on the whole line is settled after it. The first error returns at once and leaves *o
// half filled, so the caller must not use it then.
int tsh_parse_options(int argc, char **argv, tsh_options *o, std::string *error) {
    // The bool members have no initialiser in options.h, so each field is reset here; a new option
    // needs its line too, or it starts with an undefined value.
    o->inputs.clear();
    o->presets.clear();
    o->database.clear();
    o->user.clear();
    o->ask_password = false;
    o->stop_on_error = false;
    o->unaligned = false;
    o->tuples_only = false;
    o->quiet = false;
    o->have_field_sep = false;
    o->field_sep.clear();
    o->output.clear();
    o->help = false;
    o->version = false;
    bool options_done = false;
    bool database_arg = false; /* the database came as an argument */
    std::vector<std::string> positional;
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        // A lone "-" is an argument, standing for standard input, and after "--" so is every word,
        // even one that starts with a dash.
        if (options_done || arg[0] != '-' || strcmp(arg, "-") == 0) {
            /* The first argument that is no option, whatever -c or -f came
             * before it (tarvsh -f s.sql app.db). */
            if (positional.empty() && o->database.empty() &&
                strcmp(arg, "-") != 0 && tsh_looks_like_database(arg)) {
                // positional stays empty, but the database is now set, so a second argument that
                // looks like a database becomes an input. The same happens to the first one if -d
                // came before it.
                o->database = arg;
                database_arg = true;
                continue;
            }
            // Marked as a script for now: a -d later on the line can still turn it into a command,
            // which the pass after the loop decides.
            o->inputs.push_back({false, arg});
            positional.push_back(arg);
            continue;
        }
        std::string value;
        /* Flags, one or several together (-At), perhaps before an option
         * that takes a value (-AtF,), which the word then goes on to. */
        std::string rest_of_flags;
        if (arg[1] != '\0' && arg[1] != '-' && strchr("eWAtq", arg[1])) {
            const char *f = arg + 1;
            // The test of *f has to come first, because strchr also finds the terminating zero of
            // its string and the loop would run past the end of the word.
            for (; *f && strchr("eWAtq", *f); f++) {
                if (*f == 'e') o->stop_on_error = true;
                if (*f == 'W') o->ask_password = true;
                if (*f == 'A') o->unaligned = true;
                if (*f == 't') o->tuples_only = true;
                if (*f == 'q') o->quiet = true;
            }
            if (!*f) continue;
            // For -AtF, the loop stops at "F,", which becomes "-F," and goes through the option
            // tests below like a word of its own. arg points into rest_of_flags from here on, so
            // that string has to live until the end of this round.
            rest_of_flags = std::string("-") + f;
            arg = rest_of_flags.c_str();
        }
        if (strcmp(arg, "--") == 0) {
            options_done = true;
        } else if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
            // Parsing goes on after --help and --version, so a bad option later on the line still
            // gives a usage error and not the text.
            o->help = true;
        } else if (strcmp(arg, "--version") == 0) {
            o->version = true;
        } else if (strncmp(arg, "-f", 2) == 0) {
            if (!tsh_option_value(argc, argv, &i, arg, "-f", &value, error)) return 2;
            tsh_input in{false, value};
            // This keeps the file out of the second pass: a missing -f file is reported by main as
            // a script that cannot be opened, and its name is never run as a command.
            in.named_by_f = true;
            o->inputs.push_back(in);
        } else if (strncmp(arg, "-F", 2) == 0) {
            if (!tsh_option_value(argc, argv, &i, arg, "-F", &value, error)) return 2;
            if (value.empty()) {
                *error = "-F: the field separator cannot be empty";
                return 2;
            }
            o->field_sep = value;
            o->have_field_sep = true;
        } else if (strncmp(arg, "-o", 2) == 0) {
            if (!tsh_option_value(argc, argv, &i, arg, "-o", &value, error)) return 2;
            if (value.empty()) {
                *error = "-o: name the file";
                return 2;
            }
            o->output = value;
        } else if (strncmp(arg, "-d", 2) == 0) {
            if (!tsh_option_value(argc, argv, &i, arg, "-d", &value, error)) return 2;
            // Only a database given as an argument clashes with -d. "app.db -d other.db" is an
            // error, while of two -d options the last one counts.
            if (database_arg) {
                *error = "two databases: " + o->database + " and -d " + value;
                return 2;
            }
            o->database = value;
        } else if (strncmp(arg, "-U", 2) == 0) {
            if (!tsh_option_value(argc, argv, &i, arg, "-U", &value, error)) return 2;
            o->user = value;
        } else if (strncmp(arg, "-c", 2) == 0) {
            if (!tsh_option_value(argc, argv, &i, arg, "-c", &value, error)) return 2;
            o->inputs.push_back({true, value});
        } else if (strncmp(arg, "-v", 2) == 0) {
            if (!tsh_option_value(argc, argv, &i, arg, "-v", &value, error)) return 2;
            tsh_preset p;
            // Only the first '=' divides: X=a=b sets X to "a=b". "X=" gives an empty text, and
            // plain "X" gives NULL, since substr with npos as its length takes the whole word as
            // the name.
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
    /* With a database, an argument that names no file is a command. */
    if (!o->database.empty()) {
        // In "tarvsh app.db 'SELECT 1'" no file is called SELECT 1, so stat fails and the text
        // becomes a command. Without a database the argument stays a script, and main reports that
        // it cannot be opened.
        for (tsh_input &in : o->inputs) {
            struct stat sb;
            if (!in.is_command && !in.named_by_f && in.text != "-" &&
                stat(in.text.c_str(), &sb) != 0)
                in.is_command = true;
        }
    }
    // Checked after the loop because the database may follow on the line, as in "-U ann -d
    // app.db".
    if ((!o->user.empty() || o->ask_password) && o->database.empty()) {
        *error = "-U and -W go with a database (-d DB or DB)";
        return 2;
    }
    return 0;
}
