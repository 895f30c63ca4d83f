/*
 * host_main.cpp - the Win32 test host: a console program, run under Wine,
 * that loads tarvcalt.dll as a host application would and runs one group
 * of checks, named by its argument.
 *
 *   tarv_wine_host exports | scenario | threads | paths | odbc
 */
#include <stdio.h>
#include <string.h>

#include <windows.h>

#include "host_support.h"

/* A crash ends the run with a report instead of waiting for a debugger. */
static LONG WINAPI report_crash(EXCEPTION_POINTERS *e) {
    printf("crash: exception %08lx at %p\n", e->ExceptionRecord->ExceptionCode,
           e->ExceptionRecord->ExceptionAddress);
    HMODULE m = GetModuleHandleA("tarvcalt.dll");
    HMODULE c = GetModuleHandleA("tarvclnt.dll");
    printf("tarvcalt.dll at %p, tarvclnt.dll at %p\n", (void *)m, (void *)c);
    /* Return addresses along the frame chain, for addr2line. */
    void **frame = (void **)e->ContextRecord->Ebp;
    for (int i = 0; i < 16 && frame && !IsBadReadPtr(frame, 8); i++) {
        printf("  called from %p\n", frame[1]);
        frame = (void **)frame[0];
    }
    fflush(stdout);
    ExitProcess(3);
    return EXCEPTION_EXECUTE_HANDLER;
}

int main(int argc, char **argv) {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(report_crash);
    if (argc != 2) {
        printf("usage: tarv_wine_host exports|scenario|threads|paths|odbc\n");
        return 2;
    }
    if (host_api() == NULL) return 1;
    if (strcmp(argv[1], "exports") == 0) return host_exports();
    if (strcmp(argv[1], "scenario") == 0) return host_scenario();
    if (strcmp(argv[1], "threads") == 0) return host_threads();
    if (strcmp(argv[1], "paths") == 0) return host_paths();
    if (strcmp(argv[1], "odbc") == 0) return host_odbc();
    printf("unknown group %s\n", argv[1]);
    return 2;
}
