// Recording fake of the hardware seam for host builds (see host_board.h).
#include "board/host_board.h"

namespace board {

host_fake& fake()
{
    static host_fake instance;
    return instance;
}

void host_fake::reset()
{
    log.clear();
    lsr_script.clear();
    lsr_idle = UART_LSR_THRE_mask;
}

std::vector<uint32_t> host_fake::thr_words() const
{
    std::vector<uint32_t> words;
    for (const access& a : log)
        if (a.kind == access_kind::thr_write)
            words.push_back(a.value);
    return words;
}

std::vector<uint8_t> host_fake::thr_bytes() const
{
    std::vector<uint8_t> bytes;
    for (uint32_t w : thr_words())
        bytes.push_back(static_cast<uint8_t>(w));
    return bytes;
}

uint32_t uart_read_lsr()
{
    host_fake& f = fake();
    uint32_t word = f.lsr_idle;
    if (!f.lsr_script.empty()) {
        word = f.lsr_script.front();
        f.lsr_script.pop_front();
    }
    f.log.push_back({access_kind::lsr_read, word});
    return word;
}

void uart_write_thr(uint32_t word)
{
    fake().log.push_back({access_kind::thr_write, word});
}

void cache_sync_line(uint32_t line)
{
    fake().log.push_back({access_kind::cache_line, line});
}

void halt()
{
    throw halted{};
}

void jump_to_kernel(uint32_t, const uint32_t*)
{
    // The host never runs a kernel; reaching here is a halt as far as tests go.
    throw halted{};
}

} // namespace board
