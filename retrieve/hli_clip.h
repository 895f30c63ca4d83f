/*
 * hli_clip.h - CLIP: the rest of a cursor's result as one text block,
 * handed over in three steps (open, place, close).
 *
 * Where the block goes after the hand-over is decided by a receiver that
 * an embedding program may install (the shell prints or saves the text
 * through it); with none installed the block is released after the
 * steps.  On Windows the hand-over steps are the DLL's own business.
 */
#ifndef HLI_CLIP_H
#define HLI_CLIP_H

#include "../api/hli_session.h"

/* The block that CLIP fills: on Windows a movable global memory handle,
 * elsewhere a heap allocation (of the interface's allocation layer) that
 * holds the text and its NUL. */
typedef void *hli_clip_block;

/* What hli_clip_place answers, and a receiver returns, when the block has
 * been taken over: CLIP then does not release it. */
#define HLI_CLIP_TAKEN 1

/*
 * Receiver of the finished text.  It is called by hli_clip_place, on the
 * thread that runs CLIP, inside the exported call, with the context given
 * to hli_clip_set_receiver, the block, and the block's text (`length`
 * characters and a NUL).  It must not run commands through the exports.
 * It answers:
 *   HLI_CLIP_TAKEN  it keeps the block (and so the text, which lives in
 *                   it) and releases it later with hli_clip_block_free;
 *   0 (or another positive value)  it is done with the text (printed or
 *                   copied it); CLIP releases the block after the steps;
 *   negative        a failure code: CLIP releases the block and answers
 *                   that code.
 */
typedef int32_t (*hli_clip_receiver_fn)(void *context, hli_clip_block block,
                                        const char *text, int32_t length);

/* A new block holding text (length characters) and a NUL; NULL when
 * memory runs out.  Windows: GlobalAlloc(GMEM_MOVEABLE), locked only
 * while the text is copied in. */
hli_clip_block hli_clip_block_new(const char *text, int32_t length);

/* The block made from CLIP's work buffer, which holds text (length
 * characters and a NUL) and which the call takes over; NULL when memory
 * runs out (the work buffer is released then too).  Where the block is a
 * heap allocation, it is the work buffer itself, so a long text is not
 * copied once more (the block keeps the work buffer's spare room, at most
 * an eighth of its size and 1024 bytes); on Windows it is a new block
 * from hli_clip_block_new, and the work buffer is released. */
hli_clip_block hli_clip_block_from_work(char *work, int32_t length);

/* Installs (or with NULL removes) the receiver for the whole process.
 * Internal hook of the static library for embedding programs; any thread
 * may install while others run CLIP: each place step calls the receiver
 * (with its context) installed at that moment. */
void hli_clip_set_receiver(hli_clip_receiver_fn receiver, void *context);
/* Releases a block; NULL does nothing. */
void hli_clip_block_free(hli_clip_block block);

/* The three hand-over steps, in this order.  hli_clip_place answers
 * HLI_CLIP_TAKEN when the block has been taken over (the caller must not
 * release it then), 0 when it stays the caller's, negative on failure
 * (the block stays the caller's).  hli_clip_open and hli_clip_close
 * answer HLI_OK or a negative code. */
/* Windows (retrieve/clip_handover_win32.cpp): the receiver is the system
 * clipboard unless an embedding program installed one.  open opens and
 * empties the clipboard, place sets the block as its CF_TEXT data (the
 * clipboard takes it over: HLI_CLIP_TAKEN), close closes it; a step that
 * fails leaves the clipboard closed and answers HLI_NO_CLIPBOARD.  An
 * installed receiver gets the block's locked pointer as its text; when it
 * takes the block, that lock stays until it releases the block. */
int32_t hli_clip_open(hli_session *session);
int32_t hli_clip_place(hli_clip_block block);
int32_t hli_clip_close(void);

/* The CLIP command: every row from the cursor's position to the end
 * (with_rows) and/or the names row (with_names) as tab- and CR LF-
 * delimited text, handed over as one block.  Never HLI_BUFFER_FULL. */
int32_t hli_do_clip(hli_session *session, const char *cursor, int32_t with_rows,
                    int32_t with_names);

#endif
