// layers.cpp - where a method's instructions go, layer by layer, read from
// a callgrind output file.
//
// Each cost line of the file belongs to one function and one source file
// (the file of an inlined header where the compiler inlined one of ours).
// SQLite's costs are counted by its object; the library's, the client
// library's and the benchmark's by their source file under the source
// root (the bench build carries debug information for this).  What a
// function spends in the C library, the C++ library or the loader (memcpy,
// strlen, malloc) is counted to the caller's layer, through the inclusive
// cost of the call, so that each layer carries the library calls it makes.
#include "bench.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#ifndef TARV_SOURCE_DIR
#define TARV_SOURCE_DIR ""
#endif

namespace bench {

const char *const kLayerNames[L_COUNT] = {
    "SQLite",
    "client: SQLite engine, row window and value view",
    "client: cursor and statement layer (context, lookups, copy into the descriptor)",
    "statement and cursor commands, registry and descriptor readers",
    "interpreter and scanner",
    "allocation layer and export frame",
    "query to memory, CLIP and field access",
    "host bridge, host callbacks and the benchmark's own loop",
};

namespace {

// Libraries whose costs go to whoever called them.
bool is_helper_object(const std::string &ob) {
    static const char *const helpers[] = {"/libc.so", "/libc-", "/ld-linux", "/libstdc++",
                                          "/libm.so", "/libgcc_s", "/libpthread", "[vdso]"};
    for (const char *h : helpers)
        if (ob.find(h) != std::string::npos) return true;
    return false;
}

// The layer of a cost in object `ob` and source file `file` (a path under
// the source root, or anything else); L_COUNT for costs of no layer
// (other libraries: the ODBC manager and driver, libpq, the loader's own
// start-up).
int layer_of(const std::string &ob, const std::string &file) {
    if (ob.find("libsqlite3") != std::string::npos) return L_SQLITE;
    static const std::string root = std::string(TARV_SOURCE_DIR) + "/";
    if (root.size() <= 1 || file.compare(0, root.size(), root) != 0) return L_COUNT;
    std::string rel = file.substr(root.size());
    auto in = [&](const char *dir) { return rel.compare(0, std::strlen(dir), dir) == 0; };
    // The engine's values, the text of its reals included.
    if (rel == "client/engine_sqlite.cpp" || in("client/sqlite_") || rel == "client/reals.cpp")
        return L_ENGINE;
    if (in("client/")) return L_CLIENT;
    if (rel == "command/hostvar.cpp" || rel == "command/hli_hostvar.h") return L_HOST;
    if (in("command/")) return L_INTERP;
    if (in("cursor/")) return L_COMMANDS;
    if (in("connect/")) return L_COMMANDS;
    if (in("api/")) return L_ALLOC_FRAME;
    if (in("retrieve/")) return L_QUERY;
    if (in("bench/")) return L_HOST;
    return L_COUNT;
}

// "(id) name" defines a name, "(id)" refers to one; anything else is a
// name as it stands.
std::string name_of(std::map<long, std::string> &names, const std::string &v) {
    if (v.empty() || v[0] != '(') return v;
    size_t close = v.find(')');
    if (close == std::string::npos) return v;
    long id = std::strtol(v.c_str() + 1, nullptr, 10);
    if (close + 1 < v.size()) {
        std::string name = v.substr(close + 1);
        if (!name.empty() && name[0] == ' ') name.erase(0, 1);
        names[id] = name;
        return name;
    }
    return names[id];
}

// The cost of a cost line: the number after the position.
double cost_of(const std::string &line) {
    size_t sp = line.find(' ');
    if (sp == std::string::npos) return 0;
    return std::atof(line.c_str() + sp + 1);
}

bool is_cost_line(const std::string &line) {
    char c = line.empty() ? 0 : line[0];
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '*';
}

} // namespace

bool layer_costs(const std::string &path, double out[L_COUNT]) {
    for (int i = 0; i < L_COUNT; i++) out[i] = 0;
    std::ifstream in(path);
    if (!in) return false;
    std::map<long, std::string> objects, files, functions;
    std::string ob, fl, fi, line;
    std::string call_ob, named_cob; // the callee's object of the call whose cost comes next
    bool call_next = false, have_cob = false;
    static const std::string root = std::string(TARV_SOURCE_DIR) + "/";
    // The file a cost line belongs to: an inlined header of ours, else the
    // function's own file.
    auto cost_file = [&]() -> const std::string & {
        if (!fi.empty() && fi.compare(0, root.size(), root) == 0) return fi;
        return fl;
    };
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        if (is_cost_line(line)) {
            double cost = cost_of(line);
            bool call = call_next;
            call_next = false;
            if (is_helper_object(ob)) continue; // counted by its callers
            int layer = layer_of(ob, cost_file());
            if (layer == L_COUNT) continue;
            // A call's inclusive cost: the caller's layer carries it when the
            // callee is a helper; any other callee counts itself.
            if (!call || is_helper_object(call_ob)) out[layer] += cost;
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "ob") {
            ob = name_of(objects, value);
        } else if (key == "fl") {
            fl = name_of(files, value);
            fi.clear();
        } else if (key == "fi" || key == "fe") {
            fi = name_of(files, value);
        } else if (key == "fn") {
            name_of(functions, value);
            fi.clear();
        } else if (key == "cob") {
            named_cob = name_of(objects, value);
            have_cob = true;
        } else if (key == "cfi" || key == "cfl") {
            name_of(files, value);
        } else if (key == "cfn") {
            name_of(functions, value);
        } else if (key == "calls") {
            // Without cob= the callee is in the caller's object; cob= holds
            // for the one call it comes before.
            call_ob = have_cob ? named_cob : ob;
            have_cob = false;
            call_next = true;
        }
    }
    return true;
}

} // namespace bench
