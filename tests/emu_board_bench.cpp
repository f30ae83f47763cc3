// Prints the emulated board's speed: plain emulation in instructions per
// second on three loads (tiny blocks, long arithmetic blocks, stores) and the
// cost per guest store of the store observer. Figures only; nothing is
// asserted.
#include <unicorn/unicorn.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "emu/board.h"

namespace {

struct figure {
  double seconds;
  uint64_t instructions;
  emu::stop_reason reason;
};

figure time_boot(const char* name, emu::board_config c, uint32_t passes) {
  emu::board b(c);
  b.load_file(std::string(EMU_FIXTURE_DIR) + "/" + name + ".elf");
  b.preset_register(UC_MIPS_REG_S0, passes);
  const auto t0 = std::chrono::steady_clock::now();
  const auto r = b.run();
  const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
  return {dt.count(), r.instructions, r.reason};
}

void print(const char* what, const figure& f) {
  std::printf("%-44s %12llu instr %8.3f s %8.1f M instr/s%s\n", what, static_cast<unsigned long long>(f.instructions),
              f.seconds, f.instructions / f.seconds / 1e6,
              f.reason == emu::stop_reason::halted ? "" : "  (did not halt!)");
}

} // namespace

int main() {
  constexpr uint64_t spin_budget = 300'000'000;
  emu::board_config spin;
  spin.budget = spin_budget;
  print("spin: 3-instruction blocks", time_boot("spin", spin, 0));

  constexpr uint32_t compute_passes = 10'000'000;
  print("compute: 32-instruction blocks", time_boot("compute_loop", {}, compute_passes));

  constexpr uint32_t store_passes = 20'000'000; // 8 stores each
  constexpr double stores = 8.0 * store_passes;
  const figure plain = time_boot("store_loop", {}, store_passes);
  print("stores, observer off", plain);
  emu::board_config watched;
  watched.allowed_writes = {{0x80000000, 0x80060000}, {0x80100000, 0x80110000}, {0x81800000, 0x81900000}};
  const figure obs = time_boot("store_loop", watched, store_passes);
  print("stores, observer on (3 ranges, hit in 2nd)", obs);
  std::printf("store observer: %.1f ns per store (%.1f ns per store without it)\n",
              (obs.seconds - plain.seconds) / stores * 1e9, plain.seconds / stores * 1e9);
}
