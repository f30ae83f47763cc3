// Stream header: the 13 header bytes through next_stream_byte into
// unpacked_size and the cursor words, and the properties byte split into
// lc, lp and pb (the decoder's pure split, and the boot sequence's step that
// stores it or refuses it with its message and the halt).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/host_board.h"
#include "loader/memory_map.h"
#include "loader/stream_header.h"
#include "lzma/lzma_props.h"

namespace {

void clear_words()
{
    lzma_props = {};
    stream_cursor = nullptr;
    stream_remaining = 0;
    unpacked_size = 0;
}

TEST(stream_header, properties_byte_splits_into_lc_lp_pb)
{
    struct row {
        uint32_t p, lc, lp, pb;
    };
    const row rows[] = {{0, 0, 0, 0},   {8, 8, 0, 0},   {9, 0, 1, 0},   {44, 8, 4, 0},
                        {45, 0, 0, 1},  {93, 3, 0, 2},  {109, 1, 2, 2}, {180, 0, 0, 4},
                        {224, 8, 4, 4}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.p);
        uint32_t cell = 0;
        struct lzma_props split = {99, 99, 99, &cell};
        ASSERT_TRUE(lzma_props_from_byte(r.p, &split));
        EXPECT_EQ(split.lc, r.lc);
        EXPECT_EQ(split.lp, r.lp);
        EXPECT_EQ(split.pb, r.pb);
        EXPECT_EQ(split.probs, &cell); // the decoder's to set

        clear_words();
        board::fake().reset();
        parse_lzma_properties(r.p);
        EXPECT_EQ(lzma_props.lc, r.lc);
        EXPECT_EQ(lzma_props.lp, r.lp);
        EXPECT_EQ(lzma_props.pb, r.pb);
        EXPECT_EQ(lzma_props.probs, nullptr);
        EXPECT_TRUE(board::fake().log.empty()); // nothing printed
    }
}

// What the serial port carries for a message: a carriage return after each
// line feed.
std::string on_the_wire(const std::string& text)
{
    std::string s;
    for (char c : text) {
        s += c;
        if (c == '\n')
            s += '\r';
    }
    return s;
}

TEST(stream_header, properties_byte_225_and_up_is_refused_and_halts)
{
    for (uint32_t p : {225u, 226u, 255u}) {
        SCOPED_TRACE(p);
        uint32_t cell = 0;
        struct lzma_props split = {7, 3, 2, &cell};
        EXPECT_FALSE(lzma_props_from_byte(p, &split));
        EXPECT_EQ(split.lc, 7u); // nothing stored
        EXPECT_EQ(split.lp, 3u);
        EXPECT_EQ(split.pb, 2u);
        EXPECT_EQ(split.probs, &cell);

        clear_words();
        board::fake().reset();
        EXPECT_THROW(parse_lzma_properties(p), board::halted);
        EXPECT_EQ(lzma_props.lc, 0u);
        EXPECT_EQ(lzma_props.lp, 0u);
        EXPECT_EQ(lzma_props.pb, 0u);
        EXPECT_EQ(lzma_props.probs, nullptr);
        const std::vector<uint8_t> sent = board::fake().thr_bytes();
        EXPECT_EQ(std::string(sent.begin(), sent.end()),
                  on_the_wire("Incorrect LZMA stream properties!\n\nSystem halted!\n"));
    }
}

TEST(stream_header, header_bytes_give_unpacked_size_and_move_the_cursor)
{
    struct row {
        std::vector<uint8_t> size_bytes; // header bytes 5 to 12
        uint32_t unpacked;
    };
    const row rows[] = {
        {{0xE5, 0x04, 0xF3, 0x00, 0x00, 0x00, 0x00, 0x00}, 15926501},
        {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}, 0x04030201}, // high half dropped
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFF},
        {{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.unpacked);
        std::vector<uint8_t> stream = {0x6D, 0x00, 0x00, 0x80, 0x00};
        stream.insert(stream.end(), r.size_bytes.begin(), r.size_bytes.end());
        stream.insert(stream.end(), {0x00, 0x41, 0x42}); // the body's first bytes
        clear_words();
        stream_cursor = stream.data();
        stream_remaining = static_cast<uint32_t>(stream.size());
        uint8_t header[stream_header_kept] = {};
        read_stream_header(header);
        EXPECT_EQ(unpacked_size, r.unpacked);
        EXPECT_EQ(std::vector<uint8_t>(header, header + 5), std::vector<uint8_t>(stream.begin(), stream.begin() + 5));
        EXPECT_EQ(stream_cursor, stream.data() + 13);
        EXPECT_EQ(stream_remaining, stream.size() - 13);
    }
}

TEST(stream_header, next_stream_byte_zero_extends_and_never_tests_the_count)
{
    const uint8_t stream[] = {0xFF, 0x80, 0x00};
    clear_words();
    stream_cursor = stream;
    stream_remaining = 1;
    EXPECT_EQ(next_stream_byte(), 0xFFu);
    EXPECT_EQ(next_stream_byte(), 0x80u); // stream_remaining passes 0 unchecked
    EXPECT_EQ(stream_remaining, 0xFFFFFFFFu);
    EXPECT_EQ(stream_cursor, stream + 2);
}

} // namespace
