#!/usr/bin/env bash
# Builds an image file for one kernel: kernel -> checked LZMA-alone stream ->
# linked behind the loader's code and messages at 0x81800000 -> flat image ->
# ELF image file. The link layout checks every memory-map limit. OUT is
# replaced only once every step succeeded, from a unique temporary beside it,
# and never when it is the kernel itself. A refusal is one line on stderr; a
# success is one line on stdout: the image's size and what it holds.
#
# usage: build_image.sh --build DIR [--unchecked] [--elf FILE] KERNEL OUT
#   --build DIR   the host build directory (tools, target objects and commands)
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
[ $# -eq 2 ] && [ -n "$build" ] || { sed -n '9,12p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 64; }
kernel=$1 out=$2

refuse() {
    echo "build_image: $1: $2" >&2
    exit 1
}

# Everything this run creates is removed on every way out, signals included;
# a tool still running is stopped first, so that nothing writes after the sweep.
work="" out_tmp="" elf_tmp=""
cleanup() {
    local running
    running=$(jobs -p)
    if [ -n "$running" ]; then
        kill $running 2>/dev/null || true
        wait $running 2>/dev/null || true
    fi
    rm -f -- ${out_tmp:+"$out_tmp"} ${elf_tmp:+"$elf_tmp"}
    [ -z "$work" ] || rm -rf -- "$work"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

for list in objects assembler linker objcopy; do
    [ -f "$build/target/$list.txt" ] || refuse "$build" "no target/$list.txt: not a host build directory"
done
work=$(mktemp -d 2>/dev/null) || refuse "${TMPDIR:-/tmp}" "cannot create a temporary folder there"

# An output is a new or a regular file in an existing folder, and not the
# kernel under another name (a link or a hard link to it).
check_output() {
    local path=$1 folder
    folder=$(dirname -- "$path")
    if [ -d "$path" ]; then
        refuse "$path" "is a directory; the image is written to a file"
    elif [ -e "$path" ] && [ ! -f "$path" ]; then
        refuse "$path" "is not a regular file"
    elif [ ! -e "$folder" ]; then
        refuse "$path" "the folder $folder does not exist"
    elif [ ! -d "$folder" ]; then
        refuse "$path" "$folder is not a folder"
    elif [ -e "$path" ] && [ -e "$kernel" ] &&
         [ "$(stat -L -c %d:%i -- "$path")" = "$(stat -L -c %d:%i -- "$kernel")" ]; then
        refuse "$path" "is the kernel itself; the kernel is never overwritten"
    fi
}

# The temporary an output is renamed from: unique, in the output's folder.
# Made before the slow steps, so that an unwritable folder is found at once.
reserve_temp() {
    local path=$1 folder
    folder=$(dirname -- "$path")
    mktemp -- "$folder/.$(basename -- "$path").XXXXXX" 2>"$work/mktemp.log" ||
        refuse "$path" "cannot write in $folder: $(sed 's/^.*: //' "$work/mktemp.log")"
}

# Moves a finished file to its name, with the mode a new file gets.
install_file() {
    local from=$1 tmp=$2 path=$3
    cat -- "$from" > "$tmp"
    chmod "$(printf '%o' $((0666 & ~$(umask))))" -- "$tmp"
    mv -f -T -- "$tmp" "$path" 2>"$work/mv.log" || refuse "$path" "cannot write: $(sed 's/^.*: //' "$work/mv.log")"
}

check_output "$out"
out_tmp=$(reserve_temp "$out") || exit 1
if [ -n "$keep_elf" ]; then
    check_output "$keep_elf"
    elf_tmp=$(reserve_temp "$keep_elf") || exit 1
fi

# In the background, so that a signal is handled while it compresses.
"$build/kelvane-mkstream" $unchecked "$kernel" "$work/kernel.lzma" &
wait $! || exit 1 # the stream tool has said why

# The decoder's cells lie above the stack; their extent follows from lc and
# lp, so the link layout gets it to check that they end in kseg0.
props=$(od -An -tu1 -N1 "$work/kernel.lzma" | tr -d ' ')
workspace_bytes=0
if [ -n "$props" ] && [ "$props" -lt 225 ]; then
    lc=$((props % 9)) lp=$((props % 45 / 9))
    workspace_bytes=$(( 4 * (1846 + (768 << (lc + lp))) ))
fi

mapfile -t assemble < "$build/target/assembler.txt"
mapfile -t link < "$build/target/linker.txt"
mapfile -t objcopy < "$build/target/objcopy.txt"
mapfile -t objects < "$build/target/objects.txt"
"${assemble[@]}" -I"$work" -c "$src/startup/stream.S" -o "$work/stream.o"
if ! "${link[@]}" -static --gc-sections --build-id=none -nostdlib \
        -T "$src/startup/loader.ld" --defsym prob_workspace_size=$workspace_bytes \
        -o "$work/loader.elf" "${objects[@]}" "$work/stream.o" 2> "$work/ld.log"; then
    # One line: the limit the link layout found broken, or the linker's own words.
    reason=$(grep -m1 -o 'limit: .*' "$work/ld.log" || sed 's/^.*ld: //' "$work/ld.log" | head -n1)
    refuse "$kernel" "$reason; no image written"
fi
"${objcopy[@]}" -O binary "$work/loader.elf" "$work/loader.bin"
"$build/kelvane-wrap" "$work/loader.bin" "$work/image"

if [ -n "$keep_elf" ]; then
    install_file "$work/loader.elf" "$elf_tmp" "$keep_elf"
    elf_tmp=""
fi
install_file "$work/image" "$out_tmp" "$out"
out_tmp=""

# The stream ends the flat image; the header states the kernel's size, low
# word first (the high word is zero in every stream the checks let through).
stream_bytes=$(stat -c %s "$work/kernel.lzma")
loader_bytes=$(( $(stat -c %s "$work/loader.bin") - stream_bytes ))
read -r b0 b1 b2 b3 <<< "$(od -An -tu1 -j5 -N4 "$work/kernel.lzma")" || true
unpacked=$(( b0 | b1 << 8 | b2 << 16 | b3 << 24 ))
echo "$out: $(stat -c %s "$out") bytes (loader code + messages $loader_bytes," \
     "stream $stream_bytes, kernel $unpacked unpacked)"
