// One-pass LZMA decoding straight into the output area, which is the only
// dictionary: every byte is written once, at its final place, and distances
// reach back into what was written. Freestanding: no library, no allocation;
// the caller gives the window, the output area and the cell workspace.
#include "lzma/lzma_decode.h"

#include "board/invariant.h"
#include "lzma/decoder_shape.h"
#include "lzma/lzma_model.h"
#include "lzma/range_decoder.h"

namespace {

// The literal walks of the two shapes. The compact shape branches on each
// bit (rc_bit_branching): the board's in-order core pays nothing for a branch
// taken the other way, and there the branching bit takes fewer instructions.
// The fast shape takes its bits without a branch (rc_bit_arithmetic), and
// reads ahead: right after a bit's normalisation, both cells that the next
// bit may use are read, and the bit's mask selects one once it is known, so
// the next bit's multiply waits for a select instead of a load whose address
// waits for the bit. Only reads move ahead: every cell is still written after
// its own normalisation test, so a bit that runs out of input changes
// nothing. The tree is read ahead at one node at most, so no cell outside
// the literal's group is read, and the last bit reads nothing ahead. Masks,
// because GCC turns the same selection written with ?: into branches and
// reloads the cell after them. Rolled up into the compact shape's loops,
// reading ahead would cost the board more instructions than it saves.

// A literal after a literal: the plain 8-bit tree of its group. `byte` is
// set only when the literal is complete.
[[nodiscard]] RC_INLINE bool decode_plain_literal(range_decoder& rd, lzma_prob* group,
                                                  uint32_t& byte)
{
    if (decoder_compact) {
        // The plain tree walk, two steps a turn: half the loop's tests for
        // one more copy of the step.
        size_t node = sizeof(lzma_prob);
        do {
            if (!decode_tree_step(rd, group, node) || !decode_tree_step(rd, group, node))
                return false;
        } while (node < literal_tree_cells * sizeof(lzma_prob));
        byte = static_cast<uint32_t>(node / sizeof(lzma_prob) - literal_tree_cells);
        return true;
    }
    size_t m = 1;
    uint32_t p = 0;
    RC_UNROLL
    for (uint32_t i = 0; i < literal_bits; ++i) {
        if (!range_decoder_normalize(rd))
            return false;
        if (i == 0)
            p = group[m];
        uint32_t p0 = 0, p1 = 0;
        if (i + 1 < literal_bits) {
            p0 = group[2 * m];
            p1 = group[2 * m + 1];
        }
        uint32_t zero_mask;
        m = (m << 1) + rc_bit_arithmetic(rd, group + m, p, zero_mask);
        p = p1 ^ ((p0 ^ p1) & zero_mask);
    }
    byte = static_cast<uint32_t>(m - literal_tree_cells);
    return true;
}

// One step of the compact shape's matched literal (see
// decode_matched_literal), in bytes of cells. The reference bit is taken
// before the normalisation, which it does not depend on. A 1 keeps `offset`
// only where the reference bit is set, a 0 only where it is clear.
[[nodiscard]] RC_INLINE bool matched_literal_step(range_decoder& rd, lzma_prob* group,
                                                  size_t& reference, size_t& offset, size_t& node)
{
    reference <<= 1;
    const size_t reference_bit = reference & offset;
    if (!range_decoder_normalize(rd))
        return false;
    lzma_prob* const cell = reinterpret_cast<lzma_prob*>(reinterpret_cast<char*>(group) + offset +
                                                         reference_bit + node);
    if (rc_bit_branching(rd, cell, *cell) != 0) {
        node = 2 * node + sizeof(lzma_prob);
        offset &= reference_bit;
    } else {
        node = 2 * node;
        offset ^= reference_bit;
    }
    return true;
}

// A matched literal, the first after a match or repeat: while the decoded
// bits agree with the reference byte (the one at d0), bit r of it selects
// the tree at 256 + 256r; from the first bit that differs on, the plain tree.
// `offset` is 256 while they agree and drops to 0 for good at the first
// difference, which keeps this loop free of branches. `byte` is set only
// when the literal is complete.
[[nodiscard]] RC_INLINE bool decode_matched_literal(range_decoder& rd, lzma_prob* group,
                                                    size_t reference, uint32_t& byte)
{
    if (decoder_compact) {
        // The same walk with a branch on the bit, held in bytes like
        // decode_tree_step (reference, offset and node all count
        // bytes of cells), two steps a turn like the plain literal.
        reference *= sizeof(lzma_prob);
        size_t offset = literal_tree_cells * sizeof(lzma_prob);
        size_t node = sizeof(lzma_prob);
        do {
            if (!matched_literal_step(rd, group, reference, offset, node) ||
                !matched_literal_step(rd, group, reference, offset, node))
                return false;
        } while (node < literal_tree_cells * sizeof(lzma_prob));
        byte = static_cast<uint32_t>(node / sizeof(lzma_prob) - literal_tree_cells);
        return true;
    }
    size_t m = 1;
    size_t offset = literal_tree_cells;
    uint32_t p = 0;
    RC_UNROLL
    for (uint32_t i = 0; i < literal_bits; ++i) {
        if (!range_decoder_normalize(rd))
            return false;
        reference <<= 1;
        const size_t reference_bit = reference & offset;
        const size_t index = offset + reference_bit + m;
        if (i == 0)
            p = group[index];
        uint32_t p0 = 0, p1 = 0;
        if (i + 1 < literal_bits) {
            // The offsets after a 0 and after a 1, and the cells
            // they lead to.
            const size_t offset0 = offset ^ reference_bit;
            const size_t offset1 = reference_bit;
            p0 = group[offset0 + ((reference << 1) & offset0) + 2 * m];
            p1 = group[offset1 + ((reference << 1) & offset1) + 2 * m + 1];
        }
        uint32_t zero_mask;
        m = (m << 1) + rc_bit_arithmetic(rd, group + index, p, zero_mask);
        // A 1 keeps offset only where reference_bit is set, a 0 only where
        // it is clear: reference_bit after a 1, offset ^ reference_bit after
        // a 0. Selected with the mask, which is ready an instruction before
        // the bit: faster than offset &= ~(reference_bit ^ -bit).
        offset = reference_bit ^ (offset & size_t(int32_t(zero_mask)));
        p = p1 ^ ((p0 ^ p1) & zero_mask);
    }
    byte = static_cast<uint32_t>(m - literal_tree_cells);
    return true;
}

// The literal column of the state table as a lookup, made from
// state_after_literal: one load after every literal instead of two
// comparisons, whose branches the host often mispredicts.
struct literal_state_table {
    uint8_t next[lzma_states];
    constexpr literal_state_table() : next()
    {
        for (uint32_t s = 0; s < lzma_states; ++s)
            next[s] = static_cast<uint8_t>(state_after_literal(s));
    }
};
constexpr literal_state_table state_after_literal_table_value{};
constexpr const uint8_t* state_after_literal_table = state_after_literal_table_value.next;

// What the chain of a symbol's flags names by its count of 1s.
enum symbol_kind : uint32_t {
    symbol_literal = 0,
    symbol_match = 1,      // a match with a new distance
    symbol_repeat_d0 = 2,  // a repeat of d0, or a one-byte repeat
    symbol_repeat_d1 = 3,
    symbol_repeat_d2 = 4,
    symbol_repeat_d3 = 5,  // five 1s: the chain's end
};
static_assert(repeat_first_probs == repeat_flag_probs + lzma_states &&
                  repeat_second_probs == repeat_first_probs + lzma_states &&
                  repeat_third_probs == repeat_second_probs + lzma_states,
              "the repeat flags' groups follow each other, 12 cells apart");

// The four most recent distances, d0 the latest; each is 1 to start with.
// Invariant: each is 1 or was tested against out_pos by the copy that brought
// it into d0, so d0 <= out_pos whenever a byte is read through it.
struct recent_distances {
    uint32_t d0, d1, d2, d3;
};

// A match with a new distance: the recent ones move back one place and
// d0 waits for the new one.
RC_INLINE void push_new_distance(recent_distances& d)
{
    d.d3 = d.d2;
    d.d2 = d.d1;
    d.d1 = d.d0;
}

// A repeat of d1, d2 or d3: the chosen distance moves to the front, those
// before it move back one place, those after it stay.
RC_INLINE void choose_repeat_distance(recent_distances& d, uint32_t kind)
{
    uint32_t chosen = d.d1;
    if (kind > symbol_repeat_d1) {
        chosen = d.d2;
        if (kind > symbol_repeat_d2) {
            chosen = d.d3;
            d.d3 = d.d2;
        }
        d.d2 = d.d1;
    }
    d.d1 = d.d0;
    d.d0 = chosen;
}

// The length choices: a chain of up to two 1s in the group's first two cells
// (middle or high, then high); their count picks the low, middle or high
// tree, which start 128 cells apart. Unrolled in both shapes: decided for
// every match and repeat, and the second copy of the bit is small.
constexpr uint32_t length_choice_chain = 2;
static_assert(length_second_choice == length_choice + 1, "the choices stand in a row");
static_assert(length_low_values == length_middle_values &&
                  length_high == length_low + length_choice_chain * (length_middle - length_low),
              "the three length trees start 128 cells apart");

// The bits of every value below 32 in reverse order, for the reverse trees
// of 1 to 5 bits read by the plain walk: a value v of k bits reversed is
// of[v] >> (5 - k). A table rather than a loop over the bits, which would be
// a little smaller on the board but slower.
constexpr uint32_t distance_tree_bits_max = distance_slot_footer_bits(distance_first_direct_slot - 1);
static_assert(distance_tree_bits_max == 5 && distance_low_bits <= distance_tree_bits_max,
              "reverse trees have 5 bits at most");
struct reversed_bits_table {
    uint8_t of[1u << distance_tree_bits_max];
    constexpr reversed_bits_table() : of()
    {
        for (uint32_t v = 0; v < (1u << distance_tree_bits_max); ++v)
            for (uint32_t b = 0; b < distance_tree_bits_max; ++b)
                of[v] |= static_cast<uint8_t>(((v >> b) & 1) << (distance_tree_bits_max - 1 - b));
    }
};
constexpr reversed_bits_table reversed_distance_bits{};

// The walks of a match or repeat, in their order.
enum walk_kind : uint32_t { walk_length, walk_slot, walk_distance_low };

// The length value (0 to 271) of a match or repeat from the length group of
// its kind and, for a match with a new distance, its 0-based distance. The
// length tree, the distance slot's tree and the distance's reverse tree are
// read in this order by one copy of the tree walk: much smaller on the board
// than a walk for each, for under an instruction per byte. The fast shape
// unrolls the loop of the three walks and so keeps a copy of the walk for
// each, the slot's with its six steps unrolled, at no cost to the host. The
// last walk's case is tested first and ends the function, so the loop's back
// edge needs no test, which saves the board instructions.
[[nodiscard]] RC_INLINE bool decode_length_distance(range_decoder& rd, lzma_prob* probs,
                                                    bool new_distance,
                                                    uint32_t position_context,
                                                    uint32_t& length_value, uint32_t& distance)
{
    lzma_prob* const group = probs + (new_distance ? match_length_probs : repeat_length_probs);
    uint32_t choice = 0;
    uint32_t bit;
    _Pragma("GCC unroll 2")
    for (uint32_t i = 0; i < length_choice_chain; ++i) {
        if (!decode_bit(rd, group + length_choice + i, bit))
            return false;
        if (bit == 0)
            break;
        choice = i + 1;
    }
    lzma_prob* tree = group + length_low + choice * (length_middle - length_low);
    uint32_t bits = length_high_bits;
    if (choice < length_choice_chain) {
        tree += position_context * length_low_values;
        bits = length_low_bits;
    }
    uint32_t base = choice * length_low_values; // 0, 8 or 16
    RC_UNROLL
    for (uint32_t walk = walk_length; walk <= walk_distance_low; ++walk) {
        uint32_t value;
        if (!decode_bit_tree(rd, tree, bits, value))
            return false;
        if (walk == walk_distance_low) {
            // The reverse tree: the first bit decoded is the lowest of the
            // value.
            distance = base + (reversed_distance_bits.of[value] >> (distance_tree_bits_max - bits));
            return true;
        }
        if (walk == walk_length) {
            length_value = base + value;
            if (!new_distance)
                return true;
            const uint32_t length_context = length_value < distance_length_contexts - 1
                                                ? length_value
                                                : distance_length_contexts - 1;
            tree = probs + distance_slot_probs + length_context * distance_slot_count;
            bits = distance_slot_bits;
            continue;
        }
        // The slot.
        const uint32_t slot = value;
        if (slot < distance_first_tree_slot) {
            distance = slot;
            return true;
        }
        const uint32_t k = distance_slot_footer_bits(slot);
        base = distance_slot_base(slot);
        if (slot < distance_first_direct_slot) {
            tree = probs + distance_middle_probs - 1 - slot + base;
            bits = k;
        } else {
            uint32_t middle;
            if (!decode_direct_bits(rd, k - distance_low_bits, middle))
                return false;
            base += middle << distance_low_bits;
            tree = probs + distance_low_probs;
            bits = distance_low_bits;
        }
    }
    return true;
}

// A match whose distance and length are both a word or more is copied in
// words: each word reads only bytes written before it, since the distance is
// at least a word. The last word ends at the copy's end and may overlap the
// one before it, writing some bytes again with the same values; nothing is
// written past the copy. A word is 8 bytes in the fast shape and 4 in the
// compact one, the board's register, loaded and stored unaligned. Shorter
// distances, which carry few of the copied bytes, copy byte by byte; a path
// for short lengths and wider words gained nothing.
template <bool compact> struct copy_word_of { using type = uint64_t; };
template <> struct copy_word_of<true> { using type = uint32_t; };
using copy_word = copy_word_of<decoder_compact>::type;
constexpr uint32_t copy_word_bytes = sizeof(copy_word);
struct __attribute__((packed, may_alias)) unaligned_copy_word {
    copy_word value;
};
RC_INLINE void copy_one_word(uint8_t* dst, const uint8_t* src)
{
    reinterpret_cast<unaligned_copy_word*>(dst)->value =
        reinterpret_cast<const unaligned_copy_word*>(src)->value;
}

// The copy of a match or repeat: n bytes from `distance` back, which the
// caller has tested against out_pos; cut without complaint at out_limit.
// Byte by byte upwards, so a distance below the length repeats what it has
// just written (distance 1 repeats the last byte); in words where the
// distance allows it (see copy_word_bytes). Returns the last byte written.
RC_INLINE uint32_t copy_match(uint8_t* out, uint32_t& out_pos, uint32_t out_limit,
                              uint32_t distance, uint32_t n)
{
    KV_ASSERT(distance <= out_pos);
    const uint32_t room = out_limit - out_pos;
    if (n > room)
        n = room;
    uint8_t* dst = out + out_pos;
    const uint8_t* src = dst - distance;
    out_pos += n;
    if (distance >= copy_word_bytes && n >= copy_word_bytes) {
        uint8_t* const end = dst + n;
        do {
            copy_one_word(dst, src);
            dst += copy_word_bytes;
            src += copy_word_bytes;
        } while (end - dst > ptrdiff_t(copy_word_bytes));
        copy_one_word(end - copy_word_bytes, end - copy_word_bytes - distance);
        return end[-1];
    }
    // Up to an end pointer rather than counting n down: the compact shape
    // then keeps one pointer per side, which takes fewer instructions per
    // byte copied.
    uint8_t* const end = dst + n;
    do {
        *dst++ = *src++;
    } while (dst != end);
    return dst[-1];
}

} // namespace

lzma_result lzma_decode(lzma_props* props, uint32_t* workspace, const uint8_t* in,
                        const uint8_t* in_end, uint8_t* out, uint32_t out_limit)
{
    const uint32_t lc = props->lc;
    const uint32_t lp = props->lp;
    const uint32_t pb = props->pb;
    KV_ASSERT(lc <= lzma_lc_max && lp <= lzma_lp_max && pb <= lzma_pb_max);
    props->probs = workspace;
    lzma_prob* const probs = workspace;
    const uint32_t pb_mask = (1u << pb) - 1;
    const uint32_t lp_mask = (1u << lp) - 1;
    // ((out_pos & lp_mask) << lc) + (last_byte >> (8 - lc)) in one shift: the
    // low lp bits of out_pos stand above the 8 bits of last_byte, and shifting
    // both right by 8 - lc keeps the top lc bits of last_byte.
    const uint32_t literal_mask = (lp_mask << literal_bits) | (literal_tree_cells - 1);
    const uint32_t literal_shift = literal_bits - lc;
    const uint32_t cells = lzma_model_cells(lc, lp);
    for (uint32_t i = 0; i < cells; ++i)
        probs[i] = rc_prob_init;

    range_decoder rd;
    if (!range_decoder_init(rd, in, in_end))
        return lzma_result::data_error;

    // Invariants: out_pos <= out_limit; coder_state < 12; those of `d`.
    uint32_t coder_state = state_lit_lit;
    recent_distances d = {1, 1, 1, 1};
    uint32_t last_byte = 0;
    uint32_t out_pos = 0;

    while (out_pos < out_limit) {
        const uint32_t position_context = out_pos & pb_mask;
        // The symbol's flags form a chain: the match flag (1: a match or a
        // repeat), then one cell from each of four groups of 12 that follow
        // each other: repeat (1) or match, then not d0, not d1, not d2. The
        // count of 1s before the first 0, up to five, names the symbol (see
        // symbol_literal). The match flag, decided for every symbol, and the
        // repeat flag, for every match and repeat, have a copy each; the
        // three flags that only repeats reach share one copy of the bit in a
        // loop, which the fast shape unrolls.
        uint32_t kind = symbol_literal;
        uint32_t bit;
        lzma_prob* const match_flag =
            probs + match_flag_probs + coder_state * lzma_position_contexts + position_context;
        if (!decode_bit(rd, match_flag, bit))
            return lzma_result::data_error;
        if (bit != 0) {
            lzma_prob* const repeat_flags = probs + repeat_flag_probs + coder_state;
            kind = symbol_match;
            if (!decode_bit(rd, repeat_flags, bit))
                return lzma_result::data_error;
            if (bit != 0) {
                RC_UNROLL
                for (kind = symbol_repeat_d0; kind < symbol_repeat_d3; ++kind) {
                    if (!decode_bit(rd, repeat_flags + (kind - symbol_match) * lzma_states, bit))
                        return lzma_result::data_error;
                    if (bit == 0)
                        break;
                }
            }
        }

        if (kind == symbol_literal) {
            // In the 768-cell group chosen by its position and the top lc
            // bits of the byte before it.
            const uint32_t literal_index =
                (((out_pos << literal_bits) | last_byte) & literal_mask) >> literal_shift;
            lzma_prob* const group = probs + literal_probs + literal_group_cells * literal_index;
            if (state_after_literal_symbol(coder_state)) {
                if (!decode_plain_literal(rd, group, last_byte))
                    return lzma_result::data_error;
            } else {
                KV_ASSERT(d.d0 <= out_pos);
                if (!decode_matched_literal(rd, group, out[out_pos - d.d0], last_byte))
                    return lzma_result::data_error;
            }
            out[out_pos++] = static_cast<uint8_t>(last_byte);
            coder_state = state_after_literal_table[coder_state];
            continue;
        }

        // Matches and repeats share one length decoder, for the board's
        // code size.
        const bool new_distance = kind == symbol_match;
        if (new_distance) {
            push_new_distance(d); // d0 follows the length
        } else if (kind == symbol_repeat_d0) {
            if (!decode_bit(rd, probs + repeat_long_probs +
                                    coder_state * lzma_position_contexts + position_context,
                            bit))
                return lzma_result::data_error;
            if (bit == 0) {
                // One byte at d0, no length.
                if (out_pos == 0)
                    return lzma_result::data_error;
                KV_ASSERT(d.d0 <= out_pos);
                last_byte = out[out_pos - d.d0];
                out[out_pos++] = static_cast<uint8_t>(last_byte);
                coder_state = state_after_short_repeat(coder_state);
                continue;
            }
            // d0 again: the recent distances stay as they are.
        } else {
            choose_repeat_distance(d, kind);
        }
        uint32_t length_value = 0;
        uint32_t distance = 0;
        if (!decode_length_distance(rd, probs, new_distance, position_context, length_value,
                                    distance))
            return lzma_result::data_error;
        if (new_distance) {
            d.d0 = distance + 1;
            if (d.d0 == 0)
                break; // the end marker: distance 2^32 - 1; its length is dropped
            coder_state = state_after_match(coder_state);
        } else {
            coder_state = state_after_repeat(coder_state);
        }

        // Refused before its first byte if it would reach back before the
        // first output byte.
        if (out_pos < d.d0)
            return lzma_result::data_error;
        last_byte = copy_match(out, out_pos, out_limit, d.d0, length_value + length_min);
    }

    KV_ASSERT(out_pos <= out_limit);
    return range_decoder_final_check(rd) ? lzma_result::success : lzma_result::data_error;
}
