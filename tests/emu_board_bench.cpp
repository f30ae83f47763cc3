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

void print(const char* what, const figure& f, emu::stop_reason expected) {
  std::printf("%-44s %11llu instr %7.3f s %8.1f M instr/s%s\n", what, static_cast<unsigned long long>(f.instructions),
              f.seconds, f.instructions / f.seconds / 1e6, f.reason == expected ? "" : "  (unexpected stop!)");
}

// The best of a few runs: the store figures are what the host allows at best.
figure best_of(int runs, const char* name, const emu::board_config& c, uint32_t passes) {
  figure best = time_boot(name, c, passes);
  for (int i = 1; i < runs; ++i) {
    const figure f = time_boot(name, c, passes);
    if (f.seconds < best.seconds) best = f;
  }
  return best;
}

} // namespace

int main() {
  using emu::stop_reason;
  emu::board_config spin;
  spin.budget = 300'000'000;
  print("spin: 3-instruction blocks", time_boot("spin", spin, 0), stop_reason::budget_exhausted);

  constexpr uint32_t compute_passes = 10'000'000;
  print("compute: 32-instruction blocks", time_boot("compute_loop", {}, compute_passes), stop_reason::halted);

  constexpr uint32_t store_passes = 4'000'000; // 8 stores each
  constexpr double stores = 8.0 * store_passes;
  constexpr int runs = 3;
  const figure plain = best_of(runs, "store_loop", {}, store_passes);
  print("stores, observer off", plain, stop_reason::halted);
  emu::board_config watched;
  watched.allowed_writes = {{0x80000000, 0x80060000}, {0x80100000, 0x80110000}, {0x81800000, 0x81900000}};
  const figure obs = best_of(runs, "store_loop", watched, store_passes);
  print("stores, observer on (3 ranges, hit in 2nd)", obs, stop_reason::halted);
  std::printf("guest store: %.1f ns; the store observer adds %.1f ns per store (best of %d)\n",
              plain.seconds / stores * 1e9, (obs.seconds - plain.seconds) / stores * 1e9, runs);
}
