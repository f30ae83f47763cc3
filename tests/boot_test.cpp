// Whole boots on the emulated board, each of an image built with the
// project's own tools and entered by the firmware stub at 0x80060000: the
// demo kernel, kernels whose unpacked bytes and cache maintenance are
// checked, a kernel-sized payload, and the failure exits. Every boot runs
// with the store observer fenced to the areas the loader may write.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "board/hw.h"
#include "tests/lzma_test_encoder.h"
#include "tests/support/board_boot.h"

using namespace test_support;

namespace {

const std::string starting = "Starting kernel at 80060000...\n\r\n\r";
const std::string halted = "\n\rSystem halted!\n\r";

void expect_clean(const emu::run_result& r)
{
    EXPECT_EQ(r.bad_store_count, 0u) << "first bad store at 0x" << std::hex
                                     << (r.bad_stores.empty() ? 0 : r.bad_stores[0].address) << " from pc 0x"
                                     << (r.bad_stores.empty() ? 0 : r.bad_stores[0].pc);
    EXPECT_TRUE(r.uart_faults.empty()) << "the loader touched a serial port register it must not";
}

// The cache operations after the stub's: 0x15 then 0x10 on every line from
// 0x80060000 through the line of the kernel's last byte.
void expect_kernel_lines_synced(const emu::run_result& r, const test_image& image, uint32_t size)
{
    const uint32_t stub_ops = 2 * (image.layout.zero_words_start() - image.layout.image_start()) / CACHE_LINE_SIZE;
    ASSERT_GE(r.cache_trace.size(), stub_ops);
    const uint32_t last = (KERNEL_LOAD_ADDR + size - 1) & ~uint32_t{CACHE_LINE_SIZE - 1};
    const uint32_t lines = (last - KERNEL_LOAD_ADDR) / CACHE_LINE_SIZE + 1;
    ASSERT_EQ(r.cache_trace.size(), stub_ops + 2 * lines);
    for (uint32_t i = 0; i < lines; ++i) {
        const auto& d = r.cache_trace[stub_ops + 2 * i];
        const auto& ic = r.cache_trace[stub_ops + 2 * i + 1];
        const uint32_t line = KERNEL_LOAD_ADDR + i * CACHE_LINE_SIZE;
        ASSERT_EQ(d.operation, uint32_t{CACHE_OP_D_HIT_WB_INV}) << "line " << i;
        ASSERT_EQ(d.address, line) << "line " << i;
        ASSERT_EQ(ic.operation, uint32_t{CACHE_OP_I_HIT_INV}) << "line " << i;
        ASSERT_EQ(ic.address, line) << "line " << i;
    }
}

uint32_t stub_cache_ops(const test_image& image)
{
    return 2 * (image.layout.zero_words_start() - image.layout.image_start()) / CACHE_LINE_SIZE;
}

std::string hex8(uint32_t v)
{
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08x", v);
    return buf;
}

} // namespace

// Image: the demo kernel's. Board: a0..a3 set, Status BEV|IM|EXL|IE, K0 = 2,
// the serial port busy for 3 reads after every character. Console: the
// banner, "Decompressing kernel... done!", "Starting kernel at 80060000...",
// then the demo kernel's report: its arguments, Status, Config, checksum ok.
TEST(Boot, DemoKernelBootsWithItsArgumentsAndReportsItself)
{
    const test_image image = make_image(demo_kernel(), "boot-demo");
    emu::board_config config = observed_config(image);
    config.args = {0x00000001, 0x8FFFFF00, 0xCAFEF00D, 0x00000000};
    config.status = 0x0040FF03;
    config.lsr_busy_reads = 3;

    // First stop: the kernel's first instruction.
    const emu::run_result entry = boot(image, config);
    ASSERT_EQ(entry.reason, emu::stop_reason::kernel_entered) << entry.console;
    EXPECT_EQ(entry.pc, KERNEL_LOAD_ADDR);
    for (unsigned i = 0; i < 4; ++i)
        EXPECT_EQ(entry.a(i), config.args[i]) << "a" << i;
    EXPECT_EQ(entry.status, 0x1040FF00u) << "kernel mode, interrupts disabled, BEV and IM kept";
    EXPECT_EQ(entry.console, banner_on_the_wire() + "Decompressing kernel... done!\n\r" + starting);
    expect_clean(entry);

    // Each character: one THR store with LSR reads before and after it, the
    // busy ones among them (bit 5 clear) polled through.
    const auto& log = entry.uart_log;
    size_t busy_reads = 0;
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].kind == emu::uart_event::lsr_read && !(log[i].value & UART_LSR_THRE_mask))
            ++busy_reads;
        if (log[i].kind == emu::uart_event::thr_write) {
            ASSERT_GT(i, 0u);
            EXPECT_EQ(log[i - 1].kind, emu::uart_event::lsr_read);
            EXPECT_TRUE(log[i - 1].value & UART_LSR_THRE_mask) << "stored while the port was busy";
            ASSERT_LT(i + 1, log.size());
            EXPECT_EQ(log[i + 1].kind, emu::uart_event::lsr_read);
        }
    }
    EXPECT_EQ(busy_reads, 3 * (entry.thr_words.size() + 1)) << "busy before the first character and after each";
    // "done!\n" reaches the port as these words, one store each.
    const std::vector<uint32_t> done = {0x64, 0x6F, 0x6E, 0x65, 0x21, 0x0A, 0x0D};
    EXPECT_NE(std::search(entry.thr_words.begin(), entry.thr_words.end(), done.begin(), done.end()),
              entry.thr_words.end());

    // Run on: the kernel's own report proves what it was handed.
    config.kernel_entry_arrival = 0;
    allow_demo_kernel_stack(config);
    const emu::run_result full = boot(image, config);
    ASSERT_EQ(full.reason, emu::stop_reason::halted) << full.console;
    const std::string report = full.console.substr(entry.console.size());
    EXPECT_NE(report.find("a0=00000001 a1=8fffff00 a2=cafef00d a3=00000000"), std::string::npos) << report;
    EXPECT_NE(report.find("status=1040ff00"), std::string::npos) << report;
    EXPECT_NE(report.find(" bytes: ok"), std::string::npos) << report;
    EXPECT_EQ(report.find("BAD"), std::string::npos) << report;
}

// Image: raw kernels of several sizes (compressed by the image build), and a
// stream with an end marker whose header states more bytes than it holds.
// Board: defaults. Console: up to "Starting kernel at 80060000...".
TEST(Boot, UnpackedBytesEqualTheKernelAndEveryLineOfItIsSynced)
{
    struct row { const char* what; uint32_t size; bool end_marker_early; };
    const row rows[] = {
        {"one byte", 1, false},
        {"one line", 32, false},
        {"one line and a byte", 33, false},
        {"odd size", 70001, false},
        {"end marker before the stated size", 3000, true},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.what);
        bytes kernel(c.size);
        uint32_t x = c.size;
        for (uint32_t i = 0; i < c.size; ++i) {
            x = x * 1103515245 + 12345;
            kernel[i] = static_cast<uint8_t>(i % 97 < 40 ? (x >> 24) & 0x0F : i);
        }
        test_image image;
        uint32_t stated = c.size;
        if (c.end_marker_early) {
            stream_options o;
            o.end_marker = true;
            bytes stream = make_lzma_alone(kernel, o);
            stated = c.size + 5000; // the header claims more; the marker ends the decoding
            for (int i = 0; i < 4; ++i)
                stream[5 + i] = static_cast<uint8_t>(stated >> (8 * i));
            image = make_image_from_stream(stream, "early-marker");
        } else {
            const std::string path = temp_path("kernel" + std::to_string(c.size) + ".bin");
            write_file(path, kernel);
            image = make_image(path, "sized" + std::to_string(c.size));
        }
        bytes unpacked;
        const emu::run_result r = boot_and_read(image, observed_config(image), KERNEL_LOAD_ADDR, c.size, unpacked);
        ASSERT_EQ(r.reason, emu::stop_reason::kernel_entered) << r.console;
        EXPECT_EQ(r.console, banner_on_the_wire() + "Decompressing kernel... done!\n\r" + starting);
        EXPECT_TRUE(unpacked == kernel) << "unpacked bytes differ from the kernel";
        expect_kernel_lines_synced(r, image, stated);
        expect_clean(r);
    }
}

// Image: the demo kernel sealed with 6 MiB of MIPS code and data from the
// cross toolchain's libraries. Board: defaults. Console: the banner lines,
// then the demo kernel's report with its checksum ok over the whole image.
TEST(Boot, KernelSizedPayloadBootsWithinTheBudget)
{
    const std::string kernel = temp_path("big-vmlinux.bin");
    const command_result sealed = run_command(std::string(KELVANE_BUILD_DIR) + "/kelvane-seal " +
                                              KELVANE_BUILD_DIR "/demo/kernel.raw " + kernel + " " +
                                              kernel_like_payload(6u << 20));
    ASSERT_EQ(sealed.status, 0) << sealed.err;
    const test_image image = make_image(kernel, "boot-big");
    emu::board_config config = observed_config(image);
    config.kernel_entry_arrival = 0;
    allow_demo_kernel_stack(config);
    config.budget = 2'000'000'000;
    const emu::run_result r = boot(image, config);
    ASSERT_EQ(r.reason, emu::stop_reason::halted) << r.console;
    EXPECT_NE(r.console.find(" bytes: ok"), std::string::npos) << r.console;
    EXPECT_NE(r.console.find(" over " + hex8(static_cast<uint32_t>(read_file(kernel).size()))), std::string::npos)
        << r.console;
    expect_clean(r);
}

namespace {

// A stream built by the test encoder from `symbols`, with a header stating
// `size` bytes.
template <typename F> bytes encoded_stream(uint32_t size, F symbols)
{
    lzma_test_writer w(3, 0, 2);
    symbols(w);
    const bytes body = w.finish();
    bytes s = {0x5D, 0x00, 0x00, 0x80, 0x00};
    for (int i = 0; i < 8; ++i)
        s.push_back(static_cast<uint8_t>(i < 4 ? size >> (8 * i) : 0));
    s.insert(s.end(), body.begin(), body.end());
    return s;
}

struct failure_case {
    const char* what;
    bytes stream;
    bool unchecked; // refused by the image build, so built through the test path
    std::string console_after_banner;
};

} // namespace

// Images whose boot must end in a message and the halt, before the kernel
// runs: the properties byte refused, damaged bodies, and the headers the
// run-time checks refuse. Board: defaults. Console: the banner lines, then
// each row's messages, then "System halted!".
TEST(Boot, FailuresPrintTheirMessageAndHaltWithoutTouchingTheKernel)
{
    stream_options o;
    bytes kernel(20000);
    for (size_t i = 0; i < kernel.size(); ++i)
        kernel[i] = static_cast<uint8_t>((i * i) >> 3);
    const bytes good = make_lzma_alone(kernel, o);
    bytes props_225 = good;
    props_225[0] = 225;
    const bytes truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
    const bytes too_far = encoded_stream(100, [](lzma_test_writer& w) {
        w.literal('a');
        w.literal('b');
        w.match(3, 5); // three back from the third byte: before the first
    });
    bytes size_zero = good, size_huge = good;
    for (int i = 5; i < 9; ++i)
        size_zero[i] = 0;
    size_huge[5] = 0x01;
    size_huge[6] = 0x00;
    size_huge[7] = 0x7A;
    size_huge[8] = 0x01; // 0x017A0001
    const std::string decompressing = "Decompressing kernel... ";

    const failure_case cases[] = {
        {"properties byte 225", props_225, true, "Incorrect LZMA stream properties!\n\r" + halted},
        {"body cut in half", truncated, false, decompressing + "failed, data error!\n\r" + halted},
        {"match reaching before the first byte", too_far, false, decompressing + "failed, data error!\n\r" + halted},
        {"unpacked size 0", size_zero, true, "Incorrect kernel size in LZMA stream header!\n\r" + halted},
        {"unpacked size above 0x017A0000", size_huge, true, "Incorrect kernel size in LZMA stream header!\n\r" + halted},
        {"stream shorter than its header", bytes(good.begin(), good.begin() + 12), true,
         "LZMA stream shorter than its header!\n\r" + halted},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.what);
        const test_image image = make_image_from_stream(c.stream, "fail", c.unchecked);
        bytes load_area;
        const bytes file = read_file(image.path);
        const uint32_t n = image.layout.image_end() - image.layout.image_start();
        const emu::run_result r = boot_and_read(image, observed_config(image), KERNEL_LOAD_ADDR, n, load_area);
        ASSERT_EQ(r.reason, emu::stop_reason::halted) << r.console;
        EXPECT_EQ(r.console, banner_on_the_wire() + c.console_after_banner);
        EXPECT_EQ(r.cache_trace.size(), stub_cache_ops(image)) << "no cache operation after the stub's";
        expect_clean(r);
        if (c.console_after_banner.find(decompressing) == std::string::npos) { // nothing decoded
            EXPECT_TRUE(std::equal(load_area.begin(), load_area.end(), file.begin() + 0x1000))
                << "the load copy must be untouched";
        }
    }
}
