// The demo kernel's image checksum, shared by the kernel and the build step
// that seals it: rotate left by one, add the next big-endian word; word 3
// (where the expected value is kept) counts as 0.
#pragma once

#include <cstdint>

constexpr uint32_t demo_checksum_word = 3;

inline uint32_t demo_checksum_step(uint32_t sum, uint32_t word)
{
    return ((sum << 1) | (sum >> 31)) + word;
}

#if defined(__mips__)
// On the board the words are read natively (big-endian).
inline uint32_t demo_checksum(const uint32_t* image, uint32_t words)
{
    uint32_t sum = 0;
    for (uint32_t i = 0; i < words; ++i)
        sum = demo_checksum_step(sum, i == demo_checksum_word ? 0 : image[i]);
    return sum;
}
#endif
