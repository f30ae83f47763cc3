// The link layout's addresses that the boot sequence uses. They move with
// every kernel, so they come from the link, never from constants here.
#pragma once

#include <cstdint>

#include "board/hw.h"

extern "C" const uint8_t stream_start[]; // the stream header's first byte
extern "C" const uint8_t image_end[];    // one past the image's last byte
extern "C" uint32_t prob_workspace[];    // the decoder's cells, above the stack

// The largest kernel: its last byte lies directly below the relocated loader.
constexpr uint32_t max_unpacked_size = RELOCATION_GAP;
