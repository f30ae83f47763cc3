// The boot sequence: banner, stream header, unpacking the kernel in place,
// cache maintenance over it and the hand-over. Entered by startup's plain
// jump at the link address, with the zero words cleared and sp set; never
// returns.
#include <cstdint>

#include "board/board.h"
#include "console/console.h"
#include "loader/halt.h"
#include "loader/memory_map.h"
#include "loader/messages.h"
#include "loader/stream_header.h"
#include "loader/sync_caches_range.h"
#include "lzma/lzma_decode.h"

extern "C" [[noreturn]] void unpack_and_boot(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3)
{
    // The firmware's arguments for the kernel, kept before anything else.
    const uint32_t boot_args[4] = {a0, a1, a2, a3};

    console_printf(msg_banner);
    console_printf(msg_banner_second);

    kernel_load_addr = reinterpret_cast<uint8_t*>(KERNEL_LOAD_ADDR);
    stream_cursor = stream_start;
    stream_remaining = static_cast<uint32_t>(image_end - stream_start);
    // A valid image never fails these tests; they keep a broken one from
    // reading past the stream, sweeping the whole address space with cache
    // operations, or unpacking over the running loader.
    if (stream_remaining < stream_header_size) {
        console_printf(msg_short_stream);
        halt_system();
    }

    uint8_t header[stream_header_kept];
    read_stream_header(header);
    parse_lzma_properties(header[0]);
    if (unpacked_size - 1 >= max_unpacked_size) { // 0 wraps to the top
        console_printf(msg_bad_size);
        halt_system();
    }

    console_printf(msg_decompressing);
    if (lzma_decode(&lzma_props, prob_workspace, stream_cursor, stream_cursor + stream_remaining,
                    kernel_load_addr, unpacked_size) != lzma_result::success)
        fail_data_error();
    console_printf(msg_done);

    const uint32_t entry = reinterpret_cast<uintptr_t>(kernel_load_addr);
    sync_caches_range(entry, unpacked_size);
    console_printf(msg_starting, entry);
    board::jump_to_kernel(entry, boot_args);
}
