// Host build: the loader's messages as plain arrays, from the same list the
// image uses.
#include "loader/messages.h"

#define MESSAGE(name, text) extern "C" const char name[] = text;
#include "loader/messages.def"
#undef MESSAGE
