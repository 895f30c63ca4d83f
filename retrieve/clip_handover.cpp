/*
 * clip_handover.cpp - the CLIP block and its hand-over, where there is no
 * system clipboard (POSIX).
 *
 * The block is a heap allocation of the text and its NUL.  The hand-over
 * gives it to the receiver that the embedding program installed, if any;
 * the receiver either keeps the block or is done with it when it returns.
 * The receiver and its context are one process-wide pair, read and
 * written under a lock of their own.
 */
#ifndef _WIN32

#include <assert.h>
#include <pthread.h>
#include <string.h>

#include "../api/hli_alloc.h"
#include "../api/hli_session.h"
#include "hli_clip.h"

static pthread_mutex_t receiver_lock = PTHREAD_MUTEX_INITIALIZER;
static hli_clip_receiver_fn receiver_fn = NULL;
static void *receiver_context = NULL;

hli_clip_block hli_clip_block_new(const char *text, int32_t length) {
    assert(text && length >= 0);
    char *block = (char *)hli_mem_alloc((size_t)length + 1);
    if (!block) return NULL;
    memcpy(block, text, (size_t)length);
    block[length] = '\0';
    return block;
}

hli_clip_block hli_clip_block_from_work(char *work, int32_t length) {
    assert(work && length >= 0 && work[length] == '\0');
    (void)length;
    return work;
}

void hli_clip_block_free(hli_clip_block block) { hli_mem_free(block); }

void hli_clip_set_receiver(hli_clip_receiver_fn receiver, void *context) {
    pthread_mutex_lock(&receiver_lock);
    receiver_fn = receiver;
    receiver_context = receiver ? context : NULL;
    pthread_mutex_unlock(&receiver_lock);
}

/* Nothing to open without a clipboard. */
int32_t hli_clip_open(hli_session *session) {
    (void)session;
    return HLI_OK;
}

/* Hands the block to the installed receiver (called outside the lock);
 * without one the block stays the caller's. */
int32_t hli_clip_place(hli_clip_block block) {
    assert(block);
    pthread_mutex_lock(&receiver_lock);
    hli_clip_receiver_fn fn = receiver_fn;
    void *context = receiver_context;
    pthread_mutex_unlock(&receiver_lock);
    if (!fn) return HLI_OK;
    const char *text = (const char *)block;
    size_t length = strlen(text);
    assert(length <= INT32_MAX);
    int32_t code = fn(context, block, text, (int32_t)length);
    if (code < 0) return code;
    return code == HLI_CLIP_TAKEN ? HLI_CLIP_TAKEN : HLI_OK;
}

/* Nothing to close without a clipboard. */
int32_t hli_clip_close(void) { return HLI_OK; }

#endif /* !_WIN32 */
