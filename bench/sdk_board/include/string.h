/* The one function of <string.h> that the LZMA SDK's decoder calls, for its
 * bare build on the board (sdk_support.c defines it). Bench only. */
#ifndef SDK_BOARD_STRING_H
#define SDK_BOARD_STRING_H

#include <stddef.h>

void *memcpy(void *dest, const void *src, size_t n);

#endif
