#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when some are
# missing: with apt-get as root, through sudo otherwise; failing that, stops
# with one line that says what to install. With package names as arguments
# it sees to those instead (the benchmark's own, which the build does not need).
# Usage: ensure-deps.sh [PACKAGE...]
set -euo pipefail

packages=(
    make cmake g++ pkg-config               # host build
    g++-mips-linux-gnu binutils-mips-linux-gnu  # the loader and the demo kernel
    libc6-dev-mips-cross libstdc++6-mips-cross libgcc-s1-mips-cross  # realistic MIPS payloads
    libunicorn-dev                          # the emulated board
    liblzma-dev xz-utils                    # compressing kernels, reference streams
    lzma-alone lzma-dev                     # legacy encoder (lc + lp > 4), reference decoder
    libgtest-dev                            # tests
    clang libclang-rt-14-dev                # fuzzing with sanitizers
    valgrind                                # instruction counts in the benchmark
)
[ $# -eq 0 ] || packages=("$@")

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    sudo=()
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    sudo=(sudo)
else
    echo "missing Debian packages; install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
fi
echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
