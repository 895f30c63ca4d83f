// shell_memory.cpp - the peak resident size of a shell printing a whole
// table: build/tarvsh's \table beside sqlite3 -box, on the same generated
// table.  Each run is a fresh process whose standard output goes to
// /dev/null; its peak comes from wait4's resource usage.  One run of each
// size reads the output back to check that every row was printed.
#include "bench.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace bench {

namespace {

std::string tarvsh_path() {
    char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "tarvsh";
    self[n] = '\0';
    std::string dir(self);
    return dir.substr(0, dir.rfind('/')) + "/tarvsh";
}

std::vector<std::string> command_of(const char *shell, const std::string &db) {
    if (std::strcmp(shell, "sqlite3") == 0)
        return {"sqlite3", "-batch", "-readonly", "-box", db, kSelectAll};
    return {tarvsh_path(), "-d", db, "-c", std::string("PREPARE q FROM ") + kSelectAll,
            "-c", "DECLARE k CURSOR FOR q", "-c", "OPEN k", "-c", "\\table k"};
}

// Runs the command with standard output to out_fd; its peak in KiB, or -1.
double run_child(const std::vector<std::string> &cmd, int out_fd) {
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        ::dup2(out_fd, 1);
        int null_in = ::open("/dev/null", O_RDONLY);
        if (null_in >= 0) ::dup2(null_in, 0);
        std::vector<char *> argv;
        for (const std::string &a : cmd) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage ru;
    std::memset(&ru, 0, sizeof ru);
    if (::wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return static_cast<double>(ru.ru_maxrss); // KiB on Linux
}

} // namespace

double shell_table_peak_kib(const char *shell, const std::string &db) {
    int null_out = ::open("/dev/null", O_WRONLY);
    if (null_out < 0) return -1;
    double kib = run_child(command_of(shell, db), null_out);
    ::close(null_out);
    return kib;
}

int64_t shell_table_rows(const char *shell, const std::string &db) {
    int p[2];
    if (::pipe(p) != 0) return -1;
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        ::close(p[0]);
        std::vector<std::string> cmd = command_of(shell, db);
        ::dup2(p[1], 1);
        std::vector<char *> argv;
        for (const std::string &a : cmd) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(p[1]);
    // Data lines: tarvsh's start with a blank and hold " | ", sqlite3's
    // box lines start with U+2502; the frames and the header are counted
    // off afterwards.
    int64_t lines = 0;
    std::string tail;
    static char buf[64 * 1024];
    ssize_t n;
    while ((n = ::read(p[0], buf, sizeof buf)) > 0) {
        for (ssize_t j = 0; j < n; ++j) lines += buf[j] == '\n';
        tail.append(buf, static_cast<size_t>(n));
        if (tail.size() > 256) tail.erase(0, tail.size() - 256);
    }
    ::close(p[0]);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    if (std::strcmp(shell, "sqlite3") == 0) return lines - 4; // 3 frame lines and the header
    // tarvsh: header, rule and the "(N rows)" footer, which must agree.
    size_t open = tail.rfind('(');
    long long footer = open == std::string::npos ? -1 : std::atoll(tail.c_str() + open + 1);
    return footer == lines - 3 ? footer : -1;
}

} // namespace bench
