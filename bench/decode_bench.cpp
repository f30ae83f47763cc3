// Decode throughput of our LZMA decoder against liblzma and the LZMA SDK's C
// decoder, on one stream held in memory, in interleaved rounds; every output is
// checked against the payload. `--once NAME` decodes once, for callgrind.
#include <lzma.h>
#include <lzma/LzmaDec.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#if KV_BENCH_HAVE_OURS
#include "lzma/lzma_decode.h"
#include "lzma/lzma_props.h"
#endif

namespace {

constexpr size_t header_size = 13; // properties byte, LE32 dictionary, LE64 size
// The SDK takes the first 5 bytes of the header as its properties; the 8-byte size after them is
// not part of what it reads.
constexpr size_t sdk_props_size = LZMA_PROPS_SIZE; // properties byte + dictionary
// The properties byte packs lc (0 to 8), lp (0 to 4) and pb (0 to 4) into one number, so valid
// values run from 0 to 224.
constexpr uint32_t props_limit = 9 * 5 * 5;
// An odd count makes the median a time that was really measured: with 21 rounds it is the eleventh
// smallest.
constexpr int default_rounds = 21;
constexpr double bytes_per_mb = 1e6;

// The figures the decoder is held to, ours over theirs, in output bytes per second.
constexpr double target_vs_liblzma = 1.20;
constexpr double aim_vs_liblzma = 1.45;

struct stream_info {
    uint32_t lc, lp, pb;
    uint32_t dict_size;
    uint64_t unpacked_size;
};

struct input {
    std::vector<uint8_t> stream;
    std::vector<uint8_t> payload;
    stream_info info;
};

[[noreturn]] void die(const std::string& message)
{
    std::fprintf(stderr, "decode_bench: %s\n", message.c_str());
    std::exit(1);
}

std::vector<uint8_t> read_file(const std::string& name)
{
    // Opening at the end lets tellg give the file's size; the position must then go back to 0
    // before the read.
    std::ifstream file(name, std::ios::binary | std::ios::ate);
    if (!file)
        die(name + ": cannot open");
    std::vector<uint8_t> bytes(static_cast<size_t>(file.tellg()));
    file.seekg(0);
    // An empty file passes here with an empty vector. main turns it away later, as a stream
    // through the header length and as a payload through the size checks.
    if (!file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        die(name + ": cannot read");
    return bytes;
}

stream_info read_header(const std::vector<uint8_t>& stream, const std::string& name)
{
    if (stream.size() < header_size)
        die(name + ": shorter than the 13-byte header");
    // Undoes (pb * 5 + lp) * 9 + lc. For 109, lc is 109 % 9 = 1, the quotient is 12, lp is 12 % 5
    // = 2 and pb is 12 / 5 = 2.
    uint32_t p = stream[0];
    if (p >= props_limit)
        die(name + ": properties byte " + std::to_string(p) + " is 225 or more");
    stream_info info{};
    info.lc = p % 9;
    p /= 9;
    info.lp = p % 5;
    info.pb = p / 5;
    // Little-endian: bytes 00 00 80 00 give 0x00800000, or 8 MiB. Each byte is widened to unsigned
    // before the shift, as a plain int would overflow when a byte of 0x80 or more moves up by 24.
    for (size_t i = 0; i < 4; ++i)
        info.dict_size |= uint32_t{stream[1 + i]} << (8 * i);
    // The size needs 64-bit operands, since the shifts go up to 56.
    for (size_t i = 0; i < 8; ++i)
        info.unpacked_size |= uint64_t{stream[5 + i]} << (8 * i);
    return info;
}

// The decoders: each turns the whole stream (header included) into exactly
// out.size() bytes and says whether its library reported success. Set-up the
// library does on every stream (state allocation, model reset) is timed with it.

#if KV_BENCH_HAVE_OURS
// The workspace is the caller's, as prob_workspace is on the board; the
// decoder lays out the model in it on every call.
std::vector<uint32_t> ours_workspace;

// lzma_decode gets the parsed properties and the body without its header. The output size is
// narrowed to 32 bits, which main makes valid by refusing larger streams before any decoder runs.
bool decode_ours(const input& in, std::vector<uint8_t>& out)
{
    lzma_props props{in.info.lc, in.info.lp, in.info.pb, nullptr};
    const uint8_t* body = in.stream.data() + header_size;
    const uint8_t* end = in.stream.data() + in.stream.size();
    return lzma_decode(&props, ours_workspace.data(), body, end, out.data(),
                       static_cast<uint32_t>(out.size())) == lzma_result::success;
}
#endif

bool decode_liblzma(const input& in, std::vector<uint8_t>& out)
{
    lzma_stream strm = LZMA_STREAM_INIT;
    // This decoder parses the LZMA-alone header itself, so it is given the stream from byte 0.
    // UINT64_MAX lifts the memory limit, so a large dictionary is not refused.
    if (lzma_alone_decoder(&strm, UINT64_MAX) != LZMA_OK)
        return false;
    strm.next_in = in.stream.data();
    strm.avail_in = in.stream.size();
    strm.next_out = out.data();
    strm.avail_out = out.size();
    // One call is enough because the whole input and the whole output buffer are available. Only
    // LZMA_STREAM_END with a full buffer counts; LZMA_OK would mean that the decoder had not
    // finished.
    const lzma_ret ret = lzma_code(&strm, LZMA_FINISH);
    const bool ok = ret == LZMA_STREAM_END && strm.avail_out == 0;
    // Frees the decoder's state after a failed decode too, so nothing piles up over the rounds.
    lzma_end(&strm);
    return ok;
}

void* sdk_alloc(void*, size_t size) { return std::malloc(size); }
void sdk_free(void*, void* address) { std::free(address); }
ISzAlloc sdk_allocator = {sdk_alloc, sdk_free};

bool decode_sdk(const input& in, std::vector<uint8_t>& out)
{
    // Both lengths go in as the available sizes and come back as the amounts used, so they are set
    // afresh for each call.
    SizeT out_len = out.size();
    SizeT in_len = in.stream.size() - header_size;
    ELzmaStatus status;
    // LZMA_FINISH_END: the body must end cleanly at the stated size.
    const SRes res = LzmaDecode(out.data(), &out_len, in.stream.data() + header_size,
                                &in_len, in.stream.data(), sdk_props_size,
                                LZMA_FINISH_END, &status, &sdk_allocator);
    // Success needs the full length as well as SZ_OK. Both end states are accepted, because a
    // stream that states its size may or may not carry an end marker.
    return res == SZ_OK && out_len == out.size() &&
           (status == LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK ||
            status == LZMA_STATUS_FINISHED_WITH_MARK);
}

// name is what --once matches and what the messages and ratios print, while label is for the
// table. seconds gains one entry per round.
struct decoder {
    const char* name;
    const char* label;
    bool (*run)(const input&, std::vector<uint8_t>&);
    std::vector<double> seconds;
};

std::vector<decoder> all_decoders()
{
    // Ours goes first when it is built: main takes decoders[0] as the reference for the ratios and
    // compares the rest with it.
    std::vector<decoder> list;
#if KV_BENCH_HAVE_OURS
    list.push_back({"ours", "ours (lzma_decode, -O2)", decode_ours, {}});
#endif
    list.push_back({"liblzma", "liblzma " LZMA_VERSION_STRING " lzma_alone_decoder", decode_liblzma, {}});
    list.push_back({"sdk", "LZMA SDK " KV_BENCH_SDK_VERSION " LzmaDecode (-O2)", decode_sdk, {}});
    return list;
}

// Counts every differing byte rather than stopping at the first, so that its
// cost does not depend on the output: the callgrind baseline subtracts it.
size_t mismatches(const std::vector<uint8_t>& out, const std::vector<uint8_t>& payload)
{
    size_t n = 0;
    // Indexes payload by out's length, so the two must be equally long; main sizes out from the
    // payload.
    for (size_t i = 0; i < out.size(); ++i)
        n += out[i] != payload[i];
    return n;
}

// Fresh output for every run: a decoder that writes nothing cannot pass on an
// earlier run's bytes, and every run meets pages already mapped.
void clobber(std::vector<uint8_t>& out) { std::memset(out.data(), 0x55, out.size()); }

// Returns only when the run was good. A reported failure takes precedence over differing bytes,
// and either one ends the program.
void check(const decoder& d, bool ok, size_t bad)
{
    if (!ok)
        die(std::string(d.name) + ": decoder reported a failure");
    if (bad != 0)
        die(std::string(d.name) + ": " + std::to_string(bad) +
            " output bytes differ from the payload");
}

// Works on a copy, so sorting leaves the caller's times in round order. {3, 1, 2} gives 2 and {4,
// 1, 2, 3} gives (2 + 3) / 2 = 2.5. The vector must not be empty.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The shortest time, hence the highest throughput. An empty vector would dereference end(); main's
// demand for at least one round rules that out.
double best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

void usage()
{
    std::fprintf(stderr,
                 "usage: decode_bench [--rounds N] [--targets] [--once ours|liblzma|sdk|none] STREAM PAYLOAD\n"
                 "  STREAM is an LZMA-alone stream of PAYLOAD; --rounds defaults to %d\n"
                 "  --targets judges ours / liblzma against the target\n"
                 "  --once decodes once (none: everything but the decode), for callgrind\n",
                 default_rounds);
    std::exit(2);
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> names;
    int rounds = default_rounds;
    bool targets = false;
    std::string once;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // --targets is the one option without a value, so it is tested before the check that
        // another argument follows. That check in turn guards both uses of argv[++i]. Arguments
        // that do not begin with "--" are file names, in the order STREAM, PAYLOAD.
        if (arg == "--targets")
            targets = true;
        else if (arg.rfind("--", 0) != 0)
            names.push_back(arg);
        else if (i + 1 >= argc)
            usage();
        else if (arg == "--rounds")
            rounds = std::atoi(argv[++i]);
        else if (arg == "--once")
            once = argv[++i];
        else
            usage();
    }
    // atoi yields 0 for text that is no number, so "--rounds abc" also ends in the usage message.
    if (rounds < 1 || names.size() != 2)
        usage();
    const std::string& stream_name = names[0];
    const std::string& payload_name = names[1];

    input in;
    in.stream = read_file(stream_name);
    in.payload = read_file(payload_name);
    in.info = read_header(in.stream, stream_name);
    // This also turns away a header whose size field is all ones, the format's mark for an unknown
    // size, since no payload is that long.
    if (in.info.unpacked_size != in.payload.size())
        die(stream_name + ": header states " + std::to_string(in.info.unpacked_size) +
            " bytes, the payload " + payload_name + " has " +
            std::to_string(in.payload.size()) + " (not the stream of this payload?)");
    // The upper bound protects the 32-bit size passed to lzma_decode; the lower one keeps an empty
    // output from counting as a successful decode.
    if (in.info.unpacked_size == 0 || in.info.unpacked_size > UINT32_MAX)
        die(stream_name + ": unpacked size must be 1 to 2^32 - 1 bytes");
#if KV_BENCH_HAVE_OURS
    // Allocated once, outside the timed region. The number of cells depends on lc and lp but not
    // on pb.
    ours_workspace.assign(lzma_model_cells(in.info.lc, in.info.lp), 0);
#endif

    std::vector<decoder> decoders = all_decoders();
    std::vector<uint8_t> out(in.payload.size());

    if (!once.empty()) {
        const decoder* chosen = nullptr;
        for (const decoder& d : decoders)
            if (once == d.name)
                chosen = &d;
        // Two names can get here: "ours" when it is not built, which has its own message, and an
        // unknown one, which gets the usage text.
        if (!chosen && once != "none") {
            if (once == "ours")
                die("ours: lzma/lzma_decode.cpp is not built into this benchmark yet");
            usage();
        }
        // With "none" the same clobbering and comparison still run, so subtracting that profile
        // from a decoder's leaves the decode. The comparison's result is ignored then, as the
        // buffer holds only the fill pattern.
        clobber(out);
        const bool ok = chosen ? chosen->run(in, out) : true;
        const size_t bad = mismatches(out, in.payload);
        if (chosen)
            check(*chosen, ok, bad);
        std::printf("decode_bench --once %s: %zu bytes%s\n", once.c_str(), out.size(),
                    chosen ? ", equal to the payload" : " (no decode)");
        return 0;
    }

    // Running each decoder once per round spreads slow changes in the machine's speed over them
    // all, instead of charging them to whichever ran at the time.
    for (int r = 0; r < rounds; ++r) {
        for (decoder& d : decoders) {
            clobber(out);
            // Only the decode lies between the two clock readings; filling the buffer before and
            // comparing after are not timed.
            const auto start = std::chrono::steady_clock::now();
            const bool ok = d.run(in, out);
            const auto stop = std::chrono::steady_clock::now();
            check(d, ok, mismatches(out, in.payload));
            d.seconds.push_back(std::chrono::duration<double>(stop - start).count());
        }
    }

    const double size = static_cast<double>(in.payload.size());
    std::printf("decode_bench: %zu-byte payload, %zu-byte stream "
                "(lc %u, lp %u, pb %u, %u KiB dictionary)\n",
                in.payload.size(), in.stream.size(), in.info.lc, in.info.lp, in.info.pb,
                in.info.dict_size >> 10);
    std::printf("  %d interleaved rounds, every output equal to the payload; "
                "MB/s = 10^6 output bytes per second\n\n",
                rounds);
    std::printf("  %-44s %12s %12s\n", "decoder", "median MB/s", "best MB/s");
    // Divides bytes by seconds and then by 10^6: 8,000,000 bytes in 0.1 s is 80.0 MB/s. The median
    // and best times are turned into speeds separately.
    for (const decoder& d : decoders)
        std::printf("  %-44s %12.1f %12.1f\n", d.label, size / median(d.seconds) / bytes_per_mb,
                    size / best(d.seconds) / bytes_per_mb);
    std::printf("\n");

#if KV_BENCH_HAVE_OURS
    const decoder& ours = decoders[0];
    for (size_t i = 1; i < decoders.size(); ++i) {
        const decoder& d = decoders[i];
        // Throughput is size over time and the size is the same, so ours over theirs is their time
        // over our time: 0.30 s against 0.20 s gives 1.50x, meaning ours is faster.
        const double ratio_median = median(d.seconds) / median(ours.seconds);
        const double ratio_best = best(d.seconds) / best(ours.seconds);
        std::printf("  ours / %-8s %5.2fx median, %5.2fx best", d.name, ratio_median, ratio_best);
        // Only the median ratio against liblzma is judged; the best times and the SDK have no
        // target. The verdict is text and leaves the exit status at 0.
        if (targets && std::string(d.name) == "liblzma")
            std::printf("   target >= %.2fx, aim %.2fx: %s", target_vs_liblzma, aim_vs_liblzma,
                        ratio_median >= aim_vs_liblzma      ? "aim met"
                        : ratio_median >= target_vs_liblzma ? "target met"
                                                            : "TARGET MISSED");
        std::printf("\n");
    }
#else
    std::printf("  ours: not built (lzma/lzma_decode.cpp missing); ratios ours / liblzma "
                "(target >= %.2fx, aim %.2fx) and ours / sdk follow once it is\n",
                target_vs_liblzma, aim_vs_liblzma);
#endif
    return 0;
}
