// The bottom of the console: bytes onto the serial line, one polled 32-bit
// store per character. Assumes the boot firmware set the port up (clock, baud
// rate, line format, divisor latch off) and that nothing else drives it.
#include "board/board.h"
#include "console/console.h"

namespace {

// No time-out: a port that never drains holds the loader here for ever, which
// is all the loader could do about it anyway.
void wait_for_empty_thr()
{
    while ((board::uart_read_lsr() & UART_LSR_THRE_mask) == 0) {
    }
}

} // namespace

void uart_put_char(int32_t ch)
{
    wait_for_empty_thr();
    board::uart_write_thr(static_cast<uint32_t>(ch));
    // Waiting after the store as well means console_write returns only once
    // its last byte has left the holding register.
    wait_for_empty_thr();
}

void console_write(void* /*context*/, const char* data, int32_t length)
{
    // The formatter ends every format with a one-byte NUL run: it must put
    // nothing on the line.
    if (length == 1 && data[0] == '\0')
        return;
    // An empty literal run arrives with `data` pointing anywhere: not read.
    if (length <= 0)
        return;
    for (int32_t i = 0; i < length; ++i) {
        // Read as signed, so 0x80..0xFF go out sign-extended (0xFFFFFF80..).
        const signed char ch = static_cast<signed char>(data[i]);
        uart_put_char(ch);
        if (ch == '\n')
            uart_put_char('\r');
    }
}
