#!/usr/bin/env bash
# Installs every Debian and npm package the project needs. Safe to run again:
# when everything is present it only checks and returns.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  build-essential cmake ninja-build pkg-config git
  g++-mingw-w64-x86-64-posix mingw-w64-tools binutils-mingw-w64-x86-64
  wine64 libz-mingw-w64-dev
  googletest zlib1g-dev libdeflate-dev nlohmann-json3-dev libboost1.81-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  xvfb xauth xdotool x11-utils python3
  clang-14 libclang-rt-14-dev clang-16 libclang-rt-16-dev libc++-16-dev libc++abi-16-dev
  unzip libarchive-tools strace icoutils pev liblnk-utils libicu-dev
  librsvg2-bin imagemagick fonts-wqy-microhei openssl osslsigncode
  chromium
)
# Node.js may come from elsewhere with npm inside it; only ask Debian when it is absent.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The page's packages, pinned by package-lock.json.
if [ -f "$here/frontend/package-lock.json" ]; then
  stamp="$here/frontend/node_modules/.lock-stamp"
  if [ ! -f "$stamp" ] || ! cmp -s "$here/frontend/package-lock.json" "$stamp"; then
    (cd "$here/frontend" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$here/frontend/package-lock.json" "$stamp"
  fi
fi
