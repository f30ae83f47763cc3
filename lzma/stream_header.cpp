// Reading the 13-byte header of the LZMA-alone stream that the image carries,
// through the boot sequence's cursor words. Runs once, before the decoder;
// nothing here tests the stream's length: the image is built to hold a header.
#include "lzma/stream_header.h"

#include "console/console.h"
#include "loader/halt.h"
#include "loader/messages.h"
#include "lzma/lzma_model.h"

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
    if (p >= lzma_props_limit) {
        console_printf(msg_bad_props);
        halt_system();
    }
    // p = pb * 45 + lp * 9 + lc, stored only once it is known to be valid.
    constexpr uint32_t lc_values = lzma_lc_max + 1, lp_values = lzma_lp_max + 1;
    lzma_props.pb = p / (lc_values * lp_values);
    p %= lc_values * lp_values;
    lzma_props.lp = p / lc_values;
    lzma_props.lc = p % lc_values;
}
