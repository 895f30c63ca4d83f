/*
 * host_support.cpp - checks, DLL loading, host variables and callbacks of
 * the Win32 test host.
 */
#include "host_support.h"

#include <stdio.h>
#include <string.h>

// Process-wide totals shared by the threads that run checks, hence the interlocked increments.
// Nothing resets them, so a later host_report also counts the checks before it.
static volatile LONG passed = 0;
static volatile LONG failed = 0;

void host_check(bool ok, const char *what, const char *file, int line) {
    if (ok) {
        InterlockedIncrement(&passed);
        return;
    }
    InterlockedIncrement(&failed);
    printf("FAIL %s:%d: %s\n", file, line, what);
    fflush(stdout);
}

void host_check_eq(long long expected, long long actual, const char *what, const char *file,
                   int line) {
    if (expected == actual) {
        InterlockedIncrement(&passed);
        return;
    }
    InterlockedIncrement(&failed);
    printf("FAIL %s:%d: %s is %lld, expected %lld\n", file, line, what, actual, expected);
    fflush(stdout);
}

void host_check_str(const std::string &expected, const std::string &actual, const char *what,
                    const char *file, int line) {
    if (expected == actual) {
        InterlockedIncrement(&passed);
        return;
    }
    InterlockedIncrement(&failed);
    printf("FAIL %s:%d: %s is \"%s\", expected \"%s\"\n", file, line, what, actual.c_str(),
           expected.c_str());
    fflush(stdout);
}

// A run with no passed check returns 1 too, so a case that stopped before checking anything does
// not look like a success.
int host_report(void) {
    printf("%ld passed, %ld failed\n", (long)passed, (long)failed);
    fflush(stdout);
    return failed == 0 && passed > 0 ? 0 : 1;
}

template <typename F> static bool resolve(HMODULE m, const char *name, F *out) {
    FARPROC p = GetProcAddress(m, name);
    *out = reinterpret_cast<F>(reinterpret_cast<void *>(p));
    return p != NULL;
}

// `loaded` is set only once every export is resolved, so a failed call returns NULL and the next
// one tries again. It is a plain flag: make the first call before starting threads, as
// host_threads does by registering first.
const tarv_api *host_api(void) {
    static tarv_api api;
    static bool loaded = false;
    if (loaded) return &api;
    api.module = LoadLibraryA("tarvcalt.dll");
    if (api.module == NULL) {
        printf("cannot load tarvcalt.dll (error %lu)\n", GetLastError());
        return NULL;
    }
    bool ok = resolve(api.module, "tarvdbs", &api.dbs) &&
              resolve(api.module, "tarvexec", &api.exec) &&
              resolve(api.module, "tarvgetfield", &api.getfield) &&
              resolve(api.module, "tarvgetcolumnname", &api.getcolumnname) &&
              resolve(api.module, "tarvquerytomem", &api.querytomem) &&
              resolve(api.module, "tarvquerytomemdelim", &api.querytomemdelim) &&
              resolve(api.module, "tarvlasterror", &api.lasterror) &&
              resolve(api.module, "tarvregisterfuncs", &api.registerfuncs);
    if (!ok) {
        printf("tarvcalt.dll lacks an export\n");
        return NULL;
    }
    loaded = true;
    return &api;
}

// The callbacks get no context argument, so they find their store through the thread they run on.
// The pointer does not own the store, which must outlive every command that may call back.
static thread_local host_vars *thread_vars = NULL;

// The value handed out points into the map's own string, so it holds only until that variable is
// set again. An unknown name still counts in get_calls and leaves the outputs unwritten.
static int32_t TARV_CALL get_var(const char *name, int16_t *indicator, const char **value,
                                 int32_t *length) {
    host_vars *v = thread_vars;
    if (v == NULL) return -9001;
    v->get_calls++;
    auto it = v->vars.find(name);
    if (it == v->vars.end()) return -9002;
    *indicator = (int16_t)it->second.indicator;
    *value = it->second.value.c_str();
    *length = (int32_t)it->second.value.size();
    return 0;
}

// The text is built from `length`, so the value needs no terminator. The log keeps call order:
// fetching into :b:bi logs b=name-1(0), then bi=0(0).
static int32_t TARV_CALL set_var(const char *name, int32_t indicator, const char *value,
                                 int32_t length) {
    host_vars *v = thread_vars;
    if (v == NULL) return -9003;
    std::string text(value, (size_t)length);
    v->vars[name] = host_var{text, indicator};
    v->set_log.push_back(std::string(name) + "=" + text + "(" + std::to_string(indicator) +
                         ")");
    return 0;
}

int32_t host_register(host_vars *vars) {
    thread_vars = vars;
    return host_api()->registerfuncs(set_var, get_var);
}

void host_set(host_vars *vars, const std::string &name, const std::string &value,
              int indicator) {
    vars->vars[name] = host_var{value, indicator};
}

int32_t host_exec(const char *command, int32_t expected, const char *file, int line) {
    int32_t r = host_api()->exec(command);
    if (r == expected) {
        host_check(true, command, file, line);
    } else {
        // The error text is read only on a mismatch, before another command can replace it.
        std::string text;
        host_last_error(&text);
        char what[600];
        snprintf(what, sizeof what, "%s -> %ld, expected %ld (%s)", command, (long)r,
                 (long)expected, text.c_str());
        host_check(false, what, file, line);
    }
    return r;
}

int32_t host_last_error(std::string *text) {
    char buffer[600];
    // The filler makes an unwritten buffer show up as a run of x instead of passing for an empty
    // message.
    memset(buffer, 'x', sizeof buffer);
    int32_t code = host_api()->lasterror(buffer, (int32_t)sizeof buffer);
    buffer[sizeof buffer - 1] = '\0';
    if (text) *text = buffer;
    return code;
}

std::string host_clipboard_text(void) {
    // Keeps a clipboard without text distinct from one holding an empty text, which gives "".
    std::string text = "<none>";
    if (!OpenClipboard(NULL)) return "<cannot open>";
    HANDLE h = GetClipboardData(CF_TEXT);
    if (h != NULL) {
        const char *p = (const char *)GlobalLock(h);
        if (p) text = p;
        GlobalUnlock(h);
    }
    CloseClipboard();
    return text;
}

std::string host_fresh_db(const char *name) {
    char full[MAX_PATH];
    DWORD n = GetFullPathNameA(name, MAX_PATH, full, NULL);
    // For a path that does not fit, the call returns the size needed; the name then comes back as
    // given and nothing is deleted.
    if (n == 0 || n >= MAX_PATH) return name;
    std::string path(full);
    // SQLite's side files go too, since a leftover journal or log could be applied to the new
    // database. A missing file is normal, so the result is ignored.
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        DeleteFileA((path + suffix).c_str());
    return path;
}
