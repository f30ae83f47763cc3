#!/bin/bash
# The benchmarks, on two payloads: first a Linux kernel for the board family
# (built once from Debian's linux-source-6.1 by bench/linux_kernel.sh), then
# 16 MiB of kernel-like code and data behind the demo kernel, far more
# compressible. Each payload is
# compressed once at the image build's settings; then, side by side, our
# loader and the LZMA SDK's decoder (as shipped, and with 32-bit cells like
# ours) on the emulated board (instructions per byte, code size), and ours,
# liblzma and the SDK on the host (MB/s, x86 instructions per byte).
# Everything made is cached in BUILD_DIR/bench.
# Usage: bench.sh [BUILD_DIR, default build/ of this checkout]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
jobs=$(nproc)
prefix=${TARGET_PREFIX:-mips-linux-gnu-}

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release > /dev/null
fi
cmake --build "$build" -j"$jobs" --target decode_bench board_bench sdk_board_objects image_tools \
    demo_image kelvane-seal > /dev/null

# Writes the stream of RAW into STREAM with the image build's own tool,
# unless a stream newer than RAW is there.
make_stream() {
    local raw=$1 stream=$2
    if [ ! -s "$stream" ] || [ "$stream" -ot "$raw" ]; then
        "$build/kelvane-mkstream" "$raw" "$stream"
    fi
}

# Links the SDK decoder's bench program around STREAM into OUT (an ELF with
# its symbols, which the board boots as it is); VARIANT is the suffix of the
# decoder's objects: "" as the SDK ships, _prob32 with 32-bit cells.
link_sdk_program() {
    local stream=$1 out=$2 variant=$3 objects=$build/bench/sdk_board
    "${prefix}objcopy" -I binary -O elf32-tradbigmips -B mips \
        --rename-section .data=.sdk_stream,alloc,load,readonly,data,contents \
        "$stream" "$out.stream.o"
    "${prefix}ld" -EB -static --gc-sections --build-id=none -nostdlib \
        -T "$root/bench/sdk_board/sdk_board.ld" -o "$out.tmp" \
        "$objects/sdk_start.o" "$objects/sdk_run.o" "$objects/sdk_LzmaDec$variant.o" \
        "$objects/sdk_support$variant.o" "$out.stream.o"
    rm -f "$out.stream.o"
    mv -f "$out.tmp" "$out"
}

# bench_payload TITLE RAW DIR [--targets] [--ir-targets]: everything for one
# payload. The targets are judged on the payload they were set on: those of
# the board and the host's speed on the realistic one, the host's Ir per byte
# on the 16 MiB one.
bench_payload() {
    local title=$1 raw=$2 dir=$3 targets="" ir_targets=""
    shift 3
    for flag in "$@"; do
        case $flag in
            --targets) targets=--targets ;;
            --ir-targets) ir_targets=--targets ;;
        esac
    done
    local stream=$dir/stream.lzma
    mkdir -p "$dir"
    make_stream "$raw" "$stream"
    local size packed header
    size=$(stat -c %s "$raw")
    packed=$(stat -c %s "$stream")
    header=$(od -An -tu1 -N5 "$stream")
    echo
    echo "=== $title"
    echo "$header" | awk -v n="$size" -v p="$packed" '{
        printf "payload %d bytes; stream %d bytes, %.2f%%, from the image build'"'"'s compressor", n, p, 100 * p / n
        printf " (lc %d, lp %d, pb %d, %d KiB dictionary)\n", $1 % 9, int($1 / 9) % 5, int($1 / 45),
            ($2 + $3 * 256 + $4 * 65536 + $5 * 16777216) / 1024
    }'
    echo
    "$root/image/build_image.sh" --build "$build" --elf "$dir/loader.elf" "$stream" "$dir/loader.img"
    link_sdk_program "$stream" "$dir/sdk.elf" ""
    link_sdk_program "$stream" "$dir/sdk_prob32.elf" _prob32
    "$build/board_bench" $targets "$raw" "$dir/loader.img" "$dir/loader.elf" \
        "$dir/sdk.elf" "$dir/sdk_prob32.elf"
    echo
    echo "host: decode throughput"
    "$build/decode_bench" $targets "$stream" "$raw"
    echo
    echo "host: x86 instructions per output byte"
    "$root/bench/ir_per_byte.sh" $ir_targets "$build/decode_bench" "$stream" "$raw"
}

linux=$build/bench/linux
"$root/bench/linux_kernel.sh" "$linux"
bench_payload "realistic: Linux from linux-source-6.1 $(cat "$linux/version"), ath79_defconfig, big-endian" \
    "$linux/vmlinux.bin" "$build/bench/ath79" --targets

# The demo kernel with the kernel-like payload behind it, 16 MiB in all: a
# raw kernel image to the image build, which refuses a payload that starts
# like an ELF file.
dir=$build/bench/kernel_like_16m
payload=$dir/payload.bin
kernel=$dir/kernel.bin
mkdir -p "$dir"
if [ ! -s "$payload" ] || [ "$payload" -ot "$root/scripts/kernel_like_payload.sh" ]; then
    "$root/scripts/kernel_like_payload.sh" "$payload" $((16 * 1024 * 1024))
fi
if [ ! -s "$kernel" ] || [ "$kernel" -ot "$payload" ] || [ "$kernel" -ot "$build/demo/kernel.raw" ]; then
    head -c $((16 * 1024 * 1024 - $(stat -c %s "$build/demo/kernel.raw"))) "$payload" > "$dir/payload-cut.bin"
    "$build/kelvane-seal" "$build/demo/kernel.raw" "$kernel" "$dir/payload-cut.bin"
    rm -f "$dir/payload-cut.bin"
fi
bench_payload "highly compressible: the demo kernel and MIPS code and data from Debian's cross libraries, 16 MiB" \
    "$kernel" "$dir" --ir-targets
