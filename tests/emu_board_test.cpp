// Tests of the emulated board itself: image files, the firmware's hand-over,
// the serial port model, the cache trace, the stops and the store observer,
// and the kelvane-boot command. The test programs are small assembly files
// (tests/fixtures/emu) assembled and linked at 0x80060000 at build time.
#include <elf.h>
#include <sys/wait.h>
#include <unicorn/unicorn.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board/hw.h"
#include "emu/board.h"
#include "emu/mips_insn.h"

namespace {

using emu::stop_reason;

std::string fixture(const std::string& name) { return std::string(EMU_FIXTURE_DIR) + "/" + name + ".elf"; }

std::vector<uint8_t> slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct boot {
  std::unique_ptr<emu::board> board;
  emu::run_result r;
};

boot boot_fixture(const std::string& name, emu::board_config config = {},
                  const std::vector<std::pair<int, uint32_t>>& presets = {}) {
  boot b{std::make_unique<emu::board>(std::move(config)), {}};
  b.board->load_file(fixture(name));
  for (const auto& [reg, v] : presets) b.board->preset_register(reg, v);
  b.r = b.board->run();
  return b;
}

constexpr uint32_t entry = KERNEL_LOAD_ADDR;
constexpr uint32_t link = LOADER_LINK_ADDR;

// --- image files ------------------------------------------------------------

// A minimal big-endian ELF32 MIPS executable around the given program headers
// (each with its own payload), for the refusals that binutils would not write.
struct test_segment {
  uint32_t type = PT_LOAD;
  uint32_t vaddr = entry;
  std::vector<uint8_t> payload = {0x10, 0x00, 0xFF, 0xFF, 0, 0, 0, 0}; // b .; nop
  uint32_t extra_memsz = 0;
  uint32_t offset_past_end = 0; // moves the payload's offset beyond the file
};

void put16(std::vector<uint8_t>& f, size_t at, uint16_t v) {
  f[at] = static_cast<uint8_t>(v >> 8);
  f[at + 1] = static_cast<uint8_t>(v);
}
void put32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) f[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

std::vector<uint8_t> make_elf(const std::vector<test_segment>& segs) {
  const size_t ph_at = sizeof(Elf32_Ehdr);
  size_t data_at = ph_at + segs.size() * sizeof(Elf32_Phdr);
  std::vector<uint8_t> f(data_at, 0);
  std::memcpy(f.data(), ELFMAG, SELFMAG);
  f[EI_CLASS] = ELFCLASS32;
  f[EI_DATA] = ELFDATA2MSB;
  f[EI_VERSION] = EV_CURRENT;
  put16(f, offsetof(Elf32_Ehdr, e_type), ET_EXEC);
  put16(f, offsetof(Elf32_Ehdr, e_machine), EM_MIPS);
  put32(f, offsetof(Elf32_Ehdr, e_version), EV_CURRENT);
  put32(f, offsetof(Elf32_Ehdr, e_entry), entry);
  put32(f, offsetof(Elf32_Ehdr, e_phoff), ph_at);
  put16(f, offsetof(Elf32_Ehdr, e_ehsize), sizeof(Elf32_Ehdr));
  put16(f, offsetof(Elf32_Ehdr, e_phentsize), sizeof(Elf32_Phdr));
  put16(f, offsetof(Elf32_Ehdr, e_phnum), static_cast<uint16_t>(segs.size()));
  for (size_t i = 0; i < segs.size(); ++i) {
    const auto& s = segs[i];
    const size_t ph = ph_at + i * sizeof(Elf32_Phdr);
    put32(f, ph + offsetof(Elf32_Phdr, p_type), s.type);
    put32(f, ph + offsetof(Elf32_Phdr, p_offset), static_cast<uint32_t>(f.size() + s.offset_past_end));
    put32(f, ph + offsetof(Elf32_Phdr, p_vaddr), s.vaddr);
    put32(f, ph + offsetof(Elf32_Phdr, p_paddr), s.vaddr);
    put32(f, ph + offsetof(Elf32_Phdr, p_filesz), static_cast<uint32_t>(s.payload.size()));
    put32(f, ph + offsetof(Elf32_Phdr, p_memsz), static_cast<uint32_t>(s.payload.size() + s.extra_memsz));
    f.insert(f.end(), s.payload.begin(), s.payload.end());
  }
  return f;
}

TEST(ImageFile, BadImagesAreRefusedWithTheirReason) {
  const std::vector<uint8_t> good = make_elf({test_segment{}});
  auto patched = [&](size_t at, uint8_t v) {
    auto f = good;
    f[at] = v;
    return f;
  };
  struct row {
    const char* what;
    std::vector<uint8_t> file;
    const char* reason;
  };
  test_segment note;
  note.type = PT_NOTE;
  test_segment past_end;
  past_end.offset_past_end = 1;
  test_segment shrunk;
  shrunk.extra_memsz = static_cast<uint32_t>(-1); // memsz wraps below filesz
  const std::vector<row> rows = {
      {"truncated header", std::vector<uint8_t>(good.begin(), good.begin() + 20), "too short"},
      {"no magic", patched(0, 0), "not an ELF file"},
      {"64-bit", patched(EI_CLASS, ELFCLASS64), "not a 32-bit"},
      {"little-endian", patched(EI_DATA, ELFDATA2LSB), "not a big-endian"},
      {"x86 machine", patched(offsetof(Elf32_Ehdr, e_machine) + 1, EM_386), "not a MIPS"},
      {"relocatable", patched(offsetof(Elf32_Ehdr, e_type) + 1, ET_REL), "not an executable"},
      {"no PT_LOAD", make_elf({note}), "no loadable segment"},
      {"two PT_LOADs", make_elf({test_segment{}, test_segment{}}), "more than one loadable segment"},
      {"payload past the end", make_elf({past_end}), "past the end"},
      {"memsz below filesz", make_elf({shrunk}), "exceeds its memory size"},
  };
  for (const auto& r : rows) {
    try {
      emu::parse_elf_image(r.file, "bad.elf");
      ADD_FAILURE() << r.what << ": accepted";
    } catch (const emu::image_error& e) {
      EXPECT_NE(std::string(e.what()).find("bad.elf: "), std::string::npos) << r.what << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find(r.reason), std::string::npos) << r.what << ": " << e.what();
    }
  }
  EXPECT_NO_THROW(emu::parse_elf_image(good, "good.elf"));
}

TEST(ImageFile, SegmentsTheBoardCannotHoldAreRefused) {
  struct row {
    uint32_t vaddr;
    const char* reason;
  };
  for (const row& r : {row{0x00400000, "not in kseg0 or kseg1"}, row{0xC0000000, "not in kseg0 or kseg1"},
                       row{0x80000000 + emu::ram_size - 4, "does not fit"}}) {
    test_segment s;
    s.vaddr = r.vaddr;
    emu::board b;
    try {
      b.load(emu::parse_elf_image(make_elf({s}), "big.elf"));
      ADD_FAILURE() << std::hex << r.vaddr << ": accepted";
    } catch (const emu::image_error& e) {
      EXPECT_NE(std::string(e.what()).find(r.reason), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(emu::read_elf_image("/nonexistent/kelvane.elf"), emu::image_error);
}

// Boots a hand-made ELF (b .; nop at the entry, 8 bytes more in memory than
// in the file) on reset settings over RAM full of 0xA5; no console. It halts
// at once, and memory past the file part is zero up to the segment's end.
TEST(ImageFile, HandMadeImageBootsToItsHalt) {
  test_segment s;
  s.extra_memsz = 8;
  emu::board_config c;
  c.ram_fill = 0xA5A5A5A5;
  emu::board b(c);
  b.load(emu::parse_elf_image(make_elf({s}), "hand.elf"));
  const auto r = b.run();
  EXPECT_EQ(r.reason, stop_reason::halted);
  EXPECT_EQ(r.halt_address, entry);
  EXPECT_EQ(b.read_word(entry + 8), 0u);
  EXPECT_EQ(b.read_word(entry + 12), 0u);
  EXPECT_EQ(b.read_word(entry + 16), 0xA5A5A5A5u);
}

// --- loading and the firmware's hand-over -----------------------------------

// Boots firmware_state on a board whose RAM holds 0xDEADBEEF everywhere;
// no console. The segment must lie at 0x80060000 byte for byte, seen through
// kseg0 and kseg1 alike, with the garbage around it untouched.
TEST(Loading, SegmentLandsAtItsAddressOverGarbage) {
  emu::board_config c;
  c.ram_fill = 0xDEADBEEF;
  auto b = boot_fixture("firmware_state", c);
  const auto image = emu::read_elf_image(fixture("firmware_state"));
  ASSERT_EQ(image.vaddr, entry);
  EXPECT_EQ(b.board->read(entry, static_cast<uint32_t>(image.bytes.size())), image.bytes);
  EXPECT_EQ(b.board->read_word(entry + 0x100), 0x4b454c56u);
  EXPECT_EQ(b.board->read_word(KSEG1_BASE + (entry & 0x1FFFFFFF) + 0x104), 0x00c0ffeeu);
  EXPECT_EQ(b.board->read_word(entry - 4), 0xDEADBEEFu);
  EXPECT_EQ(b.board->read_word(entry + static_cast<uint32_t>(image.bytes.size())), 0xDEADBEEFu);
  EXPECT_EQ(b.board->read_word(0x80000000), 0xDEADBEEFu);
}

// Boots firmware_state on each row's Status, K0 and a0..a3, with t0 and s0
// preset; no console. The program must see exactly what the row asked for,
// with Config's other bits as the 24Kc's reset left them, and halt at its
// `b .` (0x8006002C).
TEST(Firmware, HandsOverStatusConfigAndArguments) {
  // Config of the 24Kc out of reset, K0 aside: measured through mfc0.
  constexpr uint32_t reset_config_without_k0 = 0x80008480;
  struct row {
    uint32_t status;
    uint32_t k0;
    std::array<uint32_t, 4> args;
  };
  const std::vector<row> rows = {
      {emu::reset_status, CONFIG_K0_UNCACHED, {0, 0, 0, 0}},
      {STATUS_BEV_mask | STATUS_IM_mask | STATUS_EXL_mask | STATUS_IE_mask, CONFIG_K0_UNCACHED,
       {0xFFFFFFFF, 0x80000000, 0x00000001, 0x7FFFFFFF}},
      {STATUS_CU0_mask | STATUS_BEV_mask, CONFIG_K0_WRITEBACK, {0x12345678, 0x0000FFFF, 0xFFFF0000, 0x80060000}},
      {0, 0, {0xA0000000, 2, 3, 4}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << "status 0x" << std::hex << row.status << " k0 " << row.k0);
    emu::board_config c;
    c.status = row.status;
    c.config_k0 = row.k0;
    c.args = row.args;
    auto b = boot_fixture("firmware_state", c, {{UC_MIPS_REG_T0, 0xCAFEF00D}, {UC_MIPS_REG_S0, 0x5EED0000}});
    const auto& r = b.r;
    ASSERT_EQ(r.reason, stop_reason::halted) << r.error_text;
    EXPECT_EQ(r.halt_address, entry + 0x2C);
    EXPECT_EQ(r.pc, entry + 0x2C);
    const uint32_t config = reset_config_without_k0 | row.k0;
    EXPECT_EQ(r.gpr[17], row.status); // s1
    EXPECT_EQ(r.gpr[18], config);     // s2
    EXPECT_EQ(r.status, row.status);  // and as uc_reg_read sees it
    const std::vector<uint32_t> want = {row.status, config, row.args[0], row.args[1], row.args[2], row.args[3],
                                        0xCAFEF00D, 0x5EED0000};
    for (unsigned i = 0; i < want.size(); ++i) EXPECT_EQ(b.board->read_word(0x80010000 + 4 * i), want[i]) << i;
    for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(r.a(i), row.args[i]);
    // The firmware's instructions are not the image's: 11 before the halt, 2 in it.
    EXPECT_EQ(r.instructions, 13u);
  }
}

// --- the serial port --------------------------------------------------------

// True when every THR store has an LSR read right before it and right after
// it, and every run of reads ends with a ready word: the guest waited.
::testing::AssertionResult polls_around_every_store(const std::vector<emu::uart_event>& log) {
  using ev = emu::uart_event;
  for (size_t i = 0; i < log.size(); ++i) {
    if (log[i].kind != ev::thr_write) continue;
    if (i == 0 || log[i - 1].kind != ev::lsr_read) return ::testing::AssertionFailure() << "no read before #" << i;
    if (!(log[i - 1].value & UART_LSR_THRE_mask))
      return ::testing::AssertionFailure() << "store #" << i << " while the port was busy";
    if (i + 1 == log.size() || log[i + 1].kind != ev::lsr_read)
      return ::testing::AssertionFailure() << "no read after #" << i;
  }
  return ::testing::AssertionSuccess();
}

// Boots uart_hello with the port busy for N status reads after each byte
// (and before the first). The console must show "Hi\n" and the byte 0x80,
// sent as the words 0x48 0x69 0x0A 0xFFFFFF80, each polled around; the
// live stream gets the same bytes.
TEST(SerialPort, RecordsWordsInOrderAndTheGuestPollsThroughBusyReads) {
  for (unsigned busy : {0u, 1u, 3u, 50u}) {
    SCOPED_TRACE(::testing::Message() << "busy reads " << busy);
    emu::board_config c;
    c.lsr_busy_reads = busy;
    c.lsr_busy_word = emu::uart_lsr_temt_mask; // transmitter empty but THR not: only bit 5 may count
    std::FILE* live = std::tmpfile();
    ASSERT_NE(live, nullptr);
    c.console_stream = live;
    auto b = boot_fixture("uart_hello", c);
    const auto& r = b.r;
    ASSERT_EQ(r.reason, stop_reason::halted);
    EXPECT_EQ(r.console, std::string("Hi\n\x80"));
    EXPECT_EQ(r.thr_words, (std::vector<uint32_t>{0x48, 0x69, 0x0A, 0xFFFFFF80}));
    EXPECT_TRUE(r.uart_faults.empty());
    EXPECT_TRUE(polls_around_every_store(r.uart_log));
    size_t busy_seen = 0;
    for (const auto& e : r.uart_log) busy_seen += e.kind == emu::uart_event::lsr_read && e.value == c.lsr_busy_word;
    EXPECT_EQ(busy_seen, 5u * busy); // before the first byte and after each of the four

    std::rewind(live);
    std::string streamed;
    for (int ch; (ch = std::fgetc(live)) != EOF;) streamed.push_back(static_cast<char>(ch));
    std::fclose(live);
    EXPECT_EQ(streamed, r.console);
  }
}

// Boots uart_bad; no console. Each access the port does not accept is a
// fault with its offset, size, direction and pc, and none reaches the console.
TEST(SerialPort, AccessesOtherThanTheTwoRegistersAreFaults) {
  auto b = boot_fixture("uart_bad");
  const auto& r = b.r;
  ASSERT_EQ(r.reason, stop_reason::halted);
  struct want {
    uint32_t offset;
    unsigned size;
    bool write;
  };
  const std::vector<want> wants = {
      {UART_THR_offset, 1, true}, {UART_THR_offset, 4, false}, {UART_LSR_offset, 4, true}, {8, 4, false},
      {UART_LSR_offset, 2, false}};
  ASSERT_EQ(r.uart_faults.size(), wants.size());
  for (size_t i = 0; i < wants.size(); ++i) {
    EXPECT_EQ(r.uart_faults[i].offset, wants[i].offset) << i;
    EXPECT_EQ(r.uart_faults[i].size, wants[i].size) << i;
    EXPECT_EQ(r.uart_faults[i].write, wants[i].write) << i;
    EXPECT_EQ(r.uart_faults[i].pc, entry + 8 + 4 * i) << i;
  }
  EXPECT_EQ(r.uart_faults[0].value & 0xFF, 0x41u);
  EXPECT_TRUE(r.console.empty());
  EXPECT_TRUE(r.uart_log.empty());
}

// --- the cache trace --------------------------------------------------------

// Boots cache_ops; no console. With the code's size every `cache` word is
// traced; without it only the offset-0 hit pair the loader uses.
TEST(CacheTrace, GivesOperationAndEffectiveAddressInOrder) {
  using op = emu::cache_op_record;
  const std::vector<op> pair_over_three_lines = {
      {CACHE_OP_D_HIT_WB_INV, 0x80100000, entry + 0x0C}, {CACHE_OP_I_HIT_INV, 0x80100000, entry + 0x10},
      {CACHE_OP_D_HIT_WB_INV, 0x80100020, entry + 0x0C}, {CACHE_OP_I_HIT_INV, 0x80100020, entry + 0x10},
      {CACHE_OP_D_HIT_WB_INV, 0x80100040, entry + 0x0C}, {CACHE_OP_I_HIT_INV, 0x80100040, entry + 0x10}};
  auto others = pair_over_three_lines;
  others.push_back({CACHE_OP_D_HIT_WB_INV, 0x80200004, entry + 0x28});
  others.push_back({0x01, 0x80200000, entry + 0x2C});

  struct row {
    std::optional<uint32_t> code_size;
    std::vector<op> want;
  };
  for (const row& rw : {row{std::nullopt, pair_over_three_lines}, row{0x38, others}}) {
    emu::board_config c;
    c.code_size = rw.code_size;
    auto b = boot_fixture("cache_ops", c);
    ASSERT_EQ(b.r.reason, stop_reason::halted);
    const auto& got = b.r.cache_trace;
    ASSERT_EQ(got.size(), rw.want.size()) << "code size given: " << rw.code_size.has_value();
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].operation, rw.want[i].operation) << i;
      EXPECT_EQ(got[i].address, rw.want[i].address) << i;
      EXPECT_EQ(got[i].pc, rw.want[i].pc) << i;
    }
  }
}

// --- the loader's road: self-copy, kernel entry, self-modified code ---------

// Boots self_copy on reset settings, a0..a3 = 1..4; no console. It runs at
// 0x80060000, copies itself to 0x81800000, runs there, writes new code at
// 0x80060000 and jumps back: the kernel's entry, its second arrival.
TEST(LoaderRoad, KernelEntryIsTheSecondArrivalAtTheLoadAddress) {
  emu::board_config c;
  c.args = {1, 2, 3, 4};
  c.code_size = 0x70;
  c.phases = {{"copy", {entry, entry + 0x40}}, {"at link", {link, link + 0x70}}};
  auto b = boot_fixture("self_copy", c, {{UC_MIPS_REG_V0, 0}});
  const auto& r = b.r;
  ASSERT_EQ(r.reason, stop_reason::kernel_entered) << r.error_text;
  EXPECT_EQ(r.pc, entry);
  EXPECT_EQ(r.gpr[2], 0u) << "the new code at the entry must not have run yet";
  for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(r.a(i), i + 1);
  // The copy at the link address is the image; the load copy is overwritten.
  const auto image = emu::read_elf_image(fixture("self_copy"));
  auto copied = b.board->read(link, static_cast<uint32_t>(image.bytes.size()));
  EXPECT_EQ(copied, image.bytes);
  EXPECT_EQ(b.board->read_word(entry), 0x24025a5au);
  // The cache pair ran at the link address, over the new code's line.
  ASSERT_EQ(r.cache_trace.size(), 2u);
  EXPECT_EQ(r.cache_trace[0].operation, uint32_t{CACHE_OP_D_HIT_WB_INV});
  EXPECT_EQ(r.cache_trace[1].operation, uint32_t{CACHE_OP_I_HIT_INV});
  for (const auto& op : r.cache_trace) {
    EXPECT_EQ(op.address, entry);
    EXPECT_GE(op.pc, link);
  }
  // Copy phase: 9 instructions in the first block (4 set-up + one pass), 27
  // more passes of 5, the jump's 4; at the link address one block of 12. The
  // entry block reached last never ran and is not counted.
  ASSERT_EQ(r.phases.size(), 2u);
  EXPECT_EQ(r.phases[0].instructions, 9u + 27 * 5 + 4);
  EXPECT_EQ(r.phases[1].instructions, 12u);
  EXPECT_EQ(r.instructions, r.phases[0].instructions + r.phases[1].instructions);
}

// Same boot (no console), a0..a3 = 5..8, going on into the kernel: the new code written
// at 0x80060000 must run as written (a stale translation of the old first
// instruction would leave v0 alone) and halt at 0x80060004; the entry's
// registers and count are kept.
TEST(LoaderRoad, SelfModifiedCodeAtTheLoadAddressRunsFresh) {
  emu::board_config c;
  c.args = {5, 6, 7, 8};
  c.run_kernel = true;
  auto b = boot_fixture("self_copy", c, {{UC_MIPS_REG_V0, 0}});
  const auto& r = b.r;
  ASSERT_EQ(r.reason, stop_reason::halted) << r.error_text;
  EXPECT_EQ(r.halt_address, entry + 4);
  EXPECT_EQ(r.gpr[2], 0x5a5au);
  ASSERT_TRUE(r.kernel_entry_gpr.has_value());
  for (unsigned i = 0; i < 4; ++i) EXPECT_EQ((*r.kernel_entry_gpr)[4 + i], i + 5);
  EXPECT_EQ((*r.kernel_entry_gpr)[2], 0u);
  EXPECT_EQ(r.instructions_to_kernel, 148u + 12);
  EXPECT_EQ(r.instructions, r.instructions_to_kernel + 3); // li v0; b . and its slot, once
}

// Same boot (no console), stopped on the first arrival at 0x81800040
// (where the loader's C++ would begin): registers show the copy just done.
TEST(LoaderRoad, StopAtAnAddressOnItsFirstArrival) {
  emu::board_config c;
  c.extra_stop = emu::board_config::stop_point{link + 0x40, 1};
  auto b = boot_fixture("self_copy", c);
  ASSERT_EQ(b.r.reason, stop_reason::stopped_at_address);
  EXPECT_EQ(b.r.pc, link + 0x40);
  EXPECT_EQ(b.r.gpr[9], link + 0x70); // t1: one past the last word copied
  EXPECT_EQ(b.r.gpr[25], link + 0x40); // t9: the jump's target
  EXPECT_EQ(b.board->read_word(entry), 0x3c088006u) << "the load copy is not yet overwritten";
}

// --- the store observer -----------------------------------------------------

// Boots self_copy with allowed ranges; no console. The copy and the new
// kernel code are the only stores: allowed, none flagged; leave out the
// kernel's line and its three words are flagged with their pcs.
TEST(StoreObserver, FlagsStoresOutsideTheAllowedRanges) {
  struct row {
    std::vector<emu::address_range> allowed;
    std::vector<emu::bad_store> want;
  };
  const std::vector<row> rows = {
      {{{link, link + 0x70}, {entry, entry + 12}}, {}},
      {{{link, link + 0x70}}, {{entry, 4, link + 0x4C}, {entry + 4, 4, link + 0x58}, {entry + 8, 4, link + 0x5C}}},
  };
  for (const auto& rw : rows) {
    emu::board_config c;
    c.allowed_writes = rw.allowed;
    auto b = boot_fixture("self_copy", c);
    ASSERT_EQ(b.r.reason, stop_reason::kernel_entered);
    ASSERT_EQ(b.r.bad_stores.size(), rw.want.size());
    EXPECT_EQ(b.r.bad_store_count, rw.want.size());
    for (size_t i = 0; i < rw.want.size(); ++i) {
      EXPECT_EQ(b.r.bad_stores[i].address, rw.want[i].address) << i;
      EXPECT_EQ(b.r.bad_stores[i].size, rw.want[i].size) << i;
      EXPECT_EQ(b.r.bad_stores[i].pc, rw.want[i].pc) << i;
    }
  }
}

// Boots stores; the console gets one NUL. Sizes and kseg1 addresses are
// flagged as stored; a store to the serial port never is; with no ranges
// given the observer is off.
TEST(StoreObserver, RecordsSizeAndSegmentAndSparesTheSerialPort) {
  emu::board_config c;
  c.allowed_writes = {{0x80100000, 0x80100004}};
  auto b = boot_fixture("stores", c);
  ASSERT_EQ(b.r.reason, stop_reason::halted);
  ASSERT_EQ(b.r.bad_stores.size(), 2u);
  EXPECT_EQ(b.r.bad_stores[0].address, 0x80200002u);
  EXPECT_EQ(b.r.bad_stores[0].size, 2u);
  EXPECT_EQ(b.r.bad_stores[1].address, 0xA0300001u);
  EXPECT_EQ(b.r.bad_stores[1].size, 1u);
  EXPECT_EQ(b.r.console, std::string(1, '\0'));

  auto off = boot_fixture("stores");
  EXPECT_TRUE(off.r.bad_stores.empty());
  EXPECT_EQ(off.r.bad_store_count, 0u);
}

// --- budget and faults ------------------------------------------------------

// Boots spin (a nop, then a 3-instruction loop that is no halt) on budgets
// from 0 up; no console. The run stops before the block that would pass the
// budget, and every counted instruction ran: t0 counts the passes, the first
// of them in a block with the nop.
TEST(Stops, BudgetEndsARunThatNeverHalts) {
  constexpr uint64_t loop_block = 3;
  for (uint64_t budget : {0ull, 3ull, 4ull, 6ull, 7ull, 1000ull, 3'000'000ull}) {
    SCOPED_TRACE(::testing::Message() << "budget " << budget);
    emu::board_config c;
    c.budget = budget;
    auto b = boot_fixture("spin", c, {{UC_MIPS_REG_T0, 0}});
    ASSERT_EQ(b.r.reason, stop_reason::budget_exhausted);
    EXPECT_LE(b.r.instructions, budget);
    EXPECT_GT(b.r.instructions + loop_block + 1, budget);
    const uint64_t passes = b.r.gpr[8];
    EXPECT_EQ(b.r.instructions, passes == 0 ? 0 : passes * loop_block + 1);
  }
}

// Boots faults with a0 choosing the fault; no console. Each ends the run as
// a fault at the faulting instruction, never as the halt behind it.
TEST(Stops, FaultsAreReportedNotMistakenForHalts) {
  struct row {
    uint32_t a0;
    stop_reason reason;
    const char* text; // in error_text for emulator errors
    uint32_t pc;
    uint64_t instructions; // the faulting one not among them
  };
  // Dispatch: 2 instructions per test of a0 before the chosen branch's target.
  const std::vector<row> rows = {
      {0, stop_reason::exception, "", entry + 0x28, 2},
      {1, stop_reason::emulator_error, "UC_ERR_READ_UNMAPPED", entry + 0x38, 4 + 1},
      {2, stop_reason::exception, "", entry + 0x4C, 6 + 2},
      {3, stop_reason::emulator_error, "UC_ERR_FETCH_UNMAPPED", 0x90000000, 8 + 3},
  };
  for (const auto& rw : rows) {
    SCOPED_TRACE(::testing::Message() << "a0 " << rw.a0);
    emu::board_config c;
    c.args[0] = rw.a0;
    auto b = boot_fixture("faults", c);
    EXPECT_EQ(b.r.reason, rw.reason) << emu::to_string(b.r.reason) << " " << b.r.error_text;
    EXPECT_NE(b.r.error_text.find(rw.text), std::string::npos) << b.r.error_text;
    EXPECT_EQ(b.r.pc, rw.pc);
    EXPECT_EQ(b.r.instructions, rw.instructions);
  }
}

// --- the command ------------------------------------------------------------

struct command_result {
  int status;
  std::string out, err;
};

command_result run_boot(const std::string& args) {
  char err_path[] = "/tmp/kelvane-boot-err-XXXXXX";
  const int fd = mkstemp(err_path);
  close(fd);
  const std::string cmd = std::string(KELVANE_BOOT_PATH) + " " + args + " 2>" + err_path;
  command_result r{};
  std::FILE* p = popen(cmd.c_str(), "r");
  for (int ch; (ch = std::fgetc(p)) != EOF;) r.out.push_back(static_cast<char>(ch));
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  const auto err = slurp(err_path);
  r.err.assign(err.begin(), err.end());
  std::remove(err_path);
  return r;
}

// kelvane-boot on the board's test programs and on bad input: exit status,
// the console on stdout alone, the summary and the complaints on stderr.
TEST(Command, ExitStatusConsoleAndSummary) {
  const std::string not_elf = std::string(EMU_FIXTURE_DIR) + "/not_an_image.txt";
  { std::ofstream(not_elf) << "a plain text file, longer than the 52 bytes of an ELF header\n"; }
  struct row {
    std::string args;
    int status;
    std::string out;   // exact stdout, when not null
    const char* err;   // in stderr
  };
  const std::vector<row> rows = {
      {"--lsr-busy 3 " + fixture("uart_hello"), 1, "Hi\n\x80", "halted"},
      {"--a0 0x1234 --a3 7 --code-size 0x70 " + fixture("self_copy"), 0, "", "cache operations 2"},
      {"--run-kernel --a1 5 " + fixture("self_copy"), 0, "", "entry: a0 0x00000000  a1 0x00000005"},
      {"--budget 1000 " + fixture("spin"), 2, "", "budget"},
      {"--a0 0 " + fixture("faults"), 2, "", "exception"},
      {not_elf, 64, "", "not_an_image.txt: not an ELF file"},
      {"/nonexistent/k.elf", 64, "", "/nonexistent/k.elf: cannot open"},
      {EMU_FIXTURE_DIR, 64, "", EMU_FIXTURE_DIR ": is a directory"},
      {"/dev/zero", 64, "", "/dev/zero: not a regular file"},
      {"--budget ' -1' " + fixture("spin"), 64, "", "--budget: bad number ' -1'"},
      {"", 64, "", "no image given"},
      {"--bogus 1 " + fixture("spin"), 64, "", "unknown option --bogus"},
      {"--a0 xyz " + fixture("spin"), 64, "", "--a0: bad number 'xyz'"},
      {"--config 8 " + fixture("spin"), 64, "", "--config: bad number"},
      {fixture("spin") + " " + fixture("spin"), 64, "", "more than one image"},
  };
  for (const auto& rw : rows) {
    SCOPED_TRACE(rw.args);
    const auto r = run_boot(rw.args);
    EXPECT_EQ(r.status, rw.status) << r.err;
    EXPECT_EQ(r.out, rw.out);
    EXPECT_NE(r.err.find(rw.err), std::string::npos) << r.err;
  }
  std::remove(not_elf.c_str());
  EXPECT_EQ(run_boot("--help").status, 0);
}

} // namespace
