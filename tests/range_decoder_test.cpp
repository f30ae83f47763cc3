// Range decoder: the five initial bytes, the normalisation and its window test,
// the arithmetic of one bit, direct bits and both tree orders, the final check,
// and long mixed sequences against the test-side range encoder.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "lzma/range_decoder.h"
#include "tests/lzma_test_encoder.h"

namespace {

range_decoder at(uint32_t range, uint32_t code, const std::vector<uint8_t>& window, size_t pos = 0)
{
    return range_decoder{range, code, window.data() + pos, window.data() + window.size()};
}

TEST(range_decoder, init_takes_exactly_five_bytes)
{
    const std::vector<uint8_t> bytes = {0xAB, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    for (size_t len = 0; len <= bytes.size(); ++len) {
        SCOPED_TRACE(len);
        const std::vector<uint8_t> window(bytes.begin(), bytes.begin() + len);
        range_decoder rd;
        const bool ok = range_decoder_init(rd, window.data(), window.data() + window.size());
        EXPECT_EQ(ok, len >= 5);
        EXPECT_LE(rd.in_ptr, window.data() + window.size());
        if (ok) {
            EXPECT_EQ(rd.in_ptr, window.data() + 5);
            EXPECT_EQ(rd.in_end, window.data() + len);
            EXPECT_EQ(rd.range, 0xFFFFFFFFu);
            EXPECT_EQ(rd.code, 0x12345678u); // bytes 2 to 5, big-endian
        }
    }
}

TEST(range_decoder, first_byte_is_shifted_out_and_never_tested)
{
    for (uint8_t first : {0x00, 0x01, 0xFF}) {
        const std::vector<uint8_t> window = {first, 0xFF, 0xFF, 0xFF, 0xFF};
        range_decoder rd;
        ASSERT_TRUE(range_decoder_init(rd, window.data(), window.data() + window.size()));
        // code >= range is not reported either.
        EXPECT_EQ(rd.code, 0xFFFFFFFFu);
    }
}

TEST(range_decoder, normalisation_takes_at_most_one_byte_and_tests_the_end_first)
{
    const std::vector<uint8_t> window = {0xC3};
    struct row {
        uint32_t range, code;
        size_t pos; // window position
        bool ok;
        uint32_t range_after, code_after;
        size_t pos_after;
    };
    const row rows[] = {
        {1u << 24, 5, 0, true, 1u << 24, 5, 0},         // at the threshold: nothing
        {0xFFFFFFFFu, 5, 1, true, 0xFFFFFFFFu, 5, 1},   // nothing needed, none left: fine
        {(1u << 24) - 1, 0x00ABCDEF, 0, true, 0xFFFFFF00u, 0xABCDEFC3u, 1},
        {1u << 16, 0x12345678, 0, true, 1u << 24, 0x345678C3u, 1}, // high code byte dropped
        {(1u << 24) - 1, 7, 1, false, (1u << 24) - 1, 7, 1},       // due, window used up
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.range);
        range_decoder rd = at(r.range, r.code, window, r.pos);
        EXPECT_EQ(range_decoder_normalize(rd), r.ok);
        EXPECT_EQ(rd.range, r.range_after);
        EXPECT_EQ(rd.code, r.code_after);
        EXPECT_EQ(rd.in_ptr, window.data() + r.pos_after);
    }
}

TEST(range_decoder, one_bit_splits_the_range_at_the_bound_and_adapts_the_cell)
{
    const std::vector<uint8_t> none;
    // bound = (0xFFFFFFFF >> 11) * 1024 = 0x7FFFFC00
    const uint32_t bound = 0x7FFFFC00u;
    struct row {
        uint32_t code;
        uint32_t bit, range_after, code_after, cell_after;
    };
    const row rows[] = {
        {0, 0, bound, 0, 1024 + 32},
        {bound - 1, 0, bound, bound - 1, 1024 + 32},
        {bound, 1, 0xFFFFFFFFu - bound, 0, 1024 - 32},
        {0xFFFFFFFFu, 1, 0xFFFFFFFFu - bound, 0xFFFFFFFFu - bound, 1024 - 32},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.code);
        range_decoder rd = at(0xFFFFFFFFu, r.code, none);
        lzma_prob cell = 1024;
        uint32_t bit = 9;
        ASSERT_TRUE(decode_bit(rd, &cell, bit));
        EXPECT_EQ(bit, r.bit);
        EXPECT_EQ(rd.range, r.range_after);
        EXPECT_EQ(rd.code, r.code_after);
        EXPECT_EQ(cell, r.cell_after);
    }
}

TEST(range_decoder, cells_stop_at_31_and_2017)
{
    const std::vector<uint8_t> none;
    lzma_prob low = rc_prob_min, high = rc_prob_max;
    uint32_t bit;
    range_decoder rd = at(0xFFFFFFFFu, 0xFFFFFFFFu, none); // every bit decodes as 1
    ASSERT_TRUE(decode_bit(rd, &low, bit));
    EXPECT_EQ(bit, 1u);
    EXPECT_EQ(low, 31u);
    rd = at(0xFFFFFFFFu, 0, none); // every bit decodes as 0
    ASSERT_TRUE(decode_bit(rd, &high, bit));
    EXPECT_EQ(bit, 0u);
    EXPECT_EQ(high, 2017u);
}

TEST(range_decoder, a_bit_without_input_fails_before_its_cell_is_read)
{
    const std::vector<uint8_t> window = {1, 2, 3};
    lzma_prob cells[4] = {0, 1024, 1024, 1024};
    uint32_t value = 77;
    range_decoder rd = at((1u << 24) - 1, 0x1234, window, window.size());
    const range_decoder before = rd;
    EXPECT_FALSE(decode_bit(rd, &cells[1], value));
    EXPECT_FALSE(decode_bit_tree(rd, cells, 2, value));
    EXPECT_FALSE(decode_reverse_bit_tree(rd, cells, 2, value));
    EXPECT_FALSE(decode_direct_bits(rd, 3, value));
    EXPECT_EQ(value, 77u);
    EXPECT_EQ(cells[1], 1024u);
    EXPECT_EQ(rd.range, before.range);
    EXPECT_EQ(rd.code, before.code);
    EXPECT_EQ(rd.in_ptr, before.in_ptr);
}

TEST(range_decoder, direct_bits_halve_the_range_and_equality_gives_one)
{
    const std::vector<uint8_t> none;
    uint32_t value;
    // range >> 1 = 0x7FFFFFFF; code equal to it is a 1 and leaves code 0.
    range_decoder rd = at(0xFFFFFFFFu, 0x7FFFFFFFu, none);
    ASSERT_TRUE(decode_direct_bits(rd, 1, value));
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(rd.code, 0u);
    EXPECT_EQ(rd.range, 0x7FFFFFFFu);
    rd = at(0xFFFFFFFFu, 0x7FFFFFFEu, none);
    ASSERT_TRUE(decode_direct_bits(rd, 1, value));
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(rd.code, 0x7FFFFFFEu);
    // code >= range: every direct bit is a 1, nothing is reported.
    rd = at(0xFFFFFFFFu, 0xFFFFFFFFu, none);
    ASSERT_TRUE(decode_direct_bits(rd, 7, value));
    EXPECT_EQ(value, 0x7Fu);
}

TEST(range_decoder, final_check_is_the_normalisation_test_alone)
{
    const std::vector<uint8_t> window = {0x55};
    struct row {
        uint32_t range;
        size_t pos;
        bool ok;
    };
    const row rows[] = {
        {(1u << 24) - 1, 1, false}, // a byte is due and none is left
        {(1u << 24) - 1, 0, true},  // due, one left: never read
        {1u << 24, 1, true},        // nothing due
        {0xFFFFFFFFu, 1, true},
    };
    for (const row& r : rows) {
        const range_decoder rd = at(r.range, 0xDEADBEEF, window, r.pos);
        EXPECT_EQ(range_decoder_final_check(rd), r.ok) << r.range << " at " << r.pos;
        EXPECT_EQ(rd.in_ptr, window.data() + r.pos);
    }
}

// A mixed sequence of operations, encoded by the test encoder and decoded back.
struct operation {
    enum kind_t { bit, direct, tree, reverse } kind;
    uint32_t cell;  // cell (bit) or tree's cell 0
    uint32_t bits;  // count for direct bits and trees
    uint32_t value;
};

struct mixed_stream {
    std::vector<operation> ops;
    std::vector<uint8_t> body;
    std::vector<uint32_t> cells_after;
};

constexpr uint32_t mixed_cells = 1024 + 8; // three trees of 8 bits, a reverse one, 8 lone cells

mixed_stream make_mixed_stream(uint32_t seed, size_t count)
{
    std::mt19937 rng(seed);
    auto rnd = [&rng] { return static_cast<uint32_t>(rng()); };
    mixed_stream s;
    std::vector<uint32_t> cells(mixed_cells, rc_prob_init);
    test_range_encoder enc;
    for (size_t i = 0; i < count; ++i) {
        operation op{};
        switch (rnd() % 8) {
        case 0:
            op = {operation::direct, 0, 1 + rnd() % 26, 0};
            op.value = rnd() & ((1u << op.bits) - 1);
            enc.encode_direct_bits(op.value, op.bits);
            break;
        case 1:
            op = {operation::tree, 256 * (rnd() % 3), 1 + rnd() % 8, 0};
            op.value = rnd() & ((1u << op.bits) - 1);
            enc.encode_bit_tree(&cells[op.cell], op.bits, op.value);
            break;
        case 2:
            op = {operation::reverse, 768, 1 + rnd() % 8, 0};
            op.value = rnd() & ((1u << op.bits) - 1);
            enc.encode_reverse_bit_tree(&cells[op.cell], op.bits, op.value);
            break;
        default: {
            // Skewed cells: each one sees mostly 0s or mostly 1s, so the cells
            // run up against both bounds.
            op = {operation::bit, 1024 + rnd() % 8, 0, 0};
            const bool skew_to_one = op.cell & 1;
            op.value = (rnd() % 100 < 97) == skew_to_one ? 1 : 0;
            enc.encode_bit(cells[op.cell], op.value);
            break;
        }
        }
        s.ops.push_back(op);
    }
    s.body = enc.finish();
    s.cells_after = cells;
    return s;
}

// Decodes the operations from the window; the index of the operation that met
// the data error, or ops.size() when all of them decoded.
size_t replay(const mixed_stream& s, const std::vector<uint8_t>& window, std::vector<uint32_t>& cells,
              range_decoder& rd, size_t& wrong)
{
    wrong = 0;
    if (!range_decoder_init(rd, window.data(), window.data() + window.size()))
        return 0;
    for (size_t i = 0; i < s.ops.size(); ++i) {
        const operation& op = s.ops[i];
        uint32_t value = 0;
        bool ok = false;
        switch (op.kind) {
        case operation::bit: ok = decode_bit(rd, &cells[op.cell], value); break;
        case operation::direct: ok = decode_direct_bits(rd, op.bits, value); break;
        case operation::tree: ok = decode_bit_tree(rd, &cells[op.cell], op.bits, value); break;
        case operation::reverse:
            ok = decode_reverse_bit_tree(rd, &cells[op.cell], op.bits, value);
            break;
        }
        if (rd.in_ptr > rd.in_end)
            ADD_FAILURE() << "read past the window at operation " << i;
        if (!ok)
            return i;
        if (value != op.value)
            ++wrong;
    }
    return s.ops.size();
}

TEST(range_decoder, mixed_sequences_decode_to_what_was_encoded)
{
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        const mixed_stream s = make_mixed_stream(seed, 3000);
        std::vector<uint32_t> cells(mixed_cells, rc_prob_init);
        range_decoder rd;
        size_t wrong;
        ASSERT_EQ(replay(s, s.body, cells, rd, wrong), s.ops.size());
        EXPECT_EQ(wrong, 0u);
        EXPECT_TRUE(range_decoder_final_check(rd));
        EXPECT_EQ(cells, s.cells_after);
        for (uint32_t c : cells)
            ASSERT_TRUE(c >= rc_prob_min && c <= rc_prob_max) << c;
        // Cell 0 of each tree is never touched.
        EXPECT_EQ(cells[0], rc_prob_init);
        EXPECT_EQ(cells[256], rc_prob_init);
        EXPECT_EQ(cells[768], rc_prob_init);
    }
}

TEST(range_decoder, trees_differ_only_in_the_order_of_the_result)
{
    // The same bits 1, 1, 0 through each tree: 0b110 read plainly, 0b011 reversed.
    test_range_encoder enc;
    std::vector<uint32_t> a(8, rc_prob_init), b(8, rc_prob_init);
    enc.encode_bit_tree(a.data(), 3, 6);
    enc.encode_reverse_bit_tree(b.data(), 3, 3);
    EXPECT_EQ(a, b); // same cells visited, same way
    const std::vector<uint8_t> body = enc.finish();
    std::vector<uint32_t> c(8, rc_prob_init);
    range_decoder rd;
    ASSERT_TRUE(range_decoder_init(rd, body.data(), body.data() + body.size()));
    uint32_t plain, reversed;
    ASSERT_TRUE(decode_bit_tree(rd, c.data(), 3, plain));
    ASSERT_TRUE(decode_reverse_bit_tree(rd, c.data(), 3, reversed));
    EXPECT_EQ(plain, 6u);
    EXPECT_EQ(reversed, 3u);
}

TEST(range_decoder, a_cut_window_fails_at_the_first_byte_it_lacks)
{
    const mixed_stream s = make_mixed_stream(99, 400);
    size_t failures = 0;
    size_t last_failed_at = 0;
    for (size_t len = 0; len < s.body.size(); ++len) {
        SCOPED_TRACE(len);
        const std::vector<uint8_t> window(s.body.begin(), s.body.begin() + len);
        std::vector<uint32_t> cells(mixed_cells, rc_prob_init);
        range_decoder rd;
        size_t wrong;
        const size_t done = replay(s, window, cells, rd, wrong);
        // What decoded before the failure is right, and a failure comes no
        // earlier with a longer window.
        EXPECT_EQ(wrong, 0u);
        if (done < s.ops.size()) {
            ++failures;
            EXPECT_EQ(rd.in_ptr, rd.in_end);
            EXPECT_GE(done, last_failed_at);
            last_failed_at = done;
        } else {
            // Everything decoded: only the final check may still lack a byte.
            EXPECT_GE(len + 5, s.body.size());
        }
    }
    EXPECT_GT(failures, s.body.size() - 6);
}

} // namespace
