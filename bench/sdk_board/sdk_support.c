/* What the LZMA SDK's decoder needs from its surroundings on a bare board:
 * memcpy and an allocator for its probability cells, served from one static
 * buffer. Counted with the decoder's code size. Bench only. */
#include <stddef.h>

#include "LzmaDec.h"

/* The cells of any stream with lc + lp <= 4 (1846 + 768 << 4). */
static CLzmaProb probs[1846 + (768 << 4)];

void *memcpy(void *dest, const void *src, size_t n)
{
    Byte *d = dest;
    const Byte *s = src;
    while (n--)
        *d++ = *s++;
    return dest;
}

static void *alloc_probs(void *allocator, size_t size)
{
    (void)allocator;
    return size <= sizeof probs ? probs : NULL;
}

static void free_probs(void *allocator, void *address)
{
    (void)allocator;
    (void)address;
}

ISzAlloc sdk_allocator = {alloc_probs, free_probs};
