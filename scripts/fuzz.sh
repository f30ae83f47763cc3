#!/usr/bin/env bash
# Runs libFuzzer targets (AddressSanitizer and UBSan on) one after the other,
# sharing a number of seconds (default 60) evenly between them. Each starts
# from a copy of its seed corpus, so that the checked-in seeds stay as they are.
#
#   scripts/fuzz.sh [SECONDS [TARGET...]]     default: every target below
#
# Environment: KELVANE_FUZZ_BUILD_DIR (default: build-fuzz in the tree),
# KELVANE_FUZZ_JOBS (parallel fuzzing processes per target, default 1).
# The longer run before a release: scripts/fuzz.sh 3600 with
# KELVANE_FUZZ_JOBS=8; it must end with no crash, leak, timeout or
# sanitizer report. A crash leaves its input as crash-* in the target's work
# directory that the script prints; replay it with
#   <build dir>/<target> <file>
set -euo pipefail

# Each target and its seed corpus, a folder under fuzz/ (targets may share
# one). Adding a target is one line here and its executable in fuzz/fuzz.cmake.
targets=(
    "lzma_decode_fuzz         corpus"
    "lzma_decode_compact_fuzz corpus"
    "elf_image_fuzz           corpus_elf"
)

seconds=${1:-60}
shift || true
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KELVANE_FUZZ_BUILD_DIR:-$root/build-fuzz}
jobs=${KELVANE_FUZZ_JOBS:-1}

declare -A corpus_of
for t in "${targets[@]}"; do
    read -r name corpus <<< "$t"
    corpus_of[$name]=$corpus
done
chosen=("$@")
if [ ${#chosen[@]} -eq 0 ]; then
    for t in "${targets[@]}"; do chosen+=("${t%% *}"); done
fi
for name in "${chosen[@]}"; do
    [ -n "${corpus_of[$name]:-}" ] || { echo "fuzz.sh: no fuzz target $name (known: ${!corpus_of[*]})" >&2; exit 64; }
done
[[ "$seconds" =~ ^[0-9]+$ ]] && [ "$seconds" -ge ${#chosen[@]} ] ||
    { echo "fuzz.sh: SECONDS must be a whole number, at least one per target" >&2; exit 64; }
share=$((seconds / ${#chosen[@]}))

command -v clang++ >/dev/null || { echo "fuzz.sh: clang++ is needed (Debian package clang)" >&2; exit 1; }
mkdir -p "$build" && build=$(cd "$build" && pwd) # the fuzzers run from their work directories
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKELVANE_FUZZ=ON >/dev/null
cmake --build "$build" --target "${chosen[@]}" -j"$(nproc)"

work=$(mktemp -d "${TMPDIR:-/tmp}/kelvane_fuzz.XXXXXX")
parallel=()
[ "$jobs" -gt 1 ] && parallel=(-fork="$jobs")
failed=()
for name in "${chosen[@]}"; do
    dir=$work/$name
    mkdir -p "$dir/corpus"
    cp "$root/fuzz/${corpus_of[$name]}"/* "$dir/corpus/"
    echo "fuzz.sh: $name for $share s in $dir"
    # -rss_limit_mb: far above what either target needs (the decoder's
    # largest model, the board's RAM).
    set +e
    (cd "$dir" && "$build/$name" corpus -max_total_time="$share" -timeout=10 \
        -rss_limit_mb=2048 -print_final_stats=1 "${parallel[@]}" > fuzz.log 2>&1)
    status=$?
    set -e
    grep -E "^#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|ERROR|SUMMARY" "$dir/fuzz.log" || true
    if ls "$dir"/crash-* "$dir"/leak-* "$dir"/timeout-* >/dev/null 2>&1; then
        echo "fuzz.sh: $name: findings in $dir" >&2
        failed+=("$name")
    elif grep -q "ERROR:" "$dir/fuzz.log"; then
        echo "fuzz.sh: $name: sanitizer report in $dir/fuzz.log" >&2
        failed+=("$name")
    elif [ "$status" -ne 0 ]; then
        echo "fuzz.sh: $name: the fuzzer failed (exit $status); see $dir/fuzz.log" >&2
        failed+=("$name")
    fi
done
if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz.sh: failed: ${failed[*]}" >&2
    exit 1
fi
echo "fuzz.sh: no findings"
