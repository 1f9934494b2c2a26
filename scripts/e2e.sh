#!/usr/bin/env bash
# End-to-end tests of the installer's page with its real backend: headless
# chromium drives the page that lumora-devhost serves, once with the host
# build and once with the Windows build under Wine, each installing onto a
# throwaway machine (frontend/e2e/). Screenshots and the screens and logs of
# failed cases go to build/e2e-artifacts/.
#
# Needs both builds (cmake --build --preset host / windows) and the page's
# packages (scripts/setup.sh). Other build folders:
#   E2E_HOST_BUILD=build/h8-host E2E_WINDOWS_BUILD=build/h8-win bash scripts/e2e.sh
# One target only: E2E_TARGETS=host (or wine).
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

host_build="$(realpath -m "${E2E_HOST_BUILD:-build/host}")"
windows_build="$(realpath -m "${E2E_WINDOWS_BUILD:-build/windows}")"
artifacts="$root/build/e2e-artifacts"
rm -rf "$artifacts"
mkdir -p "$artifacts"

passed=0
failed=0

# Runs the suite against one build, within a time limit, and adds up the
# "N passed, M failed" line it ends with; a run that ends without it counts
# as one failure more.
run() {
  local kind=$1 build=$2
  echo "==> e2e: $kind ($build)"
  local log
  log=$(mktemp)
  (cd frontend && timeout -k 15 600 node e2e/run.mjs --target "$kind" --build "$build" --artifacts "$artifacts") 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  local summary
  summary=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$log" | tail -n 1)
  rm -f "$log"
  if [ -n "$summary" ]; then
    passed=$((passed + ${summary%% passed*}))
    local f=${summary#*, }
    failed=$((failed + ${f%% failed}))
  fi
  if [ -z "$summary" ] || { [ "$rc" -ne 0 ] && [ "${f%% failed}" -eq 0 ]; }; then
    echo "e2e: the $kind run ended with status $rc"
    failed=$((failed + 1))
  fi
}

for kind in ${E2E_TARGETS:-host wine}; do
  case $kind in
    host) run host "$host_build" ;;
    wine) run wine "$windows_build" ;;
    *) echo "e2e: unknown target $kind"; failed=$((failed + 1)) ;;
  esac
done

echo "e2e artifacts: $artifacts"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
