// Test fixture: range encoder and LZMA symbol writer (see lzma_test_encoder.h).
#include "tests/lzma_test_encoder.h"

#include "lzma/lzma_model.h"
#include "lzma/range_decoder.h"

// Turns LZMA symbols into range-coded bytes and tracks the state, recent distances and output a
// decoder should have after them. The symbol methods pick adaptive cells by state and output
// position, and the range encoder narrows low and range for each decision, with shift_low
// releasing bytes once no carry can change them. Cells adapt as bits are written, so symbols must
// be written in decoding order. Flag and length contexts use the position before the symbol, so
// out_ grows last. finish flushes without resetting, so it is called once, at the end.
void test_range_encoder::shift_low()
{
    // A carry out of the low 32 bits ripples into the byte held back in
    // `cache` and the run of 0xFF bytes behind it.
    if (static_cast<uint32_t>(low) < 0xFF000000u || (low >> 32) != 0) {
        const uint8_t carry = static_cast<uint8_t>(low >> 32);
        uint8_t b = cache;
        // cache_size counts the cached byte plus the 0xFF bytes behind it. With cache 0x12,
        // cache_size 3 and a carry, this writes 0x13, 0x00, 0x00.
        do {
            bytes.push_back(static_cast<uint8_t>(b + carry));
            b = 0xFF;
        } while (--cache_size != 0);
        cache = static_cast<uint8_t>(low >> 24);
    }
    ++cache_size;
    low = (low & 0x00FFFFFFu) << 8;
}

void test_range_encoder::encode_bit(uint32_t& cell, uint32_t bit)
{
    const uint32_t bound = (range >> rc_prob_bits) * cell;
    if (bit == 0) {
        range = bound;
        cell += (rc_prob_scale - cell) >> rc_adapt_shift;
    } else {
        low += bound;
        range -= bound;
        cell -= cell >> rc_adapt_shift;
    }
    // The range is refilled after the bit, so the next split starts at or above the threshold and
    // neither side of it is empty.
    while (range < rc_top_threshold) {
        range <<= 8;
        shift_low();
    }
}

void test_range_encoder::encode_direct_bits(uint32_t value, uint32_t count)
{
    while (count-- != 0) {
        range >>= 1;
        // count is already decremented, so it indexes the current bit, highest first. A 1 takes
        // the upper half of the range.
        if ((value >> count) & 1)
            low += range;
        while (range < rc_top_threshold) {
            range <<= 8;
            shift_low();
        }
    }
}

void test_range_encoder::encode_bit_tree(uint32_t* tree, uint32_t bits, uint32_t value)
{
    // The leading 1 keeps prefixes of different lengths in different cells and leaves cell 0
    // unused. Value 6 in 3 bits visits cells 1, 3 and 7.
    uint32_t m = 1;
    while (bits-- != 0) {
        const uint32_t bit = (value >> bits) & 1;
        encode_bit(tree[m], bit);
        m = (m << 1) + bit;
    }
}

void test_range_encoder::encode_reverse_bit_tree(uint32_t* tree, uint32_t bits, uint32_t value)
{
    uint32_t m = 1;
    for (uint32_t i = 0; i < bits; ++i) {
        const uint32_t bit = (value >> i) & 1;
        encode_bit(tree[m], bit);
        m = (m << 1) + bit;
    }
}

std::vector<uint8_t> test_range_encoder::finish()
{
    // Five shifts push out the held byte and the four bytes of low.
    for (int i = 0; i < 5; ++i)
        shift_low();
    return bytes;
}

lzma_test_writer::lzma_test_writer(uint32_t lc, uint32_t lp, uint32_t pb)
    : lc_(lc), lp_(lp), pb_(pb), cells_(lzma_model_cells(lc, lp), rc_prob_init)
{
}

uint8_t lzma_test_writer::byte_back(uint32_t distance) const
{
    return distance >= 1 && distance <= out_.size() ? out_[out_.size() - distance] : 0;
}

void lzma_test_writer::literal(uint8_t byte)
{
    const uint32_t pos = static_cast<uint32_t>(out_.size());
    const uint32_t pc = pos & ((1u << pb_) - 1);
    rc_.encode_bit(cells_[match_flag_probs + state_ * lzma_position_contexts + pc], 0);
    const uint32_t last = out_.empty() ? 0 : out_.back();
    // Low position bits go above the top bits of the previous byte: lc 3, lp 1, position 5 and
    // last byte 0x61 give 8 + 3 = 11.
    const uint32_t index = ((pos & ((1u << lp_) - 1)) << lc_) + (last >> (8 - lc_));
    uint32_t* group = &cells_[literal_probs + literal_group_cells * index];
    if (state_ < state_lit_match) {
        rc_.encode_bit_tree(group, 8, byte);
    } else {
        // Written the long way round, bit by bit as the format describes it,
        // so that it does not share the decoder's branch-free form.
        const uint32_t reference = byte_back(reps_[0]);
        uint32_t m = 1;
        int i = 7;
        for (; i >= 0; --i) {
            const uint32_t r = (reference >> i) & 1;
            const uint32_t bit = (byte >> i) & 1;
            rc_.encode_bit(group[256 + 256 * r + m], bit);
            m = (m << 1) + bit;
            if (bit != r) {
                // The first differing bit is already coded with the reference, and break skips the
                // loop's own decrement. Without this step the bit would be written twice.
                --i;
                break;
            }
        }
        for (; i >= 0; --i) {
            const uint32_t bit = (byte >> i) & 1;
            rc_.encode_bit(group[m], bit);
            m = (m << 1) + bit;
        }
    }
    out_.push_back(byte);
    state_ = state_after_literal(state_);
}

void lzma_test_writer::encode_length(uint32_t group, uint32_t length)
{
    const uint32_t pc = static_cast<uint32_t>(out_.size()) & ((1u << pb_) - 1);
    // The three ranges cover lengths 2 to 9, 10 to 17 and 18 to 273; 273 becomes 255 in the last
    // tree.
    const uint32_t v = length - 2;
    uint32_t* g = &cells_[group];
    if (v < 8) {
        rc_.encode_bit(g[0], 0);
        rc_.encode_bit_tree(g + 2 + 8 * pc, 3, v);
    } else if (v < 16) {
        rc_.encode_bit(g[0], 1);
        rc_.encode_bit(g[1], 0);
        rc_.encode_bit_tree(g + 130 + 8 * pc, 3, v - 8);
    } else {
        rc_.encode_bit(g[0], 1);
        rc_.encode_bit(g[1], 1);
        rc_.encode_bit_tree(g + 258, 8, v - 16);
    }
}

void lzma_test_writer::encode_distance(uint32_t length, uint32_t dist)
{
    const uint32_t v = length - 2;
    const uint32_t context = v < 3 ? v : 3;
    uint32_t slot;
    if (dist < 4) {
        slot = dist;
    } else {
        uint32_t top = 31;
        while (((dist >> top) & 1) == 0)
            --top;
        // The slot is twice the top bit's index plus the bit below it. For dist 9 it is 6, then k
        // is 2, base 8 and rest 1.
        slot = 2 * top + ((dist >> (top - 1)) & 1);
    }
    rc_.encode_bit_tree(&cells_[432 + 64 * context], 6, slot);
    if (slot < 4)
        return;
    const uint32_t k = (slot >> 1) - 1;
    const uint32_t base = (2 + (slot & 1)) << k;
    const uint32_t rest = dist - base;
    if (slot < 14) {
        // Since cell 0 of a tree is unused, these trees pack without gaps: slot 4 uses cell 688,
        // slot 5 uses 689, slot 6 uses 690 to 692.
        rc_.encode_reverse_bit_tree(&cells_[687 - slot + base], k, rest);
    } else {
        rc_.encode_direct_bits(rest >> 4, k - 4);
        rc_.encode_reverse_bit_tree(&cells_[802], 4, rest & 15);
    }
}

void lzma_test_writer::copy(uint32_t distance, uint32_t length)
{
    // Going byte by byte lets a copy read its own output, so distance 1 repeats the last byte.
    for (uint32_t i = 0; i < length; ++i)
        out_.push_back(byte_back(distance));
}

void lzma_test_writer::match(uint32_t distance, uint32_t length)
{
    const uint32_t pc = static_cast<uint32_t>(out_.size()) & ((1u << pb_) - 1);
    rc_.encode_bit(cells_[match_flag_probs + state_ * lzma_position_contexts + pc], 1);
    rc_.encode_bit(cells_[repeat_flag_probs + state_], 0);
    encode_length(match_length_probs, length);
    encode_distance(length, distance - 1);
    reps_[3] = reps_[2];
    reps_[2] = reps_[1];
    reps_[1] = reps_[0];
    reps_[0] = distance;
    state_ = state_ < 7 ? 7 : 10;
    copy(distance, length);
}

void lzma_test_writer::end_marker()
{
    const uint32_t pc = static_cast<uint32_t>(out_.size()) & ((1u << pb_) - 1);
    rc_.encode_bit(cells_[match_flag_probs + state_ * lzma_position_contexts + pc], 1);
    rc_.encode_bit(cells_[repeat_flag_probs + state_], 0);
    encode_length(match_length_probs, 2);
    // This gives slot 63, 26 direct one bits and a low part of 15. State, distances and output
    // stay unchanged.
    encode_distance(2, 0xFFFFFFFFu);
}

void lzma_test_writer::repeat(uint32_t which, uint32_t length)
{
    const uint32_t pc = static_cast<uint32_t>(out_.size()) & ((1u << pb_) - 1);
    rc_.encode_bit(cells_[match_flag_probs + state_ * lzma_position_contexts + pc], 1);
    rc_.encode_bit(cells_[repeat_flag_probs + state_], 1);
    if (which == 0) {
        rc_.encode_bit(cells_[repeat_first_probs + state_], 0);
        rc_.encode_bit(cells_[repeat_long_probs + state_ * lzma_position_contexts + pc], 1);
    } else {
        rc_.encode_bit(cells_[repeat_first_probs + state_], 1);
        rc_.encode_bit(cells_[repeat_second_probs + state_], which == 1 ? 0 : 1);
        if (which != 1)
            rc_.encode_bit(cells_[repeat_third_probs + state_], which == 2 ? 0 : 1);
        // Saved first because the shift overwrites its slot: choosing 2 turns {a, b, c, d} into
        // {c, a, b, d}.
        const uint32_t chosen = reps_[which];
        for (uint32_t i = which; i > 0; --i)
            reps_[i] = reps_[i - 1];
        reps_[0] = chosen;
    }
    state_ = state_ < 7 ? 8 : 11;
    encode_length(repeat_length_probs, length);
    copy(reps_[0], length);
}

void lzma_test_writer::short_repeat()
{
    const uint32_t pc = static_cast<uint32_t>(out_.size()) & ((1u << pb_) - 1);
    rc_.encode_bit(cells_[match_flag_probs + state_ * lzma_position_contexts + pc], 1);
    rc_.encode_bit(cells_[repeat_flag_probs + state_], 1);
    rc_.encode_bit(cells_[repeat_first_probs + state_], 0);
    // This 0 is what separates a one-byte repeat from repeat(0, length), so no length follows.
    rc_.encode_bit(cells_[repeat_long_probs + state_ * lzma_position_contexts + pc], 0);
    state_ = state_ < 7 ? 9 : 11;
    copy(reps_[0], 1);
}
