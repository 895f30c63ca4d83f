/*
 * clip_commands.cpp - placeholder handler for CLIP; answers
 * HLI_NOT_CONNECTED until the real handler replaces this file.
 */
#include "hli_clip.h"

int32_t hli_do_clip(hli_session *, const char *, int32_t, int32_t) { return HLI_NOT_CONNECTED; }
