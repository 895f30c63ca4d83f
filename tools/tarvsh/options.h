/*
 * options.h - the command line of tarvsh.
 *
 *   tarvsh [options] [DB] [SQL | script ...]
 *     -d DB           connect to DB first: an SQLite file (or sqlite:FILE)
 *                     or a postgresql:// URI
 *     -U USER         the user to connect as (with -d or DB)
 *     -W              ask for the password on the terminal first
 *     -c COMMAND      run COMMAND (may be given more than once)
 *     -v NAME=VALUE   set a variable before anything runs (-v NAME: NULL)
 *     -e              stop at the first negative result, exit status 1
 *     -f FILE         run the script FILE (may be given more than once)
 *     -A, -t, -F SEP  unaligned output, the rows alone, the field separator
 *     -o FILE         results to FILE instead of standard output
 *     -q              quiet: no banner, no line saying what a statement did
 *     --help, --version
 * Flags without a value may be written together: -At, -qAt.
 *
 * The first argument that is no option is the database when it looks
 * like one (a postgresql:// or sqlite: text, a file that holds an SQLite
 * database, or a name ending in .db, .sqlite, .sqlite3 or .db3 that does
 * not exist yet) and no -d is given.  With a database, an argument that
 * names no file is a command (SQL or the language); otherwise arguments
 * are scripts.  Commands and scripts run in the order given; with neither,
 * standard input is read.  A script named "-" is standard input.
 */
#ifndef TARVSH_OPTIONS_H
#define TARVSH_OPTIONS_H

#include <string>
#include <vector>

struct tsh_input {
    bool is_command; /* text is a command, else a script's path */
    std::string text;
    bool named_by_f = false; /* -f FILE: a script whatever the file */
};

struct tsh_preset {
    std::string name;
    std::string value;
    bool is_null;
};

struct tsh_options {
    std::vector<tsh_input> inputs;
    std::vector<tsh_preset> presets;
    std::string database; /* -d or the first argument; empty: none */
    std::string user;     /* -U */
    bool ask_password;    /* -W */
    bool stop_on_error;
    bool unaligned;         /* -A */
    bool tuples_only;       /* -t */
    bool quiet;             /* -q */
    bool have_field_sep;    /* -F given */
    std::string field_sep;  /* -F */
    std::string output;     /* -o; empty: standard output */
    bool help;
    bool version;
};

/* Parses argv.  0 on success; 2 (a usage error) with *error saying what
 * was wrong. */
int tsh_parse_options(int argc, char **argv, tsh_options *options, std::string *error);

/* 1 when an argument looks like a database (see above). */
int tsh_looks_like_database(const std::string &arg);

/* The text of --help. */
const char *tsh_usage_text(void);

#endif
