// Makes the unpacked kernel visible to instruction fetch: each line of it is
// written back from the data cache and dropped from both caches. Runs with
// interrupts disabled; needs no sync after it, as the kernel's first fetch
// is the next access that depends on it.
#include "loader/sync_caches_range.h"

#include "board/board.h"

void sync_caches_range(uint32_t start, uint32_t count)
{
    constexpr uint32_t line_mask = ~uint32_t{CACHE_LINE_SIZE - 1};
    uint32_t line = start & line_mask;
    const uint32_t last = (start + count - 1) & line_mask;
    // Test after the operations: the line of the last byte is included, and
    // the loop ends on equality alone.
    for (;;) {
        board::cache_sync_line(line);
        if (line == last)
            break;
        line += CACHE_LINE_SIZE;
    }
}
