// The shared library publishes exactly the eight exports and nothing
// else: read from its dynamic symbol table, then resolved at run time.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

namespace {

const std::set<std::string> kExports = {
    "tarvdbs",       "tarvexec",      "tarvgetfield",      "tarvgetcolumnname",
    "tarvquerytomem", "tarvlasterror", "tarvregisterfuncs", "tarvquerytomemdelim"};

std::string library_path() { return std::string(TARV_BUILD_DIR) + "/libtarvcalt.so"; }

TEST(Exports, DynamicSymbolsAreExactlyTheEight) {
    std::string cmd = "nm -D --defined-only " + library_path() + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char line[512];
    while (fgets(line, sizeof line, p)) out += line;
    ASSERT_EQ(pclose(p), 0) << out;

    std::set<std::string> functions, others;
    std::istringstream in(out);
    std::string address, type, name;
    while (in >> address >> type >> name) (type == "T" ? functions : others).insert(name);
    EXPECT_EQ(functions, kExports) << out;
    EXPECT_TRUE(others.empty()) << out;
}

TEST(Exports, EachResolvesAndInternalsDoNot) {
    void *lib = dlopen(library_path().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (auto &n : kExports) EXPECT_NE(dlsym(lib, n.c_str()), nullptr) << n;
    const char *hidden[] = {"hli_interpret", "_Z13hli_interpretP11hli_sessionPKc",
                            "hli_session_get", "hli_keywords", "hli_mem_alloc"};
    for (const char *n : hidden) EXPECT_EQ(dlsym(lib, n), nullptr) << n;
    dlclose(lib);
}

}  // namespace
