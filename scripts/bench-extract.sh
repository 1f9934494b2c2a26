#!/usr/bin/env bash
# Benchmarks the payload extraction on a realistic archive: the payload's
# five entries with their exact sizes (52 MB unpacked), made of real
# executable code (consecutive slices of GCC's compiler programs, ELF files
# under /usr/lib) and packed by the payload maker (about 38%, the large files
# in pieces),
# then times the extraction (flushed, as the installer runs it, not
# flushed, and staged as an install into a folder with other files runs it)
# against unzip and bsdtar; then the same on 3,000 small files, and
# the system calls the extraction makes per small file (strace -c).
#
#   scripts/bench-extract.sh [ROUNDS]       (default 11)
#   BENCH_BUILD_DIR=...                     (default build/bench)
#   BENCH_PAYLOAD_ONLY=1                    only make (or refresh) the 52 MB payload
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
rounds="${1:-11}"
build="$(realpath -m "${BENCH_BUILD_DIR:-$here/build/bench}")"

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
# Packed again whenever the payload maker changed.
if [ ! -f "$zip" ] || [ "$build/tools/mkpayload" -nt "$zip" ]; then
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
[ -z "${BENCH_PAYLOAD_ONLY:-}" ] || exit 0
unpacked=$((19124488 + 9977104 + 11406608 + 11870992))
packed=$(stat -c %s "$zip")
echo "bench-extract: payload $packed bytes for $unpacked unpacked ($((packed * 1000 / unpacked / 10)).$((packed * 1000 / unpacked % 10))%)"
"$build/bench/extract_bench" "$zip" "$rounds" "$data/work"

# 3,000 small files (100 to 8,000 bytes of the same code) in 30 folders.
small="$data/small.zip"
one="$data/one.zip"
if [ ! -f "$small" ] || [ ! -f "$one" ] || [ "$build/tools/mkpayload" -nt "$small" ]; then
  rm -rf "$data/small"
  mkdir -p "$data/small"
  entries=()
  for d in $(seq -w 0 29); do
    mkdir -p "$data/small/d$d"
    entries+=("d$d/")
    for f in $(seq -w 0 99); do
      size=$(( (10#$d * 100 + 10#$f) * 2654435761 % 7900 + 100 ))
      dd if="${sources[0]}" of="$data/small/d$d/f$f.bin" bs=1 count="$size" skip=$(( (10#$d * 100 + 10#$f) * 4099 )) \
         status=none
      entries+=("d$d/f$f.bin=$data/small/d$d/f$f.bin")
    done
  done
  "$build/tools/mkpayload" "$small" "${entries[@]}"
  "$build/tools/mkpayload" "$one" "d00/" "d00/f00.bin=$data/small/d00/f00.bin"
  rm -rf "$data/small"
fi
echo
echo "bench-extract: 3,000 small files, $(stat -c %s "$small") bytes"
"$build/bench/extract_bench" "$small" "$rounds" "$data/work"

# System calls per small file: the calls of the 3,000-file run less those of
# a one-file run, over the 2,999 files between them.
calls() {
  rm -rf "$data/work"
  mkdir -p "$data/work"
  (cd "$data/work" && strace -f -c -o "$data/strace-$2.txt" "$build/bench/extract_bench" --extract-once "$1" out "${@:3}" \
     >/dev/null)
  awk '$NF == "total" { print $(NF-2) }' "$data/strace-$2.txt"
}
echo
for mode in flushed "not flushed" "in place, flushed"; do
  flag=()
  [ "$mode" = "not flushed" ] && flag=(--no-flush)
  [ "$mode" = "in place, flushed" ] && flag=(--in-place)
  many=$(calls "$small" many "${flag[@]}")
  few=$(calls "$one" one "${flag[@]}")
  per=$(( (many - few) * 100 / 2999 ))
  echo "system calls per small file ($mode): $((per / 100)).$(printf %02d $((per % 100))); the most frequent in the 3,000-file run:"
  awk '$4 ~ /^[0-9]+$/ && $NF != "total" { print $4, $NF }' "$data/strace-many.txt" | sort -rn | head -6 |
    awk '{ printf "    %s %.2f per file\n", $2, $1 / 3000 }'
done
rm -rf "$data/work" "$data"/strace-*.txt
