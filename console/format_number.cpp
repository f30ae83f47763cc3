// Renders one unsigned 32-bit value as a text field in the caller's buffer:
// digits built backwards, pad bytes, then one reversal in place. Assumes
// `base` is 2, 8, 10 or 16 and that `buf` has room for the field's length.
#include "board/invariant.h"
#include "console/console.h"

namespace {

// Letter digits are computed, not looked up: 10 + ('a' - 10) is 'a'.
constexpr uint32_t decimal_base = 10;
constexpr char lower_letter_offset = 'a' - decimal_base; // 0x57
constexpr char upper_letter_offset = 'A' - decimal_base; // 0x37

void reverse(char* buf, int32_t last)
{
    for (int32_t i = 0; i < last - i; ++i) {
        const char byte = buf[i];
        buf[i] = buf[last - i];
        buf[last - i] = byte;
    }
}

} // namespace

int32_t format_number(char* buf, uint32_t value, uint32_t base, int32_t negative,
                      int32_t width, int32_t left_adjust, int32_t pad_char,
                      int32_t upper_case)
{
    KV_ASSERT(base == 2 || base == 8 || base == 10 || base == 16);

    // Least significant digit first; quotient and remainder come from one divu.
    int32_t n = 0;
    do {
        const uint32_t digit = value % base;
        value /= base;
        buf[n++] = static_cast<char>(
            digit + (digit < decimal_base ? '0'
                     : upper_case        ? upper_letter_offset
                                         : lower_letter_offset));
    } while (value != 0);
    if (negative)
        buf[n++] = '-';

    const int32_t length = n < width ? width : n;

    // Three layouts (read after the reversal):
    //   left-adjusted:               [-]digits spaces
    //   negative, pad "0":           - zeros digits   (the sign moves to the far end)
    //   otherwise:                   pads [-]digits
    const char pad_byte = static_cast<char>(pad_char);
    const bool sign_before_zeros = !left_adjust && negative && pad_byte == '0';
    const char fill = left_adjust ? ' ' : pad_byte;
    for (int32_t i = sign_before_zeros ? n - 1 : n; i < length; ++i)
        buf[i] = fill;
    if (sign_before_zeros)
        buf[length - 1] = '-';
    reverse(buf, (left_adjust ? n : length) - 1);
    return length;
}
