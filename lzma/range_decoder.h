// The range decoder: turns the range-coded body, read in place from an input
// window, into bits decoded against adaptive cells, bits of probability one
// half, and small numbers read through bit trees. Its one failure is running
// out of input, reported as the data error of the decoding.
// Every operation is forced inline: the LZMA decoder's loops expand them in
// place, one copy per use, so that the record's four words stay in registers
// and no bit costs a call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "board/invariant.h"
#include "lzma/decoder_shape.h"

#define RC_INLINE inline __attribute__((always_inline))

// Tree walks have a fixed number of steps at every call site. Unrolled in the
// fast shape, they lose the loop-exit branch, a large share of the host's
// mispredicted branches; the compact shape keeps the loops instead, for size.
#if KELVANE_DECODER_COMPACT
#define RC_UNROLL
#else
#define RC_UNROLL _Pragma("GCC unroll 8")
#endif

// One adaptive probability: the chance that the next bit is 0, in units of
// 1/2048, held in a full 32-bit word although 11 bits would do.
using lzma_prob = uint32_t;

constexpr uint32_t rc_top_bits = 24;
constexpr uint32_t rc_top_threshold = 1u << rc_top_bits; // normalise while range is below
constexpr uint32_t rc_prob_bits = 11;
constexpr uint32_t rc_prob_scale = 1u << rc_prob_bits; // 2048
constexpr uint32_t rc_adapt_shift = 5;
constexpr uint32_t rc_init_bytes = 5;
constexpr lzma_prob rc_prob_init = rc_prob_scale / 2; // 1024, "no idea yet"
// Starting from 1024 a cell never leaves [31, 2017]: at 31 the step down is
// 31 >> 5 = 0, at 2048 - 31 the step up is 31 >> 5 = 0.
constexpr lzma_prob rc_prob_min = (1u << rc_adapt_shift) - 1;
constexpr lzma_prob rc_prob_max = rc_prob_scale - rc_prob_min;
static_assert(rc_prob_min >> rc_adapt_shift == 0, "the lower bound must be a fixed point");
static_assert((rc_prob_scale - rc_prob_max) >> rc_adapt_shift == 0,
              "the upper bound must be a fixed point");
// (range >> 11) * p must fit 32 bits: below 2^21 times below 2^11.
static_assert((0xFFFFFFFFull >> rc_prob_bits) * rc_prob_scale <= 0xFFFFFFFFull,
              "the bound product must not overflow");

// Invariants: in_ptr <= in_end, and in_ptr only moves after the test that it
// differs from in_end; range >= 2^24 after every normalisation (2^32 - 1 after
// the initialisation); 31 <= every cell <= 2017. code is not bounded: damaged
// input may leave it at or above range, which is never reported.
struct range_decoder {
    uint32_t range;        // width of the current coding interval
    uint32_t code;         // offset of the coded value from the interval's lower end
    const uint8_t* in_ptr; // next unread byte of the window
    const uint8_t* in_end; // one past the window's last byte; fixed
};

// Every operation returns true when it could take the bytes it needed, false
// for the data error (the window ran out). After false nothing has been
// changed by that step, and the record must not be used again.

// Takes exactly five bytes: the first is shifted out of the 32-bit code again,
// so code ends as bytes 2 to 5 read big-endian. Nothing in them is tested.
[[nodiscard]] RC_INLINE bool range_decoder_init(range_decoder& rd, const uint8_t* begin,
                                                const uint8_t* end)
{
    rd.range = 0xFFFFFFFFu;
    rd.code = 0;
    rd.in_ptr = begin;
    rd.in_end = end;
    for (uint32_t i = 0; i < rc_init_bytes; ++i) {
        if (rd.in_ptr == rd.in_end)
            return false;
        rd.code = (rd.code << 8) | *rd.in_ptr++;
    }
    return true;
}

// Whether a normalisation is due. The compact shape tests the top byte for
// zero, a shift and a branch, where the comparison would first need the
// threshold in a register, which the board's walks cannot always spare.
RC_INLINE bool rc_normalization_due(const range_decoder& rd)
{
    if (decoder_compact)
        return (rd.range >> rc_top_bits) == 0;
    return rd.range < rc_top_threshold;
}

// Stands at the start of every bit, never after one. One byte is always
// enough: a bit decoded from a range of 2^24 or more leaves at least 2^17.
[[nodiscard]] RC_INLINE bool range_decoder_normalize(range_decoder& rd)
{
    if (rc_normalization_due(rd)) {
        if (rd.in_ptr == rd.in_end)
            return false;
        rd.range <<= 8;
        rd.code = (rd.code << 8) | *rd.in_ptr++;
    }
    return true;
}

// The arithmetic of one bit once the normalisation is done, without a branch,
// for a walk that has read the cell's value `p` already (the literal loops
// read it ahead). bound = (range >> 11) * p splits the range; the bit is
// code >= bound. The 64-bit difference code - bound borrows exactly when the
// bit is 0, so its high half is `zero_mask`, all ones for a 0: fewer
// instructions than a comparison turned into a mask. The cell moves by p >> 5
// down, or by (2048 - p) >> 5 up, which for every p in [31, 2017] equals
// -((p - 2017) >> 5) with an arithmetic shift, so both moves are
// p - ((p - target) >> 5) with target 0 or 2017. The fast shape's literal
// loops take their bits this way: on literal-rich data the branching form's
// branch on the bit is often mispredicted (the board, which has no such cost,
// keeps the branch). The short length and slot trees gain nothing from it,
// even with their cells read ahead, and keep the branch, which takes fewer
// instructions.
static_assert((-33 >> 5) == -2, "right shifts of negative values must be arithmetic");
RC_INLINE uint32_t rc_bit_arithmetic(range_decoder& rd, lzma_prob* cell, uint32_t p,
                                     uint32_t& zero_mask)
{
    KV_ASSERT(p >= rc_prob_min && p <= rc_prob_max);
    const uint32_t bound = (rd.range >> rc_prob_bits) * p;
    const uint64_t difference = uint64_t(rd.code) - bound;
    const uint32_t mask = static_cast<uint32_t>(difference >> 32);
    // range - bound for a 1, bound for a 0; code - bound for a 1, code for a 0.
    rd.range = (rd.range - bound) + ((2 * bound - rd.range) & mask);
    rd.code = static_cast<uint32_t>(difference) + (bound & mask);
    const int32_t moved = static_cast<int32_t>(p - (mask & rc_prob_max)) >> rc_adapt_shift;
    *cell = p - static_cast<uint32_t>(moved);
    zero_mask = mask;
    return mask + 1;
}

// The arithmetic of one bit once the normalisation is done, with a branch on
// the bit, for a cell whose value `p` has been read.
RC_INLINE uint32_t rc_bit_branching(range_decoder& rd, lzma_prob* cell, uint32_t p)
{
    KV_ASSERT(p >= rc_prob_min && p <= rc_prob_max);
    const uint32_t bound = (rd.range >> rc_prob_bits) * p;
    if (rd.code < bound) {
        rd.range = bound;
        // p + ((2048 - p) >> 5), as rc_bit_arithmetic writes it: no constant
        // 2048 to load.
        *cell = p - static_cast<uint32_t>(static_cast<int32_t>(p - rc_prob_max) >> rc_adapt_shift);
        return 0;
    }
    rd.range -= bound;
    rd.code -= bound;
    *cell = p - (p >> rc_adapt_shift);
    return 1;
}

// One bit against `cell`, which adapts towards the bit decoded. The test for
// input comes before the cell is read, so a failing bit leaves it untouched.
// Written with a branch: its callers branch on the bit anyway.
[[nodiscard]] RC_INLINE bool decode_bit(range_decoder& rd, lzma_prob* cell, uint32_t& bit)
{
    if (!range_decoder_normalize(rd))
        return false;
    bit = rc_bit_branching(rd, cell, *cell);
    return true;
}

// One step of a tree walk: the bit at the node whose cell lies `node` bytes
// past the tree's cell 0, then node := 2 node + bit * 4, the next node's
// cell in the same unit, since node m's cell is 4m bytes in. Held in
// bytes, the node addresses its cell with one addition (in cells, the board
// shifts it left before every load), and the branch on the bit is taken on
// into the node's update instead of turning the bit into a number first:
// both save the board instructions in every walk, its plain literals'
// included.
[[nodiscard]] RC_INLINE bool decode_tree_step(range_decoder& rd, lzma_prob* tree, size_t& node)
{
    if (!range_decoder_normalize(rd))
        return false;
    lzma_prob* const cell = reinterpret_cast<lzma_prob*>(reinterpret_cast<char*>(tree) + node);
    if (rc_bit_branching(rd, cell, *cell) != 0)
        node = 2 * node + sizeof(lzma_prob);
    else
        node = 2 * node;
    return true;
}

// `count` (1 to 26) bits of probability one half, the first one the most
// significant. A code equal to the halved range gives a 1. Free of branches
// on the bit: these are coin flips that no predictor learns.
[[nodiscard]] RC_INLINE bool decode_direct_bits(range_decoder& rd, uint32_t count,
                                                uint32_t& value)
{
    KV_ASSERT(count >= 1 && count < 31);
    if (decoder_compact) {
        // The bits gather inverted (1 for a 0, which the comparison gives
        // directly) below a marker that reaches bit 31 with the last one, so
        // the loop's test is a branch on the sign.
        uint32_t v = 1u << (31 - count);
        do {
            v <<= 1;
            if (!range_decoder_normalize(rd))
                return false;
            rd.range >>= 1;
            const uint32_t zero = rd.code < rd.range ? 1 : 0;
            rd.code -= rd.range & (zero - 1);
            v |= zero;
        } while (static_cast<int32_t>(v) >= 0);
        value = ~v & ((1u << count) - 1);
        return true;
    }
    uint32_t v = 0;
    do {
        if (!range_decoder_normalize(rd))
            return false;
        rd.range >>= 1;
        const uint32_t bit = rd.code >= rd.range ? 1 : 0;
        rd.code -= rd.range & (0u - bit);
        v = (v << 1) | bit;
    } while (--count != 0);
    value = v;
    return true;
}

// A bit tree of `bits` bits named by its cell 0, which is never used: node 1
// is the root, node m is followed by 2m + bit. The first bit is the most
// significant of the result.
[[nodiscard]] RC_INLINE bool decode_bit_tree(range_decoder& rd, lzma_prob* tree, uint32_t bits,
                                             uint32_t& value)
{
    KV_ASSERT(bits >= 1);
    size_t node = sizeof(lzma_prob);
    RC_UNROLL
    for (uint32_t i = 0; i < bits; ++i)
        if (!decode_tree_step(rd, tree, node))
            return false;
    value = static_cast<uint32_t>(node / sizeof(lzma_prob) - (size_t(1) << bits));
    return true;
}

// The same tree walk; the first bit is the least significant of the result.
[[nodiscard]] RC_INLINE bool decode_reverse_bit_tree(range_decoder& rd, lzma_prob* tree,
                                                     uint32_t bits, uint32_t& value)
{
    KV_ASSERT(bits >= 1);
    size_t node = sizeof(lzma_prob);
    uint32_t v = 0;
    RC_UNROLL
    for (uint32_t i = 0; i < bits; ++i) {
        if (!decode_tree_step(rd, tree, node))
            return false;
        v |= static_cast<uint32_t>(node / sizeof(lzma_prob) & 1) << i;
    }
    value = v;
    return true;
}

// After the last symbol: the normalisation's test alone, in the same order and
// without the read. It fails exactly when the normalisation that would follow
// the last bit needs a byte the window lacks. code need not be 0, and bytes
// may remain unread.
[[nodiscard]] RC_INLINE bool range_decoder_final_check(const range_decoder& rd)
{
    return !(rc_normalization_due(rd) && rd.in_ptr == rd.in_end);
}
