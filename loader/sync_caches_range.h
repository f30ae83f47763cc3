// Cache maintenance over the unpacked kernel before it is entered.
#pragma once

#include <cstdint>

// Writes back and invalidates the data cache, and invalidates the instruction
// cache, on every 32-byte line that holds a byte of [start, start + count).
// count >= 1.
void sync_caches_range(uint32_t start, uint32_t count);
