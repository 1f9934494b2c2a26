#!/usr/bin/env bash
# Prints the payload's size against zlib's level 9 of the same entries, and
# the time the installer's inflater takes for each: the payload of the
# release build (scripts/release.sh), packed by tools/mkpayload with
# libdeflate's level 12, entry by entry.
#
#   scripts/bench-payload.sh [RELEASE_BUILD_DIR] [ROUNDS]
#                                (default build/windows-release, 20 rounds)
#   BENCH_BUILD_DIR=...          the host build of the benchmark (default build/bench)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
release="${1:-$here/build/windows-release}"
rounds="${2:-20}"
build="${BENCH_BUILD_DIR:-$here/build/bench}"
for f in "$release/payload/payload.zip" "$release/payload/entries.txt"; do
  [ -f "$f" ] || { echo "bench-payload: no $f: run scripts/release.sh first" >&2; exit 1; }
done
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake --preset host -B "$build" >/dev/null
fi
cmake --build "$build" -j2 --target payload_bench >/dev/null

files=()
while IFS= read -r entry; do
  [[ $entry == *=* ]] && files+=("${entry#*=}")
done <"$release/payload/entries.txt"
echo "bench-payload: $release/payload/payload.zip, ${#files[@]} files, best of $rounds inflates"
"$build/bench/payload_bench" "$rounds" "$release/payload/payload.zip" "${files[@]}"
