#!/usr/bin/env bash
# Prints what the release installer is made of: its size split into the
# program (code, unwind tables, data, imports, relocations, headers), the
# embedded page, the embedded payload and the resources, against the budget
# of at most 768 KiB (786,432 bytes) for the program without payload and page
# (the release tests fail above it); then the program part by origin (own
# code, nlohmann-json, each library, the parts of the C++ library), read from
# the linker's map file. See scripts/size_split.py.
#
#   scripts/bench-size.sh [BUILD_DIR]     (default build/windows-release,
#                                          made by scripts/release.sh)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build/windows-release}"
exe=$build/lumora-installer.exe
python3 "$here/scripts/size_split.py" "$exe"
echo "  debug file: $(stat -c %s "$exe.debug" | sed ':a;s/\B[0-9]\{3\}\>/,&/;ta') bytes ($(basename "$exe.debug"))"
