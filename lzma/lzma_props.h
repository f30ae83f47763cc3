// The decoder's properties record: one instance, among the zero-initialised
// words of the memory map, filled from the stream's properties byte.
#pragma once

#include <cstdint>

// Invariants once filled: lc <= 8, lp <= 4, pb <= 4.
struct lzma_props {
    uint32_t lc;     // literal context bits
    uint32_t lp;     // literal position bits
    uint32_t pb;     // position bits
    uint32_t* probs; // first probability cell, the start of prob_workspace
};

// Cells of the model for given lc and lp.
constexpr uint32_t lzma_model_cells(uint32_t lc, uint32_t lp)
{
    return 1846 + (768u << (lc + lp));
}
