#!/usr/bin/env bash
# What closing a running product adds to a whole install: the median of
# whole installs with no product running and with a stand-in that closes at
# once when asked (bench/stop_bench.cpp). Host build, in a sandbox of its own.
#
#   scripts/bench-stop.sh [ROUNDS]           (default 7)
#   BENCH_BUILD_DIR=...                      (default build/host)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BENCH_BUILD_DIR:-$here/build/host}"

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake --preset host -B "$build" >/dev/null
fi
cmake --build "$build" -j2 --target stop_bench closing_product >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$build/bench/stop_bench" "$work/sandbox" "$build/tests/closing_product" ${1:+"$1"}
