#!/bin/bash
# x86 instructions per output byte of our decoder: callgrind's total Ir of
# `decode_bench --once ours` minus that of `--once none` (the same run without
# the decode), over the unpacked size. Usage: ir_per_byte.sh DECODE_BENCH
set -euo pipefail

me=$(basename "$0")
target=60 # most Ir per byte we accept
aim=50
if [ $# -ne 1 ]; then
    echo "usage: $me DECODE_BENCH" >&2
    exit 2
fi
bench=$1
if ! command -v valgrind > /dev/null; then
    echo "$me: valgrind not installed (apt-get install valgrind): no Ir per byte figure"
    exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Total Ir of one run, from the "summary:" line callgrind writes at the end.
total_ir() {
    local out=$work/callgrind.$1
    valgrind --tool=callgrind --callgrind-out-file="$out" "$bench" --once "$1" \
        > "$work/log.$1" 2>&1 || { cat "$work/log.$1" >&2; exit 1; }
    awk '/^summary:/ { print $2 }' "$out"
}

decode=$(total_ir ours)
baseline=$(total_ir none)
size=$("$bench" --once none | sed -n 's/.*: \([0-9]*\) bytes.*/\1/p')
awk -v d="$decode" -v b="$baseline" -v n="$size" -v t="$target" -v a="$aim" 'BEGIN {
    per = (d - b) / n
    verdict = per <= a ? "aim met" : per <= t ? "target met" : "TARGET MISSED"
    printf "ir_per_byte: ours %.1f x86 Ir per output byte (callgrind: %.0f Ir with the decode, %.0f without, %.0f bytes)\n", per, d, b, n
    printf "  target <= %d, aim %d: %s\n", t, a, verdict
}'
