// The boot sequence's reading of the stream header, through its cursor words.
// Runs once, before the decoder; nothing here tests the stream's length: the
// boot sequence has checked that the stream holds a header.
#include "loader/stream_header.h"

#include "console/console.h"
#include "loader/halt.h"
#include "loader/memory_map.h"
#include "loader/messages.h"
#include "lzma/lzma_props.h"

uint32_t next_stream_byte()
{
    stream_remaining -= 1;
    const uint32_t b = *stream_cursor;
    stream_cursor += 1;
    return b;
}

void read_stream_header(uint8_t header[stream_header_kept])
{
    for (uint32_t i = 0; i < stream_header_kept; ++i)
        header[i] = static_cast<uint8_t>(next_stream_byte());
    // Little-endian, and stored before the high half is read and dropped.
    uint32_t size = 0;
    for (uint32_t shift = 0; shift < 32; shift += 8)
        size |= next_stream_byte() << shift;
    unpacked_size = size;
    for (uint32_t i = stream_header_kept + 4; i < stream_header_size; ++i)
        (void)next_stream_byte();
}

void parse_lzma_properties(uint32_t p)
{
    if (!lzma_props_from_byte(p, &lzma_props)) {
        console_printf(msg_bad_props);
        halt_system();
    }
}
