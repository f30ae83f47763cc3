// Serial console output and the loader's formatter. Output only, polled,
// unbuffered; the port is used as the boot firmware left it.
#pragma once

#include <cstdint>

// An argument word of lp_Print. On the target it is exactly 32 bits; host
// builds widen it to a pointer's size so that "s" can carry a host address
// (a 64-bit host pointer does not fit 32 bits, and running the tests with
// -m32 would tie them to a multilib toolchain). Numeric conversions use only
// its low 32 bits either way.
using arg_word = uintptr_t;
#if defined(__mips__)
static_assert(sizeof(arg_word) == 4, "the board's argument words are 32 bits");
#endif

// Sends one character: waits for an empty transmit holding register, stores
// the character sign-extended into a 32-bit word, waits again.
void uart_put_char(int32_t ch);

// Sends `length` bytes from `data`, a carriage return after each line feed.
// A one-byte NUL run and a length <= 0 send nothing. `context` is unused.
void console_write(void* context, const char* data, int32_t length);

// Renders `value` in `base` (2, 8, 10, 16) into buf[0, L) and returns L.
int32_t format_number(char* buf, uint32_t value, uint32_t base, int32_t negative,
                      int32_t width, int32_t left_adjust, int32_t pad_char,
                      int32_t upper_case);

// Formats `fmt` with the argument words at `ap` to the console.
void lp_Print(const char* fmt, const arg_word* ap);

// The two texts lp_Print sends of its own: the one-byte NUL run that ends
// every format, and its fatal stop's message. The loader's message table
// defines them, first and second in the image.
extern "C" const char output_end_marker[];
extern "C" const char msg_lp_print_fatal[];

// One value, an integer or a string's address, as one argument word. A
// negative integer is sign-extended on a wide host word; only its low 32 bits
// are read, so it prints the same as on the board.
template <typename T> inline arg_word to_arg_word(T value)
{
    static_assert(sizeof(T) <= sizeof(arg_word), "a value must fit one argument word");
    return (arg_word)(value);
}

// The one way the loader prints: lays its values out as consecutive argument
// words and hands them to lp_Print. The extra word keeps the array non-empty
// for a format without values; nothing reads it.
template <typename... T> inline void console_printf(const char* fmt, T... values)
{
    const arg_word words[sizeof...(T) + 1] = {to_arg_word(values)...};
    lp_Print(fmt, words);
}
