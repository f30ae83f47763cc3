// The LZMA model: where each group of probability cells lies in the workspace,
// the shapes of its trees, and the twelve coder states with their changes.
// The layout is the same for every lc, lp and pb; only the literal group at the
// end grows with lc + lp.
#pragma once

#include <cstdint>

#include "lzma/lzma_props.h"

// ---- Sizes the layout is built from -------------------------------------

constexpr uint32_t lzma_states = 12;
// Position contexts are laid out for the largest pb, also when pb is smaller.
constexpr uint32_t lzma_position_contexts = 1u << lzma_pb_max; // 16

// Distance slots: a 6-bit tree per length context; slots 0 to 3 are the
// distance itself, slots 4 to 13 have a reverse tree of (slot >> 1) - 1 bits,
// slots 14 to 63 direct bits above a 4-bit reverse tree.
constexpr uint32_t distance_slot_bits = 6;
constexpr uint32_t distance_slot_count = 1u << distance_slot_bits; // 64
constexpr uint32_t distance_length_contexts = 4; // length values 0, 1, 2, 3 and up
constexpr uint32_t distance_first_tree_slot = 4;
constexpr uint32_t distance_first_direct_slot = 14;
constexpr uint32_t distance_low_bits = 4;

constexpr uint32_t distance_slot_footer_bits(uint32_t slot) { return (slot >> 1) - 1; }
constexpr uint32_t distance_slot_base(uint32_t slot)
{
    return (2 | (slot & 1)) << distance_slot_footer_bits(slot);
}

// The middle trees of slots 4 to 13 use 2^k - 1 nodes each (k = 1, 1, 2, 2, 3,
// 3, 4, 4, 5, 5): 114 cells, which is also the base of slot 14 (128) minus 14,
// since every slot's tree starts one node after the previous tree's last.
constexpr uint32_t distance_middle_cells_sum()
{
    uint32_t n = 0;
    for (uint32_t s = distance_first_tree_slot; s < distance_first_direct_slot; ++s)
        n += (1u << distance_slot_footer_bits(s)) - 1;
    return n;
}

// A length group: choice, second choice, 16 low and 16 middle trees of 3 bits
// (one per position context) and one high tree of 8 bits.
constexpr uint32_t length_low_bits = 3;
constexpr uint32_t length_middle_bits = 3;
constexpr uint32_t length_high_bits = 8;
constexpr uint32_t length_low_values = 1u << length_low_bits;       // 0..7
constexpr uint32_t length_middle_values = 1u << length_middle_bits; // 8..15
constexpr uint32_t length_min = 2; // a length value v copies v + 2 bytes

constexpr uint32_t length_choice = 0;        // 1: middle or high tree, 0: low tree
constexpr uint32_t length_second_choice = 1; // 1: high tree, 0: middle tree
constexpr uint32_t length_low = 2;
constexpr uint32_t length_middle = length_low + lzma_position_contexts * length_low_values;
constexpr uint32_t length_high = length_middle + lzma_position_contexts * length_middle_values;
constexpr uint32_t length_group_cells = length_high + (1u << length_high_bits);
static_assert(length_middle == 130 && length_high == 258, "length group layout");
static_assert(length_group_cells == 514, "a length group is 514 cells");

// A literal group: the plain 8-bit tree, then two trees for a matched literal,
// taken while the reference byte's current bit is 0 and 1.
constexpr uint32_t literal_bits = 8;
constexpr uint32_t literal_tree_cells = 1u << literal_bits; // 256
constexpr uint32_t literal_group_cells = 3 * literal_tree_cells; // 768

// ---- The twelve cell groups, in workspace order ---------------------------

// 1: a match or a repeat follows; 0: a literal. Cell state * 16 + position context.
constexpr uint32_t match_flag_probs = 0;
// 1: a repeat of a recent distance; 0: a match with a new distance. Cell + state.
constexpr uint32_t repeat_flag_probs = match_flag_probs + lzma_states * lzma_position_contexts;
// 1: the repeat uses d1, d2 or d3; 0: it uses d0. Cell + state.
constexpr uint32_t repeat_first_probs = repeat_flag_probs + lzma_states;
// 1: d2 or d3; 0: d1. Cell + state.
constexpr uint32_t repeat_second_probs = repeat_first_probs + lzma_states;
// 1: d3; 0: d2. Cell + state.
constexpr uint32_t repeat_third_probs = repeat_second_probs + lzma_states;
// 1: a repeat of d0 with a length; 0: a one-byte repeat of d0.
// Cell state * 16 + position context.
constexpr uint32_t repeat_long_probs = repeat_third_probs + lzma_states;
// Four 6-bit trees, one per length context (length value 0, 1, 2, 3 and up).
constexpr uint32_t distance_slot_probs = repeat_long_probs + lzma_states * lzma_position_contexts;
// Reverse trees of slots 4 to 13: the tree of slot s is named by cell
// distance_middle_probs - 1 - s + base(s), so slot 4 uses cell 688 alone and
// slot 13 cells 771 to 801; each tree's unused cell 0 is the previous tree's
// last node.
constexpr uint32_t distance_middle_probs =
    distance_slot_probs + distance_length_contexts * distance_slot_count;
// The 4-bit reverse tree below the direct bits of slots 14 to 63.
constexpr uint32_t distance_low_probs = distance_middle_probs + distance_middle_cells_sum();
// The length group of matches.
constexpr uint32_t match_length_probs = distance_low_probs + (1u << distance_low_bits);
// The length group of repeats of 2 bytes or more.
constexpr uint32_t repeat_length_probs = match_length_probs + length_group_cells;
// 768 cells per literal index ((out_pos & lp_mask) << lc) + (last_byte >> (8 - lc)).
constexpr uint32_t literal_probs = repeat_length_probs + length_group_cells;

constexpr uint32_t lzma_model_groups[] = {
    match_flag_probs,      repeat_flag_probs,   repeat_first_probs, repeat_second_probs,
    repeat_third_probs,    repeat_long_probs,   distance_slot_probs, distance_middle_probs,
    distance_low_probs,    match_length_probs,  repeat_length_probs, literal_probs,
};
static_assert(sizeof(lzma_model_groups) / sizeof(lzma_model_groups[0]) == 12,
              "the model has twelve cell groups");
static_assert(distance_middle_cells_sum() == 114 &&
                  distance_middle_cells_sum() ==
                      distance_slot_base(distance_first_direct_slot) - distance_first_direct_slot,
              "the middle distance trees fill 114 cells");
static_assert(repeat_flag_probs == 192 && repeat_long_probs == 240 && distance_slot_probs == 432 &&
                  distance_middle_probs == 688 && distance_low_probs == 802 &&
                  match_length_probs == 818 && repeat_length_probs == 1332,
              "cell group offsets");
static_assert(literal_probs == 1846, "1846 cells before the literals");
static_assert(lzma_model_cells(0, 0) == literal_probs + literal_group_cells &&
                  lzma_model_cells(1, 2) == 7990 && lzma_model_cells(8, 4) == 3147574,
              "lzma_model_cells agrees with the layout");
// Slot 4's tree names the last cell of the slot trees as its cell 0; slot 13's
// last node is the last middle cell.
static_assert(distance_middle_probs - 1 - distance_first_tree_slot +
                      distance_slot_base(distance_first_tree_slot) ==
                  distance_middle_probs - 1,
              "slot 4's tree starts at the first middle cell");
static_assert(distance_middle_probs - 1 - 13 + distance_slot_base(13) +
                      (1u << distance_slot_footer_bits(13)) - 1 ==
                  distance_low_probs - 1,
              "slot 13's tree ends at the last middle cell");

// ---- The twelve coder states ------------------------------------------------
//
// A state names the last symbols decoded, newest last: "lit" a literal,
// "match" a match, "rep" a repeat of 2 bytes or more, "shortrep" a one-byte
// repeat, "nonlit" any of the three non-literals. States 0 to 6 follow a
// literal, 7 to 11 a non-literal; so a literal decoded in state 7 or more is
// the first after a match or repeat and is decoded as a matched literal.
enum coder_state_name : uint32_t {
    state_lit_lit = 0,          // start, or a literal after two literals
    state_match_lit_lit = 1,
    state_rep_lit_lit = 2,
    state_shortrep_lit_lit = 3,
    state_match_lit = 4,
    state_rep_lit = 5,
    state_shortrep_lit = 6,
    state_lit_match = 7,
    state_lit_rep = 8,
    state_lit_shortrep = 9,
    state_nonlit_match = 10,
    state_nonlit_rep = 11,      // a repeat or one-byte repeat after a non-literal
};

constexpr bool state_after_literal_symbol(uint32_t s) { return s < state_lit_match; }

// A literal forgets the oldest symbol: lit_lit stays, X_lit becomes X_lit_lit,
// lit_X becomes X_lit, and nonlit_match / nonlit_rep become match_lit / rep_lit.
constexpr uint32_t state_after_literal(uint32_t s)
{
    return s <= state_shortrep_lit_lit ? state_lit_lit
           : s < state_nonlit_match    ? s - 3
                                       : s - 6;
}
constexpr uint32_t state_after_match(uint32_t s)
{
    return state_after_literal_symbol(s) ? state_lit_match : state_nonlit_match;
}
constexpr uint32_t state_after_repeat(uint32_t s)
{
    return state_after_literal_symbol(s) ? state_lit_rep : state_nonlit_rep;
}
constexpr uint32_t state_after_short_repeat(uint32_t s)
{
    return state_after_literal_symbol(s) ? state_lit_shortrep : state_nonlit_rep;
}

// The whole table, checked once here: literal, match, repeat, one-byte repeat.
constexpr uint32_t lzma_state_table[lzma_states][4] = {
    {0, 7, 8, 9},  {0, 7, 8, 9},  {0, 7, 8, 9},   {0, 7, 8, 9},
    {1, 7, 8, 9},  {2, 7, 8, 9},  {3, 7, 8, 9},   {4, 10, 11, 11},
    {5, 10, 11, 11}, {6, 10, 11, 11}, {4, 10, 11, 11}, {5, 10, 11, 11},
};
constexpr bool lzma_state_table_holds()
{
    for (uint32_t s = 0; s < lzma_states; ++s)
        if (state_after_literal(s) != lzma_state_table[s][0] ||
            state_after_match(s) != lzma_state_table[s][1] ||
            state_after_repeat(s) != lzma_state_table[s][2] ||
            state_after_short_repeat(s) != lzma_state_table[s][3])
            return false;
    return true;
}
static_assert(lzma_state_table_holds(), "state changes agree with the table");
