#!/usr/bin/env bash
# Benchmarks the payload extraction on a realistic archive: the payload's
# five entries with their exact sizes (52 MB unpacked), made of real
# executable code (consecutive slices of GCC's compiler programs, ELF files
# under /usr/lib) and packed like the payload (deflate level 9, about 39%),
# then times ExtractWithProgress against unzip and bsdtar.
#
#   scripts/bench-extract.sh [ROUNDS]       (default 11)
#   BENCH_BUILD_DIR=...                     (default build/bench)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
rounds="${1:-11}"
build="${BENCH_BUILD_DIR:-$here/build/bench}"

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake --preset host -B "$build" >/dev/null
fi
cmake --build "$build" -j2 --target extract_bench mkpayload >/dev/null

gcc_dir=/usr/lib/gcc/x86_64-linux-gnu/12
sources=("$gcc_dir/cc1plus" "$gcc_dir/lto1" "$gcc_dir/cc1")
for f in "${sources[@]}"; do
  if [ "$(head -c 4 "$f" | od -An -c | tr -d ' ')" != '177ELF' ]; then
    echo "bench-extract: $f is not an ELF file" >&2
    exit 1
  fi
done

data="$build/bench-payload"
zip="$data/payload.zip"
if [ ! -f "$zip" ]; then
  rm -rf "$data"
  mkdir -p "$data/files/core"
  cat "${sources[@]}" >"$data/stream.bin"
  offset=0
  # name and size, in the payload's order
  while read -r name size; do
    dd if="$data/stream.bin" of="$data/files/$name" bs=1M iflag=skip_bytes,count_bytes \
       skip="$offset" count="$size" status=none
    offset=$((offset + size))
  done <<'TABLE'
core/lumoraCore.exe 19124488
lumora-uninstaller.exe 9977104
lumora-updater.exe 11406608
Lumora.exe 11870992
TABLE
  rm "$data/stream.bin"
  "$build/tools/mkpayload" "$zip" core/ \
    "core/lumoraCore.exe=$data/files/core/lumoraCore.exe" \
    "lumora-uninstaller.exe=$data/files/lumora-uninstaller.exe" \
    "lumora-updater.exe=$data/files/lumora-updater.exe" \
    "Lumora.exe=$data/files/Lumora.exe"
  rm -rf "$data/files"
fi
unpacked=$((19124488 + 9977104 + 11406608 + 11870992))
packed=$(stat -c %s "$zip")
echo "bench-extract: payload $packed bytes for $unpacked unpacked ($((packed * 1000 / unpacked / 10)).$((packed * 1000 / unpacked % 10))%)"
"$build/bench/extract_bench" "$zip" "$rounds" "$data/work"
