/*
 * hli_platform.h - what the interface needs from the operating system:
 * the calling thread's identity, the one lock of the session list, and a
 * notice when a thread that owns a session ends.
 *
 * api/platform_posix.cpp implements it with pthreads, and
 * api/platform_win32.cpp with Win32 (GetCurrentThreadId, a slim
 * reader/writer lock, the DLL's thread-detach notice).
 */
#ifndef HLI_PLATFORM_H
#define HLI_PLATFORM_H

#include <stdint.h>

/* Identity of the calling thread; tells running threads apart. */
uint32_t hli_thread_id(void);

/* The session-list lock: held only for one list operation. */
void hli_sessions_lock(void);
void hli_sessions_unlock(void);

/* Asks for hli_session_thread_ended() to run on the calling thread when
 * it ends.  Called once for each session created. */
void hli_platform_watch_thread(void);

/* Run on a thread that ends while it still has a session: its
 * connections are rolled back and closed through the client library and
 * the session is released.  Defined with the sessions. */
void hli_session_thread_ended(void);

/* Run in the child of a fork, on its one thread, which has a new
 * identity: the calling thread's shortcut to its session is dropped, so
 * that the child finds sessions by its own identity as the walk does.
 * Defined with the sessions; POSIX only. */
void hli_session_thread_forked(void);

#ifdef _WIN32
/* The DLL's notices (api/dllmain_win32.cpp).  hli_platform_attach takes
 * what thread watching needs (0: it could not, the load is refused);
 * hli_platform_detach gives it back; hli_platform_take_watched answers 1
 * once, and clears the mark, when the calling thread is watched. */
int hli_platform_attach(void);
void hli_platform_detach(void);
int hli_platform_take_watched(void);
#endif

#endif
