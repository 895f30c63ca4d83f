/*
 * host_exports.cpp - the export table as a host sees it: every one of the
 * 32 names and the eight plain ordinals resolve with GetProcAddress, the
 * four names and the ordinal of a function reach the same code, the eight
 * functions are distinct, the empty ordinals resolve to nothing, and a
 * call through each __stdcall entry returns cleanly.
 */
#include <stdio.h>

#include <set>
#include <string>

#include "host_support.h"

struct export_row {
    int k;
    const char *name;
    int bytes;
};

static const export_row rows[] = {
    {2, "tarvdbs", 4},          {3, "tarvexec", 4},
    {4, "tarvgetfield", 20},    {5, "tarvgetcolumnname", 20},
    {6, "tarvquerytomem", 20},  {7, "tarvlasterror", 8},
    {8, "tarvregisterfuncs", 8}, {11, "tarvquerytomemdelim", 28},
};

static FARPROC by_ordinal(HMODULE m, int ordinal) {
    return GetProcAddress(m, MAKEINTRESOURCEA(ordinal));
}

/* Runs COMMIT through the tarvexec given; its result is the exit code. */
static DWORD WINAPI commit_on_thread(LPVOID exec) {
    return (DWORD)reinterpret_cast<decltype(&tarvexec)>(exec)("COMMIT");
}

int host_exports(void) {
    const tarv_api *api = host_api();
    HMODULE m = api->module;
    std::set<FARPROC> functions;
    for (const export_row &row : rows) {
        std::string plain = row.name;
        std::string at = "@" + std::to_string(row.bytes);
        FARPROC f = GetProcAddress(m, plain.c_str());
        CHECK(f != NULL);
        functions.insert(f);
        const std::string names[] = {"_" + plain + at, plain + at, "_" + plain};
        for (const std::string &name : names) {
            FARPROC g = GetProcAddress(m, name.c_str());
            host_check(g != NULL && g == f, (name + " reaches " + plain).c_str(), __FILE__,
                       __LINE__);
        }
        for (int offset = 0; offset <= 300; offset += 100) {
            FARPROC g = by_ordinal(m, row.k + offset);
            std::string what = "ordinal " + std::to_string(row.k + offset) + " is " + plain;
            host_check(g != NULL && g == f, what.c_str(), __FILE__, __LINE__);
        }
    }
    CHECK_EQ(8, functions.size());

    for (int ordinal : {1, 9, 10, 109, 110, 209, 210, 309, 310, 312}) {
        std::string what = "ordinal " + std::to_string(ordinal) + " is empty";
        host_check(by_ordinal(m, ordinal) == NULL, what.c_str(), __FILE__, __LINE__);
    }
    for (const char *name : {"tarvexec@8", "_tarvexec@", "hli_interpret", "DllMain",
                             "hli_session_get", "TARVEXEC"})
        host_check(GetProcAddress(m, name) == NULL, (std::string(name) + " is not exported").c_str(),
                   __FILE__, __LINE__);

    /* Calls with arguments the frame refuses: each callee removes its
     * arguments (__stdcall); a mismatch would wreck this frame's stack. */
    char buffer[16];
    volatile int guard = 12345;
    CHECK_EQ(HLI_BAD_ARGUMENT, api->exec(NULL));
    CHECK_EQ(HLI_BAD_ARGUMENT, api->dbs(NULL));
    CHECK_EQ(HLI_BAD_ARGUMENT, api->lasterror(NULL, 4));
    CHECK_EQ(HLI_BAD_ARGUMENT, api->querytomem(NULL, buffer, 16, 1, 1));
    CHECK_EQ(HLI_BAD_ARGUMENT, api->querytomemdelim(NULL, buffer, 16, 1, 1, "\t", "\n"));
    CHECK_EQ(HLI_BAD_ARGUMENT, api->getfield(NULL, 0, NULL, buffer, 16));
    CHECK_EQ(HLI_BAD_ARGUMENT, api->getcolumnname(NULL, 0, NULL, buffer, 16));
    CHECK_EQ(HLI_OK, api->registerfuncs(NULL, NULL));
    CHECK_EQ(12345, guard);
    /* The same through a decorated name and a high ordinal. */
    auto exec_at = reinterpret_cast<decltype(&tarvexec)>(
        reinterpret_cast<void *>(GetProcAddress(m, "_tarvexec@4")));
    auto lasterror_ord = reinterpret_cast<decltype(&tarvlasterror)>(
        reinterpret_cast<void *>(by_ordinal(m, 307)));
    if (exec_at && lasterror_ord) {
        CHECK_EQ(HLI_BAD_ARGUMENT, exec_at(NULL));
        char text[100];
        CHECK_EQ(HLI_BAD_ARGUMENT, lasterror_ord(text, (int32_t)sizeof text));
    }
    CHECK_EQ(12345, guard);

    /* Unloaded and loaded again: the DLL takes what it needs anew and a
     * new thread's calls work (its thread-end notice included). */
    HMODULE again = LoadLibraryA("tarvcalt.dll"); /* a second reference */
    CHECK(again == m);
    CHECK(FreeLibrary(again));
    CHECK(FreeLibrary(m));
    CHECK(GetModuleHandleA("tarvcalt.dll") == NULL);
    m = LoadLibraryA("tarvcalt.dll");
    CHECK(m != NULL);
    auto exec = reinterpret_cast<decltype(&tarvexec)>(
        reinterpret_cast<void *>(GetProcAddress(m, "tarvexec")));
    CHECK(exec != NULL);
    if (exec) {
        CHECK_EQ(HLI_BAD_ARGUMENT, exec(NULL));
        HANDLE t = CreateThread(NULL, 0, commit_on_thread, reinterpret_cast<void *>(exec), 0,
                                NULL);
        WaitForSingleObject(t, INFINITE);
        DWORD code = 0;
        GetExitCodeThread(t, &code);
        CloseHandle(t);
        CHECK_EQ((DWORD)HLI_NOT_CONNECTED, code);
    }
    return host_report();
}
