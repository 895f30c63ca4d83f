// server_bench.cpp - the pieces that tarvbench_pg and tarvbench_odbc share
// (see server_bench.h).
#include "server_bench.h"

#include <errno.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "tarvcalt.h"

namespace bench {

// Ends the process through std::exit, so callers need no error path after it; destructors of their
// local objects do not run.
void fail(const std::string &what) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
    std::exit(1);
}

std::map<std::string, std::string> read_env_file(const std::string &path) {
    std::ifstream in(path);
    if (!in) fail("cannot read " + path);
    std::map<std::string, std::string> kv;
    std::string line;
    while (std::getline(in, line)) {
        // Splits at the first '=', so A=b=c gives A the value "b=c". Lines without one are
        // skipped, nothing is trimmed, and a repeated key keeps its last value.
        size_t eq = line.find('=');
        if (eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return kv;
}

int run_client(const std::vector<std::string> &argv, const std::vector<std::string> &env,
               int out_fd, std::string *text) {
    int pipefd[2] = {-1, -1};
    if (out_fd < 0 && pipe(pipefd) != 0) fail("pipe");
    pid_t pid = fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        // putenv keeps the pointer it is given, hence the copy, which lives until exec replaces
        // the process.
        for (const std::string &e : env) putenv(strdup(e.c_str()));
        dup2(out_fd >= 0 ? out_fd : pipefd[1], 1);
        if (pipefd[0] >= 0) close(pipefd[0]);
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        // execv does not search PATH, so argv[0] must be a path to the program.
        execv(args[0], args.data());
        // _exit leaves the parent's buffered output and exit handlers, inherited through fork,
        // alone. The caller sees 127 as the exit status.
        _exit(127);
    }
    if (out_fd < 0) {
        // Without this close the parent would itself hold the write end open, and read would never
        // report the end.
        close(pipefd[1]);
        char buf[65536];
        ssize_t n;
        text->clear();
        while ((n = read(pipefd[0], buf, sizeof buf)) > 0) text->append(buf, (size_t)n);
        close(pipefd[0]);
    }
    int st = 0;
    // Waiting comes after the pipe is drained; a client with more output than the pipe holds would
    // otherwise block for good.
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string as_library_text(const std::string &text, const std::string &null_field) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    const size_t k = null_field.size();
    size_t i = 0;
    while (i < text.size()) {
        // Only a whole field counts as null: with \N as null_field, a field \N becomes empty,
        // while x\N or \Nx is copied unchanged.
        bool field_start = i == 0 || text[i - 1] == '\t' || text[i - 1] == '\n';
        if (field_start && text.compare(i, k, null_field) == 0 &&
            (i + k == text.size() || text[i + k] == '\t' || text[i + k] == '\n')) {
            i += k;
            continue;
        }
        if (text[i] == '\n') out += '\r';
        out += text[i++];
    }
    return out;
}

bool tarv(const char *command) {
    int32_t rc = tarvexec(command);
    // Only negative codes are failures; positive ones, such as warnings, count as success.
    if (rc < 0) {
        char message[512];
        tarvlasterror(message, sizeof message);
        std::fprintf(stderr, "%s: %.60s: %d %s\n", program_invocation_short_name, command, rc,
                     message);
        return false;
    }
    return true;
}

int64_t library_pages(const std::string &connect, const char *query, int32_t buffer_size,
                      Sink &sink) {
    if (!tarv(connect)) return -1;
    int64_t rows = -1;
    // The chain stops at the first failing command, leaving rows at -1; the disconnect below still
    // runs.
    if (tarv(std::string("PREPARE q FROM '") + query + "'") && tarv("DECLARE k CURSOR FOR q") &&
        tarv("OPEN k")) {
        std::vector<char> buffer((size_t)buffer_size);
        rows = 0;
        for (;;) {
            int32_t rc = tarvquerytomem("k", buffer.data(), buffer_size, 1, 0);
            // A full buffer is no error: its rows are stored and the loop asks for the next page.
            if (rc != HLI_OK && rc != HLI_BUFFER_FULL) {
                std::fprintf(stderr, "%s: query to memory: %d\n", program_invocation_short_name,
                             rc);
                rows = -1;
                break;
            }
            size_t n = std::strlen(buffer.data());
            // No progress is possible here, and the loop would otherwise repeat forever.
            if (rc == HLI_BUFFER_FULL && n == 0) fail("a row larger than the buffer");
            sink.put(buffer.data(), n);
            for (size_t i = 0; i < n; i++) rows += buffer[i] == '\n';
            // HLI_OK marks the last page, so it is tested only after that page is stored and
            // counted.
            if (rc == HLI_OK) break;
        }
        tarv("CLOSE k");
        tarv("DROP STATEMENT q");
        tarv("COMMIT");
    }
    tarv("STOP USING DATABASE");
    return rows;
}

// Row 7, for example, is 7,"t7, ""q""",7.25, with nothing after the last comma; row 8 ends in n8.
void write_import_file(const std::string &path) {
    std::ofstream out(path);
    for (int i = 1; i <= kImportRows; i++)
        out << i << ",\"t" << i << ", \"\"q\"\"\"," << i << ".25,"
            << (i % 7 == 0 ? std::string() : "n" + std::to_string(i)) << "\n";
}

} // namespace bench
