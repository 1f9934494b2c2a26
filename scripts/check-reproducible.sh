#!/usr/bin/env bash
# Checks that the release build is reproducible: the same sources built in
# different folders give the same lumora-installer.exe, byte for byte, with
# the same debug file and checksum, the same programs of its payload with
# their debug files, and no build folder named inside them.
#
#   scripts/check-reproducible.sh [--against BUILD_DIR] [WORK_DIR]
#
# Copies the working tree (committed and untracked files, as git lists them)
# into folders of different names and depths under WORK_DIR (default
# build/reproducible) and makes the release build in each, with no compiler
# cache. --against compares one such build with an existing release build of
# this tree (build/windows-release made by scripts/release.sh from the same
# sources), which saves one build.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
against=""
work=""
while (($#)); do
  case $1 in
    --against) against=$(realpath "${2:?}"); shift 2 ;;
    -*) echo "usage: $0 [--against BUILD_DIR] [WORK_DIR]" >&2; exit 2 ;;
    *) work=$1; shift ;;
  esac
done
work=$(realpath -m "${work:-$root/build/reproducible}")
jobs=$(nproc)
files=(lumora-installer.exe lumora-installer.exe.debug lumora-installer.exe.sha256)

# A copy of the working tree at <folder>/src, built there.
build_copy() {
  local src=$1/src
  rm -rf "$1"
  mkdir -p "$src"
  if git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
    (cd "$root" && git ls-files -z --cached --others --exclude-standard | xargs -0 -r sh -c '
       for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh | tar --null -T - -cf -)
  else  # a source tree without git: all but what builds make
    tar -C "$root" --exclude=./build --exclude=node_modules --exclude=./frontend/dist -cf - .
  fi | tar -xf - -C "$src" || return 1
  # The page's packages, as installed (the page build reads, never writes them).
  ln -s "$root/frontend/node_modules" "$src/frontend/node_modules"
  echo "reproducible: building in $src"
  local start=$SECONDS
  (cd "$src" && export CCACHE_DISABLE=1 &&
     cmake --preset windows-release >"$1/configure.log" 2>&1 &&
     cmake --build --preset windows-release -j "$jobs" >"$1/build.log" 2>&1) ||
    { tail -n 30 "$1/configure.log" "$1/build.log" 2>/dev/null; return 1; }
  echo "reproducible: built in $((SECONDS - start)) s"
}

# Names the parts of two PE files (headers, sections, what follows them)
# that hold the bytes where they differ.
differing_sections() {
  python3 - "$1" "$2" <<'PY'
import struct, sys
a, b = (open(p, "rb").read() for p in sys.argv[1:3])
if a[:2] != b"MZ" or b[:2] != b"MZ":
    sys.exit()
if len(a) != len(b):
    print(f"    sizes differ: {len(a)} and {len(b)} bytes")
pe = struct.unpack_from("<I", a, 0x3C)[0]
count, optional = struct.unpack_from("<H", a, pe + 6)[0], struct.unpack_from("<H", a, pe + 20)[0]
parts = []
for i in range(count):
    at = pe + 24 + optional + 40 * i
    name = a[at:at + 8].rstrip(b"\0").decode(errors="replace")
    size, offset = struct.unpack_from("<II", a, at + 16)
    parts.append((offset, offset + size, name))
found = {}
for i in range(min(len(a), len(b))):
    if a[i] != b[i]:
        where = next((n for lo, hi, n in parts if lo <= i < hi), "headers" if i < 4096 else "after the sections")
        found[where] = found.get(where, 0) + 1
for where, n in sorted(found.items()):
    print(f"    {where}: {n} bytes differ")
PY
}

passed=0
failed=0
result() {  # result NAME OK [DETAILS...]
  local name=$1 ok=$2; shift 2
  if [ "$ok" = 1 ]; then passed=$((passed + 1)); echo "ok: $name"
  else failed=$((failed + 1)); echo "FAILED: $name"; printf '%s\n' "$@"; fi
}

one=$work/one
two=$work/the-second-tree
copies=("$two")
first=$against
if [ -z "$against" ]; then
  copies=("$one" "$two")
  first=$one/src/build/windows-release
fi
for copy in "${copies[@]}"; do
  if ! build_copy "$copy"; then
    result "release build in $copy" 0
    echo "reproducible: $passed passed, $failed failed"
    exit 1
  fi
done
second=$two/src/build/windows-release
# The payload's programs and their debug files, as the first build made them.
while IFS= read -r f; do
  files+=("$f")
done < <(cd "$first" && find product -type f \( -name '*.exe' -o -name '*.dll' -o -name '*.debug' \) | sort)

for f in "${files[@]}"; do
  if [ ! -f "$first/$f" ] || [ ! -f "$second/$f" ]; then
    result "$f identical" 0 "    missing in $first or $second"
  elif cmp -s "$first/$f" "$second/$f"; then
    result "$f identical" 1
  else
    details=$(differing_sections "$first/$f" "$second/$f")
    # What the build put into the program, compared on its own.
    for part in payload/payload.zip page_tree/lumora_page_tree/dist; do
      diff -rq "$first/$part" "$second/$part" >/dev/null 2>&1 || details+=$'\n'"    $part differs too"
    done
    result "$f identical" 0 "$details"
  fi
done

# No folder of either build inside the shipped files or their debug files.
for f in "${files[@]}"; do
  [[ $f == *.sha256 ]] && continue
  found=""
  for build in "$first" "$second"; do
    for path in "$root" "$work" "$(dirname "$(dirname "$build")")"; do
      [ -f "$build/$f" ] && grep -a -q -F "$path/" "$build/$f" && found+=" $build/$f names $path"$'\n'
    done
  done
  if [ -z "$found" ]; then result "$f names no build folder" 1
  else result "$f names no build folder" 0 "$(sort -u <<<"$found")"; fi
done

echo "reproducible: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
