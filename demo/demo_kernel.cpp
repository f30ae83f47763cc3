// The demo kernel: reports on the serial port what the loader handed it (a0
// to a3, CP0 Status and Config as the processor holds them) and whether its
// own image arrived intact, then returns to its entry, which halts.
// Freestanding, linked at 0x80060000; the loader has left the port set up.
#include <cstdint>

#include "board/hw.h"
#include "demo/demo_checksum.h"

extern "C" const uint32_t _start[];
extern "C" const uint32_t demo_image_length;
extern "C" const uint32_t demo_image_checksum;

namespace {

void put(char c)
{
    volatile uint32_t* const lsr = reinterpret_cast<volatile uint32_t*>(UART_BASE + UART_LSR_offset);
    volatile uint32_t* const thr = reinterpret_cast<volatile uint32_t*>(UART_BASE + UART_THR_offset);
    while (!(*lsr & UART_LSR_THRE_mask)) {
    }
    *thr = static_cast<uint8_t>(c);
}

void print(const char* s)
{
    for (; *s; ++s) {
        put(*s);
        if (*s == '\n')
            put('\r');
    }
}

void print_hex(uint32_t v)
{
    for (int shift = 28; shift >= 0; shift -= 4) {
        const uint32_t d = (v >> shift) & 0xF;
        put(static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10));
    }
}

void field(const char* name, uint32_t v)
{
    print(name);
    print_hex(v);
}

} // namespace

extern "C" void demo_main(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3)
{
    uint32_t status, config;
    __asm__ volatile("mfc0 %0, $12" : "=r"(status));
    __asm__ volatile("mfc0 %0, $16" : "=r"(config));

    const uint32_t words = demo_image_length / 4;
    const uint32_t sum = demo_checksum(_start, words);

    field("Demo kernel at ", reinterpret_cast<uintptr_t>(_start));
    print(": hello from the unpacked kernel\n");
    field("a0=", a0);
    field(" a1=", a1);
    field(" a2=", a2);
    field(" a3=", a3);
    field("\nstatus=", status);
    field(" config=", config);
    field("\nchecksum=", sum);
    field(" over ", demo_image_length);
    print(sum == demo_image_checksum ? " bytes: ok\n" : " bytes: BAD\n");
    print("Demo kernel halted.\n");
}
