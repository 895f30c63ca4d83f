/*
 * hli_clip.h - CLIP: the rest of a cursor's result as one text block,
 * handed over in three steps (open, place, close).
 *
 * Where the block goes after the hand-over is decided by a receiver that
 * an embedding program may install; with none installed the block is
 * released after the steps.  A receiver that accepts the block becomes its
 * owner and frees it with hli_clip_block_free.
 */
#ifndef HLI_CLIP_H
#define HLI_CLIP_H

#include "../api/hli_session.h"

/* The block that CLIP fills: on Windows a movable global memory handle,
 * elsewhere a heap allocation of the text and its NUL. */
typedef void *hli_clip_block;

/* Receiver of the finished text.  `text` (length characters and a NUL)
 * stays valid until the receiver returns, unless it returns 1: then it
 * owns the block and releases it with hli_clip_block_free.  0 means the
 * text was taken (copied); negative is a failure code for CLIP. */
typedef int32_t (*hli_clip_receiver_fn)(void *context, hli_clip_block block,
                                        const char *text, int32_t length);

/* A new block holding text (length characters) and a NUL; NULL when
 * memory runs out.  Windows: GlobalAlloc(GMEM_MOVEABLE), locked only
 * while the text is copied in. */
hli_clip_block hli_clip_block_new(const char *text, int32_t length);

/* Installs (or with NULL removes) the receiver for the whole process. */
void hli_clip_set_receiver(hli_clip_receiver_fn receiver, void *context);
void hli_clip_block_free(hli_clip_block block);

int32_t hli_clip_open(hli_session *session);
int32_t hli_clip_place(hli_clip_block block);
int32_t hli_clip_close(void);

int32_t hli_do_clip(hli_session *session, const char *cursor, int32_t with_rows,
                    int32_t with_names);

#endif
