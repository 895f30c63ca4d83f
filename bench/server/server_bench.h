// server_bench.h - what the benchmarks against a private server
// (tarvbench_pg, tarvbench_odbc) share: reading the server's environment
// file, running its command-line client, reading the client's text as
// query to memory writes it, and the library's paging loop.  Output goes
// to a bench::Sink and time is taken with bench::now_seconds (util.cpp).
#ifndef TARV_BENCH_SERVER_BENCH_H
#define TARV_BENCH_SERVER_BENCH_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "../bench.h"

namespace bench {

// Prints "PROGRAM: what" on stderr and exits 1.
[[noreturn]] void fail(const std::string &what);

// A benchmark's command line, read one option at a time:
//     bench::Args args(argc, argv);
//     while (args.next())
//         if (args.is("--env")) o.env = args.value();
//         else args.unknown();
// value() is the argument after the option (failing when there is none);
// unknown() fails naming the option.
struct Args {
    int argc;
    char **argv;
    int at = 0;
    std::string option;
    Args(int count, char **words) : argc(count), argv(words) {}
    bool next() {
        if (++at >= argc) return false;
        option = argv[at];
        return true;
    }
    bool is(const char *name) const { return option == name; }
    std::string value() {
        if (at + 1 >= argc) fail("missing value after " + option);
        return argv[++at];
    }
    [[noreturn]] void unknown() const { fail("unknown argument " + option); }
};

// The KEY=VALUE lines of an environment file (server.env); fails when it
// cannot be read.
std::map<std::string, std::string> read_env_file(const std::string &path);

// Runs argv[0] with the arguments argv and the variables env added to its
// environment.  Its standard output goes to out_fd, or into *text when
// out_fd < 0.  Returns its exit status (-1 when it did not exit).
int run_client(const std::vector<std::string> &argv, const std::vector<std::string> &env,
               int out_fd, std::string *text);

// A client's tab-separated text as query to memory writes the same rows: a
// field that is exactly null_field is the empty field, and every row ends
// with CR LF.
std::string as_library_text(const std::string &text, const std::string &null_field);

// One command through tarvexec; false (with the library's text on stderr)
// when it answers a negative code.
bool tarv(const char *command);
inline bool tarv(const std::string &command) { return tarv(command.c_str()); }

// Connects with the START USING DATABASE command connect, pages `query`
// through query to memory with a buffer of `buffer` bytes into sink, and
// disconnects.  The number of rows, or -1 when a step failed.
int64_t library_pages(const std::string &connect, const char *query, int32_t buffer,
                      Sink &sink);

// The rows of the import benchmarks' CSV file, and the file itself at
// path: an id, a text with a comma and quotes, a real, a text that is
// empty (NULL) in every seventh row.
const int kImportRows = 100000;
void write_import_file(const std::string &path);

// Runs a and b once each per round, `runs` rounds, in alternating order
// (a first in even rounds); their times go to *ta and *tb.  A method that
// answers a negative count fails the run.
template <class A, class B>
void measure_pair(int runs, const std::string &name, A a, B b, std::vector<double> *ta,
                  std::vector<double> *tb) {
    for (int r = 0; r < runs; r++) {
        for (int turn = 0; turn < 2; turn++) {
            bool run_a = (turn == 0) == (r % 2 == 0);
            double t0 = now_seconds();
            if ((run_a ? a() : b()) < 0) fail(name + ": a method failed");
            (run_a ? ta : tb)->push_back(now_seconds() - t0);
        }
    }
}

} // namespace bench

#endif
