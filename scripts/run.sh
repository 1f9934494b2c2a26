#!/usr/bin/env bash
# Sets up this Debian 12 machine, builds the host build and starts the
# installer in its WebKitGTK window. Everything it would write on Windows
# goes to the sandbox folder: $LUMORA_SANDBOX, by default "lumora-sandbox" in
# the user's data folder ($XDG_DATA_HOME, else ~/.local/share).
#
# Without a display ($DISPLAY and $WAYLAND_DISPLAY unset) it starts
# lumora-devhost instead, which serves the same page and backend on
# 127.0.0.1, and prints the address to open in a browser.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

bash scripts/setup.sh

if [ -z "${LUMORA_SANDBOX:-}" ]; then
  LUMORA_SANDBOX="${XDG_DATA_HOME:-${HOME:-/tmp}/.local/share}/lumora-sandbox"
fi
export LUMORA_SANDBOX
mkdir -p "$LUMORA_SANDBOX"

# LUMORA_BUILD_DIR: another build folder of the host preset (default build/host).
build="${LUMORA_BUILD_DIR:-build/host}"
cmake --preset host -B "$build" >/dev/null
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cmake --build "$build" --target lumora-devhost
  # Where the build put it (it writes each program's path into the build folder).
  devhost=$(cat "$build/lumora-devhost.path")
  echo "run: no display (\$DISPLAY and \$WAYLAND_DISPLAY are unset): starting lumora-devhost instead of the window."
  echo "run: sandbox: $LUMORA_SANDBOX"
  # The host prints its address (with this run's secret token) first.
  "$devhost" | {
    IFS= read -r url
    echo "run: open this address in a browser on this machine: $url"
    echo "run: the page's close button or result page ends it; Ctrl+C too."
    cat
  }
  exit
fi

cmake --build "$build" --target lumora-installer
installer=$(cat "$build/lumora-installer.path")
if [ "$(id -u)" -eq 0 ]; then
  # WebKitGTK's process sandbox (bubblewrap) does not run as root; the page
  # is the installer's own, embedded in the program.
  export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
fi
echo "run: sandbox: $LUMORA_SANDBOX"
exec "$installer"
