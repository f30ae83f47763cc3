// Seals the demo kernel: appends an optional payload (realistic code and data
// that make the kernel kernel-sized), pads to whole words, and fills in the
// image length and checksum words that the kernel checks itself against.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "demo/demo_checksum.h"

namespace {

// A word index, not a byte offset: put_be stores the length at bytes 8 to 11.
constexpr uint32_t length_word = 2;

bool read(const char* path, std::vector<uint8_t>& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

// Built byte by byte, so the sum matches the board's native big-endian loads whatever the host's
// byte order. The caller keeps `word` below size / 4.
uint32_t get_be(const std::vector<uint8_t>& b, uint32_t word)
{
    const uint8_t* p = &b[4 * word];
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void put_be(std::vector<uint8_t>& b, uint32_t word, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[4 * word + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: kelvane-seal KERNEL_BIN OUT [PAYLOAD]\n");
        return 64;
    }
    std::vector<uint8_t> image, payload;
    if (!read(argv[1], image) || (argc == 4 && !read(argv[3], payload))) {
        std::fprintf(stderr, "kelvane-seal: cannot read input: %s\n", std::strerror(errno));
        return 1;
    }
    image.insert(image.end(), payload.begin(), payload.end());
    // Rounds up to a multiple of four: 13 bytes become 16, 16 stay 16. The kernel sums length / 4
    // words, so a partial last word would go unchecked.
    image.resize((image.size() + 3) / 4 * 4, 0);
    if (image.size() < 4 * (demo_checksum_word + 1)) {
        std::fprintf(stderr, "kelvane-seal: %s: too short to be the demo kernel\n", argv[1]);
        return 1;
    }
    const uint32_t words = static_cast<uint32_t>(image.size() / 4);
    // Stored before summing because the checksum covers this word too; the length includes payload
    // and padding.
    put_be(image, length_word, static_cast<uint32_t>(image.size()));
    // The kernel counts this word as 0, so whatever the input held here must not enter the sum.
    put_be(image, demo_checksum_word, 0);
    uint32_t sum = 0;
    for (uint32_t i = 0; i < words; ++i)
        sum = demo_checksum_step(sum, get_be(image, i));
    put_be(image, demo_checksum_word, sum);

    // Written beside the target and renamed over it, so a failed write leaves an existing OUT
    // untouched.
    const std::string tmp = std::string(argv[2]) + ".tmp";
    std::ofstream out(tmp, std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    // Closing flushes the last bytes, so the test below also catches a failure there before the
    // rename.
    out.close();
    if (!out || std::rename(tmp.c_str(), argv[2]) != 0) {
        std::remove(tmp.c_str());
        std::fprintf(stderr, "kelvane-seal: %s: cannot write\n", argv[2]);
        return 1;
    }
    return 0;
}
