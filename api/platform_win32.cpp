/*
 * platform_win32.cpp - the operating-system services of the sessions on
 * Windows: the thread identity (GetCurrentThreadId), the session-list lock
 * (a slim reader/writer lock, taken exclusively, which needs no set-up and
 * no tear-down) and the per-thread mark that tells the DLL's thread-detach
 * notice which ending threads still own a session.
 *
 * The mark lives in a Win32 TLS slot that the DLL takes when it is loaded
 * (hli_platform_attach) and gives back when it is unloaded.  Linked into
 * a program instead of the DLL, no slot is taken and no thread is watched.
 */
#ifdef _WIN32

#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif
#include <windows.h>

#include "hli_platform.h"

static SRWLOCK sessions_lock = SRWLOCK_INIT;
static DWORD watch_slot = TLS_OUT_OF_INDEXES; /* set while the DLL is loaded */

uint32_t hli_thread_id(void) { return (uint32_t)GetCurrentThreadId(); }

void hli_sessions_lock(void) { AcquireSRWLockExclusive(&sessions_lock); }

void hli_sessions_unlock(void) { ReleaseSRWLockExclusive(&sessions_lock); }

/* Marks the calling thread: it owns a session now. */
void hli_platform_watch_thread(void) {
    if (watch_slot != TLS_OUT_OF_INDEXES) TlsSetValue(watch_slot, (LPVOID)1);
}

int hli_platform_attach(void) {
    if (watch_slot == TLS_OUT_OF_INDEXES) watch_slot = TlsAlloc();
    return watch_slot != TLS_OUT_OF_INDEXES;
}

void hli_platform_detach(void) {
    if (watch_slot != TLS_OUT_OF_INDEXES) TlsFree(watch_slot);
    watch_slot = TLS_OUT_OF_INDEXES;
}

int hli_platform_take_watched(void) {
    if (watch_slot == TLS_OUT_OF_INDEXES || TlsGetValue(watch_slot) == NULL) return 0;
    TlsSetValue(watch_slot, NULL);
    return 1;
}

#endif /* _WIN32 */
