/*
 * names.cpp - copying names.  (Comparing them, where only the 26 letters
 * A to Z fold and every other byte, 128 to 255 included, compares as it
 * stands, is inline in hli_names.h.)
 */
#include "hli_names.h"

void hli_name_copy(char *dst, const char *src) {
    int i = 0;
    while (i < HLI_NAME_MAX && src[i]) {
        dst[i] = src[i];
        i++;
    }
    dst[i] = '\0';
}
