#!/usr/bin/env bash
# Builds an image file for one kernel: kernel -> checked LZMA-alone stream ->
# linked behind the loader's code and messages at 0x81800000 -> flat image ->
# ELF image file. The link layout checks every memory-map limit. Nothing is
# left at OUT unless every step succeeded.
#
# usage: build_image.sh --build DIR [--unchecked] [--elf FILE] KERNEL OUT
#   --build DIR   the host build directory (tools and target objects)
#   --unchecked   test path: skip the stream checks the loader repeats at run time
#   --elf FILE    also keep the linked loader (with its symbols) as FILE
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/.." && pwd)
build="" unchecked="" keep_elf=""
while [ $# -gt 2 ]; do
    case "$1" in
        --build) build=$2; shift 2 ;;
        --unchecked) unchecked=--unchecked; shift ;;
        --elf) keep_elf=$2; shift 2 ;;
        *) echo "build_image.sh: unknown option $1" >&2; exit 64 ;;
    esac
done
[ $# -eq 2 ] && [ -n "$build" ] || { sed -n '7,10p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 64; }
kernel=$1 out=$2
prefix=${TARGET_PREFIX:-mips-linux-gnu-}

if [ ! -s "$kernel" ]; then
    [ -e "$kernel" ] && echo "build_image: $kernel: the kernel is empty" >&2 \
                     || echo "build_image: $kernel: no such file" >&2
    exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/kelvane-mkstream" $unchecked "$kernel" "$work/kernel.lzma"

# The decoder's cells lie above the stack; their extent follows from lc and
# lp, so the link layout gets it to check that they end in kseg0.
props=$(od -An -tu1 -N1 "$work/kernel.lzma" | tr -d ' ')
workspace_bytes=0
if [ -n "$props" ] && [ "$props" -lt 225 ]; then
    lc=$((props % 9)) lp=$((props % 45 / 9))
    workspace_bytes=$(( 4 * (1846 + (768 << (lc + lp))) ))
fi

"${prefix}gcc" -EB -march=mips32r2 -mabi=32 -msoft-float -mno-abicalls -fno-pic -G0 \
    -c -x assembler-with-cpp \
    -I"$work" "$src/startup/stream.S" -o "$work/stream.o"
mapfile -t objects < "$build/target/objects.txt"
if ! "${prefix}ld" -EB -static --gc-sections --build-id=none -nostdlib \
        -T "$src/startup/loader.ld" --defsym prob_workspace_size=$workspace_bytes \
        -o "$work/loader.elf" "${objects[@]}" "$work/stream.o" 2> "$work/ld.log"; then
    # One line: the limit the link layout found broken, or the linker's own words.
    reason=$(grep -m1 -o 'limit: .*' "$work/ld.log" || sed 's/^.*ld: //' "$work/ld.log" | head -n1)
    echo "build_image: $kernel: $reason; no image written" >&2
    exit 1
fi
"${prefix}objcopy" -O binary "$work/loader.elf" "$work/loader.bin"
"$build/kelvane-wrap" "$work/loader.bin" "$work/image"

if [ -n "$keep_elf" ]; then
    cp "$work/loader.elf" "$keep_elf.tmp" && mv "$keep_elf.tmp" "$keep_elf"
fi
cp "$work/image" "$out.tmp" && mv "$out.tmp" "$out"
