/*
 * fuzz_commands.cpp - the fuzz target: arbitrary command texts and host
 * answers through the exports, over an in-memory SQLite database.
 *
 * An input is a script, one step a line.  A line that does not start
 * with "@" is a command for tarvexec.  Lines that start with "@" set up
 * the host or call the other exports (numbers are decimal, fields are
 * separated by single blanks):
 *
 *   @v NAME TEXT      GET of NAME yields TEXT (the rest of the line)
 *   @r NAME CODE      GET of NAME answers CODE (with its text, if any)
 *   @l NAME LEN       GET of NAME reports LEN characters (may lie)
 *   @n NAME           GET of NAME succeeds without a value pointer
 *   @i NAME IND       GET of NAME sets the indicator to IND
 *   @s CODE           SET answers CODE from now on
 *   @S NAME CODE      SET of NAME answers CODE
 *   @g CURSOR COL LEN tarvgetfield into a buffer of LEN bytes
 *   @c CURSOR COL LEN tarvgetcolumnname likewise
 *   @q CURSOR SIZE FLAGS [C R]
 *                     tarvquerytomem (FLAGS: 1 rows, 2 names), or with C
 *                     and R tarvquerytomemdelim ("-" a null delimiter;
 *                     \t \r \n \s \\ written as escapes)
 *   @e LEN            tarvlasterror into a buffer of LEN bytes
 *   @d COMMAND        the command through tarvdbs
 *   @0                tarvexec(NULL)
 *   @X COMMAND        every callback from now on runs COMMAND through
 *                     tarvexec and the query exports, which must refuse
 *                     it (HLI_NESTED_CALL); "@X" alone stops that
 *   @R / @G / @T / @U register both callbacks / only GET / only SET /
 *                     none (the last three also stop the automatic
 *                     registration after a session was released)
 *
 * Before the script runs, callbacks are registered, a connection to a
 * private in-memory database is made, and a table t (a INTEGER, b TEXT,
 * c REAL) with four rows is committed; statement q selects it and cursor
 * k is open over q.  After the script the thread's session is ended the
 * way a thread end does it.
 *
 * Besides the sanitizers, each step is checked against what must hold
 * after any call: the scanner stands reset, the current connection is one
 * of the session's, the saved error is the last non-zero result, every
 * buffer the library filled is terminated inside its size and untouched
 * after a refused argument, every SET call's length is that of its text,
 * and so is the length of the text that CLIP hands over.
 * After the script every session and every block of both libraries is
 * released.  A broken rule aborts, which the fuzzer reports as a crash.
 *
 * With TARV_FUZZ_TRACE set in the environment every step is printed with
 * its result.
 *
 * Inputs that mention the PostgreSQL engine are skipped: the fuzz build
 * has no PostgreSQL engine, and the corpus replay, which has one, must
 * never let a fuzzed text reach the network.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/hli_alloc.h"
#include "api/hli_platform.h"
#include "api/hli_session.h"
#include "client/tarvclnt_testing.h"
#include "connect/hli_connection.h"
#include "retrieve/hli_clip.h"
#include "sqlite_sandbox.h"
#include "tarvcalt.h"

namespace {

constexpr size_t kMaxSteps = 200;
constexpr long kMaxBuffer = 1 << 16;  // largest buffer a step gets
constexpr unsigned char kFill = 0xA5; // what a buffer holds before a call

[[noreturn]] void broken(const char *rule, const std::string &step) {
    fprintf(stderr, "fuzz_commands: %s after step: %s\n", rule, step.c_str());
    abort();
}

// ---- the host ------------------------------------------------------------

struct host_var {
    std::unique_ptr<char[]> text;  // exactly its length and a NUL
    size_t size = 0;
    int32_t result = 0;
    bool lie_length = false;
    int32_t length = 0;
    bool null_value = false;
    int16_t indicator = 0;
};

struct host_state {
    std::map<std::string, host_var> vars;
    int32_t set_result = 0;
    std::map<std::string, int32_t> set_results;
    bool auto_register = true;
    hli_set_var_fn set_fn = nullptr;
    hli_get_var_fn get_fn = nullptr;
    const char *bad_set = nullptr;  // first broken rule seen in SET
    std::string nested;             // command the callbacks run, or ""
};

host_state *host;

host_var &var(const std::string &name) { return host->vars[name]; }

// A host that runs commands from inside its callbacks: every such call
// must be refused without touching anything.
void run_nested() {
    if (host->nested.empty()) return;
    char buf[64];
    if (tarvexec(host->nested.c_str()) != HLI_NESTED_CALL ||
        tarvdbs(host->nested.c_str()) != HLI_NESTED_CALL ||
        tarvquerytomem(host->nested.c_str(), buf, sizeof buf, 1, 1) != HLI_NESTED_CALL ||
        tarvquerytomemdelim("k", buf, sizeof buf, 1, 0, ",", ";") != HLI_NESTED_CALL)
        host->bad_set = "a command from inside a callback was not refused";
}

void set_text(host_var &v, const std::string &text) {
    v.text.reset(new char[text.size() + 1]);
    memcpy(v.text.get(), text.c_str(), text.size() + 1);
    v.size = text.size();
}

int32_t TARV_CALL get_var(const char *name, int16_t *indicator, const char **value,
                          int32_t *length) {
    if (strlen(name) > 30) host->bad_set = "GET with a name over 30 characters";
    run_nested();
    auto it = host->vars.find(name);
    if (it == host->vars.end()) return -1;
    host_var &v = it->second;
    if (v.result < 0) return v.result;
    *indicator = v.indicator;
    static char empty[1] = {0};
    *value = v.null_value ? nullptr : (v.text ? v.text.get() : empty);
    *length = v.lie_length ? v.length : (int32_t)v.size;
    return v.result;
}

int32_t TARV_CALL set_var(const char *name, int32_t indicator, const char *value,
                          int32_t length) {
    if (strlen(name) > 30) host->bad_set = "SET with a name over 30 characters";
    if (!value) host->bad_set = "SET without a value";
    else if ((size_t)length != strlen(value)) host->bad_set = "SET length is not the text's";
    (void)indicator;
    run_nested();
    if (value) set_text(var(name), std::string(value, strlen(value)));
    auto it = host->set_results.find(name);
    return it != host->set_results.end() ? it->second : host->set_result;
}

// CLIP's receiver: the text it is handed ends at its length.
int32_t TARV_CALL receive_clip(void *, hli_clip_block block, const char *text,
                               int32_t length) {
    if (!block || !text || length < 0 || strlen(text) != (size_t)length)
        host->bad_set = "CLIP handed over a text that does not end at its length";
    return 0;
}

void register_callbacks(hli_set_var_fn set_fn, hli_get_var_fn get_fn) {
    host->set_fn = set_fn;
    host->get_fn = get_fn;
    tarvregisterfuncs(set_fn, get_fn);
}

// ---- the checks ----------------------------------------------------------

struct checker {
    int32_t saved = 0;  // what tarvlasterror must answer
    std::string step;
};

// Checks the rules that hold after any export; `result` is the export's.
bool trace = getenv("TARV_FUZZ_TRACE") != nullptr;

void after_step(checker &c, int32_t result) {
    if (trace) fprintf(stderr, "%6d  %s\n", result, c.step.c_str());
    if (host->bad_set) broken(host->bad_set, c.step);
    if (hli_session_count() == 0) {
        // The step released the session: the next call starts afresh.
        c.saved = 0;
        if (host->auto_register) register_callbacks(set_var, get_var);
        return;
    }
    if (result != 0) c.saved = result;
    hli_session *s = nullptr;
    if (hli_session_get(&s) != HLI_OK) return;
    if (s->token_start) broken("scanner not reset", c.step);
    if (s->current) {
        bool found = false;
        for (hli_link *l = s->connections.first; l; l = l->next)
            if ((hli_connection *)l == s->current) found = true;
        if (!found) broken("current connection not in the session's list", c.step);
    }
    char text[128];
    int32_t saved = tarvlasterror(text, sizeof text);
    if (saved != c.saved) broken("saved error is not the last non-zero result", c.step);
    if (!memchr(text, 0, sizeof text)) broken("last-error text not terminated", c.step);
}

// ---- the steps -----------------------------------------------------------

// Splits "a b rest" into fields; the last field keeps its blanks.
std::vector<std::string> fields(const std::string &line, size_t count) {
    std::vector<std::string> out;
    size_t at = 0;
    while (out.size() + 1 < count) {
        size_t blank = line.find(' ', at);
        if (blank == std::string::npos) break;
        out.push_back(line.substr(at, blank - at));
        at = blank + 1;
    }
    out.push_back(line.substr(at));
    return out;
}

long number(const std::string &text) { return strtol(text.c_str(), nullptr, 10); }

std::string unescape(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char e = text[++i];
        out += e == 't' ? '\t' : e == 'r' ? '\r' : e == 'n' ? '\n' : e == 's' ? ' ' : e;
    }
    return out;
}

// A buffer of exactly `size` bytes (the sanitizers see every byte past
// it), filled with kFill.
struct buffer {
    std::unique_ptr<char[]> bytes;
    long size;
    explicit buffer(long n) : bytes(new char[n > 0 ? n : 1]), size(n > 0 ? n : 0) {
        memset(bytes.get(), kFill, n > 0 ? n : 1);
    }
    bool untouched() const {
        for (long i = 0; i < (size ? size : 1); i++)
            if ((unsigned char)bytes[i] != kFill) return false;
        return true;
    }
    bool terminated() const { return size == 0 || memchr(bytes.get(), 0, size); }
};

long clamp_size(long n) { return n > kMaxBuffer ? kMaxBuffer : n < -kMaxBuffer ? -1 : n; }

void field_step(checker &c, const std::string &args, bool names) {
    auto f = fields(args, 3);
    if (f.size() < 3) return;
    long len = clamp_size(number(f[2]));
    buffer b(len < 0 ? 16 : len);
    int16_t out = 0x5A5A;
    int32_t col = (int32_t)number(f[1]);
    int32_t rc = names ? tarvgetcolumnname(f[0].c_str(), col, &out, b.bytes.get(), (int32_t)len)
                       : tarvgetfield(f[0].c_str(), col, &out, b.bytes.get(), (int32_t)len);
    if (rc == HLI_BAD_ARGUMENT || rc == HLI_NO_CURSOR || rc == HLI_NO_SUCH_COLUMN) {
        if (!b.untouched() || out != 0x5A5A) broken("refused field call wrote", c.step);
    } else if (rc == HLI_OK || rc == HLI_TRUNCATED) {
        if (len > 0 && !b.terminated()) broken("field not terminated", c.step);
        if (len == 0 && !b.untouched()) broken("field written into 0 bytes", c.step);
    }
    if ((len < 0 || col < 0) && rc != HLI_BAD_ARGUMENT)
        broken("bad field argument accepted", c.step);
    after_step(c, rc);
}

const char *delimiter(const std::string &token, std::string &keep) {
    if (token == "-") return nullptr;
    keep = unescape(token);
    return keep.c_str();
}

void query_step(checker &c, const std::string &args) {
    auto f = fields(args, 5);
    if (f.size() < 3) return;
    long size = clamp_size(number(f[1]));
    long flags = number(f[2]);
    buffer b(size < 0 ? 16 : size);
    int32_t rc;
    if (f.size() >= 5) {
        std::string col_keep, row_keep;
        const char *col = delimiter(f[3], col_keep);
        const char *row = delimiter(f[4], row_keep);
        rc = tarvquerytomemdelim(f[0].c_str(), b.bytes.get(), (int32_t)size, flags & 1,
                                 flags & 2, col, row);
    } else {
        rc = tarvquerytomem(f[0].c_str(), b.bytes.get(), (int32_t)size, flags & 1, flags & 2);
    }
    if (size < 0 && (rc != HLI_BAD_ARGUMENT || !b.untouched()))
        broken("negative query size not refused", c.step);
    if (size > 0 && rc != HLI_BAD_ARGUMENT && !b.terminated())
        broken("query text not terminated", c.step);
    if (size == 0 && !b.untouched()) broken("query wrote into 0 bytes", c.step);
    after_step(c, rc);
}

void last_error_step(checker &c, const std::string &args) {
    long len = clamp_size(number(args));
    buffer b(len < 0 ? 16 : len);
    int32_t rc = tarvlasterror(b.bytes.get(), (int32_t)len);
    if (len < 0) {
        if (rc != HLI_BAD_ARGUMENT || !b.untouched())
            broken("negative last-error length not refused", c.step);
    } else {
        if (rc != c.saved) broken("last error changed by reading it", c.step);
        if (len > 0 && !b.terminated()) broken("last-error text not terminated", c.step);
        if (len == 0 && !b.untouched()) broken("last error wrote into 0 bytes", c.step);
    }
    after_step(c, rc);
}

void host_step(char kind, const std::string &args) {
    auto f = fields(args, 2);
    const std::string &name = f[0];
    const std::string arg = f.size() > 1 ? f[1] : "";
    switch (kind) {
    case 'v': {
        host_var &v = var(name);
        v = host_var();
        set_text(v, arg);
        break;
    }
    case 'r': var(name).result = (int32_t)number(arg); break;
    case 'l':
        var(name).lie_length = true;
        var(name).length = (int32_t)number(arg);
        break;
    case 'n': var(name).null_value = true; break;
    case 'i': var(name).indicator = (int16_t)number(arg); break;
    case 'S': host->set_results[name] = (int32_t)number(arg); break;
    }
}

void run_step(checker &c, const std::string &line) {
    c.step = line;
    if (line.empty() || line[0] != '@') {
        after_step(c, tarvexec(line.c_str()));
        return;
    }
    char kind = line.size() > 1 ? line[1] : 0;
    std::string args = line.size() > 3 ? line.substr(3) : "";
    switch (kind) {
    case 'v': case 'r': case 'l': case 'n': case 'i': case 'S':
        host_step(kind, args);
        break;
    case 's': host->set_result = (int32_t)number(args); break;
    case 'X': host->nested = args; break;
    case 'g': field_step(c, args, false); break;
    case 'c': field_step(c, args, true); break;
    case 'q': query_step(c, args); break;
    case 'e': last_error_step(c, args); break;
    case 'd': after_step(c, tarvdbs(args.c_str())); break;
    case '0': {
        int32_t rc = tarvexec(nullptr);
        if (rc != HLI_BAD_ARGUMENT) broken("NULL command accepted", c.step);
        after_step(c, rc);
        break;
    }
    case 'R': host->auto_register = true; register_callbacks(set_var, get_var); break;
    case 'G': host->auto_register = false; register_callbacks(nullptr, get_var); break;
    case 'T': host->auto_register = false; register_callbacks(set_var, nullptr); break;
    case 'U': host->auto_register = false; register_callbacks(nullptr, nullptr); break;
    default: break;
    }
}

const char *const kPrelude[] = {
    "START USING DATABASE sqlite::memory: AS fz USER u IDENTIFIED BY p",
    "EXECUTE IMMEDIATE CREATE TABLE t (a INTEGER, b TEXT, c REAL)",
    ("EXECUTE IMMEDIATE INSERT INTO t VALUES (1, 'one', 1.5), (2, NULL, NULL), "
     "(NULL, '', -0.25), (40, 'a longer text value with blanks', 1e300)"),
    "COMMIT",
    "PREPARE q FROM SELECT a, b, c FROM t ORDER BY rowid",
    "DECLARE k CURSOR FOR q",
    "OPEN k",
};

bool mentions_postgres(const uint8_t *data, size_t size) {
    static const char word[] = "postgres";
    const size_t n = sizeof word - 1;
    for (size_t i = 0; i + n <= size; i++)
        if (strncasecmp((const char *)data + i, word, n) == 0) return true;
    return false;
}

long hli_baseline = -1;
long cli_baseline = -1;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (tarv_fuzz::sandbox_start().empty()) {
        fprintf(stderr, "fuzz_commands: cannot set up the scratch folder\n");
        abort();
    }
    hli_clip_set_receiver(receive_clip, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (mentions_postgres(data, size)) return 0;
    if (hli_baseline < 0) {
        hli_baseline = hli_mem_live();
        cli_baseline = cli_test_alloc_live();
    }
    tarv_fuzz::sandbox_new_input();
    host_state state;
    host = &state;
    checker c;

    register_callbacks(set_var, get_var);
    for (const char *command : kPrelude) {
        c.step = command;
        after_step(c, tarvexec(command));
    }

    std::string text((const char *)data, size);
    size_t at = 0, steps = 0;
    while (at <= text.size() && steps++ < kMaxSteps) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        run_step(c, text.substr(at, end - at));
        at = end + 1;
    }

    // End the session as the end of its thread does, then everything
    // must be back.
    hli_session_thread_ended();
    cli_test_forget_databases();
    tarv_fuzz::sandbox_clear_files();
    host = nullptr;
    if (hli_session_count() != 0) broken("a session outlived its thread", "end");
    if (hli_mem_live() != hli_baseline) broken("interface blocks not released", "end");
    if (cli_test_alloc_live() != cli_baseline) broken("client blocks not released", "end");
    return 0;
}
