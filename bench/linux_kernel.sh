#!/bin/bash
# Builds the benchmark's realistic payload once: a Linux kernel for the board
# family (ath79_defconfig, big-endian MIPS32r2) from Debian's linux-source-6.1,
# cross-compiled and turned into the raw image the loader unpacks. Leaves
# OUT_DIR/vmlinux.bin and OUT_DIR/version (the source package's version);
# nothing else of the build stays. A cached kernel is kept until this script
# changes. The same source package gives the same bytes in any build folder.
# Usage: linux_kernel.sh OUT_DIR
set -euo pipefail
export LC_ALL=C

me=$(basename "$0")
if [ $# -ne 1 ]; then
    echo "usage: $me OUT_DIR" >&2
    exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
out=$(cd "$1" && pwd) # the kernel's make runs elsewhere
kernel=$out/vmlinux.bin
if [ -s "$kernel" ] && [ -s "$out/version" ] && [ "$kernel" -nt "$0" ]; then
    exit 0
fi

package=linux-source-6.1
tarball=/usr/src/$package.tar.xz
prefix=${TARGET_PREFIX:-mips-linux-gnu-}
# The kernel links itself at this address for ath79 (load-$(CONFIG_ATH79)),
# the address the loader unpacks to.
link_address=0x80060000

# Only the benchmark needs these; the build and CI do not.
"$root/scripts/ensure-deps.sh" $package gcc-mips-linux-gnu binutils-mips-linux-gnu \
    gcc make bc flex bison libssl-dev perl xz-utils
version=$(dpkg-query -W -f='${Version}' $package)
if [ ! -f "$tarball" ]; then
    echo "$me: $tarball missing although $package is installed (apt-get install --reinstall $package)" >&2
    exit 1
fi

jobs=$(nproc)
echo "bench: building the realistic payload, Linux from $package $version (ath79_defconfig), once;" \
     "a minute or more on $jobs cores, log in $out/build.log"
work=$(mktemp -d "$out/build.XXXXXX")
trap 'rm -rf "$work"' EXIT
log=$out/build.log
start=$(date +%s)

fail() {
    echo "$me: $1 (last lines of $log below)" >&2
    tail -n 20 "$log" >&2
    exit 1
}

tar -xJf "$tarball" -C "$work" > "$log" 2>&1 || fail "cannot unpack $tarball"
src=$work/$package
[ -f "$src/arch/mips/configs/ath79_defconfig" ] || fail "$tarball holds no arch/mips/configs/ath79_defconfig"
# Fixed build stamps, and the build folder's path mapped away from the
# kernel's strings.
kmake=(make -C "$src" O="$work/obj" ARCH=mips CROSS_COMPILE="$prefix"
       KBUILD_BUILD_TIMESTAMP="Sun Jan 1 00:00:00 UTC 2023" KBUILD_BUILD_USER=bench
       KBUILD_BUILD_HOST=bench KBUILD_BUILD_VERSION=1
       KCFLAGS="-ffile-prefix-map=$work/=" KAFLAGS="-ffile-prefix-map=$work/=")
"${kmake[@]}" ath79_defconfig >> "$log" 2>&1 || fail "make ath79_defconfig failed"
"${kmake[@]}" -j"$jobs" vmlinux >> "$log" 2>&1 || fail "the kernel build failed"

# The raw image starts at the first loadable segment; it must be where the
# loader puts it.
vaddr=$("${prefix}readelf" -lW "$work/obj/vmlinux" 2>> "$log" | awk '$1 == "LOAD" { print $3; exit }')
if [ -z "$vaddr" ]; then
    fail "no loadable segment in vmlinux"
elif [ $((vaddr)) -ne $((link_address)) ]; then
    fail "vmlinux is linked at $vaddr, not $link_address"
fi
"${prefix}objcopy" -O binary "$work/obj/vmlinux" "$work/vmlinux.bin" >> "$log" 2>&1 ||
    fail "objcopy -O binary vmlinux failed"
# The build ID hashes the whole ELF file, paths of the build folder included:
# its bytes are zeroed in the raw image (in the ID note and the kernel's copy
# of it) so that every build folder gets the same payload.
perl -0777 -pi -e 's/\x00\x00\x00\x04\x00\x00\x00\x14\x00\x00\x00\x03GNU\x00\K.{20}/"\0" x 20/gse' \
    "$work/vmlinux.bin" || fail "cannot clear the build ID"
echo "$version" > "$out/version"
mv -f "$work/vmlinux.bin" "$kernel"
echo "bench: kernel built in $(( $(date +%s) - start )) s: $kernel, $(stat -c %s "$kernel") bytes"
