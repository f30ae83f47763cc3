// board_bench: boots one image on the emulated board and prints what the
// loader costs there: MIPS instructions for the whole boot and per unpacked
// byte, split by step (counted per translated block, so the run stays fast),
// and the size of its code and messages. The linked loader ELF gives the
// step boundaries and the sizes.
#include <cinttypes>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "board/hw.h"
#include "emu/board.h"

namespace {

std::map<std::string, uint32_t> read_symbols(const std::string& elf)
{
    std::map<std::string, uint32_t> symbols;
    const std::string cmd = "mips-linux-gnu-nm -S '" + elf + "'";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return symbols;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        std::istringstream in(line);
        std::string value, a, b, c;
        in >> value >> a >> b;
        // "value size kind name" or "value kind name"
        const bool sized = static_cast<bool>(in >> c);
        const std::string& name = sized ? c : b;
        symbols[name] = static_cast<uint32_t>(std::stoull(value, nullptr, 16));
        if (sized)
            symbols[name + "@end"] = symbols[name] + static_cast<uint32_t>(std::stoul(a, nullptr, 16));
    }
    pclose(p);
    return symbols;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: board_bench IMAGE LOADER_ELF\n");
        return 64;
    }
    auto sym = read_symbols(argv[2]);
    for (const char* needed : {"startup_copy", "startup_cache_step", "startup_zeroing", "lzma_decode",
                               "sync_caches_range", "code_end", "messages_start", "messages_end",
                               "stream_start", "image_start", "image_end", "unpacked_size"})
        if (!sym.count(needed) && !sym.count(std::string("_Z") + needed)) {
            bool found = false;
            for (const auto& [name, v] : sym)
                if (name.find(needed) != std::string::npos) {
                    sym[needed] = v;
                    if (sym.count(name + "@end"))
                        sym[std::string(needed) + "@end"] = sym[name + "@end"];
                    found = true;
                    break;
                }
            if (!found) {
                std::fprintf(stderr, "board_bench: %s: symbol %s missing\n", argv[2], needed);
                return 1;
            }
        }

    const uint32_t to_load = KERNEL_LOAD_ADDR - LOADER_LINK_ADDR; // where the stub runs
    emu::board_config config;
    config.code_size = sym["code_end"] - sym["image_start"];
    config.phases = {
        {"start-up copy", {sym["startup_copy"] + to_load, sym["startup_cache_step"] + to_load}},
        {"start-up cache step", {sym["startup_cache_step"] + to_load, sym["startup_zeroing"] + to_load}},
        {"decoding", {sym["lzma_decode"], sym["lzma_decode@end"]}},
        {"kernel cache maintenance", {sym["sync_caches_range"], sym["sync_caches_range@end"]}},
    };
    emu::board board(config);
    board.load_file(argv[1]);
    const emu::run_result r = board.run();
    if (r.reason != emu::stop_reason::kernel_entered) {
        std::fprintf(stderr, "board_bench: %s: the kernel was not entered (%s)\n%s\n", argv[1],
                     emu::to_string(r.reason), r.console.c_str());
        return 1;
    }
    const uint32_t unpacked = board.read_word(sym["unpacked_size"]);
    // The word is little-endian in the header but stored natively on the board.
    const double per_byte = 1.0 / unpacked;
    uint64_t counted = 0;
    std::printf("boot of %s: %u bytes unpacked\n", argv[1], unpacked);
    std::printf("  %-28s %14" PRIu64 "  %7.2f per unpacked byte\n", "whole boot", r.instructions,
                r.instructions * per_byte);
    for (const emu::phase_count& p : r.phases) {
        std::printf("  %-28s %14" PRIu64 "  %7.2f per unpacked byte\n", p.name.c_str(), p.instructions,
                    p.instructions * per_byte);
        counted += p.instructions;
    }
    std::printf("  %-28s %14" PRIu64 "\n", "the rest (console, header)", r.instructions - counted);
    for (const emu::phase_count& p : r.phases)
        if (p.name == "decoding")
            std::printf("  decoding: %.2f MIPS instructions per unpacked byte (target <= 60, aim 45)\n",
                        p.instructions * per_byte);

    const uint32_t code = sym["code_end"] - sym["image_start"];
    const uint32_t messages = sym["messages_end"] - sym["messages_start"];
    const uint32_t flat_minus_stream = sym["stream_start"] - sym["image_start"];
    std::printf("loader size in the flat image (the image minus the stream):\n");
    std::printf("  code %u bytes, messages %u bytes, with alignment %u bytes (target <= 5644, aim 4096)\n",
                code, messages, flat_minus_stream);
    return 0;
}
