// The shared library publishes exactly the eight exports and nothing
// else: read from its dynamic symbol table, then resolved at run time.
// The client library publishes its cli_ operations and no test switch.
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

std::string built(const char *file) { return std::string(TARV_BUILD_DIR) + "/" + file; }
std::string library_path() { return built("libtarvcalt.so"); }

// The functions (type T) and the other symbols that a shared library
// defines in its dynamic symbol table, as nm -D reads them.
void dynamic_symbols(const std::string &library, std::set<std::string> *functions,
                     std::set<std::string> *others) {
    std::string cmd = "nm -D --defined-only " + library + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char line[512];
    while (fgets(line, sizeof line, p)) out += line;
    ASSERT_EQ(pclose(p), 0) << out;
    std::istringstream in(out);
    std::string address, type, name;
    while (in >> address >> type >> name) (type == "T" ? functions : others)->insert(name);
}

TEST(Exports, DynamicSymbolsAreExactlyTheEight) {
    std::set<std::string> functions, others;
    ASSERT_NO_FATAL_FAILURE(dynamic_symbols(library_path(), &functions, &others));
    EXPECT_EQ(functions, kExports);
    EXPECT_TRUE(others.empty()) << *others.begin();
}

// The switches that make the client library's allocations fail are in its
// test build alone: libtarvclnt.so publishes cli_ operations and nothing
// else, and the test build is the same with the five switches added.
TEST(Exports, ClientLibraryHasNoTestSwitch) {
    const std::set<std::string> switches = {"cli_test_fail_alloc_at", "cli_test_alloc_count",
                                            "cli_test_alloc_failed", "cli_test_alloc_live",
                                            "cli_test_forget_databases", "cli_test_watch_freed",
                                            "cli_test_freed_hits", "cli_test_pg_refuse_copies"};
    std::set<std::string> production, production_others, testing, testing_others;
    ASSERT_NO_FATAL_FAILURE(
        dynamic_symbols(built("libtarvclnt.so"), &production, &production_others));
    ASSERT_NO_FATAL_FAILURE(
        dynamic_symbols(built("libtarvclnt_testing.so"), &testing, &testing_others));
    EXPECT_TRUE(production_others.empty()) << *production_others.begin();
    EXPECT_GT(production.size(), 20u);
    for (const std::string &name : production) {
        EXPECT_EQ(name.rfind("cli_", 0), 0u) << name;
        EXPECT_NE(name.rfind("cli_test_", 0), 0u) << name;
    }
    std::set<std::string> added;
    for (const std::string &name : testing)
        if (!production.count(name)) added.insert(name);
    EXPECT_EQ(added, switches);
    EXPECT_EQ(testing.size(), production.size() + switches.size());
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
