#!/usr/bin/env bash
# The power-cut test at length: installs, upgrades and uninstalls cut by a
# modelled power loss at file operations of every step of each run, chosen
# at random (tests/powercut/), each followed by the next install and by the
# installed uninstaller; prints what the cuts left and how the next runs put
# it right. Host build, in a work folder of its own. The test suite runs a
# fixed 36 cuts (powercut_test). With --kill, kills instead (the kill test,
# scripts/bench-kill.sh).
#
#   scripts/bench-powercut.sh [--kill] [CUTS] [SEED]   (default 150, a random seed)
#   BENCH_BUILD_DIR=...                                (default build/host)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
mode=()
if [ "${1:-}" = --kill ]; then mode=(--kill); shift; fi
cuts="${1:-150}"
build="${BENCH_BUILD_DIR:-$here/build/host}"

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake --preset host -B "$build" >/dev/null
fi
cmake --build "$build" -j2 --target powercut_bench >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$build/tests/powercut/powercut_bench" "${mode[@]}" "$work/run" "$cuts" ${2:+"$2"}
