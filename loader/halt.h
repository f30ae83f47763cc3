// The end of every failed boot.
#pragma once

// Prints "\nSystem halted!\n" and spins for ever.
[[noreturn]] void halt_system();
// Prints "failed, " and "data error!\n", then halt_system().
[[noreturn]] void fail_data_error();
