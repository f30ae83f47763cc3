// Test support: booting a real image file on the emulated board with the
// observers every boot test wants — the cache trace over the loader's code
// and the store observer fenced to the areas the loader may write.
#pragma once

#include <cstdint>
#include <string>

#include "emu/board.h"
#include "tests/support/loader_images.h"

namespace test_support {

// An image built for a test, with the layout its link gave it.
struct test_image {
    std::string path;
    loader_layout layout;
    bytes stream; // the compressed stream it carries
};

// Builds `kernel` (raw, or a stream when the name ends in .lzma) into an
// image named `name` in the temp dir; the build must succeed.
test_image make_image(const std::string& kernel, const std::string& name, bool unchecked = false);
// The same from a stream's bytes.
test_image make_image_from_stream(const bytes& stream, const std::string& name, bool unchecked = false);

// The areas the loader may store to: the kernel output area (the stream's
// stated size, clamped to the limit), the copy of itself up to the zero
// words, the zero words, its stack below the 16 untouched bytes, and the
// decoder's cells for the stream's lc and lp.
std::vector<emu::address_range> allowed_writes(const test_image& image);

// Board settings with the image's observers on; a test changes the rest.
emu::board_config observed_config(const test_image& image);

// For boots that run on into the demo kernel: its stack, below its entry,
// is the kernel's to write, not the loader's.
void allow_demo_kernel_stack(emu::board_config& config);

// Loads and boots.
emu::run_result boot(const test_image& image, const emu::board_config& config);
// Boots and also returns guest memory at [address, address + length).
emu::run_result boot_and_read(const test_image& image, const emu::board_config& config, uint32_t address,
                              uint32_t length, bytes& memory);

// What the loader prints before the kernel runs, as the port receives it.
std::string banner_on_the_wire();

} // namespace test_support
