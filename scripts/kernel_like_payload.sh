#!/bin/bash
# Writes OUT: SIZE bytes (default 16 MiB) of kernel-like data, the MIPS32
# big-endian code and data of Debian's cross libraries, concatenated in C-locale
# file-name order, repeated as needed and cut to SIZE. Same packages, same bytes.
# Usage: kernel_like_payload.sh OUT [SIZE_BYTES]
set -euo pipefail
export LC_ALL=C

me=$(basename "$0")
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: $me OUT [SIZE_BYTES, default 16777216]" >&2
    exit 2
fi
out=$1
size=${2:-16777216}
case $size in
    '' | *[!0-9]*) echo "$me: size '$size' is not a byte count" >&2; exit 2 ;;
esac
if [ "$size" -eq 0 ]; then
    echo "$me: size must be at least 1 byte" >&2
    exit 2
fi

# The packages are named, not the directory globbed, so that other packages
# dropping files into /usr/mips-linux-gnu/lib do not change the payload.
packages="libc6-mips-cross libc6-dev-mips-cross libstdc++6-mips-cross libgcc-s1-mips-cross"
files=()
for pkg in $packages; do
    if ! listing=$(dpkg -L "$pkg" 2>/dev/null); then
        echo "$me: package $pkg is not installed (apt-get install $pkg)" >&2
        exit 1
    fi
    found=0
    while IFS= read -r f; do
        case $f in
            /usr/mips-linux-gnu/lib/*/*) continue ;; # top level only
            /usr/mips-linux-gnu/lib/*.so* | /usr/mips-linux-gnu/lib/*.a | /usr/mips-linux-gnu/lib/*.o) ;;
            *) continue ;;
        esac
        # Symlinks would only repeat the files they point to.
        if [ -f "$f" ] && [ ! -L "$f" ]; then
            files+=("$f")
            found=1
        fi
    done <<< "$listing"
    if [ $found -eq 0 ]; then
        echo "$me: no library files of package $pkg under /usr/mips-linux-gnu/lib (apt-get install --reinstall $pkg)" >&2
        exit 1
    fi
done
mapfile -t files < <(printf '%s\n' "${files[@]}" | sort -u)

total=$(cat -- "${files[@]}" | wc -c)
rounds=$(( (size + total - 1) / total ))

tmp=$(mktemp "$out.XXXXXX")
trap 'rm -f "$tmp"' EXIT
# head closes the pipe once it has SIZE bytes, so the last round's cat may die
# of SIGPIPE: the size check below, not the pipeline's status, says whether
# the payload is complete.
for ((i = 0; i < rounds; i++)); do
    cat -- "${files[@]}"
done | head -c "$size" > "$tmp" || true
written=$(stat -c %s "$tmp")
if [ "$written" -ne "$size" ]; then
    echo "$me: wrote $written bytes instead of $size to $out" >&2
    exit 1
fi
chmod 644 "$tmp"
mv -f "$tmp" "$out"
trap - EXIT
