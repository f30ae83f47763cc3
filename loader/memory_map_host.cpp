// Host build: the boot sequence's words as plain globals. On the target the
// link layout places them among the zero-initialised words.
#include "loader/memory_map.h"

extern "C" {
uint32_t stream_remaining;
const uint8_t* stream_cursor;
struct lzma_props lzma_props;
uint32_t unpacked_size;
uint8_t* kernel_load_addr;
}
