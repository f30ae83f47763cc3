#!/bin/bash
# x86 instructions per output byte of each host decoder: callgrind's total Ir
# of `decode_bench --once NAME` minus that of `--once none` (the same run
# without the decode), over the unpacked size. With --targets ours is judged
# against the figures set on the 16 MiB kernel-like payload.
# Usage: ir_per_byte.sh [--targets] DECODE_BENCH STREAM PAYLOAD
set -euo pipefail

me=$(basename "$0")
target=60 # most Ir per byte we accept of ours
aim=50
judge=0
if [ "${1:-}" = --targets ]; then
    judge=1
    shift
fi
if [ $# -ne 3 ]; then
    echo "usage: $me [--targets] DECODE_BENCH STREAM PAYLOAD" >&2
    exit 2
fi
bench=$1
files=("$2" "$3")
if ! command -v valgrind > /dev/null; then
    echo "$me: valgrind not installed (apt-get install valgrind): no Ir per byte figures"
    exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Total Ir of one run, from the "summary:" line callgrind writes at the end.
total_ir() {
    local out=$work/callgrind.$1
    valgrind --tool=callgrind --callgrind-out-file="$out" "$bench" --once "$1" "${files[@]}" \
        > "$work/log.$1" 2>&1 || { cat "$work/log.$1" >&2; exit 1; }
    awk '/^summary:/ { print $2 }' "$out"
}

baseline=$(total_ir none)
size=$("$bench" --once none "${files[@]}" | sed -n 's/.*: \([0-9]*\) bytes.*/\1/p')
printf '  %-10s %14s %18s\n' decoder "Ir per byte" "Ir of the decode"
for name in ours liblzma sdk; do
    decode=$(total_ir $name)
    awk -v name="$name" -v judge=$judge -v d="$decode" -v b="$baseline" -v n="$size" -v t="$target" -v a="$aim" 'BEGIN {
        per = (d - b) / n
        line = sprintf("  %-10s %14.1f %18.0f", name, per, d - b)
        if (judge && name == "ours")
            line = line sprintf("   target <= %d, aim %d: %s", t, a, per <= a ? "aim met" : per <= t ? "target met" : "TARGET MISSED")
        print line
    }'
done
echo "  (callgrind; $baseline Ir for the run without a decode, $size bytes)"
