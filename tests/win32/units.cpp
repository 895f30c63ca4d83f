/*
 * units.cpp - the Win32 pieces of the interface, linked statically and
 * run under Wine: the CLIP block (movable global memory), the clipboard
 * hand-over steps and their failures, CLIP end to end through an
 * installed receiver (the block is freed on every failure), the platform
 * layer of the sessions (thread identity, the lock, the thread marks).
 */
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <string>

#include "api/hli_platform.h"
#include "api/hli_session.h"
#include "retrieve/hli_clip.h"

static long passed = 0, failed = 0;
static void check(bool ok, const char *what, int line) {
    if (ok) {
        passed++;
        return;
    }
    failed++;
    printf("FAIL units.cpp:%d: %s\n", line, what);
    fflush(stdout);
}
#define CHECK(c) check((c), #c, __LINE__)
#define CHECK_EQ(e, a) check((long long)(e) == (long long)(a), #a " == " #e, __LINE__)

static bool block_is_live(hli_clip_block b) {
    return (GlobalFlags((HGLOBAL)b) & GMEM_INVALID_HANDLE) == 0;
}

static std::string clipboard_text(void) {
    std::string text = "<none>";
    if (!OpenClipboard(NULL)) return "<cannot open>";
    HANDLE h = GetClipboardData(CF_TEXT);
    if (h) {
        const char *p = (const char *)GlobalLock(h);
        if (p) text = p;
        GlobalUnlock(h);
    }
    CloseClipboard();
    return text;
}

static void block_tests(void) {
    const char text[] = "a\tb\r\nc";
    hli_clip_block b = hli_clip_block_new(text, 6);
    CHECK(b != NULL);
    CHECK(GlobalSize((HGLOBAL)b) >= 7);
    CHECK_EQ(0, GlobalFlags((HGLOBAL)b) & GMEM_LOCKCOUNT); /* unlocked after the copy */
    const char *p = (const char *)GlobalLock((HGLOBAL)b);
    CHECK(p != NULL && (void *)p != (void *)b); /* movable: a handle, not the address */
    CHECK(p && memcmp(p, text, 7) == 0);
    GlobalUnlock((HGLOBAL)b);
    hli_clip_block_free(b);
    CHECK(!block_is_live(b));

    /* Only `length` characters are taken, and a NUL put after them. */
    b = hli_clip_block_new("abcdef", 3);
    p = (const char *)GlobalLock((HGLOBAL)b);
    CHECK(p && strcmp(p, "abc") == 0);
    GlobalUnlock((HGLOBAL)b);
    hli_clip_block_free(b);
    b = hli_clip_block_new("", 0);
    p = (const char *)GlobalLock((HGLOBAL)b);
    CHECK(p && p[0] == '\0');
    GlobalUnlock((HGLOBAL)b);
    hli_clip_block_free(b);
    hli_clip_block_free(NULL);
}

struct holder {
    HANDLE opened, release;
};
/* Holds the clipboard open for a window of its own until released. */
static DWORD WINAPI hold_clipboard(LPVOID arg) {
    holder *h = (holder *)arg;
    HWND w = CreateWindowExA(0, "STATIC", "holder", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, NULL,
                             NULL);
    BOOL ok = w && OpenClipboard(w);
    SetEvent(h->opened);
    WaitForSingleObject(h->release, INFINITE);
    if (ok) CloseClipboard();
    if (w) DestroyWindow(w);
    return ok ? 0 : 1;
}

static void handover_tests(void) {
    /* The three steps put the text on the clipboard, which takes the block. */
    hli_clip_block b = hli_clip_block_new("one\r\n", 5);
    CHECK_EQ(HLI_OK, hli_clip_open(NULL));
    CHECK_EQ(HLI_CLIP_TAKEN, hli_clip_place(b));
    CHECK_EQ(HLI_OK, hli_clip_close());
    CHECK(clipboard_text() == "one\r\n");

    /* Place without open: refused, the block stays the caller's. */
    b = hli_clip_block_new("two", 3);
    CHECK_EQ(HLI_NO_CLIPBOARD, hli_clip_place(b));
    CHECK(block_is_live(b));
    CHECK_EQ(HLI_OK, hli_clip_close());
    hli_clip_block_free(b);
    CHECK_EQ(HLI_BAD_ARGUMENT, hli_clip_place(NULL));

    /* Held by another window: open fails and leaves nothing open. */
    holder h = {CreateEventA(NULL, TRUE, FALSE, NULL), CreateEventA(NULL, TRUE, FALSE, NULL)};
    HANDLE t = CreateThread(NULL, 0, hold_clipboard, &h, 0, NULL);
    WaitForSingleObject(h.opened, INFINITE);
    CHECK_EQ(HLI_NO_CLIPBOARD, hli_clip_open(NULL));
    SetEvent(h.release);
    WaitForSingleObject(t, INFINITE);
    DWORD code = 1;
    GetExitCodeThread(t, &code);
    CHECK_EQ(0, code);
    CloseHandle(t);
    CloseHandle(h.opened);
    CloseHandle(h.release);
    CHECK(clipboard_text() == "one\r\n");
    /* This thread did not keep it open: the steps work again. */
    b = hli_clip_block_new("three", 5);
    CHECK_EQ(HLI_OK, hli_clip_open(NULL));
    CHECK_EQ(HLI_CLIP_TAKEN, hli_clip_place(b));
    CHECK_EQ(HLI_OK, hli_clip_close());
    CHECK(clipboard_text() == "three");
}

/* A receiver that records what it got and answers `answer`. */
struct receiver_log {
    int32_t answer;
    int calls;
    hli_clip_block block;
    std::string text;
    int32_t length;
    UINT lock_count;
};
static int32_t record(void *context, hli_clip_block block, const char *text, int32_t length) {
    receiver_log *log = (receiver_log *)context;
    log->calls++;
    log->block = block;
    log->text = text;
    log->length = length;
    log->lock_count = GlobalFlags((HGLOBAL)block) & GMEM_LOCKCOUNT;
    return log->answer;
}

static void receiver_tests(void) {
    std::string before = clipboard_text();
    for (int32_t answer : {0, 7, HLI_CLIP_TAKEN, -9}) {
        receiver_log log = {answer, 0, NULL, "", -1, 0};
        hli_clip_set_receiver(record, &log);
        hli_clip_block b = hli_clip_block_new("r1\tx\r\n", 6);
        CHECK_EQ(HLI_OK, hli_clip_open(NULL));
        int32_t r = hli_clip_place(b);
        CHECK_EQ(answer < 0 ? answer : answer == HLI_CLIP_TAKEN ? HLI_CLIP_TAKEN : 0, r);
        CHECK_EQ(HLI_OK, hli_clip_close());
        CHECK_EQ(1, log.calls);
        CHECK(log.block == b);
        CHECK(log.text == "r1\tx\r\n");
        CHECK_EQ(6, log.length);
        CHECK_EQ(1, log.lock_count); /* locked while the receiver ran */
        /* Kept by the receiver: still locked for it; otherwise unlocked. */
        CHECK_EQ(answer == HLI_CLIP_TAKEN ? 1 : 0, GlobalFlags((HGLOBAL)b) & GMEM_LOCKCOUNT);
        hli_clip_block_free(b);
        hli_clip_set_receiver(NULL, NULL);
    }
    /* With a receiver installed the clipboard is not touched. */
    CHECK(clipboard_text() == before);
}

/* CLIP through the whole interface, with a receiver: the block it sees is
 * freed afterwards unless the receiver took it, on failure as well. */
static void clip_command_tests(void) {
    char path[MAX_PATH];
    GetFullPathNameA("units.db", MAX_PATH, path, NULL);
    DeleteFileA(path);
    std::string connect = std::string("START USING DATABASE 'sqlite:") + path +
                          "' USER u IDENTIFIED BY p";
    CHECK_EQ(HLI_OK, tarvexec(connect.c_str()));
    CHECK_EQ(HLI_OK, tarvexec("EXECUTE IMMEDIATE CREATE TABLE c (a TEXT, b INTEGER)"));
    CHECK_EQ(HLI_OK, tarvexec("EXECUTE IMMEDIATE INSERT INTO c VALUES ('x', 1), ('y', 2)"));
    CHECK_EQ(HLI_OK, tarvexec("PREPARE q FROM SELECT a, b FROM c ORDER BY b"));
    CHECK_EQ(HLI_OK, tarvexec("DECLARE k CURSOR FOR q"));
    for (int32_t answer : {0, HLI_CLIP_TAKEN, -9}) {
        receiver_log log = {answer, 0, NULL, "", -1, 0};
        hli_clip_set_receiver(record, &log);
        CHECK_EQ(HLI_OK, tarvexec("OPEN k"));
        CHECK_EQ(answer < 0 ? answer : HLI_OK, tarvexec("CLIP BOTH k"));
        CHECK_EQ(HLI_OK, tarvexec("CLOSE k"));
        CHECK_EQ(1, log.calls);
        CHECK(log.text == "a\tb\r\nx\t1\r\ny\t2\r\n");
        if (answer == HLI_CLIP_TAKEN) {
            CHECK(block_is_live(log.block));
            hli_clip_block_free(log.block);
        } else {
            CHECK(!block_is_live(log.block));
        }
        hli_clip_set_receiver(NULL, NULL);
    }
    CHECK_EQ(HLI_OK, tarvexec("STOP USING DATABASE"));
}

static volatile LONG inside = 0;
static long counter = 0;
static int overlaps = 0;

static DWORD WINAPI locker(LPVOID) {
    for (int i = 0; i < 20000; i++) {
        hli_sessions_lock();
        if (InterlockedIncrement(&inside) != 1) overlaps++;
        counter++;
        InterlockedDecrement(&inside);
        hli_sessions_unlock();
    }
    return 0;
}

static DWORD WINAPI report_id(LPVOID out) {
    *(uint32_t *)out = hli_thread_id();
    return GetCurrentThreadId();
}

static void platform_tests(void) {
    CHECK_EQ(GetCurrentThreadId(), hli_thread_id());
    uint32_t other = 0;
    HANDLE t = CreateThread(NULL, 0, report_id, &other, 0, NULL);
    WaitForSingleObject(t, INFINITE);
    DWORD tid = 0;
    GetExitCodeThread(t, &tid);
    CloseHandle(t);
    CHECK_EQ(tid, other);
    CHECK(other != hli_thread_id());

    HANDLE ts[4];
    for (HANDLE &h : ts) h = CreateThread(NULL, 0, locker, NULL, 0, NULL);
    WaitForMultipleObjects(4, ts, TRUE, INFINITE);
    for (HANDLE h : ts) CloseHandle(h);
    CHECK_EQ(4 * 20000, counter);
    CHECK_EQ(0, overlaps);

    /* Outside the DLL no slot is taken and no thread is watched. */
    hli_platform_watch_thread();
    CHECK_EQ(0, hli_platform_take_watched());
    CHECK_EQ(1, hli_platform_attach());
    CHECK_EQ(0, hli_platform_take_watched());
    hli_platform_watch_thread();
    CHECK_EQ(1, hli_platform_take_watched());
    CHECK_EQ(0, hli_platform_take_watched()); /* once */
    hli_platform_detach();
    CHECK_EQ(0, hli_platform_take_watched());
}

int main(void) {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    block_tests();
    handover_tests();
    receiver_tests();
    clip_command_tests();
    platform_tests();
    printf("%ld passed, %ld failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
