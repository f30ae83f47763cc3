// The emulated board: a MIPS32 24Kc (big-endian) on Unicorn with 64 MiB of
// RAM at physical 0, a boot firmware of our own at 0xBFC00000 and the serial
// port at 0xB8020000. It boots one image file and watches the loader run:
// console, polling, cache operations, stray stores, halts, the kernel's entry.
// One board boots one image once; it is not thread-safe.
#ifndef EMU_BOARD_H
#define EMU_BOARD_H

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/hw.h"
#include "emu/elf_image.h"

namespace emu {

constexpr uint32_t ram_size = 64u << 20;
constexpr uint32_t firmware_base = 0xBFC00000; // the reset vector, in kseg1
constexpr uint32_t uart_base = UART_BASE;
constexpr uint32_t uart_window = 0x1000;       // the port's register page
constexpr uint32_t reset_status = STATUS_BEV_mask | STATUS_ERL_mask; // 0x00400004
// Room for a boot of the largest kernel the loader takes (RELOCATION_GAP
// bytes unpacked) at several times the decoding cost per byte that
// `make bench` reports: only a boot that never reaches its kernel runs out.
constexpr uint64_t default_budget = 8'000'000'000;
constexpr uint32_t uart_lsr_temt_mask = 0x40; // transmitter empty: never looked at by the loader

// Addresses are virtual, [begin, end).
struct address_range {
  uint32_t begin = 0;
  uint32_t end = 0;
  bool contains(uint32_t a) const { return a >= begin && a < end; }
};

struct named_range {
  std::string name;
  address_range range;
};

// What the firmware hands over and how the board behaves. The defaults are
// the board as it comes out of reset with the serial port always ready.
struct board_config {
  std::array<uint32_t, 4> args{};     // a0..a3 at the image's entry
  uint32_t status = reset_status;     // CP0 Status at the image's entry
  uint32_t config_k0 = CONFIG_K0_UNCACHED; // K0 of Config; its other bits stay as reset left them
  std::optional<uint32_t> ram_fill;   // word written all over RAM before loading ("RAM held garbage")

  // Serial port: after every character written, the line status register
  // answers lsr_busy_word for lsr_busy_reads reads, then lsr_ready_word.
  unsigned lsr_busy_reads = 0;
  uint32_t lsr_busy_word = 0x00;
  uint32_t lsr_ready_word = UART_LSR_THRE_mask | uart_lsr_temt_mask;
  FILE* console_stream = nullptr;    // console bytes copied here live, flushed per byte

  // Cache trace: with code_size, every `cache` word in the first code_size
  // bytes of the segment is traced; without, only `cache 0x15/0x10, 0(rX)`
  // words anywhere in the segment. Each site is traced at its load address
  // and at link_address + the same offset.
  std::optional<uint32_t> code_size;
  uint32_t link_address = LOADER_LINK_ADDR;

  // Store observer, on when the list is not empty: a store outside every
  // range (the serial port's page excepted) is recorded.
  std::vector<address_range> allowed_writes;

  // Stops. The kernel's entry stops the run at its kernel_entry_arrival-th
  // arrival (the first is the firmware's jump into the image); extra_stop,
  // if set, stops at its address on its arrival count.
  // With run_kernel the kernel's entry is recorded (kernel_entry_gpr) and the
  // run goes on into the kernel until another stop.
  uint32_t kernel_entry = KERNEL_LOAD_ADDR;
  unsigned kernel_entry_arrival = 2;
  bool run_kernel = false;
  struct stop_point { uint32_t address; unsigned arrival; };
  std::optional<stop_point> extra_stop;
  // Instructions, counted per block: the run stops before the block that
  // would take the count past the budget.
  uint64_t budget = default_budget;

  // Instruction counts per phase: each block counts for the first range that
  // holds its first instruction.
  std::vector<named_range> phases;
};

enum class stop_reason {
  kernel_entered,     // kernel_entry reached on its arrival count
  stopped_at_address, // extra_stop reached
  halted,             // a branch to itself
  budget_exhausted,
  exception,          // a CPU exception (intr hook): exception_number, pc
  emulator_error,     // uc_emu_start failed (unmapped access...): error_text
};
const char* to_string(stop_reason r);

struct uart_event {
  enum kind_t { lsr_read, thr_write } kind;
  uint32_t value; // the word read or written
};

struct uart_fault {
  uint32_t offset;   // in the port's page
  unsigned size;     // bytes
  bool write;
  uint32_t value;    // written value, 0 for reads
  uint32_t pc;
};

struct cache_op_record {
  uint32_t operation; // CACHE_OP_D_HIT_WB_INV, CACHE_OP_I_HIT_INV, ...
  uint32_t address;   // effective address
  uint32_t pc;
};

struct bad_store {
  uint32_t address;
  unsigned size;
  uint32_t pc;
};

struct phase_count {
  std::string name;
  uint64_t instructions = 0;
};

struct run_result {
  stop_reason reason = stop_reason::emulator_error;
  std::string error_text;       // for emulator_error
  uint32_t exception_number = 0; // for exception (Unicorn's MIPS exception code)
  uint32_t pc = 0;              // where the run stopped; for faults, the faulting instruction
  uint32_t fault_address = 0;   // for an unmapped access: the address
  uint32_t halt_address = 0;    // for halted: the branch to itself
  std::array<uint32_t, 32> gpr{}; // at the stop
  uint32_t status = 0;          // CP0 Status at the stop
  uint64_t instructions = 0;    // run from the image's entry on
  // When the kernel's entry was reached: the registers there and the
  // instructions run before it (with run_kernel the run went on).
  std::optional<std::array<uint32_t, 32>> kernel_entry_gpr;
  uint64_t instructions_to_kernel = 0;

  std::string console;              // the bytes written to THR
  std::vector<uint32_t> thr_words;  // the full words written to THR
  std::vector<uart_event> uart_log; // LSR reads and THR writes in order
  std::vector<uart_fault> uart_faults;
  std::vector<cache_op_record> cache_trace;
  std::vector<bad_store> bad_stores; // the first max_bad_stores
  uint64_t bad_store_count = 0;      // all of them
  std::vector<phase_count> phases;   // in the order of board_config::phases

  uint32_t a(unsigned i) const { return gpr[4 + i]; }
};

constexpr size_t max_bad_stores = 1000;

// Unicorn setup or use failed.
struct board_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class board {
public:
  explicit board(board_config config = {});
  ~board();
  board(const board&) = delete;
  board& operator=(const board&) = delete;

  // Places the segment where its program header says; throws image_error,
  // naming the file and the reason, when the segment does not lie wholly in
  // kseg0 or wholly in kseg1 and wholly in RAM, or the entry is not a word
  // among the segment's file bytes.
  void load(const elf_image& image);
  void load_file(const std::string& path) { load(read_elf_image(path)); }

  // A register value the image finds at its entry, over what the firmware set
  // (Unicorn register ids, UC_MIPS_REG_*).
  void preset_register(int uc_reg, uint32_t value);

  // Boots the loaded image: firmware, then the image until a stop.
  run_result run();

  // Guest memory after the run (virtual addresses, kseg0/kseg1 or physical).
  std::vector<uint8_t> read(uint32_t address, uint32_t length) const;
  uint32_t read_word(uint32_t address) const; // big-endian

private:
  struct state;
  std::unique_ptr<state> s_;
};

} // namespace emu

#endif
