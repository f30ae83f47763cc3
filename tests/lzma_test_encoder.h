// Test fixture: a small range encoder and an LZMA symbol writer that mirror the
// decoder's model, to build few-symbol bodies that reach one edge each.
// Not product code: it validates nothing, so it happily writes bodies the
// decoder must refuse (a match before the first byte, a repeat at the start).
#pragma once

#include <cstdint>
#include <vector>

// The encoder of the range coder: bits against adaptive cells, direct bits and
// bit trees, in the same cell layout the decoder reads.
struct test_range_encoder {
    uint64_t low = 0;
    uint32_t range = 0xFFFFFFFFu;
    uint8_t cache = 0;
    uint64_t cache_size = 1;
    std::vector<uint8_t> bytes;

    void encode_bit(uint32_t& cell, uint32_t bit);
    void encode_direct_bits(uint32_t value, uint32_t count);
    void encode_bit_tree(uint32_t* tree, uint32_t bits, uint32_t value);
    void encode_reverse_bit_tree(uint32_t* tree, uint32_t bits, uint32_t value);
    // Flushes the coder; the body is complete afterwards.
    std::vector<uint8_t> finish();

  private:
    void shift_low();
};

// Writes LZMA symbols and tracks what a correct decoder writes for them.
class lzma_test_writer {
  public:
    lzma_test_writer(uint32_t lc, uint32_t lp, uint32_t pb);

    // Plain or matched, as the state asks.
    void literal(uint8_t byte);
    // A new distance (1 = the byte just written) of 2 to 273 bytes.
    void match(uint32_t distance, uint32_t length);
    // A repeat of recent distance `which` (0 to 3) of 2 to 273 bytes.
    void repeat(uint32_t which, uint32_t length);
    // A one-byte repeat of d0.
    void short_repeat();
    // The end marker: a match of distance 2^32 (0-based 2^32 - 1), length 2.
    void end_marker();

    std::vector<uint8_t> finish() { return rc_.finish(); }
    // What the decoder writes for the symbols so far (bytes it cannot
    // reach are 0; such a body is a data error anyway).
    const std::vector<uint8_t>& expected() const { return out_; }
    uint32_t state() const { return state_; }
    uint32_t recent(uint32_t i) const { return reps_[i]; }

  private:
    void encode_length(uint32_t group, uint32_t length);
    void encode_distance(uint32_t length, uint32_t distance0);
    void copy(uint32_t distance, uint32_t length);
    uint8_t byte_back(uint32_t distance) const;

    uint32_t lc_, lp_, pb_;
    std::vector<uint32_t> cells_;
    test_range_encoder rc_;
    uint32_t state_ = 0;
    uint32_t reps_[4] = {1, 1, 1, 1};
    std::vector<uint8_t> out_;
};
