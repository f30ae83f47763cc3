// The failure exits of the boot: a fixed message, then the processor spins
// in a branch to itself with interrupts disabled until the board is reset.
#include "loader/halt.h"

#include "board/board.h"
#include "console/console.h"
#include "loader/messages.h"

void halt_system()
{
    console_printf(msg_halted);
    board::halt();
}

void fail_data_error()
{
    console_printf(msg_failed);
    console_printf(msg_data_error);
    halt_system();
}
