#!/bin/bash
# Builds and runs the decoder benchmarks in BUILD_DIR (default /work/main/build):
# host throughput against liblzma and the LZMA SDK, then x86 Ir per output byte
# under callgrind. The payload and its stream are made once and cached there.
# Usage: bench.sh [BUILD_DIR]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-/work/main/build}

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release > /dev/null
fi
cmake --build "$build" -j8 --target decode_bench bench_stream

echo
echo "== host decode throughput"
"$build/decode_bench"
echo
echo "== x86 instructions per output byte, ours (callgrind)"
"$root/bench/ir_per_byte.sh" "$build/decode_bench"

echo
echo "== the loader on the emulated board: 16 MiB kernel-like image"
cmake --build "$build" -j8 --target board_bench demo_image
kernel="$build/bench/kernel_like_16m-vmlinux.bin"
stream="$build/bench/kernel_like_16m-vmlinux.lzma"
image="$build/bench/kernel_like_16m.img"
if [ ! -f "$kernel" ] || [ "$kernel" -ot "$build/demo/kernel.raw" ]; then
    # The demo kernel with the payload behind it: it checks itself once it runs.
    head -c $((16 * 1024 * 1024 - $(stat -c %s "$build/demo/kernel.raw"))) "$build/bench/kernel_like_16m.bin" \
        > "$build/bench/payload-for-kernel.bin"
    "$build/kelvane-seal" "$build/demo/kernel.raw" "$kernel" "$build/bench/payload-for-kernel.bin"
fi
# Compressing takes a while and depends on the kernel alone; the link is quick
# and picks up the loader as it is now.
if [ ! -f "$stream" ] || [ "$stream" -ot "$kernel" ]; then
    "$build/kelvane-mkstream" "$kernel" "$stream"
fi
"$root/image/build_image.sh" --build "$build" --elf "$image.elf" "$stream" "$image"
"$build/board_bench" "$image" "$image.elf"
