// The loader's messages (texts in loader/messages.def).
#pragma once

#define MESSAGE(name, text) extern "C" const char name[];
#include "loader/messages.def"
#undef MESSAGE
