/*
 * clip_commands.cpp - the CLIP command: every remaining row of a cursor
 * (DATA), its column names (NAMES), or both, gathered as tab- and CR LF-
 * delimited text into one block that the hand-over steps pass on.
 *
 * The text is gathered by query to memory in a work buffer that grows by
 * fixed steps; each round appends after the text gathered so far, so no
 * row is fetched twice except the one that did not fit.
 */
#include <assert.h>
#include <string.h>

#include "../api/hli_alloc.h"
#include "../api/hli_session.h"
#include "hli_clip.h"
#include "hli_query.h"

/* Growth step (and first size) of the work buffer. */
#define CLIP_STEP 1024

/* Hands the block over in three steps and releases it unless it was
 * taken over.  A failure of any step ends the hand-over with its code;
 * a block already taken over is not released. */
static int32_t hand_over(hli_session *session, hli_clip_block block) {
    int32_t taken = 0;
    int32_t code = hli_clip_open(session);
    if (code >= 0) {
        code = hli_clip_place(block);
        if (code == HLI_CLIP_TAKEN) taken = 1;
    }
    if (code >= 0) code = hli_clip_close();
    if (!taken) hli_clip_block_free(block);
    return code < 0 ? code : HLI_OK;
}

/* Gathers the text (the rows from the cursor's position on and/or the
 * names row) and hands it over.  HLI_NOT_CONNECTED before anything else
 * without a current connection; HLI_NO_MEMORY when the work buffer or
 * the block cannot be had; the engine's negative result otherwise.  When
 * the text holds a value that FETCH cut (query to memory's last answer is
 * HLI_TRUNCATED), the block is handed over all the same and the answer
 * is HLI_TRUNCATED. */
int32_t hli_do_clip(hli_session *session, const char *cursor, int32_t with_rows,
                    int32_t with_names) {
    assert(session && cursor);
    if (!session->current) return HLI_NOT_CONNECTED;
    int32_t size = CLIP_STEP;
    char *work = (char *)hli_mem_alloc((size_t)size);
    if (!work) return HLI_NO_MEMORY;
    work[0] = '\0';
    int32_t length = 0; /* characters gathered so far */
    int32_t code;
    for (;;) {
        code = hli_query_to_mem(session, cursor, work + length, size - length - 1,
                                        with_rows, with_names, "\t", "\r\n");
        length += (int32_t)strlen(work + length);
        if (code < 0) {
            hli_mem_free(work);
            return code;
        }
        if (code != HLI_BUFFER_FULL) break;
        if (size > INT32_MAX - CLIP_STEP) {
            hli_mem_free(work);
            return HLI_NO_MEMORY;
        }
        char *grown = (char *)hli_mem_realloc(work, (size_t)size + CLIP_STEP);
        if (!grown) {
            hli_mem_free(work);
            return HLI_NO_MEMORY;
        }
        work = grown;
        size += CLIP_STEP;
        if (with_names && length > 0) with_names = 0;
    }
    assert(code == HLI_OK || code == HLI_TRUNCATED);
    hli_clip_block block = hli_clip_block_from_work(work, length);
    if (!block) return HLI_NO_MEMORY;
    int32_t handed = hand_over(session, block);
    return handed < 0 ? handed : code;
}
