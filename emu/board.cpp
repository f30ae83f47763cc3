// The emulated board on Unicorn 2.0.1. RAM is our own host buffer handed to
// Unicorn, so hooks read guest code without a uc_mem_read call. Hooks on
// the hot path are one block hook (counting, budget, halts) and, only when
// asked for, one store hook; everything else hooks single addresses.
#include "emu/board.h"

#include <sys/mman.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "emu/mips_insn.h"

namespace emu {
namespace {

constexpr uint32_t kseg0_base = 0x80000000;
constexpr uint32_t kseg1_base = KSEG1_BASE;
constexpr uint32_t kseg2_base = 0xC0000000;
constexpr uint32_t physical_mask = 0x1FFFFFFF; // kseg0/kseg1 drop their top three bits
constexpr uint32_t firmware_physical = firmware_base & physical_mask;
constexpr uint32_t firmware_window = 0x1000;
constexpr uint32_t uart_physical = uart_base & physical_mask;
constexpr unsigned config_k0_bits = 3;
// Exception numbers as the intr hook gets them (the emulator's own MIPS
// exception codes, measured with `break` and a misaligned `lw`).
constexpr uint32_t exception_address_load = 12;  // AdEL
constexpr uint32_t exception_address_store = 13; // AdES
constexpr uint32_t exception_syscall = 17;
constexpr uint32_t exception_break = 18;

static_assert((CONFIG_K0_mask >> CONFIG_K0_shift) == (1u << config_k0_bits) - 1, "K0 is three bits");
static_assert(firmware_physical == 0x1FC00000 && uart_physical == 0x18020000, "physical windows");

uint32_t load_be32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return __builtin_bswap32(v);
}

void check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) throw board_error(std::string(what) + ": " + uc_strerror(err));
}

std::string hex(uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(v));
  return text;
}

// Where the segment starts in RAM. It must lie wholly in kseg0 or wholly in
// kseg1 (crossing the top of one would fold back to physical 0 or leave the
// unmapped segments) and wholly in RAM: the serial port's and the firmware's
// windows are not memory a segment can be copied into. Ends are taken in 64
// bits, so a size that would carry past 2^32 cannot wrap round to a fit. The
// entry must be an instruction the file brings: the zero-filled rest of the
// segment holds none.
uint32_t ram_offset_of(const elf_image& image) {
  const uint64_t begin = image.vaddr;
  const uint64_t end = begin + image.mem_size;
  const std::string span = "segment " + hex(begin) + "-" + hex(end);
  auto refuse = [&](const std::string& why) { return image_error(image.name + ": " + why); };
  if (begin < kseg0_base || begin >= kseg2_base) throw refuse(span + " is not in kseg0 or kseg1");
  const bool in_kseg0 = begin < kseg1_base;
  if (end > (in_kseg0 ? kseg1_base : kseg2_base))
    throw refuse(span + (in_kseg0 ? " runs past the top of kseg0" : " runs past the top of kseg1"));
  const uint64_t phys = begin & physical_mask;
  const uint64_t phys_end = phys + image.mem_size;
  auto overlaps = [&](uint64_t b, uint64_t size) { return phys < b + size && b < phys_end; };
  if (overlaps(uart_physical, uart_window)) throw refuse(span + " overlaps the serial port's registers");
  if (overlaps(firmware_physical, firmware_window)) throw refuse(span + " overlaps the boot firmware");
  if (phys_end > ram_size)
    throw refuse(span + " does not fit in the board's RAM (" + std::to_string(ram_size >> 20) +
                 " MiB from physical 0)");

  const uint64_t loaded_end = begin + image.bytes.size();
  if (image.entry < begin || image.entry >= loaded_end)
    throw refuse("entry point " + hex(image.entry) + " is not in the segment's bytes " + hex(begin) + "-" +
                 hex(loaded_end));
  if (image.entry % mips::insn_bytes != 0) throw refuse("entry point " + hex(image.entry) + " is not word-aligned");
  return static_cast<uint32_t>(phys);
}

} // namespace

const char* to_string(stop_reason r) {
  switch (r) {
    case stop_reason::kernel_entered: return "kernel entered";
    case stop_reason::stopped_at_address: return "stopped at address";
    case stop_reason::halted: return "halted";
    case stop_reason::budget_exhausted: return "instruction budget exhausted";
    case stop_reason::exception: return "CPU exception";
    case stop_reason::emulator_error: return "emulator error";
  }
  return "?";
}

// Invariants: ram points at ram_size bytes mapped at physical 0;
// lsr_busy_left <= config.lsr_busy_reads; result.instructions <=
// config.budget; stopped is set at most once per phase and, once set,
// result.reason tells why; hooks point into stops, which never grows after
// they are added.
struct board::state {
  // A one-address stop: at its arrival-th execution of address, the run
  // ends with reason. Counting starts with the image; the firmware's exit
  // into the image is a stop point of its own.
  struct stop_point {
    state* s;
    uint32_t address;
    unsigned arrival;
    unsigned seen;
    stop_reason reason;
    bool firmware_exit; // ends the firmware's phase rather than the run
  };

  board_config config;
  uc_engine* uc = nullptr;
  uint8_t* ram = nullptr;
  std::optional<elf_image> image;
  std::vector<std::pair<int, uint32_t>> presets;
  bool in_firmware = true;
  bool stopped = false;
  bool ran = false;
  unsigned lsr_busy_left = 0;
  size_t last_phase = 0;
  // The block last entered: a stop or a fault inside it takes back what was
  // counted for the instructions that did not run, and the pc of an access
  // is found in it. last_block_count <= last_block_size / 4.
  uint32_t last_block = 0;
  uint32_t last_block_size = 0;   // bytes
  unsigned stores_in_block = 0;   // store events seen since it was entered
  uint64_t last_block_count = 0;
  std::optional<size_t> last_block_phase;
  std::optional<uint32_t> fault_pc; // the faulting instruction, when PC does not tell
  std::vector<stop_point> stops; // address-stable once hooks point into it
  run_result result;

  uint32_t pc() const {
    uint32_t v = 0;
    uc_reg_read(uc, UC_MIPS_REG_PC, &v);
    return v;
  }

  // The word at a kseg0/kseg1 address in RAM, or nullopt elsewhere.
  std::optional<uint32_t> ram_word(uint32_t address) const {
    if (address < kseg0_base || address >= kseg2_base) return std::nullopt;
    const uint32_t phys = address & physical_mask;
    if (phys > ram_size - mips::insn_bytes) return std::nullopt;
    return load_be32(ram + phys);
  }

  uint32_t gpr(unsigned n) const {
    uint32_t v = 0;
    uc_reg_read(uc, UC_MIPS_REG_0 + static_cast<int>(n), &v);
    return v;
  }

  // Unicorn 2.0.1 does not bring PC up to date for memory callbacks: it
  // reads as the start of the block. The access's own instruction is found
  // in the block instead, from the registers as they are at the access
  // (TCG writes guest registers back before every memory operation): the
  // first load or store of that direction and width whose effective
  // address matches. A base register changed inside the block between two
  // such accesses could mislead it; the block's start is the fallback.
  uint32_t locate_access(uint32_t address, unsigned size, bool store) const {
    for (uint32_t pc = last_block; pc - last_block < last_block_size; pc += mips::insn_bytes) {
      const auto w = ram_word(pc);
      if (!w) break;
      const auto m = mips::memory_access_of(*w);
      if (!m || m->store != store) continue;
      const uint32_t ea = gpr(mips::rs(*w)) + static_cast<uint32_t>(mips::simm16(*w));
      const bool partial = mips::is_unaligned_access(*w);
      if (partial ? (ea & ~3u) == (address & ~3u) : (ea == address && m->size == size)) return pc;
    }
    return last_block;
  }

  // Unicorn 2.0.1 hands an exception to the intr hook with PC overwritten
  // (0 for all but syscall) and without entering the guest's vector, so EPC
  // is not set either. The faulting instruction is found in the current
  // block by what can raise the exception: break, syscall, or a load or
  // store whose address is misaligned for its width. Anything else reports
  // the block's start.
  uint32_t locate_exception(uint32_t number) const {
    for (uint32_t pc = last_block; pc - last_block < last_block_size; pc += mips::insn_bytes) {
      const auto w = ram_word(pc);
      if (!w) break;
      if (number == exception_break && mips::is_break(*w)) return pc;
      if (number == exception_syscall && mips::is_syscall(*w)) return pc;
      if (number == exception_address_load || number == exception_address_store) {
        const auto m = mips::memory_access_of(*w);
        if (!m || m->store != (number == exception_address_store) || mips::is_unaligned_access(*w)) continue;
        const uint32_t ea = gpr(mips::rs(*w)) + static_cast<uint32_t>(mips::simm16(*w));
        if (ea % m->size != 0) return pc;
      }
    }
    return last_block;
  }

  // The pc of the store event number `index` (from 0) in the current block:
  // stores happen in program order, one event each (swl/swr aside, which
  // end the search at the block's start).
  uint32_t nth_store(unsigned index) const {
    for (uint32_t pc = last_block; pc - last_block < last_block_size; pc += mips::insn_bytes) {
      const auto w = ram_word(pc);
      if (!w) break;
      const auto m = mips::memory_access_of(*w);
      if (!m || !m->store) continue;
      if (mips::is_partial_store(*w)) break;
      if (index-- == 0) return pc;
    }
    return last_block;
  }

  void stop(stop_reason why) {
    if (stopped) return;
    stopped = true;
    result.reason = why;
    uc_emu_stop(uc);
  }

  // --- hooks -------------------------------------------------------------

  static void on_block(uc_engine*, uint64_t address, uint32_t size, void* user) {
    auto* s = static_cast<state*>(user);
    if (s->in_firmware) return; // the image's instructions are what counts
    const uint64_t count = size / mips::insn_bytes;
    s->result.instructions += count;
    s->last_block = static_cast<uint32_t>(address);
    s->last_block_size = size;
    s->stores_in_block = 0;
    s->last_block_count = count;
    s->last_block_phase = s->count_phase(s->last_block, count);
    if (s->result.instructions > s->config.budget) {
      // A stop asked for in a block hook keeps the block from running
      // (measured: the spin loop's counter stays put).
      s->uncount_from(s->last_block);
      s->stop(stop_reason::budget_exhausted);
      return;
    }
    // A halt is taken at the block that starts with the branch to itself: a
    // block that merely ends with it may still fault before reaching it, and
    // the stop would hide that.
    const auto w = s->ram_word(static_cast<uint32_t>(address));
    if (w && mips::branches_to_itself(*w, static_cast<uint32_t>(address))) {
      s->result.halt_address = static_cast<uint32_t>(address);
      s->uncount_from(s->last_block);
      s->stop(stop_reason::halted);
    }
  }

  // Adds count to the phase that holds address; says which one.
  std::optional<size_t> count_phase(uint32_t address, uint64_t count) {
    auto& ph = config.phases;
    if (ph.empty()) return std::nullopt;
    if (!ph[last_phase].range.contains(address)) {
      auto it = std::find_if(ph.begin(), ph.end(), [&](const named_range& r) { return r.range.contains(address); });
      if (it == ph.end()) return std::nullopt;
      last_phase = static_cast<size_t>(it - ph.begin());
    }
    result.phases[last_phase].instructions += count;
    return last_phase;
  }

  // How many of the current block's counted instructions lie from pc on.
  uint64_t unrun_from(uint32_t pc) const {
    if (pc - last_block >= last_block_size) return 0;
    return std::min<uint64_t>(last_block_count, (last_block + last_block_size - pc) / mips::insn_bytes);
  }

  // Takes them back: they did not run (the stop or the fault came first).
  void uncount_from(uint32_t pc) {
    const uint64_t unrun = unrun_from(pc);
    result.instructions -= unrun;
    if (last_block_phase) result.phases[*last_block_phase].instructions -= unrun;
    last_block_count -= unrun;
  }

  static void on_stop_point(uc_engine*, uint64_t, uint32_t, void* user) {
    auto* p = static_cast<stop_point*>(user);
    if (p->firmware_exit) {
      if (p->s->in_firmware) p->s->stop(p->reason);
      return;
    }
    if (p->s->in_firmware) return;
    auto* s = p->s;
    if (++p->seen != p->arrival || s->stopped) return;
    if (p->reason == stop_reason::kernel_entered) {
      s->result.kernel_entry_gpr.emplace();
      for (unsigned i = 0; i < 32; ++i) (*s->result.kernel_entry_gpr)[i] = s->gpr(i);
      s->result.instructions_to_kernel = s->result.instructions - s->unrun_from(p->address);
      if (s->config.run_kernel) return;
    }
    s->uncount_from(p->address);
    s->stop(p->reason);
  }

  static void on_cache_site(uc_engine* uc, uint64_t address, uint32_t, void* user) {
    auto* s = static_cast<state*>(user);
    // The site may since have been overwritten (the kernel lands on the load copy).
    const auto w = s->ram_word(static_cast<uint32_t>(address));
    if (!w || !mips::is_cache(*w)) return;
    uint32_t base = 0;
    uc_reg_read(uc, UC_MIPS_REG_0 + static_cast<int>(mips::rs(*w)), &base);
    s->result.cache_trace.push_back({mips::cache_operation(*w), base + static_cast<uint32_t>(mips::simm16(*w)),
                                     static_cast<uint32_t>(address)});
  }

  static void on_store(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t, void* user) {
    auto* s = static_cast<state*>(user);
    const unsigned index = s->stores_in_block++;
    const auto a = static_cast<uint32_t>(address);
    if (a - uart_base < uart_window) return; // the port checks its own accesses
    for (const auto& r : s->config.allowed_writes)
      if (r.contains(a)) return;
    if (s->result.bad_store_count++ < max_bad_stores)
      s->result.bad_stores.push_back({a, static_cast<unsigned>(size), s->nth_store(index)});
  }

  static void on_intr(uc_engine*, uint32_t number, void* user) {
    auto* s = static_cast<state*>(user);
    if (s->stopped) return;
    s->result.exception_number = number;
    s->fault_pc = s->locate_exception(number);
    s->uncount_from(*s->fault_pc);
    s->stop(stop_reason::exception);
  }

  // Returning false lets uc_emu_start fail with the unmapped error; this
  // only keeps the pc of the access.
  static bool on_unmapped(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
    auto* s = static_cast<state*>(user);
    const auto a = static_cast<uint32_t>(address);
    if (type == UC_MEM_FETCH_UNMAPPED) s->fault_pc = a;
    else s->fault_pc = s->locate_access(a, static_cast<unsigned>(size), type == UC_MEM_WRITE_UNMAPPED);
    s->result.fault_address = a;
    if (type != UC_MEM_FETCH_UNMAPPED) s->uncount_from(*s->fault_pc);
    return false;
  }

  // The port takes 32-bit loads of LSR and 32-bit stores to THR, nothing else.
  void uart_fault(uint64_t offset, unsigned size, bool write, uint32_t value) {
    const auto off = static_cast<uint32_t>(offset);
    result.uart_faults.push_back({off, size, write, value, locate_access(uart_base + off, size, write)});
  }

  static uint64_t on_uart_read(uc_engine*, uint64_t offset, unsigned size, void* user) {
    auto* s = static_cast<state*>(user);
    if (offset != UART_LSR_offset || size != sizeof(uint32_t)) {
      s->uart_fault(offset, size, false, 0);
      return 0;
    }
    uint32_t v = s->config.lsr_ready_word;
    if (s->lsr_busy_left > 0) {
      --s->lsr_busy_left;
      v = s->config.lsr_busy_word;
    }
    s->result.uart_log.push_back({uart_event::lsr_read, v});
    return v;
  }

  static void on_uart_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
    auto* s = static_cast<state*>(user);
    const auto word = static_cast<uint32_t>(value);
    if (offset != UART_THR_offset || size != sizeof(uint32_t)) {
      s->uart_fault(offset, size, true, word);
      return;
    }
    const char ch = static_cast<char>(word & 0xFF);
    s->result.uart_log.push_back({uart_event::thr_write, word});
    s->result.thr_words.push_back(word);
    s->result.console.push_back(ch);
    s->lsr_busy_left = s->config.lsr_busy_reads;
    if (s->config.console_stream) {
      std::fputc(static_cast<unsigned char>(ch), s->config.console_stream);
      std::fflush(s->config.console_stream);
    }
  }

  // --- set-up ------------------------------------------------------------

  void reset_result() {
    result = run_result{};
    for (const auto& p : config.phases) result.phases.push_back({p.name, 0});
  }

  void add_code_hook(uint32_t address, void* callback, void* user) {
    uc_hook h;
    check(uc_hook_add(uc, &h, UC_HOOK_CODE, callback, user, address, address), "code hook");
  }

  // The firmware: Status, Config's K0, a0..a3, then a jump to the entry. It
  // borrows t0; presets are applied after it, so a test still chooses t0.
  std::vector<uint32_t> firmware_code(uint32_t entry) const {
    using namespace mips;
    auto hi = [](uint32_t v) { return v >> 16; };
    std::vector<uint32_t> code = {
        lui(reg_t0, hi(config.status)), ori(reg_t0, reg_t0, config.status), mtc0(reg_t0, CP0_STATUS), ehb,
        // K0 replaced, every other bit of the reset Config kept.
        mfc0(reg_t0, CP0_CONFIG), srl(reg_t0, reg_t0, config_k0_bits), sll(reg_t0, reg_t0, config_k0_bits),
        ori(reg_t0, reg_t0, config.config_k0 & CONFIG_K0_mask), mtc0(reg_t0, CP0_CONFIG), ehb,
    };
    for (unsigned i = 0; i < config.args.size(); ++i) {
      code.push_back(lui(reg_a0 + i, hi(config.args[i])));
      code.push_back(ori(reg_a0 + i, reg_a0 + i, config.args[i]));
    }
    for (uint32_t w : {lui(reg_t0, hi(entry)), ori(reg_t0, reg_t0, entry), jr(reg_t0), nop}) code.push_back(w);
    return code;
  }

  void install_cache_sites() {
    const auto& img = *image;
    const bool any_cache = config.code_size.has_value();
    const size_t scan = std::min<size_t>(any_cache ? *config.code_size : img.bytes.size(), img.bytes.size());
    for (size_t off = 0; off + mips::insn_bytes <= scan; off += mips::insn_bytes) {
      const uint32_t w = load_be32(img.bytes.data() + off);
      const bool traced = any_cache ? mips::is_cache(w)
                                    : mips::is_cache_op_offset0(w, CACHE_OP_D_HIT_WB_INV) ||
                                          mips::is_cache_op_offset0(w, CACHE_OP_I_HIT_INV);
      if (!traced) continue;
      const uint32_t at_load = img.vaddr + static_cast<uint32_t>(off);
      const uint32_t at_link = config.link_address + static_cast<uint32_t>(off);
      add_code_hook(at_load, reinterpret_cast<void*>(&on_cache_site), this);
      if (at_link != at_load) add_code_hook(at_link, reinterpret_cast<void*>(&on_cache_site), this);
    }
  }
};

board::board(board_config config) : s_(std::make_unique<state>()) {
  auto& s = *s_;
  s.config = std::move(config);
  check(uc_open(UC_ARCH_MIPS, static_cast<uc_mode>(UC_MODE_MIPS32 | UC_MODE_BIG_ENDIAN), &s.uc), "uc_open");
  // The model must be chosen before anything else touches the CPU: later
  // calls fail with UC_ERR_ARG.
  check(uc_ctl_set_cpu_model(s.uc, UC_CPU_MIPS32_24KC), "CPU model 24Kc");

  void* ram = mmap(nullptr, ram_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (ram == MAP_FAILED) throw board_error("cannot allocate the board's RAM");
  s.ram = static_cast<uint8_t*>(ram);
  if (s.config.ram_fill) std::fill_n(reinterpret_cast<uint32_t*>(s.ram), ram_size / sizeof(uint32_t),
                                     __builtin_bswap32(*s.config.ram_fill));

  // Mappings take physical addresses; Unicorn folds kseg0/kseg1 onto them.
  check(uc_mem_map_ptr(s.uc, 0, ram_size, UC_PROT_ALL, s.ram), "map RAM");
  check(uc_mem_map(s.uc, firmware_physical, firmware_window, UC_PROT_READ | UC_PROT_EXEC), "map firmware");
  check(uc_mmio_map(s.uc, uart_physical, uart_window, &state::on_uart_read, &s, &state::on_uart_write, &s),
        "map serial port");
  s.lsr_busy_left = s.config.lsr_busy_reads;
  s.reset_result();
}

board::~board() {
  if (s_->uc) uc_close(s_->uc);
  if (s_->ram) munmap(s_->ram, ram_size);
}

void board::load(const elf_image& image) {
  const uint32_t phys = ram_offset_of(image);
  std::memcpy(s_->ram + phys, image.bytes.data(), image.bytes.size());
  std::memset(s_->ram + phys + image.bytes.size(), 0, image.mem_size - image.bytes.size());
  s_->image = image;
}

void board::preset_register(int uc_reg, uint32_t value) { s_->presets.emplace_back(uc_reg, value); }

run_result board::run() {
  auto& s = *s_;
  if (!s.image) throw board_error("no image loaded");
  if (s.ran) throw board_error("a board boots once");
  s.ran = true;
  const uint32_t entry = s.image->entry;

  // The firmware lives in the boot window, written through kseg1 like the CPU sees it.
  std::vector<uint32_t> fw = s.firmware_code(entry);
  for (auto& w : fw) w = __builtin_bswap32(w);
  check(uc_mem_write(s.uc, firmware_base, fw.data(), fw.size() * sizeof(uint32_t)), "write firmware");

  // Stop points are hooked by address into s.stops, so it must not grow after this.
  s.stops.reserve(3);
  s.stops.push_back({&s, entry, 1, 0, stop_reason::stopped_at_address, true});
  s.stops.push_back({&s, s.config.kernel_entry, s.config.kernel_entry_arrival, 0, stop_reason::kernel_entered, false});
  if (s.config.extra_stop)
    s.stops.push_back({&s, s.config.extra_stop->address, s.config.extra_stop->arrival, 0,
                       stop_reason::stopped_at_address, false});
  for (auto& p : s.stops) s.add_code_hook(p.address, reinterpret_cast<void*>(&state::on_stop_point), &p);

  uc_hook h;
  check(uc_hook_add(s.uc, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&state::on_block), &s, 1, 0), "block hook");
  check(uc_hook_add(s.uc, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&state::on_intr), &s, 1, 0), "intr hook");
  if (!s.config.allowed_writes.empty())
    check(uc_hook_add(s.uc, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&state::on_store), &s, 1, 0),
          "store hook");
  check(uc_hook_add(s.uc, &h, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void*>(&state::on_unmapped), &s, 1, 0),
        "unmapped hook");
  s.install_cache_sites();

  // Until 0 never comes: kuseg is not where anything runs here.
  constexpr uint64_t no_until = 0;
  auto start = [&](uint32_t from) {
    const uc_err err = uc_emu_start(s.uc, from, no_until, 0, 0);
    if (err != UC_ERR_OK && !s.stopped) {
      s.stopped = true;
      s.result.reason = stop_reason::emulator_error;
      s.result.error_text = uc_strerror(err);
      if (s.fault_pc) {
        char where[64];
        std::snprintf(where, sizeof where, " at address 0x%08x", s.result.fault_address);
        s.result.error_text += where;
      }
    } else if (!s.stopped) {
      s.stopped = true;
      s.result.reason = stop_reason::emulator_error;
      s.result.error_text = "emulation ended without a stop";
    }
  };

  // Two runs: the firmware up to the image's entry, then the image. A stop
  // from a code hook comes before its instruction runs, so the second run
  // starts with the entry's first instruction; in between, the presets go
  // over what the firmware set.
  start(firmware_base);
  const bool firmware_done = s.result.reason == stop_reason::stopped_at_address && s.pc() == entry;
  if (firmware_done) {
    for (const auto& [reg, value] : s.presets) uc_reg_write(s.uc, reg, &value);
    s.in_firmware = false;
    s.stopped = false;
    s.reset_result();
    // The firmware touches neither the port nor RAM: its phase leaves no record.
    start(entry);
  }

  auto& r = s.result;
  r.pc = s.fault_pc && (r.reason == stop_reason::exception || r.reason == stop_reason::emulator_error) ? *s.fault_pc
                                                                                                       : s.pc();
  for (unsigned i = 0; i < r.gpr.size(); ++i) uc_reg_read(s.uc, UC_MIPS_REG_0 + static_cast<int>(i), &r.gpr[i]);
  uc_reg_read(s.uc, UC_MIPS_REG_CP0_STATUS, &r.status);
  return r;
}

std::vector<uint8_t> board::read(uint32_t address, uint32_t length) const {
  std::vector<uint8_t> out(length);
  check(uc_mem_read(s_->uc, address, out.data(), length), "read guest memory");
  return out;
}

uint32_t board::read_word(uint32_t address) const { return load_be32(read(address, sizeof(uint32_t)).data()); }

} // namespace emu
