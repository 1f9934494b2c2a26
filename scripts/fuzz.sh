#!/usr/bin/env bash
# Builds the ZIP reader's fuzz target (clang 16, libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs it for a bounded time on its seed
# corpus. Fails when the fuzzer finds a crash, a leak, a hang or undefined
# behaviour; the input that caused it is kept in the build folder.
#
#   scripts/fuzz.sh [seconds]        (default 60)
#   FUZZ_BUILD_DIR=...               (default build/fuzz)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
build="${FUZZ_BUILD_DIR:-$here/build/fuzz}"

cmake -S "$here/tests/fuzz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null
cmake --build "$build" -j2 >/dev/null

rm -rf "$build/seeds"
"$build/zip_fuzz_seeds" "$build/seeds"
mkdir -p "$build/corpus" "$build/artifacts"

log="$build/fuzz.log"
echo "fuzz: zip_fuzzer for ${seconds}s (log: $log)"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
if symbolizer="$(command -v llvm-symbolizer-16 || command -v llvm-symbolizer)"; then
  export ASAN_SYMBOLIZER_PATH="$symbolizer"
fi
set +e
"$build/zip_fuzzer" -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
    -dict="$here/tests/fuzz/zip.dict" -artifact_prefix="$build/artifacts/" -print_final_stats=1 \
    "$build/corpus" "$build/seeds" >"$log" 2>&1
status=$?
set -e
if [ "$status" -ne 0 ]; then
  tail -n 60 "$log"
  echo "fuzz: FAILED (exit $status); reproducer in $build/artifacts/"
  exit 1
fi
grep -E '^stat::number_of_executed_units|^Done' "$log" || true
echo "fuzz: passed, no crash in ${seconds}s"
