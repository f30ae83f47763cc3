// format_number into a guarded buffer: the field's bytes and length for a
// table of values, bases, widths and flags, and that exactly the field's
// bytes are written (the guard bytes around it keep their contents).
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/console.h"

namespace {

constexpr int32_t space = ' ';
constexpr int32_t zero = '0';

struct number_case {
    uint32_t value;
    uint32_t base;
    int32_t width;
    int32_t pad_char;
    int32_t negative;
    int32_t left_adjust;
    int32_t upper_case;
    std::string field; // its size is the expected result
};

std::string spaces(size_t n) { return std::string(n, ' '); }
std::string zeros(size_t n) { return std::string(n, '0'); }

const number_case number_cases[] = {
    // value      base width pad  neg left upper field
    {123,         10,  0,  space, 0, 0, 0, "123"},
    {123,         10,  0,  space, 1, 0, 0, "-123"},
    {123,         10,  6,  space, 0, 0, 0, spaces(3) + "123"},
    {123,         10,  6,  space, 1, 0, 0, spaces(2) + "-123"},
    {123,         10,  6,  zero,  0, 0, 0, "000123"},
    {123,         10,  6,  zero,  1, 0, 0, "-00123"},
    {123,         10,  6,  space, 0, 1, 0, "123" + spaces(3)},
    {123,         10,  6,  zero,  1, 1, 0, "-123" + spaces(2)},
    {123,         10,  4,  zero,  1, 0, 0, "-123"},
    {7,           10,  3,  zero,  1, 0, 0, "-07"},
    {7,           10,  2,  zero,  1, 0, 0, "-7"},
    {7,           10,  1,  zero,  1, 0, 0, "-7"},
    {123,         10,  2,  zero,  0, 0, 0, "123"},
    {42,          10, -5,  zero,  0, 0, 0, "42"},
    {42,          10, -5,  space, 0, 1, 0, "42"},
    {42,          10, INT32_MIN, zero, 1, 0, 0, "-42"},
    {0,           10,  0,  space, 0, 0, 0, "0"},
    {0,           16,  8,  zero,  0, 0, 0, zeros(8)},
    {0,           10,  3,  zero,  0, 1, 0, "0" + spaces(2)},
    {0,           10,  0,  space, 1, 0, 0, "-0"},
    {0x80060000,  16,  8,  zero,  0, 0, 0, "80060000"},
    {0x3AF,       16,  0,  space, 0, 0, 0, "3af"},
    {0x3AF,       16,  0,  space, 0, 0, 1, "3AF"},
    {0xAB,        16,  5,  zero,  0, 1, 0, "ab" + spaces(3)},
    {0xAB,        16,  5,  zero,  0, 1, 1, "AB" + spaces(3)},
    {0xAB,        16,  5,  zero,  0, 0, 1, "000AB"},
    {255,         16,  5,  zero,  1, 0, 1, "-00FF"},
    {0x1234567A,  16,  0,  space, 0, 0, 1, "1234567A"}, // upper case leaves 0..9 alone
    {0xFEDCBA98,  16,  0,  space, 0, 0, 0, "fedcba98"},
    {5,            2,  8,  zero,  0, 0, 0, "00000101"},
    {511,          8,  0,  space, 0, 0, 0, "777"},
    {0xFFFFFFFF,   2,  0,  space, 0, 0, 0, std::string(32, '1')},
    {0xFFFFFFFF,   2,  0,  space, 1, 0, 0, "-" + std::string(32, '1')},
    {0xFFFFFFFF,   8,  0,  space, 0, 0, 0, "37777777777"},
    {0xFFFFFFFF,  10,  0,  space, 0, 0, 0, "4294967295"},
    {0xFFFFFFFF,  16,  0,  space, 0, 0, 1, "FFFFFFFF"},
    {0x80000000,  10,  0,  space, 1, 0, 0, "-2147483648"},
    {0x80000000,  10, 12,  zero,  1, 0, 0, "-02147483648"},
    {1000000000,  10,  0,  space, 0, 0, 0, "1000000000"}, // a zero in every place but one
    {123,         10,  6,  '*',   1, 0, 0, "**-123"},
    {123,         10,  6,  0x130, 1, 0, 0, "-00123"}, // only the low byte of pad_char counts
    {123,         10,  6,  0x120, 0, 0, 0, spaces(3) + "123"},
    {123,         10,  6,  zero,  0, 1, 0, "123" + spaces(3)}, // left: spaces even for "0"
    {42,          10, 256, zero,  1, 0, 0, "-" + zeros(253) + "42"},
    {42,          10, 256, space, 0, 1, 0, "42" + spaces(254)},
};

TEST(format_number, renders_each_field_and_writes_nothing_past_it)
{
    constexpr size_t guard = 8;
    constexpr char guard_byte = '\x5A';
    for (const number_case& c : number_cases) {
        SCOPED_TRACE(::testing::Message()
                     << "value " << c.value << " base " << c.base << " width " << c.width
                     << " pad " << c.pad_char << " negative " << c.negative << " left "
                     << c.left_adjust << " upper " << c.upper_case);
        // guard bytes, room for the field, guard bytes: the field must land
        // in the middle and touch nothing else.
        std::vector<char> buf(guard + c.field.size() + guard, guard_byte);
        const int32_t length = format_number(buf.data() + guard, c.value, c.base, c.negative,
                                             c.width, c.left_adjust, c.pad_char, c.upper_case);
        ASSERT_EQ(length, static_cast<int32_t>(c.field.size()));
        EXPECT_EQ(std::string(buf.data() + guard, c.field.size()), c.field);
        EXPECT_EQ(std::string(buf.begin(), buf.begin() + guard), std::string(guard, guard_byte))
            << "written before the field";
        EXPECT_EQ(std::string(buf.end() - guard, buf.end()), std::string(guard, guard_byte))
            << "written past the field";
    }
}

// Flags and pad characters other than the ones the formatter passes: any
// nonzero flag acts as 1.
TEST(format_number, any_nonzero_flag_counts_as_set)
{
    char buf[16] = {};
    for (int32_t flag : {1, 2, -1, INT32_MIN}) {
        SCOPED_TRACE(flag);
        ASSERT_EQ(format_number(buf, 0xAB, 16, flag, 6, 0, zero, flag), 6);
        EXPECT_EQ(std::string(buf, 6), "-000AB");
        ASSERT_EQ(format_number(buf, 0xAB, 16, 0, 6, flag, zero, 0), 6);
        EXPECT_EQ(std::string(buf, 6), "ab    ");
    }
}

} // namespace
