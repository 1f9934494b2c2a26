#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds both builds and runs every test:
# the host build's, the Windows build's under Wine, the page's, the fuzzer.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/setup.sh || exit 1

jobs=$(nproc)
passed=0
failed=0
failures=()

# Records the outcome of one suite from its exit status and, for ctest, its
# summary line ("N% tests passed, F tests failed out of T").
suite() {
  local name=$1; shift
  echo "==> $name"
  local log
  log=$(mktemp)
  "$@" 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  local summary
  summary=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  if [ -n "$summary" ]; then
    local f t
    f=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$summary")
    t=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$summary")
    passed=$((passed + t - f))
    failed=$((failed + f))
  elif [ "$rc" -eq 0 ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
  fi
  [ "$rc" -eq 0 ] || failures+=("$name")
  rm -f "$log"
}

build() {
  cmake --preset "$1" >/dev/null && cmake --build --preset "$1" -j "$jobs"
}

suite "host build" build host
suite "host tests" ctest --preset host -j "$jobs"
suite "windows build" build windows
suite "windows tests (Wine)" ctest --preset windows -j "$jobs"
[ -x /usr/lib/wine/wineserver ] && WINEPREFIX="$root/build/windows/wineprefix" /usr/lib/wine/wineserver -k 2>/dev/null

if [ -f frontend/package.json ]; then
  suite "page tests" bash -c 'cd frontend && npm test --silent'
fi
if [ -f scripts/fuzz.sh ]; then
  suite "extraction fuzzer" bash scripts/fuzz.sh
fi
if [ -f scripts/e2e.sh ]; then
  suite "end-to-end" bash scripts/e2e.sh
fi

if ((${#failures[@]})); then
  echo "failed suites: ${failures[*]}"
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] && ((${#failures[@]} == 0))
