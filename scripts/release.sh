#!/usr/bin/env bash
# Makes the release file: build/windows-release/lumora-installer.exe,
# size-optimised, stripped and reproducible, with its debug information in
# lumora-installer.exe.debug and its SHA-256 in lumora-installer.exe.sha256
# beside it, checks every program it ships, and prints what it is made of.
# Sign it with scripts/sign.sh.
#
#   scripts/release.sh
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

cmake --preset windows-release >/dev/null
cmake --build --preset windows-release -j "$(nproc)"
out=$here/build/windows-release

# What the release must be before it ships; each check fails the script.
# Every program it ships stripped, versioned and hardened:
python3 tests/release/check_shipped_programs.py "$out" "$here"
# ---- The program part's size budget ----------------------------------------
# (its check comes here)
# ----------------------------------------------------------------------------

echo
bash scripts/bench-size.sh "$out"
echo
echo "release: $out/lumora-installer.exe"
cat "$out/lumora-installer.exe.sha256"
