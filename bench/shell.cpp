// shell.cpp - (b): the sqlite3 command-line shell in tab mode.  The timed
// run sends its output straight to the sink's /dev/null; a verification run
// reads it through a pipe and hashes it (its rows end in LF, hashed as CR LF).
#include "bench.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace bench {

int64_t shell_export(const std::string &db, Sink &sink, int64_t expected_rows) {
    int pipefd[2] = {-1, -1};
    if (sink.hashing && ::pipe(pipefd) != 0) {
        std::perror("shell: pipe");
        return -1;
    }
    pid_t pid = ::fork();
    if (pid < 0) {
        std::perror("shell: fork");
        return -1;
    }
    if (pid == 0) {
        int out = sink.hashing ? pipefd[1] : sink.fd;
        ::dup2(out, 1);
        if (sink.hashing) {
            ::close(pipefd[0]);
            ::close(pipefd[1]);
        }
        ::execlp("sqlite3", "sqlite3", "-batch", "-readonly", "-tabs", db.c_str(), kSelectAll,
                 static_cast<char *>(nullptr));
        std::perror("shell: exec sqlite3");
        ::_exit(127);
    }
    int64_t rows = expected_rows;
    if (sink.hashing) {
        ::close(pipefd[1]);
        sink.lf_to_crlf = true;
        rows = 0;
        static char buf[64 * 1024];
        ssize_t n;
        while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) {
            for (ssize_t j = 0; j < n; ++j) rows += buf[j] == '\n';
            sink.put(buf, static_cast<size_t>(n));
        }
        sink.lf_to_crlf = false;
        ::close(pipefd[0]);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "shell: sqlite3 failed (status %d)\n", status);
        return -1;
    }
    return rows;
}

} // namespace bench
