// The image file and the memory map, built with the project's own tools from
// streams of chosen lengths and read back field by field, and independently
// through binutils. The image build's refusals are in build_image_test.cpp.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "board/hw.h"
#include "tests/support/loader_images.h"

using namespace test_support;

namespace {

uint32_t be32(const bytes& b, size_t off)
{
    return uint32_t{b.at(off)} << 24 | uint32_t{b.at(off + 1)} << 16 | uint32_t{b.at(off + 2)} << 8 |
           b.at(off + 3);
}
uint16_t be16(const bytes& b, size_t off)
{
    return static_cast<uint16_t>(b.at(off) << 8 | b.at(off + 1));
}

// A stream of exactly `length` bytes: a valid header (lc 1, lp 2, pb 2,
// one byte unpacked) and a body of filler. Enough for the layout, which
// depends only on lengths; nothing boots it.
bytes stream_of_length(uint32_t length)
{
    bytes s = {0x6D, 0x00, 0x00, 0x80, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0};
    for (uint32_t i = 0; s.size() < length; ++i)
        s.push_back(static_cast<uint8_t>(i * 7 + 3));
    return s;
}

struct built_image {
    bytes file;
    bytes stream;
    loader_layout layout;
};

built_image build_with_stream(const bytes& stream, const std::string& name)
{
    const std::string kernel = temp_path(name + ".lzma");
    const std::string image = temp_path(name + ".img");
    const std::string elf = temp_path(name + ".elf");
    write_file(kernel, stream);
    const command_result r = build_image(kernel, image, false, elf);
    EXPECT_EQ(r.status, 0) << r.err;
    return {read_file(image), stream, read_layout(elf)};
}

// The offset of the stream in the flat image, the same for every kernel.
uint32_t stream_offset()
{
    static const uint32_t offset = [] {
        const built_image probe = build_with_stream(stream_of_length(64), "probe");
        return probe.layout.stream_start() - LOADER_LINK_ADDR;
    }();
    return offset;
}

void expect_file_layout(const built_image& img)
{
    const bytes& f = img.file;
    const loader_layout& l = img.layout;
    const uint32_t n = l.image_end() - l.image_start();

    // ELF header.
    const uint8_t ident[16] = {0x7F, 'E', 'L', 'F', 1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_GE(f.size(), 0x1000u + n);
    EXPECT_EQ(0, std::memcmp(f.data(), ident, sizeof ident));
    EXPECT_EQ(be16(f, 16), 2);                 // ET_EXEC
    EXPECT_EQ(be16(f, 18), 8);                 // EM_MIPS
    EXPECT_EQ(be32(f, 20), 1u);                // version
    EXPECT_EQ(be32(f, 24), KERNEL_LOAD_ADDR);  // entry: startup
    EXPECT_EQ(be32(f, 28), 52u);               // program header offset
    const uint32_t shoff = be32(f, 32);
    EXPECT_EQ(be32(f, 36), 0u);                // flags
    EXPECT_EQ(be16(f, 40), 52);
    EXPECT_EQ(be16(f, 42), 32);
    EXPECT_EQ(be16(f, 44), 1);
    EXPECT_EQ(be16(f, 46), 40);
    EXPECT_EQ(be16(f, 48), 5);
    EXPECT_EQ(be16(f, 50), 4);

    // The one program header.
    const uint32_t ph[8] = {1, 0x1000, KERNEL_LOAD_ADDR, KERNEL_LOAD_ADDR, n, n, 5, 0x1000};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(be32(f, 52 + 4 * i), ph[i]) << "program header word " << i;
    for (size_t i = 84; i < 0x1000; ++i)
        ASSERT_EQ(f[i], 0) << "fill byte at " << i;

    // The segment ends with the stream, byte for byte.
    ASSERT_EQ(l.stream_start() + img.stream.size(), l.image_end());
    EXPECT_EQ(0, std::memcmp(&f[0x1000 + l.stream_start() - LOADER_LINK_ADDR], img.stream.data(),
                             img.stream.size()));

    // Tables behind the segment.
    const uint32_t symtab = (0x1000 + n + 3) / 4 * 4;
    for (uint32_t i = 0x1000 + n; i < symtab; ++i)
        EXPECT_EQ(f[i], 0);
    const uint32_t strtab = symtab + 96, shstrtab = strtab + 81;
    const uint32_t table_end = shstrtab + 33;
    EXPECT_EQ(shoff, (table_end + 3) / 4 * 4);
    EXPECT_EQ(f.size(), shoff + 200u);
    const char names[] = "\0startup\0_binary_loader_bin_size\0_binary_loader_bin_start\0_binary_loader_bin_end";
    EXPECT_EQ(0, std::memcmp(&f[strtab], names, sizeof names));
    const char sections[] = "\0.symtab\0.strtab\0.shstrtab\0.text";
    EXPECT_EQ(0, std::memcmp(&f[shstrtab], sections, sizeof sections));

    struct sym_row { uint32_t name, value; uint8_t info; uint16_t shndx; };
    const sym_row syms[6] = {{0, 0, 0x00, 0},
                             {0, KERNEL_LOAD_ADDR, 0x03, 1},
                             {1, KERNEL_LOAD_ADDR, 0x10, 1},
                             {9, n, 0x10, 0xFFF1},
                             {33, KERNEL_LOAD_ADDR, 0x10, 1},
                             {58, KERNEL_LOAD_ADDR + n, 0x10, 1}};
    for (int i = 0; i < 6; ++i) {
        const size_t s = symtab + 16 * i;
        EXPECT_EQ(be32(f, s), syms[i].name) << "symbol " << i;
        EXPECT_EQ(be32(f, s + 4), syms[i].value) << "symbol " << i;
        EXPECT_EQ(be32(f, s + 8), 0u) << "symbol " << i;
        EXPECT_EQ(f[s + 12], syms[i].info) << "symbol " << i;
        EXPECT_EQ(f[s + 13], 0) << "symbol " << i;
        EXPECT_EQ(be16(f, s + 14), syms[i].shndx) << "symbol " << i;
    }

    const uint32_t sh[5][10] = {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                {27, 1, 6, KERNEL_LOAD_ADDR, 0x1000, n, 0, 0, 1, 0},
                                {1, 2, 0, 0, symtab, 96, 3, 2, 4, 16},
                                {9, 3, 0, 0, strtab, 81, 0, 0, 1, 0},
                                {17, 3, 0, 0, shstrtab, 33, 0, 0, 1, 0}};
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 10; ++j)
            EXPECT_EQ(be32(f, shoff + 40 * i + 4 * j), sh[i][j]) << "section " << i << " field " << j;
}

void expect_memory_map(const loader_layout& l)
{
    const uint32_t end = l.image_end();
    const uint32_t zero = l.zero_words_start();
    EXPECT_EQ(l.image_start(), LOADER_LINK_ADDR);
    EXPECT_EQ(l.at("startup"), LOADER_LINK_ADDR);
    EXPECT_EQ(zero, (end + 31) / 32 * 32) << "zero words at the first line boundary at or above the image end";
    EXPECT_EQ(l.zero_words_end(), zero + 32);
    EXPECT_EQ(l.loader_stack_top(), zero + 32 + 8192);
    EXPECT_EQ(l.prob_workspace(), l.loader_stack_top());
    const char* words[] = {"stream_remaining", "stream_cursor", "lzma_props", "unpacked_size", "kernel_load_addr"};
    const uint32_t offsets[] = {0, 4, 8, 24, 28};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(l.at(words[i]), zero + offsets[i]) << words[i];

    // Code first, then the texts on word boundaries, the end marker first and
    // the fatal message second, then the stream at the next word boundary.
    EXPECT_EQ(l.at("output_end_marker"), (l.at("code_end") + 3) / 4 * 4);
    EXPECT_EQ(l.at("msg_lp_print_fatal"), l.at("output_end_marker") + 4);
    for (const auto& [name, value] : l.symbols)
        if (name.rfind("msg_", 0) == 0) {
            EXPECT_EQ(value % 4, 0u) << name;
            EXPECT_GT(value, l.at("output_end_marker")) << name;
            EXPECT_LT(value, l.stream_start()) << name;
        }
    EXPECT_EQ(l.stream_start() % 4, 0u);
    EXPECT_GE(l.stream_start(), l.at("messages_end"));
    EXPECT_LT(l.stream_start(), l.at("messages_end") + 4);
}

} // namespace

// Image ends on a line boundary (no fill), one byte above one (31 bytes of
// fill), one below, and elsewhere.
TEST(ImageLayout, FileAndMemoryMapForSeveralStreamLengths)
{
    const uint32_t base = stream_offset();
    // Lengths that put the image end at these offsets from a line boundary.
    for (uint32_t end_mod_32 : {0u, 1u, 31u, 13u}) {
        uint32_t length = 4096;
        while ((base + length) % 32 != end_mod_32)
            ++length;
        SCOPED_TRACE("image end at " + std::to_string(end_mod_32) + " past a line boundary");
        const built_image img = build_with_stream(stream_of_length(length), "len" + std::to_string(length));
        const uint32_t fill = img.layout.zero_words_start() - img.layout.image_end();
        EXPECT_EQ(fill, end_mod_32 == 0 ? 0 : 32 - end_mod_32);
        expect_file_layout(img);
        expect_memory_map(img.layout);
    }
}

TEST(ImageLayout, LongerStreamKeepsTheStreamStartAndMovesWhatLiesAbove)
{
    const built_image a = build_with_stream(stream_of_length(1000), "short");
    const built_image b = build_with_stream(stream_of_length(1000 + 100), "long");
    EXPECT_EQ(a.layout.stream_start(), b.layout.stream_start());
    EXPECT_EQ(b.layout.image_end(), a.layout.image_end() + 100);
    EXPECT_EQ(b.layout.zero_words_start(), (b.layout.image_end() + 31) / 32 * 32);
    EXPECT_EQ(a.layout.at("unpack_and_boot"), b.layout.at("unpack_and_boot"));
}

TEST(ImageLayout, BinutilsReadTheImageWithoutComplaint)
{
    const std::string image = temp_path("readelf.img");
    const command_result built = build_image(demo_kernel(), image);
    ASSERT_EQ(built.status, 0) << built.err;
    const command_result r = run_command("mips-linux-gnu-readelf -a -W '" + image + "'");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "") << "readelf complained";
    EXPECT_EQ(r.out.find("Warning"), std::string::npos) << r.out;
    for (const char* expected : {"Entry point address:               0x80060000", "EXEC (Executable file)",
                                 "2's complement, big endian", " startup", " _binary_loader_bin_start",
                                 " _binary_loader_bin_end", " _binary_loader_bin_size", "LOAD           0x001000 0x80060000 0x80060000"})
        EXPECT_NE(r.out.find(expected), std::string::npos) << "missing: " << expected << "\n" << r.out;

    // The segment's first instructions are the start-up's coprocessor writes,
    // as an independent disassembler reads them.
    const command_result d = run_command("mips-linux-gnu-objdump -D -b binary -m mips:isa32r2 -EB "
                                         "--start-address=0x1000 --stop-address=0x100c '" + image + "'");
    EXPECT_NE(d.out.find("mtc0\tzero,c0_watchlo"), std::string::npos) << d.out;
    EXPECT_NE(d.out.find("mtc0\tzero,c0_cause"), std::string::npos) << d.out;
}

TEST(ImageLayout, TheSameKernelGivesTheSameImageByteForByte)
{
    const std::string a = temp_path("repro-a.img"), b = temp_path("repro-b.img");
    ASSERT_EQ(build_image(demo_kernel(), a).status, 0);
    ASSERT_EQ(build_image(demo_kernel(), b).status, 0);
    EXPECT_EQ(read_file(a), read_file(b));
}
