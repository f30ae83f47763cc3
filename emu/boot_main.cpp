// kelvane-boot: boots an image file on the emulated board, shows the serial
// console live on stdout and a summary on stderr, so stdout holds exactly
// what the port sent. Exit: 0 kernel entered (whatever the kernel did after,
// with --run-kernel), 1 halted, 2 budget or exception, 64 bad usage or a bad
// image file.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include "emu/board.h"

namespace {

// --help returns this value too, so a 0 by itself does not prove that an image was booted.
constexpr int exit_kernel = 0;
constexpr int exit_halted = 1;
constexpr int exit_failed = 2;
constexpr int exit_usage = 64; // EX_USAGE

// The defaults quoted here are typed by hand and repeat board_config, such as 8000000000 for
// default_budget, so a change there needs one here.
const char usage[] =
    "usage: kelvane-boot [options] IMAGE\n"
    "Boots IMAGE (ELF32 big-endian MIPS, one loadable segment) on the emulated\n"
    "board; the serial console goes to stdout, a summary to stderr.\n"
    "  --a0 N .. --a3 N   boot arguments the firmware passes (default 0)\n"
    "  --status N         CP0 Status at the image's entry (default 0x00400004)\n"
    "  --config N         K0 field of CP0 Config at the entry, 0..7 (default 2)\n"
    "  --lsr-busy N       serial port busy for N status reads after each byte\n"
    "  --budget N         instruction budget (default 8000000000)\n"
    "  --code-size N      bytes of code at the image's start, for the cache trace\n"
    "  --run-kernel       go on into the kernel after its entry, until it halts\n"
    "  --help             this text\n"
    "Numbers are decimal or 0x-prefixed hex.\n"
    "Exit status: 0 kernel entered, 1 halted, 2 budget or exception, 64 bad usage\n"
    "or bad image file.\n";

// strtoull alone would take leading blanks and a sign, and wrap "-1" round.
bool parse_number(const char* text, uint64_t max, uint64_t& out) {
  // This also refuses an empty string, whose terminator is not a digit. The cast matters because
  // isdigit is undefined for negative char values.
  if (!std::isdigit(static_cast<unsigned char>(*text))) return false;
  // strtoull reports overflow through errno and never clears it, so a stale error would make a
  // good number fail.
  errno = 0;
  char* end = nullptr;
  // Base 0 takes the base from the prefix: "10" gives 10 and "0x10" gives 16.
  const unsigned long long v = std::strtoull(text, &end, 0);
  // For "12k" end stops at the k, so trailing text is refused. On failure out keeps its old value.
  if (errno != 0 || *end != '\0' || v > max) return false;
  out = v;
  return true;
}

// Returns the exit status so that main can report and leave in one statement.
int bad_usage(const std::string& why) {
  std::fprintf(stderr, "kelvane-boot: %s\n%s", why.c_str(), usage);
  return exit_usage;
}

} // namespace

int main(int argc, char** argv) {
  emu::board_config config;
  config.console_stream = stdout;
  const char* image_path = nullptr;
  constexpr uint64_t word_max = UINT32_MAX;

  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    if (opt == "--help") {
      std::fputs(usage, stdout);
      return exit_kernel;
    }
    // Options without a value must be handled above the step that takes the next argument, or they
    // would swallow it.
    if (opt == "--run-kernel") {
      config.run_kernel = true;
      continue;
    }
    // Searching at position 0 only makes this a prefix test. Whatever lacks the two dashes counts
    // as the image path, even "-h".
    if (opt.rfind("--", 0) != 0) {
      if (image_path) return bad_usage("more than one image given");
      image_path = argv[i];
      continue;
    }
    if (i + 1 >= argc) return bad_usage(opt + " needs a value");
    const char* text = argv[++i];
    uint64_t v = 0;
    // Throwing lets each branch below store v without a check of its own; the catch after the
    // chain turns the failure into a usage error.
    auto number = [&](uint64_t max) {
      if (!parse_number(text, max, v)) throw std::invalid_argument(opt + ": bad number '" + text + "'");
    };
    try {
      // The length test comes first, so opt[3] is the last character: "--a2" sets args[2], and
      // "--a22" falls through to the unknown options.
      if (opt.size() == 4 && opt.compare(0, 3, "--a") == 0 && opt[3] >= '0' && opt[3] <= '3') {
        number(word_max);
        config.args[static_cast<unsigned>(opt[3] - '0')] = static_cast<uint32_t>(v);
      } else if (opt == "--status") {
        number(word_max);
        config.status = static_cast<uint32_t>(v);
      } else if (opt == "--config") {
        // The mask doubles as the largest value, 7, because the field sits in the lowest bits.
        number(CONFIG_K0_mask);
        config.config_k0 = static_cast<uint32_t>(v);
      } else if (opt == "--lsr-busy") {
        number(word_max);
        config.lsr_busy_reads = static_cast<unsigned>(v);
      } else if (opt == "--budget") {
        number(UINT64_MAX);
        config.budget = v;
      } else if (opt == "--code-size") {
        number(word_max);
        config.code_size = static_cast<uint32_t>(v);
      } else {
        return bad_usage("unknown option " + opt);
      }
    } catch (const std::invalid_argument& e) {
      return bad_usage(e.what());
    }
  }
  if (!image_path) return bad_usage("no image given");

  try {
    emu::elf_image image;
    // The optional puts off building the board until the image has been read and checked, yet
    // keeps it alive for run() after the inner try.
    std::optional<emu::board> b;
    // Only image errors end here, with status 64; a board_error from the same steps passes to the
    // outer catch and gives 2.
    try {
      image = emu::read_elf_image(image_path);
      // The limit is the segment's file bytes, not its memory size, which may be larger.
      if (config.code_size && *config.code_size > image.bytes.size())
        throw emu::image_error(std::string(image_path) + ": --code-size " + std::to_string(*config.code_size) +
                               " exceeds the segment's " + std::to_string(image.bytes.size()) + " bytes");
      b.emplace(config);
      b->load(image);
    } catch (const emu::image_error& e) {
      std::fprintf(stderr, "kelvane-boot: %s\n", e.what());
      return exit_usage;
    }
    const emu::run_result r = b->run();
    std::fflush(stdout);
    // The leading newline keeps the summary off an unfinished console line when both streams share
    // a terminal.
    std::fprintf(stderr, "\nkelvane-boot: %s at pc 0x%08x", emu::to_string(r.reason), r.pc);
    if (r.reason == emu::stop_reason::exception) std::fprintf(stderr, " (exception %u)", r.exception_number);
    if (r.reason == emu::stop_reason::emulator_error) std::fprintf(stderr, " (%s)", r.error_text.c_str());
    std::fputc('\n', stderr);
    // The reason cannot tell whether the kernel was reached, since with --run-kernel it describes
    // a later stop. Registers 4 to 7 are a0 to a3.
    if (r.kernel_entry_gpr) {
      const auto& g = *r.kernel_entry_gpr;
      std::fprintf(stderr, "  at the kernel's entry: a0 0x%08x  a1 0x%08x  a2 0x%08x  a3 0x%08x\n", g[4], g[5], g[6],
                   g[7]);
      std::fprintf(stderr, "  instructions to the kernel's entry %llu\n",
                   static_cast<unsigned long long>(r.instructions_to_kernel));
    } else {
      std::fprintf(stderr, "  the kernel was not entered; a0 0x%08x  a1 0x%08x  a2 0x%08x  a3 0x%08x\n", r.a(0),
                   r.a(1), r.a(2), r.a(3));
    }
    std::fprintf(stderr, "  instructions %llu, cache operations %zu\n", static_cast<unsigned long long>(r.instructions),
                 r.cache_trace.size());
    if (!r.uart_faults.empty()) std::fprintf(stderr, "  serial port faults %zu\n", r.uart_faults.size());
    // This must precede the switch: a kernel that was entered and then halted has the reason
    // halted, which would give 1 instead of 0.
    if (r.kernel_entry_gpr) return exit_kernel;
    switch (r.reason) {
      case emu::stop_reason::kernel_entered: return exit_kernel;
      case emu::stop_reason::halted: return exit_halted;
      // Covers the budget, exceptions and emulator errors; stopped_at_address does not arise, as
      // no option sets extra_stop.
      default: return exit_failed;
    }
  } catch (const emu::board_error& e) {
    std::fprintf(stderr, "kelvane-boot: %s\n", e.what());
    return exit_failed;
  }
}
