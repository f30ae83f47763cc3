// The boot sequence's reading of the 13-byte header of the LZMA-alone stream
// the image carries: properties byte, dictionary size (unused), 64-bit
// unpacked size (low half kept), read through the cursor words.
#pragma once

#include <cstdint>

constexpr uint32_t stream_header_size = 13;
// Header bytes the boot sequence keeps: the properties byte and the four bytes
// of dictionary size, which play no part in decoding.
constexpr uint32_t stream_header_kept = 5;

// The next header byte; never tests stream_remaining.
uint32_t next_stream_byte();

// The boot sequence's header read: 13 calls of next_stream_byte. Bytes 0 to 4
// go to `header` in order, bytes 5 to 8 become unpacked_size (little-endian,
// stored before byte 9 is read), bytes 9 to 12 are dropped. Afterwards
// stream_cursor is at the body and stream_remaining counts the body's bytes.
void read_stream_header(uint8_t header[stream_header_kept]);

// Splits p into lzma_props' lc, lp and pb, or prints "Incorrect LZMA stream
// properties!\n" and halts for p >= 225, storing nothing.
void parse_lzma_properties(uint32_t p);
