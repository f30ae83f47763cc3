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
