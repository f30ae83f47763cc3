// board_bench: on the emulated board, the loader's image against the LZMA
// SDK's decoder in a bare program of its own, both unpacking the same stream
// to the kernel's address. Prints side by side the MIPS instructions per
// unpacked byte of the decoding and the code sizes, then where each whole run
// goes. The decoding is counted from the decoder function's entry to its
// return, with all it calls, by runs that stop at those two points; every
// output is compared with the kernel. The ELF files give the symbols.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "board/hw.h"
#include "emu/board.h"

namespace {

// These index run_result::gpr by MIPS register number: $2 carries a function's result and $31 the
// return address a call leaves behind.
constexpr int reg_v0 = 2;
constexpr int reg_ra = 31;

// What the loader is held to on the realistic payload: ours over the SDK in
// instructions per byte, and the loader's code and messages in bytes.
constexpr double target_vs_sdk = 1.00;
constexpr double aim_vs_sdk = 0.90;
constexpr uint32_t target_loader_bytes = 5644;
constexpr uint32_t aim_loader_bytes = 5120;

// Thrown by the helpers and caught in main, which prints the message and returns 1. It does not
// derive from std::exception, so main needs a separate handler for it.
struct failure {
    std::string message;
};

struct symbol {
    uint32_t address = 0;
    // Stays 0 when nm prints no size. run_ours relies on a real size for sync_caches_range, whose
    // end address is computed from it; with 0 that phase would be an empty range.
    uint32_t size = 0;
};

// Symbols by plain name: C++ names demangled and cut before the parameters.
std::map<std::string, symbol> read_symbols(const std::string& elf)
{
    std::map<std::string, symbol> symbols;
    const std::string cmd = "mips-linux-gnu-nm -S -C '" + elf + "' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        throw failure{elf + ": cannot run mips-linux-gnu-nm"};
    char line[1024];
    while (std::fgets(line, sizeof line, p)) {
        // "value size kind name" or "value kind name"
        std::istringstream in(line);
        std::string value, second, kind, name;
        in >> value >> second;
        // A one-character second field is the kind letter, so the line has no size: "80060000 T
        // start" gives second "T", which moves to kind and leaves the size empty. Otherwise the
        // second field is the size and the kind is still to be read.
        if (second.size() == 1)
            kind = second, second.clear();
        else
            in >> kind;
        // Takes the rest of the line, because a demangled name can hold spaces: "f(unsigned int,
        // char*)" is read whole and then cut to "f" at the first parenthesis. Without a
        // parenthesis, find gives npos and the name stays whole.
        std::getline(in >> std::ws, name);
        name = name.substr(0, name.find('('));
        // Undefined symbols have no value, so their kind letter lands in value and no name is
        // left; such lines are dropped here, before stoul could throw on them.
        if (value.empty() || name.empty() || value.find_first_not_of("0123456789abcdef") != std::string::npos)
            continue;
        symbol s;
        s.address = static_cast<uint32_t>(std::stoul(value, nullptr, 16));
        if (!second.empty())
            s.size = static_cast<uint32_t>(std::stoul(second, nullptr, 16));
        // emplace keeps the first entry for a name. Overloads become the same key once their
        // parameters are cut, so later ones are ignored.
        symbols.emplace(name, s);
    }
    // pclose waits for the command and returns its status. A missing tool shows up here and not at
    // popen, which only starts a shell; nm's own error text is discarded, so this message is what
    // the user gets.
    if (pclose(p) != 0 || symbols.empty())
        throw failure{elf + ": no symbols (mips-linux-gnu-nm failed)"};
    return symbols;
}

// Looks a symbol up without inserting it, so a missing name ends the run with a message instead of
// passing on address 0.
symbol need(const std::map<std::string, symbol>& symbols, const std::string& elf, const std::string& name)
{
    auto it = symbols.find(name);
    if (it == symbols.end())
        throw failure{elf + ": symbol " + name + " missing"};
    return it->second;
}

std::vector<uint8_t> read_file(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    if (!in)
        throw failure{name + ": cannot open"};
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    // An empty kernel would make the output comparisons pass without comparing anything, and
    // print_figures divides by the kernel's size.
    if (bytes.empty())
        throw failure{name + ": empty"};
    return bytes;
}

std::string describe(const std::string& image, const emu::run_result& r)
{
    std::string text = image + ": " + emu::to_string(r.reason);
    if (!r.error_text.empty())
        text += " (" + r.error_text + ")";
    char pc[32];
    std::snprintf(pc, sizeof pc, " at pc 0x%08x", r.pc);
    text += pc;
    if (!r.console.empty())
        text += "; console:\n" + r.console;
    return text;
}

// Compares exactly kernel.size() bytes from the load address; anything the decoder wrote beyond
// them is not looked at. The result is a count, so 0 means equal.
size_t count_mismatches(const emu::board& board, const std::vector<uint8_t>& kernel)
{
    const std::vector<uint8_t> out = board.read(KERNEL_LOAD_ADDR, static_cast<uint32_t>(kernel.size()));
    size_t bad = 0;
    for (size_t i = 0; i < kernel.size(); ++i)
        bad += out[i] != kernel[i];
    return bad;
}

// Boots the image until the first arrival at address; at_stop sees the board
// there.
template <class F>
emu::run_result run_to(const std::string& image, emu::board_config config, uint32_t address,
                       const std::string& missed, F&& at_stop)
{
    // config is the function's own copy, so the stop set here does not reach the caller's
    // configuration or a later run.
    config.extra_stop = emu::board_config::stop_point{address, 1};
    emu::board board(config);
    board.load_file(image);
    const emu::run_result r = board.run();
    // Any other end, such as reaching the kernel first, means the address was not hit. The message
    // then gives the actual stop reason, the pc and the console text, followed by the caller's
    // explanation.
    if (r.reason != emu::stop_reason::stopped_at_address)
        throw failure{describe(image, r) + "\n(" + missed + ")"};
    // The board lives only until this function returns, so checks on its memory have to be made in
    // at_stop; the caller gets just the run_result.
    at_stop(board, r);
    return r;
}

// One decoder function's cost in one image: a run to its first arrival
// gives the instructions before it and its return address, a second run to
// that return address the instructions up to there and the result (v0). The
// output is checked at the return.
struct call_cost {
    uint64_t before = 0;
    uint64_t decoding = 0;
};

// Both runs boot a new board with the same image and configuration, so they must execute the same
// instructions up to the function's entry for the subtraction to hold. With 1,000 instructions at
// the entry and 51,000 at the return, before is 1,000 and decoding is 50,000.
call_cost measure_call(const std::string& image, const emu::board_config& config, uint32_t function,
                       const std::string& function_name, const std::vector<uint8_t>& kernel)
{
    const emu::run_result entry = run_to(image, config, function, function_name + " was never called",
                                         [](const emu::board&, const emu::run_result&) {});
    // At the function's first instruction $ra still holds the caller's return address, so it can
    // serve as the second stop. That address must not be executed before the call, since the run
    // ends at its first arrival there.
    const emu::run_result exit = run_to(image, config, entry.gpr[reg_ra], function_name + " did not return",
                                        [&](const emu::board& board, const emu::run_result& r) {
        // Both lzma_decode and LzmaDecode are taken to report success as 0. This is tested before
        // the bytes, so a decoder that gave up is reported by its code and not as a count of
        // differences.
        if (r.gpr[reg_v0] != 0)
            throw failure{image + ": " + function_name + " returned " + std::to_string(r.gpr[reg_v0])};
        if (const size_t bad = count_mismatches(board, kernel))
            throw failure{image + ": " + std::to_string(bad) + " bytes of the output differ from the kernel"};
    });
    return {entry.instructions, exit.instructions - entry.instructions};
}

// The aim is tested first, so it has to be the stricter bound: a figure that meets the aim meets
// the target too.
const char* verdict(bool aim, bool target) { return aim ? "aim met" : target ? "target met" : "TARGET MISSED"; }

struct ours_figures {
    call_cost decode;
    emu::run_result boot;
    uint32_t code = 0, messages = 0, with_alignment = 0, lzma_decode_size = 0;
};

// Boots the loader three times: twice inside measure_call for the decoding, then once through to
// the kernel's entry for the phase counts. The symbols come from the ELF file, while the image
// file is what runs, so the two must belong to the same build.
ours_figures run_ours(const std::string& image, const std::string& elf, const std::vector<uint8_t>& kernel)
{
    const auto sym = read_symbols(elf);
    auto at = [&](const char* name) { return need(sym, elf, name).address; };
    ours_figures f;
    // code stops at code_end, whereas with_alignment runs on to stream_start and so also covers
    // the messages and the padding around them.
    f.code = at("code_end") - at("image_start");
    f.messages = at("messages_end") - at("messages_start");
    f.with_alignment = at("stream_start") - at("image_start");
    const symbol decode = need(sym, elf, "lzma_decode");
    f.lzma_decode_size = decode.size;

    // The start-up stub runs at the load address before it has moved itself.
    const uint32_t to_load = KERNEL_LOAD_ADDR - LOADER_LINK_ADDR;
    emu::board_config config;
    config.code_size = f.code;
    f.decode = measure_call(image, config, decode.address, "lzma_decode", kernel);

    const symbol sync = need(sym, elf, "sync_caches_range");
    // The first two ranges execute at the load address, so their link addresses are shifted by
    // to_load; sync_caches_range is counted at its link address. The shift is unsigned and may
    // wrap, but adding it wraps back to the right address. Each start-up range ends where the next
    // symbol begins, so their order in the link matters. print_figures looks for the name "kernel
    // cache maintenance", so it must change in both places.
    config.phases = {
        {"start-up copy", {at("startup_copy") + to_load, at("startup_cache_step") + to_load}},
        {"start-up cache step", {at("startup_cache_step") + to_load, at("startup_zeroing") + to_load}},
        {"kernel cache maintenance", {sync.address, sync.address + sync.size}},
    };
    emu::board board(config);
    board.load_file(image);
    f.boot = board.run();
    if (f.boot.reason != emu::stop_reason::kernel_entered)
        throw failure{describe(image, f.boot) + "\n(the kernel was not entered)"};
    // The check in measure_call was made at lzma_decode's return. This one covers what the loader
    // does between that point and the jump to the kernel.
    if (const size_t bad = count_mismatches(board, kernel))
        throw failure{image + ": at the kernel's entry " + std::to_string(bad) +
                      " bytes differ from the kernel"};
    return f;
}

struct sdk_figures {
    const char* label;
    call_cost decode;
    uint32_t decoder = 0, support = 0, harness = 0;
    // Leaves out harness, the start-up code before the decoder, which print_figures shows
    // separately.
    uint32_t code() const { return decoder + support; }
};

sdk_figures run_sdk(const char* label, const std::string& elf, const std::vector<uint8_t>& kernel)
{
    const auto sym = read_symbols(elf);
    auto at = [&](const char* name) { return need(sym, elf, name).address; };
    sdk_figures f{label, {}};
    f.decoder = at("sdk_decoder_end") - at("sdk_decoder_start");
    f.support = at("sdk_support_end") - at("sdk_support_start");
    f.harness = at("sdk_decoder_start") - at("sdk_start");
    // Here the ELF file itself is booted, with a default board configuration, so symbols and
    // program come from one file.
    f.decode = measure_call(elf, {}, at("LzmaDecode"), "LzmaDecode", kernel);
    return f;
}

void print_figures(const ours_figures& ours, const std::vector<sdk_figures>& peers, size_t unpacked, bool targets)
{
    const double per_byte = 1.0 / static_cast<double>(unpacked);
    auto ipb = [&](const call_cost& c) { return static_cast<double>(c.decoding) * per_byte; };
    const double ours_ipb = ipb(ours.decode);
    // The size compared and judged below includes messages and alignment, not just the loader's
    // code.
    const uint32_t ours_code = ours.with_alignment;

    std::printf("board: the decoders unpack the same stream to 0x%08X on the emulated board; "
                "every output equals the kernel\n",
                KERNEL_LOAD_ADDR);
    std::printf("  %-38s %8s", "", "ours");
    for (const sdk_figures& p : peers)
        std::printf(" %22s %9s", p.label, "ours/SDK");
    std::printf("\n  %-38s %8.2f", "MIPS instructions per unpacked byte", ours_ipb);
    // A ratio below 1 means ours needs fewer instructions: 40 against 50 per byte prints 0.800x.
    for (const sdk_figures& p : peers)
        std::printf(" %22.2f %8.3fx", ipb(p.decode), ours_ipb / ipb(p.decode));
    std::printf("\n  %-38s %8u", "code bytes (ours with its messages)", ours_code);
    for (const sdk_figures& p : peers)
        std::printf(" %22u %8.3fx", p.code(), static_cast<double>(ours_code) / p.code());
    std::printf("\n  ours: the loader's code %u bytes (lzma_decode %u of it) and messages %u, %u with alignment\n",
                ours.code, ours.lzma_decode_size, ours.messages, ours_code);
    for (const sdk_figures& p : peers)
        std::printf("  %s: LzmaDec as linked %u bytes and what it needs %u (memcpy, the cells' allocator);"
                    " harness %u more\n",
                    p.label, p.decoder, p.support, p.harness);
    if (targets) {
        // Against the peer with the fewest instructions per byte.
        const sdk_figures* best = &peers.front();
        // Raw instruction counts can be compared because the peers unpack the same number of
        // bytes. On a tie the earlier peer stays; peers must not be empty, as best starts at its
        // front.
        for (const sdk_figures& p : peers)
            if (p.decode.decoding < best->decode.decoding)
                best = &p;
        const double ratio = ours_ipb / ipb(best->decode);
        // The bounds are inclusive: a ratio of 0.95 gives "target met" and 0.90 or less "aim met".
        // The size is judged the same way, so 5,200 bytes meets the target of 5,644 but not the
        // aim of 5,120. A missed target is only printed and does not change the exit status.
        std::printf("  target: decoding <= %.2fx the faster SDK build's (%s), aim %.2fx: %s\n", target_vs_sdk,
                    best->label, aim_vs_sdk, verdict(ratio <= aim_vs_sdk, ratio <= target_vs_sdk));
        std::printf("  target: code and messages <= %u bytes, aim %u: %s\n", target_loader_bytes, aim_loader_bytes,
                    verdict(ours_code <= aim_loader_bytes, ours_code <= target_loader_bytes));
    }

    auto row = [&](const char* name, uint64_t n) {
        std::printf("    %-40s %14" PRIu64 " %8.2f per unpacked byte\n", name, n,
                    static_cast<double>(n) * per_byte);
    };
    std::printf("  ours, whole boot to the kernel's entry:\n");
    row("whole boot", ours.boot.instructions);
    // Adds up what has a row of its own, so that the last row can show the remainder. The phases
    // must not overlap the decoding or each other, or instructions would be subtracted twice.
    uint64_t counted = ours.decode.decoding;
    for (const emu::phase_count& p : ours.boot.phases) {
        // The decoding was measured in separate runs and is no phase of this boot. Its row is
        // slipped in before the cache maintenance to keep the rows in the order in which the
        // loader works.
        if (p.name == "kernel cache maintenance")
            row("decoding (lzma_decode, entry to return)", ours.decode.decoding);
        row(p.name.c_str(), p.instructions);
        counted += p.instructions;
    }
    // With a boot of 1,000 instructions, 800 of them decoding and 150 in the phases, this row
    // shows 50.
    row("the rest (console, header, the calls)", ours.boot.instructions - counted);
    for (const sdk_figures& p : peers) {
        std::printf("  %s, whole run to LzmaDecode's return:\n", p.label);
        row("whole run", p.decode.before + p.decode.decoding);
        row("decoding (LzmaDecode, entry to return)", p.decode.decoding);
        row("start-up and the call", p.decode.before);
    }
}

void usage()
{
    std::fprintf(stderr, "usage: board_bench [--targets] KERNEL LOADER_IMAGE LOADER_ELF SDK_IMAGE SDK32_IMAGE\n"
                         "  KERNEL        the raw kernel the stream holds (the expected output)\n"
                         "  LOADER_IMAGE  our image file; LOADER_ELF, the linked loader with symbols\n"
                         "  SDK_IMAGE     the SDK decoder's bench program as the SDK ships (16-bit cells),\n"
                         "  SDK32_IMAGE   the same with 32-bit cells like ours (ELF files with symbols)\n"
                         "  --targets     also judge the figures against the targets\n");
    std::exit(64);
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    bool targets = false;
    // The option is recognised only as the first argument; anywhere else it counts as a file name
    // and upsets the count of five.
    if (!args.empty() && args[0] == "--targets") {
        targets = true;
        args.erase(args.begin());
    }
    if (args.size() != 5)
        usage();
    // These refer into args, which must not be changed after this point.
    const std::string &kernel_name = args[0], &image = args[1], &elf = args[2];

    try {
        const std::vector<uint8_t> kernel = read_file(kernel_name);
        const ours_figures ours = run_ours(image, elf, kernel);
        const std::vector<sdk_figures> peers = {
            run_sdk("SDK " KV_BENCH_SDK_VERSION " -Os", args[3], kernel),
            run_sdk("SDK, 32-bit cells", args[4], kernel),
        };
        // Reached only when all the runs have succeeded, so a failure leaves no partial table
        // behind.
        print_figures(ours, peers, kernel.size(), targets);
    } catch (const failure& f) {
        std::fprintf(stderr, "board_bench: %s\n", f.message.c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "board_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
