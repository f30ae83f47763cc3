// The start-up stub on the emulated board, booting the demo kernel's image
// and stopping at the entry of the boot sequence: the copy to the link
// address, the cache maintenance over it, the zeroed words, the stack, the
// registers it must leave alone, and coprocessor 0 as the kernel finds it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <unicorn/mips.h>

#include "board/hw.h"
#include "tests/support/board_boot.h"

using namespace test_support;

namespace {

const test_image& demo_image()
{
    static const test_image image = make_image(demo_kernel(), "startup-demo");
    return image;
}

// The flat image as the firmware loads it.
bytes segment_of(const test_image& image)
{
    const bytes file = read_file(image.path);
    const uint32_t n = image.layout.image_end() - image.layout.image_start();
    return bytes(file.begin() + 0x1000, file.begin() + 0x1000 + n);
}

// Registers the stub has no business touching, with values to recognise.
struct preset { int reg; unsigned index; };
const preset untouched[] = {
    {UC_MIPS_REG_V0, 2},  {UC_MIPS_REG_V1, 3},  {UC_MIPS_REG_T4, 12}, {UC_MIPS_REG_T5, 13},
    {UC_MIPS_REG_T6, 14}, {UC_MIPS_REG_T7, 15}, {UC_MIPS_REG_S0, 16}, {UC_MIPS_REG_S1, 17},
    {UC_MIPS_REG_S2, 18}, {UC_MIPS_REG_S3, 19}, {UC_MIPS_REG_S4, 20}, {UC_MIPS_REG_S5, 21},
    {UC_MIPS_REG_S6, 22}, {UC_MIPS_REG_S7, 23}, {UC_MIPS_REG_T8, 24}, {UC_MIPS_REG_T9, 25},
    {UC_MIPS_REG_K0, 26}, {UC_MIPS_REG_K1, 27}, {UC_MIPS_REG_GP, 28}, {UC_MIPS_REG_FP, 30},
};
uint32_t marker(unsigned index) { return 0x5A000000u | index * 0x010101u; }

constexpr uint32_t ram_garbage = 0xC0FFEE11;
uint8_t garbage_byte(uint32_t address) { return static_cast<uint8_t>(ram_garbage >> (24 - 8 * (address % 4))); }

struct stub_run {
    emu::run_result result;
    bytes above_link; // from the link address up to the end of the zero words
};

// Boots `image` (as built, or with its segment moved to `load_at`) and stops
// at unpack_and_boot's first instruction.
stub_run run_stub(const test_image& image, const std::array<uint32_t, 4>& args)
{
    emu::board_config config = observed_config(image);
    config.ram_fill = ram_garbage;
    config.args = args;
    config.extra_stop = emu::board_config::stop_point{image.layout.at("unpack_and_boot"), 1};
    emu::board board(config);
    board.load_file(image.path);
    for (const preset& p : untouched)
        board.preset_register(p.reg, marker(p.index));
    stub_run run;
    run.result = board.run();
    const uint32_t link = image.layout.image_start();
    run.above_link = board.read(link, image.layout.zero_words_end() - link);
    return run;
}

void expect_hand_over_to_boot_sequence(const test_image& image, const stub_run& run,
                                       const std::array<uint32_t, 4>& args)
{
    const emu::run_result& r = run.result;
    const loader_layout& l = image.layout;
    ASSERT_EQ(r.reason, emu::stop_reason::stopped_at_address) << emu::to_string(r.reason) << " " << r.error_text;
    EXPECT_EQ(r.pc, l.at("unpack_and_boot"));
    EXPECT_EQ(r.gpr[29], l.loader_stack_top() - 16) << "sp";
    for (unsigned i = 0; i < 4; ++i)
        EXPECT_EQ(r.a(i), args[i]) << "a" << i;
    for (const preset& p : untouched)
        EXPECT_EQ(r.gpr[p.index], marker(p.index)) << "register " << p.index;
    // The eight words are zero though RAM held garbage there.
    for (uint32_t a = l.zero_words_start(); a < l.zero_words_end(); ++a)
        EXPECT_EQ(run.above_link[a - l.image_start()], 0) << std::hex << a;
    EXPECT_EQ(r.bad_store_count, 0u);
    EXPECT_TRUE(r.uart_log.empty()) << "the stub touches no serial port register";
    EXPECT_EQ(r.status, STATUS_BEV_mask | STATUS_CU0_mask);
}

} // namespace

// Image: the demo kernel's. Board: entered at 0x80060000, RAM full of
// garbage, a0..a3 and twenty other registers preset. Console: nothing yet.
TEST(Startup, EnteredAtTheLoadAddressMovesItselfAndMakesTheCopyCoherent)
{
    const test_image& image = demo_image();
    const loader_layout& l = image.layout;
    const std::array<uint32_t, 4> args = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
    const stub_run run = run_stub(image, args);
    expect_hand_over_to_boot_sequence(image, run, args);

    // ra holds the running address of the self-location point, in the load
    // copy: the image ran 0x017A0000 below its link address.
    const uint32_t ra = run.result.gpr[31];
    EXPECT_GE(ra, KERNEL_LOAD_ADDR);
    EXPECT_LT(ra, KERNEL_LOAD_ADDR + l.code_size());
    EXPECT_EQ(KERNEL_LOAD_ADDR - LOADER_LINK_ADDR, 0xFE860000u);

    // Every word up to the zero words was copied: the image itself, then
    // the fill, which is whatever lay in RAM past the loaded segment.
    const bytes segment = segment_of(image);
    ASSERT_GE(run.above_link.size(), segment.size());
    EXPECT_TRUE(std::equal(segment.begin(), segment.end(), run.above_link.begin())) << "relocated image";
    for (uint32_t a = l.image_end(); a < l.zero_words_start(); ++a)
        EXPECT_EQ(run.above_link[a - l.image_start()], garbage_byte(a)) << "fill byte at " << std::hex << a;

    // Exactly the copied lines, data before instruction cache on each, in
    // order; not the line of the copy's end.
    const auto& trace = run.result.cache_trace;
    const uint32_t lines = (l.zero_words_start() - l.image_start()) / CACHE_LINE_SIZE;
    ASSERT_EQ(trace.size(), 2 * lines);
    for (uint32_t i = 0; i < lines; ++i) {
        const uint32_t line = l.image_start() + i * CACHE_LINE_SIZE;
        EXPECT_EQ(trace[2 * i].operation, uint32_t{CACHE_OP_D_HIT_WB_INV}) << "line " << i;
        EXPECT_EQ(trace[2 * i].address, line) << "line " << i;
        EXPECT_EQ(trace[2 * i + 1].operation, uint32_t{CACHE_OP_I_HIT_INV}) << "line " << i;
        EXPECT_EQ(trace[2 * i + 1].address, line) << "line " << i;
        if (::testing::Test::HasFailure())
            break;
    }
}

// Image: the demo kernel's, with its segment placed at the link address.
// Board: entered there. Console: nothing yet. No copy, no cache operation.
TEST(Startup, EnteredAtItsLinkAddressCopiesNothing)
{
    test_image image = demo_image();
    bytes file = read_file(image.path);
    auto put_be = [&](size_t off, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            file[off + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    };
    put_be(24, LOADER_LINK_ADDR);      // entry
    put_be(52 + 8, LOADER_LINK_ADDR);  // segment's virtual address
    put_be(52 + 12, LOADER_LINK_ADDR); // and physical address
    image.path = temp_path("at-link.img");
    write_file(image.path, file);

    const std::array<uint32_t, 4> args = {0xA0A0A0A0, 0, 0xFFFFFFFF, 0x80060000};
    const stub_run run = run_stub(image, args);
    expect_hand_over_to_boot_sequence(image, run, args);
    EXPECT_TRUE(run.result.cache_trace.empty());
    EXPECT_LT(run.result.instructions, 100u) << "no copy loop ran";
    const uint32_t ra = run.result.gpr[31];
    EXPECT_GE(ra, LOADER_LINK_ADDR);
    EXPECT_LT(ra, LOADER_LINK_ADDR + image.layout.code_size());
}

namespace {

uint32_t reported(const std::string& console, const std::string& field)
{
    const size_t at = console.find(field + "=");
    EXPECT_NE(at, std::string::npos) << field << " not reported:\n" << console;
    return at == std::string::npos ? 0 : static_cast<uint32_t>(std::stoul(console.substr(at + field.size() + 1, 8), nullptr, 16));
}

} // namespace

// Image: the demo kernel's. Board: Status and K0 of Config as each row sets
// them. The demo kernel reports Status and Config read with mfc0; the board
// reads Status when the kernel is entered.
TEST(Startup, CoprocessorZeroAsTheKernelFindsIt)
{
    struct row { const char* what; uint32_t status; uint32_t k0; uint32_t expected_status; };
    const row rows[] = {
        {"reset state: BEV, ERL", 0x00400004, CONFIG_K0_UNCACHED, 0x10400000},
        {"BEV, all IM bits, EXL, IE", 0x0040FF03, CONFIG_K0_UNCACHED, 0x1040FF00},
        {"ERL, EXL and user mode", 0x00400016, CONFIG_K0_UNCACHED, 0x10400000},
        {"ERL alone, K0 write-back already", 0x00000004, CONFIG_K0_WRITEBACK, 0x10000000},
        {"CU0 already, K0 0", 0x10400000, 0, 0x10400000},
    };
    uint32_t config_seen = 0;
    for (const row& c : rows) {
        SCOPED_TRACE(c.what);
        emu::board_config config = observed_config(demo_image());
        config.status = c.status;
        config.config_k0 = c.k0;
        config.kernel_entry_arrival = 0; // run on into the kernel until it halts
        const emu::run_result r = boot(demo_image(), config);
        ASSERT_EQ(r.reason, emu::stop_reason::halted) << r.console;
        EXPECT_EQ(reported(r.console, "status"), c.expected_status);
        const uint32_t cfg = reported(r.console, "config");
        EXPECT_EQ(cfg & CONFIG_K0_mask, uint32_t{CONFIG_K0_WRITEBACK});
        if (config_seen) {
            EXPECT_EQ(cfg, config_seen) << "Config bits other than K0 are kept";
        }
        config_seen = cfg;
    }
}
