/*
 * main.cpp - tarvsh: runs Tarvix commands and SQL from the command line,
 * scripts or standard input, interactively on a terminal.
 */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "interactive.h"
#include "options.h"
#include "shell.h"
#include "sigint.h"
#include "wipe.h"

#include "base/wipe.h"

/* Reads a password from the terminal without showing it; 0 without one. */
static int tsh_ask_password(std::string *out) {
    // The controlling terminal is opened directly, so the prompt and the answer work even when
    // standard input or output is a pipe or a file. A process without a terminal gets 0 here,
    // which main turns into exit status 2.
    int fd = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd < 0) return 0;
    struct termios old, quiet;
    // echo_off also records that old holds real settings; they are changed below, and put back
    // after the read, only if this call succeeded.
    bool echo_off = tcgetattr(fd, &old) == 0;
    if (echo_off) {
        quiet = old;
        quiet.c_lflag &= ~(tcflag_t)ECHO;
        // TCSAFLUSH drops input typed but not yet read, so keys pressed before the prompt do not
        // end up in the password.
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    static const char prompt[] = "Password: ";
    if (write(fd, prompt, sizeof prompt - 1) < 0) { /* the prompt is a courtesy */
    }
    out->clear();
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n' && c != '\r') *out += c;
    if (echo_off) tcsetattr(fd, TCSAFLUSH, &old);
    // The Enter key was not echoed either, so the cursor is moved to a new line by hand.
    if (write(fd, "\n", 1) < 0) {
    }
    close(fd);
    return 1;
}

/* Connects to the database of the command line as the shell's own
 * connection.  1 on success. */
static int tsh_connect_own(tsh_shell *shell, const tsh_options &o, const std::string &password) {
    const std::string &db = o.database;
    std::string text = db;
    // A plain path becomes an sqlite: text: "app.db" is connected to as "sqlite:app.db". On a name
    // shorter than a prefix, compare looks at what is there and finds it unequal, so short names
    // need no length check.
    if (db.compare(0, 13, "postgresql://") != 0 && db.compare(0, 11, "postgres://") != 0 &&
        db.compare(0, 7, "sqlite:") != 0)
        text = "sqlite:" + db;
    std::string name = tsh_connection_name(db);
    // The statement below refers to these four values by variable name, so its own text is the
    // same for every path, user and password, and a quote in one of them needs no escaping here.
    tsh_internal_set(shell, "tarvsh.db", text);
    tsh_internal_set(shell, "tarvsh.con", name);
    tsh_internal_set(shell, "tarvsh.user", o.user);
    tsh_internal_set(shell, "tarvsh.password", password);
    int32_t rc = tsh_exec_internal(shell, "START USING DATABASE :tarvsh.db AS :tarvsh.con "
                                          "USER :tarvsh.user IDENTIFIED BY :tarvsh.password");
    if (rc < 0) {
        if (tsh_is_busy(rc))
            tsh_report(shell, rc, "'" + db + "': " + tsh_busy_text(shell, true));
        else
            tsh_report_call(shell, rc);
        shell->failed = true;
        return 0;
    }
    tsh_conns_refresh(shell, text);
    // The own connection is recorded only after it succeeded; on the failure path above these two
    // fields stay as they were.
    shell->own_name = name;
    shell->have_own = true;
    return 1;
}

/* Standard input's stdio buffer, the shell's own so that it is wiped at
 * the end (a script on standard input may hold a password). */
static char stdin_buffer[8192];

int main(int argc, char **argv) {
    // setvbuf has to come before the first read of the stream. The buffer is static because stdin
    // is never closed here, and stdio may still touch it after main has returned.
    setvbuf(stdin, stdin_buffer, _IOFBF, sizeof stdin_buffer);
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
    // Both vectors run parallel to options.inputs, and an entry for a command stays unused. They
    // get their full size at once, so that the address passed to tsh_own_buffer is not moved by
    // later growth.
    std::vector<std::vector<char>> buffers(options.inputs.size());
    int status = 0;
    // A script that cannot be opened sets status but does not end the loop, so one run reports all
    // that are missing.
    for (size_t i = 0; i < options.inputs.size(); i++) {
        const tsh_input &in = options.inputs[i];
        if (in.is_command) continue;
        if (in.text == "-") {
            files[i] = stdin;
            continue;
        }
        files[i] = fopen(in.text.c_str(), "r");
        struct stat sb;
        // fopen for reading can succeed on a directory and fail only at the first read, so the
        // type is checked now. errno is set after fclose, which may change it, for the message
        // below.
        if (files[i] && fstat(fileno(files[i]), &sb) == 0 && S_ISDIR(sb.st_mode)) {
            fclose(files[i]);
            files[i] = NULL;
            errno = EISDIR;
        }
        if (!files[i]) {
            fprintf(stderr, "tarvsh: cannot open script %s: %s\n", in.text.c_str(),
                    strerror(errno));
            status = 2;
        } else {
            tsh_own_buffer(files[i], &buffers[i]);
        }
    }
    if (status != 0) {
        for (FILE *f : files)
            if (f && f != stdin) fclose(f);
        return status;
    }
    std::string password;
    // The password is asked for only once the scripts are known to open, so nobody types it for a
    // run that cannot start.
    if (options.ask_password && !tsh_ask_password(&password)) {
        fprintf(stderr, "tarvsh: -W: no terminal to ask for the password on\n");
        return 2;
    }

    static tsh_shell shell;
    tsh_shell_init(&shell, stdout, stderr);
    shell.stop_on_error = options.stop_on_error;
    shell.quiet = options.quiet;
    shell.user = options.user;
    if (options.unaligned) shell.print.format = TSH_FORMAT_UNALIGNED;
    shell.print.tuples_only = options.tuples_only;
    if (options.have_field_sep) shell.print.field_sep = options.field_sep;
    if (!options.output.empty() && !tsh_output_to(&shell, options.output)) {
        for (FILE *f : files)
            if (f && f != stdin) fclose(f);
        tsh_shell_finish(&shell);
        return 2;
    }
    // Progress depends on the error stream alone, so it still shows when the results go into a
    // pipe.
    shell.progress = isatty(STDERR_FILENO) != 0;
    for (const tsh_preset &p : options.presets)
        tsh_vars_set(&shell.vars, p.name, p.is_null ? NULL : p.value.data(), p.value.size());
    tsh_sigint_install();
    tsh_term_install();

    bool connected = options.database.empty() || tsh_connect_own(&shell, options, password);
    password.assign(password.size(), '\0');
    // This starts false when there are no inputs, so an interactive session or piped input does
    // not count as all commands. One script among several -c options also makes it false.
    bool all_commands = !options.inputs.empty();
    for (const tsh_input &in : options.inputs) all_commands = all_commands && in.is_command;
    shell.commit_own = all_commands;

    if (connected && options.inputs.empty()) {
        if (isatty(STDIN_FILENO))
            tsh_interactive(&shell);
        else
            tsh_run_stream(&shell, stdin, "stdin");
    }
    for (size_t i = 0; connected && i < options.inputs.size() && !shell.quit; i++) {
        const tsh_input &in = options.inputs[i];
        if (in.is_command) {
            shell.where = "-c";
            tsh_run_command(&shell, in.text);
            shell.where.clear();
            if (tsh_sigint_seen()) {
                tsh_message(&shell, "interrupted: the rest of the input does not run");
                shell.failed = true;
                break;
            }
        } else {
            tsh_run_stream(&shell, files[i], in.text == "-" ? "stdin" : in.text);
        }
        if (tsh_terminated()) break;
    }
    int sig = tsh_terminated();
    // An interactive session that ended without a signal skips this call; scripts, commands and
    // any run stopped by a signal go through it.
    if (!shell.interactive || sig) tsh_leave(&shell, NULL);
    for (FILE *f : files)
        if (f && f != stdin) fclose(f);
    // The buffers are wiped after the fclose calls, since a stream may use its buffer until it is
    // closed.
    for (std::vector<char> &b : buffers) tsh_wipe_buffer(&b);
    hli_wipe(stdin_buffer, sizeof stdin_buffer);
    tsh_shell_finish(&shell);
    if (sig) {
        /* Everything is rolled back and closed: end as the signal would. */
        signal(sig, SIG_DFL);
        // With the default action restored, the parent sees a death by signal and not an ordinary
        // exit: after SIGTERM, number 15, a shell shows status 143 (128 + 15).
        raise(sig);
    }
    return tsh_exit_status(&shell);
}
