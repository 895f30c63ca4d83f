/*
 * clip_handover_win32.cpp - the block of CLIP on Windows and where it
 * goes: a movable global memory block (GlobalAlloc with GMEM_MOVEABLE)
 * handed to the system clipboard as CF_TEXT, which is where a Windows
 * user looks for copied text.
 *
 * hli_clip_open opens and empties the clipboard, hli_clip_place sets the
 * block as its CF_TEXT data (from then on the clipboard owns the block:
 * HLI_CLIP_TAKEN), hli_clip_close closes it.  A step that fails leaves the
 * clipboard closed and the block with the caller, who frees it.  When an
 * embedding program has installed a receiver, the receiver takes the
 * place of the clipboard: open and close do nothing and place hands it
 * the block.
 *
 * The clipboard is opened and closed on the calling thread within one
 * CLIP command; the mark that it is open is kept per thread.
 */
#ifdef _WIN32

#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif
#include <windows.h>

#include <assert.h>
#include <string.h>

#include "../api/hli_alloc.h"
#include "../api/hli_session.h"
#include "hli_clip.h"

/* The installed receiver and its context; read and written whole under
 * the lock so that a CLIP on one thread never sees half of a change. */
static SRWLOCK receiver_lock = SRWLOCK_INIT;
static hli_clip_receiver_fn receiver_fn = NULL;
static void *receiver_context = NULL;

/* 1 while this thread has the clipboard open for a CLIP. */
static thread_local int clipboard_open = 0;

static void current_receiver(hli_clip_receiver_fn *fn, void **context) {
    AcquireSRWLockShared(&receiver_lock);
    *fn = receiver_fn;
    *context = receiver_context;
    ReleaseSRWLockShared(&receiver_lock);
}

void hli_clip_set_receiver(hli_clip_receiver_fn receiver, void *context) {
    AcquireSRWLockExclusive(&receiver_lock);
    receiver_fn = receiver;
    receiver_context = receiver ? context : NULL;
    ReleaseSRWLockExclusive(&receiver_lock);
}

hli_clip_block hli_clip_block_new(const char *text, int32_t length) {
    if (text == NULL || length < 0) return NULL;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (SIZE_T)length + 1);
    if (block == NULL) return NULL;
    char *p = (char *)GlobalLock(block);
    if (p == NULL) {
        GlobalFree(block);
        return NULL;
    }
    memcpy(p, text, (size_t)length);
    p[length] = '\0';
    GlobalUnlock(block);
    return (hli_clip_block)block;
}

/* The clipboard takes only global blocks: the text is copied into one. */
hli_clip_block hli_clip_block_from_work(char *work, int32_t length) {
    hli_clip_block block = hli_clip_block_new(work, length);
    hli_mem_free(work);
    return block;
}

void hli_clip_block_free(hli_clip_block block) {
    if (block != NULL) GlobalFree((HGLOBAL)block);
}

/* Opens the clipboard for this thread and empties it (which makes this
 * program its owner).  HLI_NO_CLIPBOARD when another program holds it or
 * it cannot be emptied; the clipboard is then left closed. */
int32_t hli_clip_open(hli_session *session) {
    (void)session;
    hli_clip_receiver_fn fn;
    void *context;
    current_receiver(&fn, &context);
    if (fn != NULL) return HLI_OK;
    assert(!clipboard_open);
    if (!OpenClipboard(NULL)) return HLI_NO_CLIPBOARD;
    if (!EmptyClipboard()) {
        CloseClipboard();
        return HLI_NO_CLIPBOARD;
    }
    clipboard_open = 1;
    return HLI_OK;
}

/* Hands the block over.  To an installed receiver: with the block locked
 * once and `text` the locked pointer; when it takes the block the lock
 * stays with it (its text stays valid until it releases the block),
 * otherwise the block is unlocked again and stays the caller's.  To the
 * clipboard: as CF_TEXT, owned by the clipboard from then on.  A failure
 * leaves the block with the caller and the clipboard closed. */
int32_t hli_clip_place(hli_clip_block block) {
    if (block == NULL) return HLI_BAD_ARGUMENT;
    hli_clip_receiver_fn fn;
    void *context;
    current_receiver(&fn, &context);
    if (fn != NULL) {
        const char *text = (const char *)GlobalLock((HGLOBAL)block);
        if (text == NULL) return HLI_NO_MEMORY;
        int32_t result = fn(context, block, text, (int32_t)strlen(text));
        if (result == HLI_CLIP_TAKEN) return HLI_CLIP_TAKEN;
        GlobalUnlock((HGLOBAL)block);
        return result < 0 ? result : HLI_OK;
    }
    if (!clipboard_open) return HLI_NO_CLIPBOARD;
    if (SetClipboardData(CF_TEXT, (HANDLE)block) == NULL) {
        CloseClipboard();
        clipboard_open = 0;
        return HLI_NO_CLIPBOARD;
    }
    return HLI_CLIP_TAKEN;
}

/* Closes the clipboard if this thread has it open.  Never fails: once the
 * block is placed it belongs to the clipboard, whatever CloseClipboard
 * answers, and a failure here must not make the caller free it. */
int32_t hli_clip_close(void) {
    if (clipboard_open) {
        CloseClipboard();
        clipboard_open = 0;
    }
    return HLI_OK;
}

#endif /* _WIN32 */
