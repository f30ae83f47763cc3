// The link layout's addresses and words that the boot sequence uses. They
// move with every kernel, so they come from the link, never from constants
// here.
#pragma once

#include <cstdint>

#include "board/hw.h"
#include "lzma/lzma_props.h"

extern "C" const uint8_t stream_start[]; // the stream header's first byte
extern "C" const uint8_t image_end[];    // one past the image's last byte
extern "C" uint32_t prob_workspace[];    // the decoder's cells, above the stack

// The boot sequence's words: on the target the link layout places them, in
// this order, among the zero-initialised words; host builds define them as
// plain globals (loader/memory_map_host.cpp).
extern "C" uint32_t stream_remaining;    // stream bytes not yet read
extern "C" const uint8_t* stream_cursor; // next unread stream byte
extern "C" struct lzma_props lzma_props; // filled by parse_lzma_properties
extern "C" uint32_t unpacked_size;       // bytes to produce
extern "C" uint8_t* kernel_load_addr;    // unpack and entry address

// The largest kernel: its last byte lies directly below the relocated loader.
constexpr uint32_t max_unpacked_size = RELOCATION_GAP;
