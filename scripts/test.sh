#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds both builds and runs every test:
# the host build's, scripts/run.sh without a display, the Windows build's
# under Wine, the page's, the fuzzers.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/setup.sh || exit 1

jobs=$(nproc)
passed=0
failed=0
failures=()

# Runs one suite and adds its counts, read from the runner's summary line,
# or counts it as one test by its exit status where it prints none.
suite() {
  local name=$1; shift
  echo "==> $name"
  local log
  log=$(mktemp)
  "$@" 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  local summary p f
  # ctest: "N% tests passed, F tests failed out of T"
  summary=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  if [ -n "$summary" ]; then
    f=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$summary")
    p=$(( $(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$summary") - f ))
  else
    # Vitest: "Tests  90 passed | 2 failed (92)"; the end-to-end suite and
    # others: "N passed, M failed".
    summary=$(sed -E 's/\x1b\[[0-9;]*m//g' "$log" | grep -E '^ *Tests +[0-9]+ (passed|failed)|^[A-Za-z-]*:? *[0-9]+ passed, [0-9]+ failed' | tail -n 1)
    p=$(grep -oE '[0-9]+ passed' <<<"$summary" | grep -oE '[0-9]+' || true)
    f=$(grep -oE '[0-9]+ failed' <<<"$summary" | grep -oE '[0-9]+' || true)
  fi
  if [ -n "${p:-}" ] || [ -n "${f:-}" ]; then
    passed=$((passed + ${p:-0}))
    failed=$((failed + ${f:-0}))
  elif [ "$rc" -eq 0 ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
  fi
  # A runner that exits non-zero fails the run even when its counts look clean.
  if [ "$rc" -ne 0 ] && [ "${f:-0}" -eq 0 ] && [ -n "${p:-}" ]; then failed=$((failed + 1)); fi
  [ "$rc" -eq 0 ] || failures+=("$name")
  rm -f "$log"
}

# A build is no test: it counts only when it fails.
build() {
  echo "==> $1 build"
  if ! { cmake --preset "$1" >/dev/null && cmake --build --preset "$1" -j "$jobs"; }; then
    failed=$((failed + 1))
    failures+=("$1 build")
    return 1
  fi
}

suite "layers" bash scripts/check-layers.sh
if build host; then
  suite "host tests" ctest --preset host -j "$jobs"
  # The README's first command on a machine without a display.
  suite "run without a display" python3 tests/scripts/check_run.py
fi
build windows && suite "windows tests (Wine)" ctest --preset windows -j "$jobs"
[ -x /usr/lib/wine/wineserver ] && WINEPREFIX="$root/build/windows/wineprefix" /usr/lib/wine/wineserver -k 2>/dev/null

# The release file: the installer tests again on the file we ship, its
# signing, and a second release build in a copy of the tree that must give
# the same bytes.
if build windows-release; then
  if cmake --build --preset windows-release -j "$jobs" --target release_test_programs; then
    suite "release tests (Wine)" ctest --preset windows-release -j "$jobs"
  else
    failed=$((failed + 1))
    failures+=("windows-release test programs build")
  fi
  [ -x /usr/lib/wine/wineserver ] && WINEPREFIX="$root/build/windows-release/wineprefix" /usr/lib/wine/wineserver -k 2>/dev/null
  suite "reproducible release" bash scripts/check-reproducible.sh --against build/windows-release
fi

if [ -f frontend/package.json ]; then
  suite "page tests" bash -c 'cd frontend && npm test --silent'
fi
if [ -f scripts/fuzz.sh ]; then
  suite "fuzzers" bash scripts/fuzz.sh
fi
if [ -f scripts/e2e.sh ]; then
  suite "end-to-end" bash scripts/e2e.sh
fi

if ((${#failures[@]})); then
  echo "failed suites: ${failures[*]}"
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] && ((${#failures[@]} == 0))
