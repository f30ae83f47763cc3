// One-pass LZMA decoding straight into the output area, which is the only
// dictionary. Shared by the host build (tests, fuzzing, benchmarks) and the
// loader, which passes its fixed window, output base and workspace.
#pragma once

#include <cstdint>

#include "lzma/lzma_props.h"

enum class lzma_result : uint32_t {
    success = 0,
    data_error = 1, // input ran out, a distance reached before the first byte,
                    // or a one-byte repeat came before any output
};

// Decodes the body in [in, in_end) into out[0, out_limit) with the model of
// props->lc/lp/pb laid out at `workspace` (lzma_model_cells(lc, lp) words);
// sets props->probs = workspace. Reads nothing outside the window and the
// bytes it has written; writes nothing outside out[0, out_limit) and the
// workspace.
lzma_result lzma_decode(struct lzma_props* props, uint32_t* workspace, const uint8_t* in,
                        const uint8_t* in_end, uint8_t* out, uint32_t out_limit);
