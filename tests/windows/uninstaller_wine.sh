#!/usr/bin/env bash
# Runs tests/uninstaller_test.cpp's program under Wine in a prefix of its
# own, on a virtual X display: the test reads and writes that prefix's real
# registry (the product's Uninstall key, the Desktop folder, the list of
# installed programs) and starts the uninstaller with windows, so it shares
# neither with the other tests.
#
# uninstaller_wine.sh <uninstaller_test.exe> <wine prefix> [test program options]
set -uo pipefail
exe=$1 prefix=$2
shift 2

export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
wine=/usr/lib/wine/wine64 wineserver=/usr/lib/wine/wineserver
for tool in "$wine" "$wineserver" xvfb-run xdotool; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/system.reg" ]; then
      "$wine" wineboot -i </dev/null >/dev/null 2>&1
      "$wineserver" -w
    fi
  ) 9>"$prefix.lock"
fi

# The output goes through a file: Wine's background processes may outlive
# the test and would hold a pipe open.
out=$(mktemp)
trap 'rm -f "$out"; "$wineserver" -k >/dev/null 2>&1' EXIT
timeout 800 xvfb-run -a -s "-screen 0 1024x768x24 -noreset" \
  sh -c 'w=$1 x=$2 o=$3 k=$4; shift 4; "$w" "$x" "$@" >"$o" 2>&1; s=$?; "$k" -k; exit $s' \
  sh "$wine" "$exe" "$out" "$wineserver" "$@"
status=$?
tr -d '\r' <"$out"
exit $status
