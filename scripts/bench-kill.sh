#!/usr/bin/env bash
# The kill test: upgrades killed (SIGKILL) at random moments of a whole
# install, each followed by the next install and by the installed
# uninstaller, half as many again by the uninstaller at once; prints how
# many left the product runnable right after the kill and how many the next
# runs put right (bench/kill_bench.cpp). Host build, in a sandbox of its own.
#
#   scripts/bench-kill.sh [KILLS] [SEED]     (default 30, a random seed)
#   BENCH_BUILD_DIR=...                      (default build/host)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
kills="${1:-30}"
build="${BENCH_BUILD_DIR:-$here/build/host}"

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake --preset host -B "$build" >/dev/null
fi
cmake --build "$build" -j2 --target kill_bench >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$build/bench/kill_bench" "$work/sandbox" "$kills" ${2:+"$2"}
