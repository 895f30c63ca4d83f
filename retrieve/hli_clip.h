/*
 * hli_clip.h - CLIP: the rest of a cursor's result as one text block,
 * handed over in three steps (open, place, close).
 *
 * Where the block goes after the hand-over is decided by a receiver that
 * an embedding program may install (the shell prints or saves the text
 * through it); with none installed the block is released after the
 * steps.  On Windows the hand-over steps are the DLL's own business.
 * The block's type and the receiver's hook are in api/hli_embed.h, where
 * an embedding program finds them.
 */
#ifndef HLI_CLIP_H
#define HLI_CLIP_H

#include "../api/hli_embed.h" /* the block, the receiver and its hook */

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
