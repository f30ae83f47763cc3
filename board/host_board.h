// The host build's recording fake of the hardware seam: every serial-port
// access and cache operation is logged in order, the line status register
// answers from a script, and halt() throws so that a test can observe it.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "board/board.h"

namespace board {

// Thrown by the host halt(): the loader would spin here for ever.
struct halted {};

enum class access_kind { lsr_read, thr_write, cache_line };

struct access {
    access_kind kind;
    uint32_t value; // LSR word read, THR word written, or cache line address
};

struct host_fake {
    std::vector<access> log;
    // Words the next LSR reads return, front first; once empty every read
    // answers `lsr_idle`.
    std::deque<uint32_t> lsr_script;
    uint32_t lsr_idle = UART_LSR_THRE_mask;

    // The characters written to THR, low byte of each word.
    std::vector<uint8_t> thr_bytes() const;
    // The THR words written, as stored.
    std::vector<uint32_t> thr_words() const;
    void reset();
};

// The one fake board of the host process.
host_fake& fake();

} // namespace board
