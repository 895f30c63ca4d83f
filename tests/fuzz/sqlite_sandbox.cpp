/*
 * sqlite_sandbox.cpp - the scratch folder, the confining VFS and the
 * per-connection limits of the fuzz target (see sqlite_sandbox.h).
 *
 * The confining VFS wraps the default one and refuses every path outside
 * the scratch folder; all other VFSes are unregistered, so a fuzzed URI
 * cannot name one.  An automatic extension runs for each connection that
 * the client library opens and sets the limits and the progress handler
 * that ends a statement once the input's step budget is spent.  The busy
 * timeout that the client library asks for is shortened: a fuzzed script
 * that locks itself out of its own file (two connections, one writing)
 * would otherwise wait the full timeout on every such step.
 */
#include "sqlite_sandbox.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

namespace tarv_fuzz {
namespace {

std::string scratch;           // the folder, without a trailing slash
sqlite3_vfs *real_vfs;         // the default VFS that does the work
sqlite3_vfs confined;          // its copy with the checks
long steps_left;               // progress-handler calls left for this input

constexpr int kStepsPerCall = 1000;   // VM instructions per handler call
constexpr long kStepBudget = 5000;    // handler calls per input (5e6 steps)

// 1 when SQLite may touch the file at `path` (a full path, as SQLite's
// own xFullPathname made it; NULL for a temporary file).
bool allowed(const char *path) {
    if (!path) return true;
    size_t n = scratch.size();
    if (strncmp(path, scratch.c_str(), n) != 0 || path[n] != '/') return false;
    return strstr(path + n, "/..") == nullptr;
}

int confined_open(sqlite3_vfs *, const char *name, sqlite3_file *file, int flags,
                  int *out_flags) {
    if (!allowed(name)) return SQLITE_CANTOPEN;
    return real_vfs->xOpen(real_vfs, name, file, flags, out_flags);
}

int confined_delete(sqlite3_vfs *, const char *name, int sync_dir) {
    if (!allowed(name)) return SQLITE_IOERR_DELETE;
    return real_vfs->xDelete(real_vfs, name, sync_dir);
}

int confined_access(sqlite3_vfs *, const char *name, int flags, int *result) {
    if (!allowed(name)) {
        *result = 0;
        return SQLITE_OK;
    }
    return real_vfs->xAccess(real_vfs, name, flags, result);
}

int confined_full_pathname(sqlite3_vfs *, const char *name, int n, char *out) {
    return real_vfs->xFullPathname(real_vfs, name, n, out);
}

void *no_dlopen(sqlite3_vfs *, const char *) { return nullptr; }

int progress(void *) { return --steps_left < 0 ? 1 : 0; }

// Runs for every connection opened in the process.
int limit_connection(sqlite3 *db, char **, const sqlite3_api_routines *) {
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, 1000000);
    sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH, 100000);
    sqlite3_limit(db, SQLITE_LIMIT_COLUMN, 200);
    sqlite3_limit(db, SQLITE_LIMIT_EXPR_DEPTH, 200);
    sqlite3_limit(db, SQLITE_LIMIT_COMPOUND_SELECT, 50);
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 2);
    sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, 200);
    sqlite3_limit(db, SQLITE_LIMIT_TRIGGER_DEPTH, 10);
    sqlite3_progress_handler(db, kStepsPerCall, progress, nullptr);
    return SQLITE_OK;
}

constexpr int kBusyTimeoutMs = 20;

}  // namespace

std::string sandbox_start() {
    if (!scratch.empty()) return scratch;
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tarv-fuzz-XXXXXX").string();
    if (!mkdtemp(&pattern[0])) return "";
    char *real = realpath(pattern.c_str(), nullptr);
    if (!real) return "";
    scratch = real;
    free(real);
    if (chdir(scratch.c_str()) != 0) return "";

    sqlite3_config(SQLITE_CONFIG_URI, 0);
    if (sqlite3_initialize() != SQLITE_OK) return "";
    sqlite3_hard_heap_limit64(256LL << 20);
    real_vfs = sqlite3_vfs_find(nullptr);
    if (!real_vfs) return "";
    confined = *real_vfs;
    confined.zName = "tarv-confined";
    confined.pNext = nullptr;
    confined.xOpen = confined_open;
    confined.xDelete = confined_delete;
    confined.xAccess = confined_access;
    confined.xFullPathname = confined_full_pathname;
    confined.xDlOpen = no_dlopen;
    // Unregister every other VFS, then make the confined one the default.
    std::vector<sqlite3_vfs *> others;
    for (sqlite3_vfs *v = sqlite3_vfs_find(nullptr); v; v = v->pNext)
        if (strcmp(v->zName, "memdb") != 0) others.push_back(v);
    for (sqlite3_vfs *v : others) sqlite3_vfs_unregister(v);
    if (sqlite3_vfs_register(&confined, 1) != SQLITE_OK) return "";
    sqlite3_auto_extension(reinterpret_cast<void (*)(void)>(limit_connection));
    atexit([] {
        sandbox_clear_files();
        rmdir(scratch.c_str());
    });
    return scratch;
}

void sandbox_new_input() { steps_left = kStepBudget; }

void sandbox_clear_files() {
    if (scratch.empty()) return;
    DIR *d = opendir(scratch.c_str());
    if (!d) return;
    std::vector<std::string> names;
    while (struct dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.push_back(scratch + "/" + e->d_name);
    closedir(d);
    for (auto &n : names) unlink(n.c_str());
}

}  // namespace tarv_fuzz

// Takes the place of SQLite's own for the client library (the fuzz target
// is linked before it), and passes on a short timeout.
extern "C" int sqlite3_busy_timeout(sqlite3 *db, int ms) {
    using fn = int (*)(sqlite3 *, int);
    static fn real = reinterpret_cast<fn>(dlsym(RTLD_NEXT, "sqlite3_busy_timeout"));
    if (!real) return SQLITE_ERROR;
    return real(db, ms > tarv_fuzz::kBusyTimeoutMs ? tarv_fuzz::kBusyTimeoutMs : ms);
}
