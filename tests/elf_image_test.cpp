// Image files for the emulated board under bad input. Each row changes the
// demo image (build/demo/demo.img) in one way and boots the result with the
// kelvane-boot command: it must be refused with exactly one line on stderr,
// "kelvane-boot: FILE: REASON", nothing on stdout and exit 64. A second table
// holds the edges that must still load.
#include <elf.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board/hw.h"
#include "emu/board.h"
#include "emu/elf_image.h"

namespace {

using bytes = std::vector<uint8_t>;

// A path that cannot be opened gives an empty vector, not an error, so the tests assert that the
// demo image is not empty before they use it.
bytes slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Read from disk on the first call and shared by the tests after that. It is handed out const, so
// a test copies it before changing anything.
const bytes& demo_image() {
  static const bytes file = slurp(DEMO_IMAGE_PATH);
  return file;
}

// Big-endian, like the image: bytes 0x80 0x06 give 0x8006. Access goes through at(), so an offset
// outside a shortened file throws instead of reading stray memory.
uint32_t get16(const bytes& f, size_t at) { return uint32_t{f.at(at)} << 8 | f.at(at + 1); }
uint32_t get32(const bytes& f, size_t at) { return get16(f, at) << 16 | get16(f, at + 2); }
// Only the low 16 bits of v are stored; higher bits are dropped without notice.
void put16(bytes& f, size_t at, uint32_t v) {
  f.at(at) = static_cast<uint8_t>(v >> 8);
  f.at(at + 1) = static_cast<uint8_t>(v);
}
void put32(bytes& f, size_t at, uint32_t v) {
  put16(f, at, v >> 16);
  put16(f, at + 2, v & 0xFFFF);
}

// Fields of the ELF header and of the first program header, by offset.
constexpr size_t e_entry = offsetof(Elf32_Ehdr, e_entry);
constexpr size_t e_phoff = offsetof(Elf32_Ehdr, e_phoff);
constexpr size_t e_phnum = offsetof(Elf32_Ehdr, e_phnum);
constexpr size_t e_phentsize = offsetof(Elf32_Ehdr, e_phentsize);
// The two sizes are 52 and 32 bytes, so the header cuts in the table fall at 51, 52, 83 and 84
// bytes.
constexpr size_t ehdr_size = sizeof(Elf32_Ehdr);
constexpr size_t phdr_size = sizeof(Elf32_Phdr);
// File offset of a field in the first program header. It follows e_phoff as the file holds it now,
// so a change that rewrites e_phoff must not look up program header fields afterwards.
size_t ph(const bytes& f, size_t field) { return get32(f, e_phoff) + field; }
const size_t p_type = offsetof(Elf32_Phdr, p_type), p_offset = offsetof(Elf32_Phdr, p_offset),
             p_vaddr = offsetof(Elf32_Phdr, p_vaddr), p_filesz = offsetof(Elf32_Phdr, p_filesz),
             p_memsz = offsetof(Elf32_Phdr, p_memsz);
// Read when a change runs, not when the table is built, so it reflects whatever an earlier change
// in the same row has written.
uint32_t vaddr(const bytes& f) { return get32(f, ph(f, p_vaddr)); }
uint32_t filesz(const bytes& f) { return get32(f, ph(f, p_filesz)); }
// Offset one past the segment's last byte in the file; a file cut to one less than this lacks
// exactly one segment byte.
uint32_t segment_end_in_file(const bytes& f) { return get32(f, ph(f, p_offset)) + filesz(f); }

using change = std::function<void(bytes&)>;

// The size is worked out from the uncut file, since the headers it reads may be gone afterwards.
// It has to be below the file's size: resize would otherwise append zeros. The callable is
// captured by value because the returned change outlives this call.
change cut_to(std::function<size_t(const bytes&)> size) {
  return [size](bytes& f) { f.resize(size(f)); };
}
change cut_to(size_t size) {
  return cut_to([size](const bytes&) { return size; });
}
change set8(size_t at, uint8_t v) {
  return [at, v](bytes& f) { f.at(at) = v; };
}
change set16(size_t at, uint32_t v) {
  return [at, v](bytes& f) { put16(f, at, v); };
}
// Takes an absolute file offset, which suits the ELF header at offset 0. Program header fields go
// through set_ph32, which adds e_phoff.
change set32(size_t at, uint32_t v) {
  return [at, v](bytes& f) { put32(f, at, v); };
}
// v sees the file before the write, so a new value can be derived from the old fields, such as a
// memory size one below the file size.
change set_ph32(size_t field, std::function<uint32_t(const bytes&)> v) {
  return [field, v](bytes& f) { put32(f, ph(f, field), v(f)); };
}
change set_ph32(size_t field, uint32_t v) {
  return set_ph32(field, [v](const bytes&) { return v; });
}
change set_entry(std::function<uint32_t(const bytes&)> v) {
  return [v](bytes& f) { put32(f, e_entry, v(f)); };
}
// The segment and its entry moved to `to`, so that only the place is wrong.
change move_to(uint32_t to) {
  return [to](bytes& f) {
    put32(f, ph(f, p_vaddr), to);
    put32(f, e_entry, to);
  };
}
// Runs a, then b on a's result. It serves rows where one field alone would trip a different rule:
// a file size of 0xFFFFFFFF without the same memory size would also exceed that memory size.
change both(change a, change b) {
  return [a, b](bytes& f) {
    a(f);
    b(f);
  };
}

// One row of the table. The reason is matched as a substring, so a row can leave out text that
// depends on the demo image's size.
struct refusal {
  // It also becomes part of the gtest test name, so it must be unique and made of letters, digits
  // and underscores only.
  const char* name; // also the file's name
  change make;
  const char* reason; // in the line, after "kelvane-boot: FILE: "
  const char* options = "";
};

// Lets gtest show a row by its name in failure messages rather than as a dump of the struct's
// bytes.
std::ostream& operator<<(std::ostream& os, const refusal& r) { return os << r.name; }

// kseg0 and kseg1 are two windows on the same physical memory, so adding kseg1 - kseg0 to a kseg0
// address gives its kseg1 alias.
constexpr uint32_t kseg0 = 0x80000000, kseg1 = KSEG1_BASE, kseg2 = 0xC0000000;
constexpr uint32_t ram_top = kseg0 + emu::ram_size; // through kseg0

// The segment moved up so that its memory ends exactly at `top`, the entry
// with it (kept word-aligned by a slightly larger memory size).
change end_at(uint32_t top) {
  // Rounding down keeps the memory size at or above the file size, by at most 3 bytes. For a top
  // ending in 0x0000 and a file size of 0x1235, the start ends in 0xEDC8 and the memory size is
  // 0x1238.
  return [top](bytes& f) {
    const uint32_t at = (top - filesz(f)) & ~3u;
    put32(f, ph(f, p_vaddr), at);
    put32(f, ph(f, p_memsz), top - at);
    put32(f, e_entry, at);
  };
}

// Where a change breaks two rules, the reason also pins which one is reported: a segment moved
// alone onto the serial port leaves the entry outside it, yet the overlap is expected. Several
// rows need sums wider than 32 bits: program headers at 0xFFFFFFF0 plus 32 bytes would wrap to
// 0x10, and 0x80060000 plus 0xFFFFFFFF must come out as 0x18005ffff. A memory size of 0 -
// 0x80060000 ends at exactly 2^32, which would wrap to 0.
const refusal refusals[] = {
    // Cut at each header's boundaries and inside the segment.
    {"cut_to_nothing", cut_to(0), "too short for an ELF header"},
    {"cut_after_magic", cut_to(SELFMAG), "too short for an ELF header"},
    {"cut_after_ident", cut_to(EI_NIDENT), "too short for an ELF header"},
    {"cut_inside_elf_header", cut_to(ehdr_size - 1), "too short for an ELF header"},
    {"cut_after_elf_header", cut_to(ehdr_size), "program headers run past the end of the file"},
    {"cut_inside_program_header", cut_to(ehdr_size + phdr_size - 1), "program headers run past the end of the file"},
    {"cut_after_program_header", cut_to(ehdr_size + phdr_size), "segment runs past the end of the file"},
    {"cut_at_segment_start", cut_to([](const bytes& f) { return get32(f, ph(f, p_offset)); }),
     "segment runs past the end of the file"},
    {"cut_one_short_of_segment_end", cut_to([](const bytes& f) { return segment_end_in_file(f) - 1; }),
     "segment runs past the end of the file"},

    // The ELF header's identity.
    {"magic_zeroed", set8(EI_MAG0, 0), "not an ELF file"},
    {"magic_last_byte", set8(EI_MAG3, 'G'), "not an ELF file"},
    {"class_64", set8(EI_CLASS, ELFCLASS64), "not a 32-bit ELF file"},
    {"class_none", set8(EI_CLASS, ELFCLASSNONE), "not a 32-bit ELF file"},
    {"little_endian", set8(EI_DATA, ELFDATA2LSB), "not a big-endian ELF file"},
    {"byte_order_none", set8(EI_DATA, ELFDATANONE), "not a big-endian ELF file"},
    {"machine_x86", set16(offsetof(Elf32_Ehdr, e_machine), EM_386), "not a MIPS ELF file"},
    {"machine_byte_swapped", set16(offsetof(Elf32_Ehdr, e_machine), EM_MIPS << 8), "not a MIPS ELF file"},
    {"type_relocatable", set16(offsetof(Elf32_Ehdr, e_type), ET_REL), "not an executable ELF file"},
    {"type_shared_object", set16(offsetof(Elf32_Ehdr, e_type), ET_DYN), "not an executable ELF file"},
    {"type_core", set16(offsetof(Elf32_Ehdr, e_type), ET_CORE), "not an executable ELF file"},

    // The program header table.
    {"program_headers_at_file_end", [](bytes& f) { put32(f, e_phoff, static_cast<uint32_t>(f.size())); },
     "program headers run past the end of the file"},
    {"program_headers_offset_wraps", set32(e_phoff, 0xFFFFFFF0), "program headers run past the end of the file"},
    {"program_headers_none", set16(e_phnum, 0), "no program headers"},
    {"program_headers_most", set16(e_phnum, 0xFFFF), "program headers run past the end of the file"},
    {"program_header_size_zero", set16(e_phentsize, 0), "program headers of 0 bytes, not 32"},
    {"program_header_size_one_more", set16(e_phentsize, phdr_size + 1), "program headers of 33 bytes, not 32"},
    {"program_header_size_elf64", set16(e_phentsize, sizeof(Elf64_Phdr)), "program headers of 56 bytes, not 32"},

    // The loadable segment in the file.
    {"no_loadable_segment", set_ph32(p_type, PT_NOTE), "no loadable segment"},
    {"two_loadable_segments",
     [](bytes& f) {
       const size_t at = get32(f, e_phoff);
       // The copy must not overwrite segment bytes: with the table at offset 52, the segment may
       // start no earlier than 116. A failure here returns from this lambda only, so the test body
       // checks for it after the change has run.
       ASSERT_LE(at + 2 * phdr_size, get32(f, ph(f, p_offset))) << "no room for a second program header";
       std::copy_n(f.begin() + static_cast<long>(at), phdr_size, f.begin() + static_cast<long>(at + phdr_size));
       // Without the raised count the copied header would be ignored and the image would still be
       // good.
       put16(f, e_phnum, 2);
     },
     "more than one loadable segment"},
    {"segment_offset_at_file_end", [](bytes& f) { put32(f, ph(f, p_offset), static_cast<uint32_t>(f.size())); },
     "segment runs past the end of the file"},
    {"segment_offset_wraps", set_ph32(p_offset, [](const bytes& f) { return 0x100 - filesz(f); }),
     "segment runs past the end of the file"},
    {"segment_sizes_wrap", both(set_ph32(p_filesz, 0xFFFFFFFF), set_ph32(p_memsz, 0xFFFFFFFF)),
     "segment runs past the end of the file"},
    {"file_size_above_memory_size", set_ph32(p_memsz, [](const bytes& f) { return filesz(f) - 1; }),
     "segment's file size exceeds its memory size"},
    {"empty_segment", both(set_ph32(p_filesz, 0), set_ph32(p_memsz, 0)), "loadable segment is empty"},

    // The segment's place on the board (the entry moved with it).
    {"in_kuseg", move_to(KERNEL_LOAD_ADDR - kseg0), "is not in kseg0 or kseg1"},
    {"in_kseg2", move_to(kseg2 + (KERNEL_LOAD_ADDR - kseg0)), "is not in kseg0 or kseg1"},
    {"at_the_top_of_kseg3", move_to(0xFFFFF000), "is not in kseg0 or kseg1"},
    {"kseg0_past_ram", move_to(ram_top), "does not fit in the board's RAM"},
    {"kseg0_across_ram_end", move_to(ram_top - 0x100), "does not fit in the board's RAM"},
    {"kseg1_past_ram", move_to(kseg1 + emu::ram_size), "does not fit in the board's RAM"},
    {"memory_size_past_ram", set_ph32(p_memsz, emu::ram_size), "does not fit in the board's RAM"},
    {"in_the_serial_port", move_to(UART_BASE), "overlaps the serial port's registers"},
    {"into_the_serial_port_from_below", move_to(UART_BASE - 0x100), "overlaps the serial port's registers"},
    {"in_the_serial_port_through_kseg0", move_to(UART_BASE - (kseg1 - kseg0)),
     "overlaps the serial port's registers"},
    {"in_the_boot_firmware", move_to(0xBFC00000), "overlaps the boot firmware"},
    {"across_the_top_of_kseg0", move_to(kseg1 - 0x10), "runs past the top of kseg0"},
    {"across_the_top_of_kseg1", move_to(kseg2 - 0x10), "runs past the top of kseg1"},
    {"memory_size_wraps", set_ph32(p_memsz, 0xFFFFFFFF), "0x80060000-0x18005ffff runs past the top of kseg0"},
    {"memory_size_reaches_2_32", set_ph32(p_memsz, [](const bytes& f) { return 0u - vaddr(f); }),
     "runs past the top of kseg0"},
    // Only the segment moved, as a hand-edited header would have it.
    {"segment_alone_in_the_serial_port", set_ph32(p_vaddr, UART_BASE), "overlaps the serial port's registers"},
    {"segment_alone_across_the_top_of_kseg0", set_ph32(p_vaddr, 0x9FFFFFF0), "runs past the top of kseg0"},

    // The entry.
    {"entry_before_segment", set_entry([](const bytes& f) { return vaddr(f) - 4; }),
     "entry point 0x8005fffc is not in the segment's bytes 0x80060000-"},
    {"entry_past_file_bytes", set_entry([](const bytes& f) { return (vaddr(f) + filesz(f) + 3) & ~3u; }),
     "is not in the segment's bytes"},
    {"entry_in_zero_fill",
     both(set_ph32(p_memsz, [](const bytes& f) { return filesz(f) + 0x100; }),
          set_entry([](const bytes& f) { return (vaddr(f) + filesz(f) + 3) & ~3u; })),
     "is not in the segment's bytes"},
    {"entry_zero", set32(e_entry, 0), "entry point 0x00000000 is not in the segment's bytes"},
    {"entry_in_the_serial_port", set32(e_entry, UART_BASE), "is not in the segment's bytes"},
    {"entry_through_kseg1", set_entry([](const bytes& f) { return vaddr(f) + (kseg1 - kseg0); }),
     "is not in the segment's bytes"},
    {"entry_misaligned", set_entry([](const bytes& f) { return vaddr(f) + 2; }), "is not word-aligned"},

    // The command line against a good image.
    {"code_size_past_segment", [](bytes&) {}, "--code-size 4294967295 exceeds the segment's ", "--code-size 0xffffffff"},
};

// One temporary directory serves all rows. It is static because gtest builds a new fixture object
// for each test, and the rows keep apart in it by their names.
class ImageRefusal : public testing::TestWithParam<refusal> {
protected:
  static void SetUpTestSuite() {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and is copied
    // to work_ only after the call.
    char dir[] = "/tmp/kelvane-elf-image-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    work_ = dir;
  }
  // Takes the images and the captured outputs away together, after the last row.
  static void TearDownTestSuite() { std::filesystem::remove_all(work_); }
  static std::string work_;
};
std::string ImageRefusal::work_;

std::string read_text(const std::string& path) {
  const bytes b = slurp(path);
  return {b.begin(), b.end()};
}

// Copies the demo image, applies the row's change, writes the result to the work directory and
// runs the command on it through the shell, then checks the exit status and both captured streams.
TEST_P(ImageRefusal, OneLineAndExit64) {
  const refusal& row = GetParam();
  ASSERT_FALSE(demo_image().empty()) << DEMO_IMAGE_PATH;
  bytes file = demo_image();
  row.make(file);
  // An assertion that fails inside the change does not end this function, and a half-made image
  // would only give a misleading second failure.
  if (HasFatalFailure()) return;
  const std::string path = work_ + "/" + row.name + ".img";
  { std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size()); }

  // The image's stream was a temporary, so it is flushed and closed by now and the command sees
  // the whole file.
  const std::string out = path + ".out", err = path + ".err";
  const std::string cmd = std::string(KELVANE_BOOT_PATH) + " " + row.options + " " + path + " >" + out + " 2>" + err;
  const int st = std::system(cmd.c_str());
  // The exit status means something only after a normal exit. The shell may itself report a killed
  // command as 128 plus the signal, such as 139 for SIGSEGV; the comparison with 64 catches that
  // case.
  ASSERT_TRUE(WIFEXITED(st)) << "killed by signal " << (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
  EXPECT_EQ(WEXITSTATUS(st), 64);
  EXPECT_EQ(read_text(out), "");
  const std::string line = read_text(err);
  const std::string head = "kelvane-boot: " + path + ": ";
  EXPECT_EQ(line.compare(0, head.size(), head), 0) << line;
  // The search starts behind the head, so text in the path cannot pass for the reason. A line
  // shorter than the head finds nothing and fails.
  EXPECT_NE(line.find(row.reason, head.size()), std::string::npos) << line;
  // The first newline must be the last character. The empty check is needed because for an empty
  // string size() - 1 wraps to npos, which is also what find returns, and the comparison would
  // hold.
  EXPECT_TRUE(!line.empty() && line.find('\n') == line.size() - 1) << "not one line: " << line;
}

// Names each test after its row, as in DemoImage/ImageRefusal.OneLineAndExit64/cut_to_nothing, so
// a single row can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(DemoImage, ImageRefusal, testing::ValuesIn(refusals),
                         [](const testing::TestParamInfo<refusal>& i) { return std::string(i.param.name); });

// The demo image itself boots; rules that refuse the rows above must keep
// these edges: a segment that ends exactly at the top of RAM (through kseg0
// and kseg1), a second program header that is not loadable, the entry at the
// last whole word of the segment. Each loads on a board, byte for byte.
TEST(ImageEdges, StillLoad) {
  ASSERT_FALSE(demo_image().empty()) << DEMO_IMAGE_PATH;
  const bytes& demo = demo_image();
  struct edge {
    const char* name;
    change make;
  };
  // The second program header is whatever follows the first in the file, so that edge relies on
  // zero bytes there, which read as PT_NULL. For the last whole word, a file size of 0x1235 gives
  // offset 0x1230; the next aligned word, at 0x1234, would have only one byte in the file.
  const edge edges[] = {
      {"unchanged", [](bytes&) {}},
      {"ends at the top of RAM in kseg0", end_at(ram_top)},
      {"ends at the top of RAM in kseg1", end_at(kseg1 + emu::ram_size)},
      {"memory size up to the top of RAM", set_ph32(p_memsz, [](const bytes& f) { return ram_top - vaddr(f); })},
      {"a null program header after it", set16(e_phnum, 2)},
      {"entry at the last whole word", set_entry([](const bytes& f) { return vaddr(f) + ((filesz(f) - 4) & ~3u); })},
  };
  for (const edge& e : edges) {
    SCOPED_TRACE(e.name);
    bytes file = demo;
    e.make(file);
    // A new board for each edge, so bytes loaded for an earlier one cannot make the comparison
    // pass.
    emu::board b;
    try {
      const emu::elf_image image = emu::parse_elf_image(file, e.name);
      // Parsing and loading can both refuse an image, so both stand inside the try; a refusal is
      // recorded and the loop goes on to the next edge.
      b.load(image);
      EXPECT_EQ(b.read(image.vaddr, static_cast<uint32_t>(image.bytes.size())), image.bytes);
    } catch (const emu::image_error& err) {
      ADD_FAILURE() << err.what();
    }
  }
}

// The demo image boots to its kernel through the command, with the cache
// trace over exactly the whole segment.
TEST(ImageEdges, DemoBootsWithCodeSizeOfTheWholeSegment) {
  ASSERT_FALSE(demo_image().empty()) << DEMO_IMAGE_PATH;
  // The accepted counterpart of the 0xffffffff row in the refusal table: a code size equal to the
  // segment's bytes in the file.
  const std::string cmd = std::string(KELVANE_BOOT_PATH) + " --code-size " + std::to_string(filesz(demo_image())) +
                          " " + DEMO_IMAGE_PATH + " >/dev/null 2>&1";
  const int st = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(st));
  // Status 0 stands for a run that reached the kernel; the command's own tests expect 1 when the
  // program merely halts and 64 for a refused image.
  EXPECT_EQ(WEXITSTATUS(st), 0);
}

} // namespace
