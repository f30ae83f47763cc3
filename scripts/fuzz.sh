#!/usr/bin/env bash
# Fuzzes the LZMA decoder with libFuzzer (AddressSanitizer and UBSan on) for a
# number of seconds (default 60), starting from a copy of fuzz/corpus/ so that
# the checked-in seeds stay as they are.
#
#   scripts/fuzz.sh [seconds]
#
# Environment: KELVANE_FUZZ_BUILD_DIR (default: build-fuzz in the tree),
# KELVANE_FUZZ_JOBS (parallel fuzzing processes, default 1).
# The longer run before a release: scripts/fuzz.sh 3600 with
# KELVANE_FUZZ_JOBS=8; it must end with no crash, leak, timeout or
# sanitizer report. A crash leaves its input as crash-* in the work
# directory that the script prints; replay it with
#   <build dir>/lzma_decode_fuzz <file>
set -euo pipefail

seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KELVANE_FUZZ_BUILD_DIR:-$root/build-fuzz}
mkdir -p "$build" && build=$(cd "$build" && pwd) # the fuzzer runs from its work directory
jobs=${KELVANE_FUZZ_JOBS:-1}

command -v clang++ >/dev/null || { echo "fuzz.sh: clang++ is needed (Debian package clang)" >&2; exit 1; }

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKELVANE_FUZZ=ON >/dev/null
cmake --build "$build" --target lzma_decode_fuzz -j"$(nproc)"

work=$(mktemp -d "${TMPDIR:-/tmp}/lzma_fuzz.XXXXXX")
mkdir "$work/corpus"
cp "$root"/fuzz/corpus/* "$work/corpus/"
echo "fuzz.sh: running $seconds s in $work"
cd "$work"
# -rss_limit_mb: the largest model plus a 256 KiB output is far below it.
parallel=()
[ "$jobs" -gt 1 ] && parallel=(-fork="$jobs")
set +e
"$build/lzma_decode_fuzz" corpus -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 "${parallel[@]}" > "$work/fuzz.log" 2>&1
status=$?
set -e
grep -E "^#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|ERROR|SUMMARY" "$work/fuzz.log" || true
if ls "$work"/crash-* "$work"/leak-* "$work"/timeout-* >/dev/null 2>&1; then
    echo "fuzz.sh: findings in $work" >&2
    exit 1
fi
grep -q "ERROR:" "$work/fuzz.log" && { echo "fuzz.sh: sanitizer report in $work/fuzz.log" >&2; exit 1; }
if [ "$status" -ne 0 ]; then
    echo "fuzz.sh: the fuzzer failed (exit $status); see $work/fuzz.log" >&2
    exit 1
fi
echo "fuzz.sh: no findings"
