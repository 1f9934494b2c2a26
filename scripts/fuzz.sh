#!/usr/bin/env bash
# Builds the fuzz targets (clang 16, libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs each for a bounded time on its seed
# corpus: the ZIP reader on archives, the bridge on page messages. Fails when
# a fuzzer finds a crash, a leak, a hang or undefined behaviour; the input
# that caused it is kept in the build folder.
#
#   scripts/fuzz.sh [seconds per target]        (default 30)
#   FUZZ_BUILD_DIR=...                           (default build/fuzz)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-30}"
build="${FUZZ_BUILD_DIR:-$here/build/fuzz}"

cmake -S "$here/tests/fuzz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null
cmake --build "$build" -j2 >/dev/null

rm -rf "$build/seeds"
"$build/zip_fuzz_seeds" "$build/seeds/zip"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
if symbolizer="$(command -v llvm-symbolizer-16 || command -v llvm-symbolizer)"; then
  export ASAN_SYMBOLIZER_PATH="$symbolizer"
fi

passed=0
failed=0
# fuzz <target> <seed folder> <libFuzzer options...>
fuzz() {
  local target=$1 seeds=$2
  shift 2
  local corpus="$build/corpus/$target" artifacts="$build/artifacts/$target/" log="$build/$target.log"
  mkdir -p "$corpus" "$artifacts"
  echo "fuzz: $target for ${seconds}s (log: $log)"
  local status=0
  "$build/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$artifacts" \
      -print_final_stats=1 "$@" "$corpus" "$seeds" >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$log"
    echo "fuzz: $target FAILED (exit $status); reproducer in $artifacts"
    failed=$((failed + 1))
    return
  fi
  grep -E '^stat::number_of_executed_units|^Done' "$log" || true
  passed=$((passed + 1))
}

fuzz zip_fuzzer "$build/seeds/zip" -max_len=8192 -dict="$here/tests/fuzz/zip.dict"
# Long enough for messages nested far past the bridge's limit.
fuzz bridge_fuzzer "$here/tests/fuzz/bridge_seeds" -max_len=16384 -dict="$here/tests/fuzz/bridge.dict"

echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
