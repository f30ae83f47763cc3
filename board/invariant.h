// KV_ASSERT: the one assertion macro of the loader's portable code.
// Host builds check the invariant with assert() (so NDEBUG, as in Release and
// benchmark builds, turns it off); the target compiles it to nothing, since the
// loader has no way to report a broken invariant other than its halt paths.
#pragma once

#if defined(__mips__)
#define KV_ASSERT(x) ((void)0)
#else
#include <cassert>
#define KV_ASSERT(x) assert(x)
#endif
