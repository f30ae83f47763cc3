// Test support: booting images on the emulated board with the loader's
// observers set from its link layout.
#include "tests/support/board_boot.h"

#include <gtest/gtest.h>

#include "board/hw.h"
#include "lzma/lzma_props.h"

namespace test_support {

test_image make_image(const std::string& kernel, const std::string& name, bool unchecked)
{
    test_image image;
    image.path = temp_path(name + ".img");
    const std::string elf = temp_path(name + ".elf");
    const command_result r = build_image(kernel, image.path, unchecked, elf);
    EXPECT_EQ(r.status, 0) << "building " << name << ": " << r.err;
    image.layout = read_layout(elf);
    const loader_layout& l = image.layout;
    const bytes file = read_file(image.path);
    // A link address becomes a file offset by taking its distance from image_start and adding
    // 0x1000, where the image's bytes begin in the file. A stream linked 0x200 past image_start
    // starts at offset 0x1200.
    const uint32_t from = 0x1000 + l.stream_start() - l.image_start();
    const uint32_t to = 0x1000 + l.image_end() - l.image_start();
    // A file shorter than the layout says leaves the stream empty, which allowed_writes accepts.
    if (to <= file.size())
        image.stream.assign(file.begin() + from, file.begin() + to);
    return image;
}

test_image make_image_from_stream(const bytes& stream, const std::string& name, bool unchecked)
{
    // The .lzma suffix makes the build script take the bytes as a ready stream instead of
    // compressing them.
    const std::string kernel = temp_path(name + ".lzma");
    write_file(kernel, stream);
    return make_image(kernel, name, unchecked);
}

std::vector<emu::address_range> allowed_writes(const test_image& image)
{
    const loader_layout& l = image.layout;
    uint32_t size = image.stream.size() >= 13 ? header_unpacked_size_low(image.stream) : 0;
    // Clamped before the addition below: a header of all ones gives 0xFFFFFFFF, and the area's
    // 32-bit end would wrap below its start.
    if (size > RELOCATION_GAP)
        size = RELOCATION_GAP;
    uint32_t cells = 0;
    // Valid properties bytes stop at 224 (9 * 5 * 5 values). For others cells stays 0 and the
    // workspace area is empty.
    if (!image.stream.empty() && image.stream[0] < 225) {
        const uint32_t p = image.stream[0];
        // p is (pb * 5 + lp) * 9 + lc, so 109 gives lc 109 % 9 = 1 and lp 19 / 9 = 2. pb doesn't
        // change the cell count.
        cells = lzma_model_cells(p % 9, p % 45 / 9);
    }
    return {
        {KERNEL_LOAD_ADDR, KERNEL_LOAD_ADDR + size},
        {l.image_start(), l.zero_words_start()},
        {l.zero_words_start(), l.zero_words_end()},
        {l.zero_words_end(), l.loader_stack_top() - 16},
        {l.prob_workspace(), l.prob_workspace() + 4 * cells},
    };
}

emu::board_config observed_config(const test_image& image)
{
    emu::board_config config;
    config.code_size = image.layout.code_size();
    config.allowed_writes = allowed_writes(image);
    config.ram_fill = 0xDEADBEEF; // whatever RAM held, it is not zero
    return config;
}

void allow_demo_kernel_stack(emu::board_config& config)
{
    constexpr uint32_t demo_stack_bytes = 4096;
    // The stack grows down, so the added area ends where the kernel's load address begins.
    config.allowed_writes.push_back({KERNEL_LOAD_ADDR - demo_stack_bytes, KERNEL_LOAD_ADDR});
}

emu::run_result boot(const test_image& image, const emu::board_config& config)
{
    emu::board board(config);
    board.load_file(image.path);
    return board.run();
}

emu::run_result boot_and_read(const test_image& image, const emu::board_config& config, uint32_t address,
                              uint32_t length, bytes& memory)
{
    emu::board board(config);
    board.load_file(image.path);
    emu::run_result r = board.run();
    memory = board.read(address, length);
    return r;
}

std::string banner_on_the_wire()
{
    // The port sends a carriage return after each line feed, hence \n\r and not \r\n.
    return "\n\r\n\rKelvane kernel loader for AR7XXX/AR9XXX\n\r"
           "One-pass LZMA unpacker for big-endian MIPS32\n\r";
}

} // namespace test_support
