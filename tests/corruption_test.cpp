// The corruption campaign: the demo kernel's image with its stream damaged in
// many ways, each booted on the emulated board. Whatever the damage, the
// loader either enters the kernel or prints its data-error messages and
// halts; it never raises an exception, never stores outside its areas and
// never runs past a budget proportional to the stated size.
// KELVANE_CAMPAIGN_CASES sets the number of cases (a few hundred by default;
// 10000 or more for a long run), KELVANE_CAMPAIGN_SEED the seed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "board/hw.h"
#include "emu/elf_image.h"
#include "lzma/lzma_props.h"
#include "tests/support/board_boot.h"

using namespace test_support;

namespace {

unsigned env_or(const char* name, unsigned fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? static_cast<unsigned>(std::strtoul(v, nullptr, 0)) : fallback;
}

enum class damage { bit_flip, bytes_overwritten, body_cut, header_changed, count };
const char* const damage_names[] = {"bit flip", "bytes overwritten", "body cut short", "header changed"};

struct tally {
    unsigned entered = 0, data_error = 0;
};

} // namespace

// Image: the demo kernel's, damaged per case. Board: defaults. Console: the
// banner, "Decompressing kernel... ", then "done!" and the kernel's entry, or
// "failed, data error!" and "System halted!".
TEST(Corruption, DamagedStreamsEndInTheKernelOrTheDataError)
{
    const unsigned cases = env_or("KELVANE_CAMPAIGN_CASES", 300);
    const unsigned seed = env_or("KELVANE_CAMPAIGN_SEED", 20261227);
    std::mt19937 rng(seed);
    auto pick = [&](uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); };

    const test_image demo = make_image(demo_kernel(), "campaign-demo");
    const bytes file = read_file(demo.path);
    const uint32_t stream_at = 0x1000 + demo.layout.stream_start() - demo.layout.image_start();
    const uint32_t length = static_cast<uint32_t>(demo.stream.size());
    ASSERT_GT(length, 20u);

    tally counts[static_cast<int>(damage::count)];
    for (unsigned i = 0; i < cases; ++i) {
        const auto kind = static_cast<damage>(i % static_cast<unsigned>(damage::count));
        test_image image = demo;
        bytes stream = demo.stream;
        std::string what = damage_names[static_cast<int>(kind)];
        switch (kind) {
        case damage::bit_flip: {
            const uint32_t at = 13 + pick(length - 13), bit = pick(8);
            stream[at] ^= static_cast<uint8_t>(1u << bit);
            what += " at " + std::to_string(at) + " bit " + std::to_string(bit);
            break;
        }
        case damage::bytes_overwritten:
            for (uint32_t n = 1 + pick(4); n > 0; --n) {
                const uint32_t at = 13 + pick(length - 13);
                stream[at] = static_cast<uint8_t>(pick(256));
                what += " " + std::to_string(at);
            }
            break;
        case damage::body_cut:
            stream.resize(13 + pick(length - 13));
            what += " to " + std::to_string(stream.size());
            break;
        case damage::header_changed: {
            // Within what the image build accepts: properties below 225, a
            // stated size from 1 to the limit, any dictionary size.
            stream[0] = static_cast<uint8_t>(pick(225));
            const uint32_t size = pick(4) == 0 ? 1 + pick(RELOCATION_GAP) : 1 + pick(4 * 4096);
            for (int b = 0; b < 4; ++b) {
                stream[5 + b] = static_cast<uint8_t>(size >> (8 * b));
                stream[1 + b] = static_cast<uint8_t>(pick(256));
            }
            what += " props " + std::to_string(stream[0]) + " size " + std::to_string(size);
            break;
        }
        default:
            break;
        }
        SCOPED_TRACE("case " + std::to_string(i) + ": " + what);

        emu::elf_image loaded;
        if (kind == damage::body_cut) {
            image = make_image_from_stream(stream, "campaign-cut"); // the layout moves: link anew
            loaded = emu::read_elf_image(image.path);
        } else {
            image.stream = stream;
            bytes damaged = file;
            std::copy(stream.begin(), stream.end(), damaged.begin() + stream_at);
            loaded = emu::parse_elf_image(damaged, what);
        }
        emu::board_config config = observed_config(image);
        const uint32_t stated = header_unpacked_size_low(stream);
        // Proportional to the stated size, plus setting the cells, whose
        // number follows from lc and lp (up to 3.1 million for lc 8, lp 4).
        const uint32_t p = stream[0];
        config.budget = 20'000'000 + 400ull * stated + 8ull * lzma_model_cells(p % 9, p % 45 / 9);
        config.ram_fill.reset(); // the start-up tests cover garbage in RAM; here it only costs time
        emu::board board(config);
        board.load(loaded);
        const emu::run_result r = board.run();

        EXPECT_EQ(r.bad_store_count, 0u) << std::hex << (r.bad_stores.empty() ? 0 : r.bad_stores[0].address);
        EXPECT_TRUE(r.uart_faults.empty());
        if (r.reason == emu::stop_reason::kernel_entered) {
            EXPECT_NE(r.console.find("Decompressing kernel... done!\n\r"), std::string::npos) << r.console;
            ++counts[static_cast<int>(kind)].entered;
        } else {
            ASSERT_EQ(r.reason, emu::stop_reason::halted) << emu::to_string(r.reason) << " " << r.error_text
                                                          << "\n" << r.console;
            EXPECT_EQ(r.console, banner_on_the_wire() +
                                     "Decompressing kernel... failed, data error!\n\r\n\rSystem halted!\n\r");
            ++counts[static_cast<int>(kind)].data_error;
        }
        if (HasFatalFailure())
            return;
    }
    std::printf("corruption campaign, seed %u, %u cases:\n", seed, cases);
    for (int k = 0; k < static_cast<int>(damage::count); ++k)
        std::printf("  %-18s kernel entered %5u   data error %5u\n", damage_names[k], counts[k].entered,
                    counts[k].data_error);
}
