// The decoder's two shapes, chosen by the build rather than by the
// optimisation level, so that either can be built, tested and fuzzed on the
// host. KELVANE_DECODER_COMPACT is 0 (the default) or 1:
// - 0, the fast shape, for the host's out-of-order cores, which pay for a
//   mispredicted branch and wait on dependent loads: literal cells read
//   ahead, branch-free literal bits, matches copied in words, tree walks and
//   flag chains unrolled;
// - 1, the compact shape, which the board's build sets, for its in-order core
//   with small caches, where a branch costs little and code size counts:
//   branching bits, byte copies, rolled loops.
#pragma once

#ifndef KELVANE_DECODER_COMPACT
#define KELVANE_DECODER_COMPACT 0
#endif
#if KELVANE_DECODER_COMPACT != 0 && KELVANE_DECODER_COMPACT != 1
#error "KELVANE_DECODER_COMPACT is 0 (the fast shape) or 1 (the compact shape)"
#endif

constexpr bool decoder_compact = KELVANE_DECODER_COMPACT == 1;
