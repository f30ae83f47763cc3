// libFuzzer target: lzma_decode over arbitrary bodies, properties and limits,
// built once per decoder shape (fuzz/fuzz.cmake).
// The output area is exactly out_limit bytes, the window an exact copy of the
// body and the workspace exactly the model's cells, each in its own heap block,
// so AddressSanitizer traps any read or write outside them; the outcome must
// be success or the data error.
//
// Input: byte 0 properties (lc = b % 9, lp = b / 9 % 5, pb = b / 45 % 5, lp
// lowered until lc + lp <= 8 so that the model stays below 800 KiB), bytes
// 1 to 3 out_limit little-endian, capped at 256 KiB; the rest is the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lzma/lzma_decode.h"

namespace {

constexpr size_t header_bytes = 4;
constexpr uint32_t out_limit_cap = 256 * 1024;
constexpr uint32_t lc_lp_cap = 8;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < header_bytes)
        return 0;
    const uint32_t p = data[0];
    const uint32_t lc = p % 9;
    uint32_t lp = p / 9 % 5;
    const uint32_t pb = p / 45 % 5;
    while (lc + lp > lc_lp_cap)
        --lp;
    const uint32_t out_limit =
        (uint32_t(data[1]) | uint32_t(data[2]) << 8 | uint32_t(data[3]) << 16) % (out_limit_cap + 1);

    const size_t body_size = size - header_bytes;
    // malloc(0) may return a unique pointer that must not be read: fine, the
    // decoder tests the end before every byte.
    uint8_t* body = static_cast<uint8_t*>(std::malloc(body_size ? body_size : 1));
    std::memcpy(body, data + header_bytes, body_size);
    uint8_t* out = static_cast<uint8_t*>(std::malloc(out_limit ? out_limit : 1));
    const uint32_t cells = lzma_model_cells(lc, lp);
    uint32_t* workspace = static_cast<uint32_t*>(std::malloc(cells * sizeof(uint32_t)));

    lzma_props props{lc, lp, pb, nullptr};
    const lzma_result r = lzma_decode(&props, workspace, body, body + body_size, out, out_limit);
    if (r != lzma_result::success && r != lzma_result::data_error)
        std::abort();
    if (props.probs != workspace)
        std::abort();
    for (uint32_t i = 0; i < cells; ++i)
        if (workspace[i] < 31 || workspace[i] > 2017)
            std::abort();

    std::free(workspace);
    std::free(out);
    std::free(body);
    return 0;
}
