// The hardware seam: the only code that touches the serial port's registers,
// issues cache operations from C++, halts the processor or jumps to the kernel.
// The target build uses the real instructions; the host build links a recording
// fake (board/host_board.cpp) behind the same declarations.
#pragma once

#include <cstdint>

#include "board/hw.h"

namespace board {

// One 32-bit load of the line status register.
uint32_t uart_read_lsr();
// One 32-bit store to the transmit holding register.
void uart_write_thr(uint32_t word);
// Data-cache hit write-back-and-invalidate, then instruction-cache hit
// invalidate, on the 32-byte line at `line`.
void cache_sync_line(uint32_t line);
// Spin for ever. The host fake throws board::halted instead.
[[noreturn]] void halt();
// Plain jump (no link) to `entry` with a0..a3 loaded from `args`.
[[noreturn]] void jump_to_kernel(uint32_t entry, const uint32_t args[4]);

} // namespace board

#if defined(__mips__)
// Target: the real instructions, inlined at their single call sites.
namespace board {

inline uint32_t uart_read_lsr()
{
    return *reinterpret_cast<volatile uint32_t*>(UART_BASE + UART_LSR_offset);
}

inline void uart_write_thr(uint32_t word)
{
    *reinterpret_cast<volatile uint32_t*>(UART_BASE + UART_THR_offset) = word;
}

inline void cache_sync_line(uint32_t line)
{
    // The data line must be written back before the instruction line is
    // dropped, so that a refetch sees the bytes just written.
    __asm__ volatile("cache %1, 0(%0)\n\t"
                     "cache %2, 0(%0)"
                     :
                     : "r"(line), "i"(CACHE_OP_D_HIT_WB_INV), "i"(CACHE_OP_I_HIT_INV)
                     : "memory");
}

[[noreturn]] inline void halt()
{
    // A branch to itself: the board's watchdog or a reset is the only way out.
    __asm__ volatile(".set push\n\t.set noreorder\n"
                     "1:\tb 1b\n\t"
                     " nop\n\t"
                     ".set pop");
    __builtin_unreachable();
}

[[noreturn]] inline void jump_to_kernel(uint32_t entry, const uint32_t args[4])
{
    register uint32_t a0 __asm__("$4") = args[0];
    register uint32_t a1 __asm__("$5") = args[1];
    register uint32_t a2 __asm__("$6") = args[2];
    register uint32_t a3 __asm__("$7") = args[3];
    // jr, not jalr: the kernel gets no return address and never comes back.
    __asm__ volatile(".set push\n\t.set noreorder\n\t"
                     "jr %0\n\t"
                     " nop\n\t"
                     ".set pop"
                     :
                     : "r"(entry), "r"(a0), "r"(a1), "r"(a2), "r"(a3)
                     : "memory");
    __builtin_unreachable();
}

} // namespace board
#endif
