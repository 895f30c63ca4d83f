/*
 * run_shell.h - runs build/tarvsh as a process for the shell's tests:
 * arguments, standard input and environment in; standard output, error
 * and exit status out.  Also a fresh temporary folder per test.
 */
#ifndef TARV_TESTS_RUN_SHELL_H
#define TARV_TESTS_RUN_SHELL_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pg_server.h" /* tarv_run_command */

struct shell_run {
    std::string out;
    std::string err;
    int status;    /* exit status, or -1 when the shell died of a signal */
    int signal_no; /* the signal, when it died of one */
};

inline std::string tarvsh_path() { return std::string(TARV_BUILD_DIR) + "/tarvsh"; }

/* When to send the shell SIGINT (as Ctrl-C does): delay_ms after `marker`
 * first shows on its standard output (empty marker: never). */
struct shell_interrupt {
    std::string marker;
    int delay_ms;
};

/* Runs tarvsh with args in cwd (empty: the test's own), feeding input on
 * its standard input; extra_env entries are NAME=VALUE.  Never waits
 * longer than timeout_s seconds. */
inline shell_run run_tarvsh(const std::vector<std::string> &args, const std::string &input = "",
                            const std::vector<std::string> &extra_env = {},
                            const std::string &cwd = "", int timeout_s = 60,
                            const shell_interrupt &interrupt = {"", 0}) {
    shell_run r{"", "", -1, 0};
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err)) return r;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        for (const std::string &e : extra_env) putenv(strdup(e.c_str()));
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        std::vector<char *> argv;
        std::string prog = tarvsh_path();
        argv.push_back(&prog[0]);
        std::vector<std::string> copy = args;
        for (std::string &a : copy) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        execv(prog.c_str(), argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    signal(SIGPIPE, SIG_IGN);
    fcntl(in[1], F_SETFL, O_NONBLOCK);
    size_t written = 0;
    if (input.empty()) {
        close(in[1]);
        in[1] = -1;
    }
    time_t deadline = time(nullptr) + timeout_s;
    bool out_open = true, err_open = true;
    bool marker_seen = false, interrupted = interrupt.marker.empty();
    struct timespec seen_at = {0, 0};
    while ((out_open || err_open) && time(nullptr) < deadline) {
        if (!interrupted && marker_seen) {
            struct timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            long ms = (now.tv_sec - seen_at.tv_sec) * 1000 + (now.tv_nsec - seen_at.tv_nsec) / 1000000;
            if (ms >= interrupt.delay_ms) {
                kill(pid, SIGINT);
                interrupted = true;
            }
        }
        struct pollfd fds[3];
        int n = 0;
        int io = -1, oo = -1, eo = -1;
        if (in[1] >= 0) { fds[n] = {in[1], POLLOUT, 0}; io = n++; }
        if (out_open) { fds[n] = {out[0], POLLIN, 0}; oo = n++; }
        if (err_open) { fds[n] = {err[0], POLLIN, 0}; eo = n++; }
        if (poll(fds, (nfds_t)n, marker_seen && !interrupted ? 10 : 1000) <= 0) continue;
        if (io >= 0 && fds[io].revents) {
            ssize_t w = write(in[1], input.data() + written, input.size() - written);
            if (w > 0) written += (size_t)w;
            if (w < 0 || written == input.size()) {
                close(in[1]);
                in[1] = -1;
            }
        }
        char buf[65536];
        if (oo >= 0 && fds[oo].revents) {
            ssize_t g = read(out[0], buf, sizeof buf);
            if (g > 0) r.out.append(buf, (size_t)g); else out_open = false;
            if (!marker_seen && !interrupted &&
                r.out.find(interrupt.marker) != std::string::npos) {
                marker_seen = true;
                clock_gettime(CLOCK_MONOTONIC, &seen_at);
            }
        }
        if (eo >= 0 && fds[eo].revents) {
            ssize_t g = read(err[0], buf, sizeof buf);
            if (g > 0) r.err.append(buf, (size_t)g); else err_open = false;
        }
    }
    if (in[1] >= 0) close(in[1]);
    close(out[0]);
    close(err[0]);
    if (out_open || err_open) kill(pid, SIGKILL);
    int st = 0;
    waitpid(pid, &st, 0);
    if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
    if (WIFSIGNALED(st)) r.signal_no = WTERMSIG(st);
    return r;
}

/* A temporary folder, removed with its files at the end of the test. */
struct temp_dir {
    std::string path;
    temp_dir() {
        std::string t = "/tmp/tarvsh-test-XXXXXX";
        char *p = mkdtemp(&t[0]);
        path = p ? p : "";
    }
    ~temp_dir() {
        if (!path.empty()) {
            std::string cmd = "rm -rf '" + path + "'";
            if (system(cmd.c_str()) != 0) { /* left behind in /tmp */ }
        }
    }
    std::string file(const std::string &name) const { return path + "/" + name; }
};

inline std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void write_file(const std::string &path, const std::string &text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

/* Whether part stands anywhere in text (an output, an error stream). */
inline bool has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

/* Runs a shell command line and returns its standard output. */
inline std::string capture(const std::string &command, int *status = nullptr) {
    std::string out;
    int st = tarv_run_command(command, &out);
    if (status) *status = st;
    return out;
}

#endif
