// Cache maintenance over the unpacked kernel, through the fake board: which
// lines are treated for a range, in which order.
#include <gtest/gtest.h>

#include "board/host_board.h"
#include "loader/sync_caches_range.h"

TEST(SyncCachesRange, TreatsEveryLineThatHoldsAByteOfTheRange)
{
    struct row { uint32_t start, count, lines, last; };
    const row rows[] = {
        {0x80060000, 1, 1, 0x80060000},
        {0x80060000, 31, 1, 0x80060000},
        {0x80060000, 32, 1, 0x80060000},
        {0x80060000, 33, 2, 0x80060020},
        {0x80060000, 15926501, 497704, 0x80F904E0},
        {0x80060000, 0x017A0000, 774144, 0x817FFFE0},
        {0x8006001F, 2, 2, 0x80060020}, // an unaligned start reaches into the next line
        {0xFFFFFFE0, 32, 1, 0xFFFFFFE0}, // the top line: the loop ends on equality, not on order
    };
    for (const row& c : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << c.start << " + " << std::dec << c.count);
        board::fake().reset();
        sync_caches_range(c.start, c.count);
        const auto& log = board::fake().log;
        ASSERT_EQ(log.size(), c.lines);
        for (uint32_t i = 0; i < c.lines; ++i) {
            ASSERT_EQ(log[i].kind, board::access_kind::cache_line);
            ASSERT_EQ(log[i].value, (c.start & ~31u) + 32 * i);
        }
        EXPECT_EQ(log.back().value, c.last);
    }
}
