// Compresses a payload into the benchmark's LZMA-alone stream with liblzma:
// lc 1, lp 2, pb 2, 8 MiB dictionary, preset 9e, size in the header, no end
// marker. Host tool; the whole payload is held in memory.
#include <lzma.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// These values go both into the encoder's options and into the hand-written header. The two must
// agree, or a decoder would read the body with the wrong model. liblzma also requires lc + lp to
// be at most 4; here it is 3.
constexpr uint32_t stream_lc = 1;
constexpr uint32_t stream_lp = 2;
constexpr uint32_t stream_pb = 2;
constexpr uint32_t stream_dict_size = 8u << 20;
constexpr uint32_t stream_preset = 9 | LZMA_PRESET_EXTREME;
constexpr size_t header_size = 13; // properties byte, LE32 dictionary, LE64 size

int fail(const std::string& file, const std::string& reason)
{
    std::fprintf(stderr, "make_bench_stream: %s: %s\n", file.c_str(), reason.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_bench_stream PAYLOAD OUT.lzma\n");
        return 2;
    }
    const std::string in_name = argv[1];
    const std::string out_name = argv[2];

    std::ifstream in_file(in_name, std::ios::binary);
    if (!in_file)
        return fail(in_name, "cannot open");
    const std::vector<uint8_t> payload((std::istreambuf_iterator<char>(in_file)),
                                       std::istreambuf_iterator<char>());
    // The percentage at the end divides by the size, and decode_bench refuses an unpacked size of
    // 0.
    if (payload.empty())
        return fail(in_name, "payload is empty");
    const uint64_t size = payload.size();

    lzma_options_lzma opt;
    // Returns true on failure. The preset fills in the whole options structure, so it has to come
    // before the assignments that override parts of it.
    if (lzma_lzma_preset(&opt, stream_preset))
        return fail(in_name, "liblzma refuses preset 9e");
    opt.lc = stream_lc;
    opt.lp = stream_lp;
    opt.pb = stream_pb;
    opt.dict_size = stream_dict_size;
    opt.ext_flags = 0; // no end marker: the header states the size
    lzma_set_ext_size(opt, size);
    // LZMA1EXT is the raw LZMA1 filter that takes ext_flags and the size set above, which lets it
    // leave out the end marker. The second entry terminates the list.
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &opt},
                                   {LZMA_VLI_UNKNOWN, nullptr}};

    // The raw encoder emits no header, so its 13 bytes are built here and the body is appended
    // behind them.
    std::vector<uint8_t> stream(header_size);
    // (2 * 5 + 2) * 9 + 1 = 109.
    stream[0] = static_cast<uint8_t>((stream_pb * 5 + stream_lp) * 9 + stream_lc);
    // Little-endian: 8 MiB is 0x00800000, stored as 00 00 80 00.
    for (size_t i = 0; i < 4; ++i)
        stream[1 + i] = static_cast<uint8_t>(stream_dict_size >> (8 * i));
    for (size_t i = 0; i < 8; ++i)
        stream[5 + i] = static_cast<uint8_t>(size >> (8 * i));

    const auto start = std::chrono::steady_clock::now();
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&strm, filters) != LZMA_OK)
        return fail(in_name, "liblzma cannot set up the encoder");
    strm.next_in = payload.data();
    strm.avail_in = payload.size();
    lzma_ret ret = LZMA_OK;
    // Grows the output in steps: the body's size is not known beforehand.
    while (ret == LZMA_OK) {
        // The bytes filled so far. avail_out starts at 0, so the first pass gives 13 and the
        // encoder begins right after the header.
        const size_t done = stream.size() - strm.avail_out;
        // resize may move the buffer, so next_out is computed again from data() and not carried
        // over.
        if (strm.avail_out == 0) {
            stream.resize(stream.size() + (1u << 20));
            strm.next_out = stream.data() + done;
            strm.avail_out = stream.size() - done;
        }
        // LZMA_FINISH is right from the first call, as the whole payload was handed over at once.
        // LZMA_OK means there is more to write; any other code ends the loop.
        ret = lzma_code(&strm, LZMA_FINISH);
    }
    // Cuts off the unused tail of the last 1 MiB step.
    stream.resize(stream.size() - strm.avail_out);
    lzma_end(&strm);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (ret != LZMA_STREAM_END)
        return fail(in_name, "liblzma failed to compress, code " + std::to_string(ret));

    // A temporary file renamed at the end: a cut-off stream never looks cached.
    const std::string tmp_name = out_name + ".tmp";
    {
        std::ofstream out_file(tmp_name, std::ios::binary | std::ios::trunc);
        out_file.write(reinterpret_cast<const char*>(stream.data()),
                       static_cast<std::streamsize>(stream.size()));
        // A failed open or write leaves the stream in an error state, so this one test catches
        // those as well as a failed flush. The enclosing block closes the file before it is
        // renamed.
        if (!out_file.flush()) {
            std::remove(tmp_name.c_str());
            return fail(out_name, "cannot write");
        }
    }
    if (std::rename(tmp_name.c_str(), out_name.c_str()) != 0) {
        std::remove(tmp_name.c_str());
        return fail(out_name, "cannot rename the temporary file into place");
    }
    std::printf("make_bench_stream: %llu bytes -> %zu-byte stream (%.2f%%) in %.1f s "
                "(preset 9e, lc %u lp %u pb %u, %u MiB dictionary)\n",
                static_cast<unsigned long long>(size), stream.size(),
                100.0 * static_cast<double>(stream.size()) / static_cast<double>(size),
                seconds, stream_lc, stream_lp, stream_pb, stream_dict_size >> 20);
    return 0;
}
