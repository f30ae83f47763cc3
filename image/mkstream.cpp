// kelvane-mkstream: turns a kernel into the compressed stream the image
// carries. A raw kernel is compressed here (lc 1, lp 2, pb 2, 8 MiB
// dictionary, strongest preset, size stated in the header, no end marker);
// a `.lzma` file is taken as an LZMA-alone stream and checked. A kernel
// that is still an ELF file or gzip- or xz-compressed is refused.
// Output is written to a temporary file and renamed, so a failure leaves none.
#include <lzma.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <string>
#include <vector>

#include "board/hw.h"
#include "image/file_io.h"

namespace {

constexpr uint32_t header_size = 13;
constexpr uint32_t props_limit = 9 * 5 * 5; // 225
constexpr uint64_t max_unpacked = RELOCATION_GAP; // the kernel must end below the loader
constexpr uint32_t raw_lc = 1, raw_lp = 2, raw_pb = 2;
constexpr uint32_t raw_dictionary = 8u << 20;

struct failure {
    std::string reason;
};

uint64_t le(const uint8_t* p, int bytes)
{
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

void put_le(std::vector<uint8_t>& out, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void check_unpacked_size(uint64_t size)
{
    if (size == UINT64_MAX)
        throw failure{"the stream header states no unpacked size (all ones); the loader needs it"};
    if (size == 0)
        throw failure{"the kernel is empty (unpacked size 0)"};
    if (size > max_unpacked)
        throw failure{"unpacked size " + std::to_string(size) +
                      " bytes is above 0x017A0000 (24772608): the kernel would overwrite the loader"};
}

bool starts_with(const std::vector<uint8_t>& data, std::initializer_list<uint8_t> magic)
{
    return data.size() >= magic.size() && std::equal(magic.begin(), magic.end(), data.begin());
}

// A kernel straight out of a kernel build, or packed by another tool, would
// be carried as it is and fault at its first instruction on the board.
void check_not_wrapped(const std::vector<uint8_t>& kernel)
{
    static const char wants[] = "; the image build wants the raw kernel or an LZMA-alone .lzma stream";
    if (starts_with(kernel, {0x7F, 'E', 'L', 'F'}))
        throw failure{"is an ELF file, not a raw kernel; make the raw image with: "
                      "mips-linux-gnu-objcopy -O binary vmlinux vmlinux.bin"};
    if (starts_with(kernel, {0x1F, 0x8B}))
        throw failure{std::string("is gzip-compressed") + wants};
    if (starts_with(kernel, {0xFD, '7', 'z', 'X', 'Z', 0x00}))
        throw failure{std::string("is xz-compressed") + wants};
}

// Checks an LZMA-alone stream; `checked` false keeps only what the file
// format itself needs (the test path for images the loader must refuse).
void check_stream(const std::vector<uint8_t>& s, bool checked)
{
    if (!checked)
        return;
    check_not_wrapped(s);
    if (s.size() < header_size)
        throw failure{"the stream is shorter than its 13-byte header"};
    if (s[0] >= props_limit)
        throw failure{"properties byte " + std::to_string(s[0]) + " is 225 or more"};
    check_unpacked_size(le(&s[5], 8));
}

std::vector<uint8_t> compress(const std::vector<uint8_t>& kernel)
{
    lzma_options_lzma opt;
    if (lzma_lzma_preset(&opt, 9 | LZMA_PRESET_EXTREME))
        throw failure{"liblzma has no preset 9e"};
    opt.lc = raw_lc;
    opt.lp = raw_lp;
    opt.pb = raw_pb;
    opt.dict_size = raw_dictionary;
    // The size goes in the header, so the body needs no end marker.
    opt.ext_flags = 0;
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};

    std::vector<uint8_t> out;
    out.push_back(static_cast<uint8_t>((raw_pb * 5 + raw_lp) * 9 + raw_lc));
    put_le(out, raw_dictionary, 4);
    put_le(out, kernel.size(), 8);

    std::vector<uint8_t> body(kernel.size() + kernel.size() / 2 + 4096);
    size_t body_size = 0;
    const lzma_ret ret = lzma_raw_buffer_encode(filters, nullptr, kernel.data(), kernel.size(),
                                                body.data(), &body_size, body.size());
    if (ret != LZMA_OK)
        throw failure{"liblzma failed to compress (code " + std::to_string(ret) + ")"};
    out.insert(out.end(), body.begin(), body.begin() + static_cast<long>(body_size));
    return out;
}

bool ends_with(const std::string& s, const std::string& suffix)
{
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

int refuse(const std::string& kernel_path, const std::string& reason)
{
    std::fprintf(stderr, "kelvane-mkstream: %s: %s\n", kernel_path.c_str(), reason.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    bool checked = true;
    int arg = 1;
    if (arg < argc && std::strcmp(argv[arg], "--unchecked") == 0) {
        checked = false; // test path only: images the loader must refuse at run time
        ++arg;
    }
    if (argc - arg != 2) {
        std::fprintf(stderr, "usage: kelvane-mkstream [--unchecked] KERNEL(.bin|.lzma) OUT\n");
        return 64;
    }
    const std::string kernel_path = argv[arg], out_path = argv[arg + 1];
    try {
        std::vector<uint8_t> input = file_io::read_regular_file(kernel_path);
        std::vector<uint8_t> stream;
        if (ends_with(kernel_path, ".lzma")) {
            check_stream(input, checked);
            stream = std::move(input);
        } else {
            if (checked) {
                check_not_wrapped(input);
                check_unpacked_size(input.size());
            }
            stream = compress(input);
        }
        file_io::write_file_atomically(out_path, stream);
    } catch (const failure& f) {
        return refuse(kernel_path, f.reason);
    } catch (const file_io::error& e) {
        return refuse(kernel_path, e.reason);
    } catch (const std::exception& e) {
        return refuse(kernel_path, e.what());
    }
    return 0;
}
