#!/usr/bin/env bash
# Runs the real lumora-installer.exe under Wine with a stand-in WebView2
# runtime (tests/windows/fake_webview2) registered for the current user, on
# a virtual X display. The stand-in plays one session against the shell and
# reports what it saw; the program must end with status 0 when the page
# quits.
#
# check_installer_fake_webview2.sh <lumora-installer.exe> <EmbeddedBrowserWebView.dll> <work folder> <wine prefix>
set -euo pipefail
exe=$1 dll=$2 work=$3 prefix=$4

export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
wine=/usr/lib/wine/wine64 wineserver=/usr/lib/wine/wineserver
for tool in "$wine" "$wineserver" xvfb-run; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

# A prefix of its own: the registration below must not reach the tests that
# expect no runtime at all.
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$(dirname "$prefix")"
  "$wine" wineboot -i >/dev/null 2>&1
  "$wineserver" -w
fi

rm -rf "$work"
version=120.0.2210.91
mkdir -p "$work/runtime/$version/EBWebView/x64"
cp "$dll" "$work/runtime/$version/EBWebView/x64/EmbeddedBrowserWebView.dll"
report=$work/report.txt
winpath() { echo "Z:${1//\//\\}"; }

key='HKCU\Software\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
"$wine" reg add "$key" /v EBWebView /t REG_SZ /d "$(winpath "$work/runtime/$version")" /reg:32 /f >/dev/null
cleanup() {
  "$wine" reg delete 'HKCU\Software\Microsoft\EdgeUpdate' /reg:32 /f >/dev/null 2>&1 || true
  "$wineserver" -k >/dev/null 2>&1 || true
}
trap cleanup EXIT

status=0
LUMORA_FAKE_WEBVIEW2_REPORT=$(winpath "$report") \
  timeout 120 xvfb-run -a -s "-screen 0 1280x800x24" \
  sh -c '"$1" "$2" 2>"$3"; s=$?; "$4" -k; exit $s' sh "$wine" "$exe" "$work/stderr.txt" "$wineserver" || status=$?

echo "exit status: $status"
echo "--- report"
cat "$report" 2>/dev/null || echo "(no report)"
echo "--- stderr"
cat "$work/stderr.txt" 2>/dev/null || true
echo "---"

failed=0
[ "$status" -eq 0 ] || { echo "FAIL: exit status $status, want 0"; failed=1; }
[ -f "$report" ] || { echo "FAIL: the stand-in runtime was never loaded"; exit 1; }
if grep -q '^fail' "$report"; then echo "FAIL: the session saw faults"; failed=1; fi
grep -qx 'done' "$report" || { echo "FAIL: the session did not run to its end"; failed=1; }
grep -q '^ok the web view is closed with the window' "$report" || { echo "FAIL: the web view was not closed"; failed=1; }
exit $failed
