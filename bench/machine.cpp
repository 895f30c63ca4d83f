// machine.cpp - the description of the machine that a result belongs to.
#include "bench.h"

#include <sqlite3.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>

namespace bench {

// Gathers the facts about the computer that stand at the head of a report. describe_machine asks
// one source after another: files under /proc, system calls, the compiler's version macro, the
// SQLite library and the output of a command. A /proc file that cannot be opened stops nothing,
// and its field keeps the value that Machine starts with. first_line_of_command serves the shell
// version and gives an empty string when the command prints nothing.
static std::string first_line_of_command(const char *cmd) {
    std::string out;
    if (FILE *p = ::popen(cmd, "r")) {
        char line[512];
        if (std::fgets(line, sizeof line, p)) out = line;
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

Machine describe_machine() {
    Machine m;
    std::ifstream cpu("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpu, line)) {
        if (line.compare(0, 10, "model name") == 0) {
            size_t colon = line.find(':');
            if (colon != std::string::npos) m.cpu = line.substr(colon + 2);
            break;
        }
    }
    m.cores = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
    std::ifstream mem("/proc/meminfo");
    while (std::getline(mem, line)) {
        unsigned long long kib = 0;
        if (std::sscanf(line.c_str(), "MemTotal: %llu kB", &kib) == 1) {
            // The kernel's kB are units of 1024 bytes, so two divisions by 1024 give GiB: 16777216
            // becomes 16.
            m.memory_gib = static_cast<double>(kib) / (1024.0 * 1024.0);
            break;
        }
    }
    struct utsname u;
    if (uname(&u) == 0) {
        m.kernel = std::string(u.sysname) + " " + u.release + " " + u.machine;
        m.host = u.nodename;
    }
    m.compiler = std::string("g++ ") + __VERSION__;
    m.sqlite = sqlite3_libversion();
    m.shell = first_line_of_command("sqlite3 --version 2>/dev/null");
    // Keeps the text before the first space, which is the version number; without a space find
    // gives npos and the whole line stays.
    if (m.shell.size() > 7) m.shell = m.shell.substr(0, m.shell.find(' '));
    m.odbc = odbc_describe();
    std::ifstream load("/proc/loadavg");
    std::getline(load, m.load);
    char date[64];
    std::time_t t = std::time(nullptr);
    // main builds the report's file name from the first 19 characters, so date and time must stay
    // in front of the zone.
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S %Z", std::localtime(&t));
    m.date = date;
    return m;
}

} // namespace bench
