/*
 * host_support.h - what the Win32 test host shares between its cases: a
 * small check counter (GoogleTest is not available for the cross
 * compiler), the DLL loaded with LoadLibrary and its exports resolved by
 * their plain names, and a per-thread store of host variables behind
 * __stdcall GET and SET callbacks.
 */
#ifndef HOST_SUPPORT_H
#define HOST_SUPPORT_H

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "tarvcalt.h"

/* Checks: count, and report a failure with its place. */
void host_check(bool ok, const char *what, const char *file, int line);
void host_check_eq(long long expected, long long actual, const char *what, const char *file,
                   int line);
void host_check_str(const std::string &expected, const std::string &actual, const char *what,
                    const char *file, int line);
#define CHECK(cond) host_check((cond), #cond, __FILE__, __LINE__)
#define CHECK_EQ(expected, actual) \
    host_check_eq((long long)(expected), (long long)(actual), #actual, __FILE__, __LINE__)
#define CHECK_STR(expected, actual) \
    host_check_str((expected), (actual), #actual, __FILE__, __LINE__)
/* Prints "N passed, N failed"; the process's exit code. */
int host_report(void);

/* The eight exports, resolved from tarvcalt.dll by their plain names. */
struct tarv_api {
    HMODULE module;
    decltype(&tarvdbs) dbs;
    decltype(&tarvexec) exec;
    decltype(&tarvgetfield) getfield;
    decltype(&tarvgetcolumnname) getcolumnname;
    decltype(&tarvquerytomem) querytomem;
    decltype(&tarvquerytomemdelim) querytomemdelim;
    decltype(&tarvlasterror) lasterror;
    decltype(&tarvregisterfuncs) registerfuncs;
};
/* Loads the DLL (once) and resolves the exports; NULL when it cannot. */
const tarv_api *host_api(void);

/* Host variables of the calling thread: value and NULL indicator. */
struct host_var {
    std::string value;
    int indicator = 0;
};
struct host_vars {
    std::map<std::string, host_var> vars;
    std::vector<std::string> set_log; /* "name=value(indicator)" per SET call */
    int get_calls = 0;
};
/* Makes `vars` the calling thread's store and registers the callbacks. */
int32_t host_register(host_vars *vars);
void host_set(host_vars *vars, const std::string &name, const std::string &value,
              int indicator = 0);

/* tarvexec with the result checked against `expected`. */
int32_t host_exec(const char *command, int32_t expected, const char *file, int line);
#define EXEC(command, expected) host_exec((command), (expected), __FILE__, __LINE__)

/* The last error's code and text of the calling thread. */
int32_t host_last_error(std::string *text);

/* The CF_TEXT text on the clipboard, or "<none>". */
std::string host_clipboard_text(void);

/* A database file in the working folder, removed first, as a full
 * Windows path (drive letter first). */
std::string host_fresh_db(const char *name);

int host_exports(void);
int host_scenario(void);
int host_threads(void);
int host_paths(void);
int host_odbc(void);

#endif
