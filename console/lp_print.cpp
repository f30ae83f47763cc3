// The loader's formatter: walks a format and its argument words and sends
// each literal run and each field to the console in one console_write call.
// Keeps everything in its own frame; a run or field over 256 bytes halts.
#include <cstddef>

#include "board/board.h"
#include "board/invariant.h"
#include "console/console.h"

namespace {

constexpr int32_t field_buffer_size = 256;
// The longest literal run a format may hold, counted before console_write
// adds carriage returns.
constexpr int32_t max_run_length = field_buffer_size;
// "fatal error in lp_Print!" without its NUL.
constexpr int32_t fatal_message_length = 24;
// A number with its sign is at most 33 bytes (base 2, 32 digits, "-"), so a
// numeric field outgrows the buffer exactly when its width does.
static_assert(field_buffer_size >= 33, "a bare number must fit the field buffer");

[[noreturn]] void fatal_stop()
{
    console_write(nullptr, msg_lp_print_fatal, fatal_message_length);
    board::halt();
}

bool is_digit(char byte)
{
    return static_cast<uint8_t>(byte - '0') <= 9;
}

// Lays `n` bytes of `text` into `field`, padded with spaces to `length`
// (n <= length), text first when left-adjusted.
void text_field(char* field, const char* text, int32_t n, int32_t length, int32_t left_adjust)
{
    const int32_t pad = length - n;
    const int32_t text_start = left_adjust ? 0 : pad;
    for (int32_t i = 0; i < length; ++i)
        field[i] = ' ';
    for (int32_t i = 0; i < n; ++i)
        field[text_start + i] = text[i];
}

// What a conversion character asks for: the base of a numeric conversion,
// text_conversion for "c" and "s", prints_itself for every other byte.
constexpr uint32_t prints_itself = 0;
constexpr uint32_t text_conversion = 1;

// The conversion characters, each followed by what it asks for; searched in
// turn: smaller on the board than a switch, whose jump table would span "D"
// to "x".
constexpr char conversions[] = {
    'b', 2,  'o', 8,  'O', 8,  'd', 10, 'D', 10, 'u', 10, 'U', 10,
    'x', 16, 'X', 16, 'c', text_conversion, 's', text_conversion, '\0',
};

uint32_t conversion_base(char conversion)
{
    for (const char* c = conversions; *c != '\0'; c += 2)
        if (*c == conversion)
            return static_cast<uint32_t>(c[1]);
    return prints_itself;
}

} // namespace

void lp_Print(const char* fmt, const arg_word* ap)
{
    char field_buffer[field_buffer_size];

    for (;;) {
        const char* run = fmt;
        while (*fmt != '%' && *fmt != '\0')
            ++fmt;
        // Pointer difference of a NUL-terminated string: fits 32 bits on the
        // board, and a longer run is refused before it is sent.
        const ptrdiff_t run_length = fmt - run;
        if (run_length > max_run_length)
            fatal_stop();
        console_write(nullptr, run, static_cast<int32_t>(run_length));
        if (*fmt == '\0')
            break;

        // The directive: % [l] [-] [0] [width] [.digits] conversion, each
        // part at most once and in this order.
        ++fmt;
        if (*fmt == 'l')
            ++fmt;
        int32_t left_adjust = 0;
        if (*fmt == '-') {
            left_adjust = 1;
            ++fmt;
        }
        int32_t pad_char = ' ';
        if (*fmt == '0') {
            pad_char = '0';
            ++fmt;
        }
        // The width saturates: once it is above the buffer's size no further
        // digit is added. A width the buffer cannot hold, 2^31 and beyond
        // included, thus stays above 256 and stops its field below, instead
        // of wrapping round to a small or negative count.
        int32_t width = 0;
        for (; is_digit(*fmt); ++fmt)
            if (width <= field_buffer_size)
                width = width * 10 + (*fmt - '0');
        if (*fmt == '.')
            for (++fmt; is_digit(*fmt);)
                ++fmt;

        const char conversion = *fmt;
        if (conversion == '\0')
            continue; // a directive cut short by the NUL is dropped
        ++fmt;

        const uint32_t base = conversion_base(conversion);
        if (base == prints_itself) {
            // Any other byte, "%" included, prints itself from the format.
            console_write(nullptr, fmt - 1, 1);
            continue;
        }

        // Every conversion from here on takes one word and builds one field,
        // which is never shorter than its width: a width above the buffer
        // stops here, before a byte of the field is written.
        if (width > field_buffer_size)
            fatal_stop();
        const arg_word word = *ap++;
        int32_t length;
        if (base == text_conversion) {
            const char byte = static_cast<char>(word); // "c": the low 8 bits
            const char* text = &byte;
            int32_t n = 1;
            if (conversion == 's') {
                text = reinterpret_cast<const char*>(word);
                // Counting stops one past the limit: that is enough to refuse.
                for (n = 0; n <= field_buffer_size && text[n] != '\0';)
                    ++n;
                if (n > field_buffer_size)
                    fatal_stop();
            }
            length = n < width ? width : n;
            text_field(field_buffer, text, n, length, left_adjust);
        } else {
            // "d" and "D" hand over the magnitude; 0 - 0x80000000 stays
            // 0x80000000, which renders as 2^31 behind the sign.
            const uint32_t bits = static_cast<uint32_t>(word);
            const int32_t negative =
                (conversion == 'd' || conversion == 'D') && static_cast<int32_t>(bits) < 0;
            length = format_number(field_buffer, negative ? 0u - bits : bits, base, negative,
                                   width, left_adjust, pad_char, conversion == 'X');
        }
        KV_ASSERT(length <= field_buffer_size);
        console_write(nullptr, field_buffer, length);
    }
    console_write(nullptr, output_end_marker, 1);
}
