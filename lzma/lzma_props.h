// The decoder's properties record: one instance, among the zero-initialised
// words of the memory map, filled from the stream's properties byte.
#pragma once

#include <cstdint>

constexpr uint32_t lzma_lc_max = 8;
constexpr uint32_t lzma_lp_max = 4;
constexpr uint32_t lzma_pb_max = 4;

// Invariants once filled: lc <= 8, lp <= 4, pb <= 4.
struct lzma_props {
    uint32_t lc;     // literal context bits
    uint32_t lp;     // literal position bits
    uint32_t pb;     // position bits
    uint32_t* probs; // first probability cell, the start of prob_workspace
};

// The properties byte is pb * 45 + lp * 9 + lc; from this value on it names
// no properties.
constexpr uint32_t lzma_props_limit = (lzma_pb_max + 1) * (lzma_lp_max + 1) * (lzma_lc_max + 1);
static_assert(lzma_props_limit == 225, "properties bytes 0 to 224");

// Splits the properties byte `p` into props->lc, lp and pb and returns true,
// or returns false for p >= lzma_props_limit and stores nothing. props->probs
// is left as it is.
[[nodiscard]] inline bool lzma_props_from_byte(uint32_t p, lzma_props* props)
{
    if (p >= lzma_props_limit)
        return false;
    constexpr uint32_t lc_values = lzma_lc_max + 1, lp_values = lzma_lp_max + 1;
    props->pb = p / (lc_values * lp_values);
    p %= lc_values * lp_values;
    props->lp = p / lc_values;
    props->lc = p % lc_values;
    return true;
}

// Cells of the model for given lc and lp.
constexpr uint32_t lzma_model_cells(uint32_t lc, uint32_t lp)
{
    return 1846 + (768u << (lc + lp));
}
