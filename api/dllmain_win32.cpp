/*
 * dllmain_win32.cpp - the DLL's entry point.  Loading takes the TLS slot
 * of the thread marks (a failure refuses the load); a thread that ends
 * while it owns a session has that session's connections rolled back and
 * closed and the session released, so that no connection outlives its
 * thread and a later thread that receives the same identity starts with a
 * fresh session.  Unloading releases nothing else.
 */
#ifdef _WIN32

#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif
#include <windows.h>

#include "hli_platform.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        return hli_platform_attach() ? TRUE : FALSE;
    case DLL_THREAD_DETACH:
        if (hli_platform_take_watched()) hli_session_thread_ended();
        break;
    case DLL_PROCESS_DETACH:
        /* reserved != NULL: the process is ending; other threads are gone
         * without notice and nothing needs to be given back. */
        if (reserved == NULL) hli_platform_detach();
        break;
    default:
        break;
    }
    return TRUE;
}

#endif /* _WIN32 */
