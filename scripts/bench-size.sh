#!/usr/bin/env bash
# Prints what the release installer is made of: its size split into the
# program (code, unwind tables, data, imports, relocations, headers), the
# embedded page, the embedded payload and the resources, against the target
# of at most 1.5 MB (1,500,000 bytes) for the program without payload and page.
#
#   scripts/bench-size.sh [BUILD_DIR]     (default build/windows-release,
#                                          made by scripts/release.sh)
#
# The page's and the payload's extents come from the symbols that embed them,
# read from the debug file beside the program.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build/windows-release}"
exe=$build/lumora-installer.exe
debug=$exe.debug
for f in "$exe" "$debug"; do
  [ -f "$f" ] || { echo "bench-size: no $f: run scripts/release.sh first" >&2; exit 1; }
done
nm=$(command -v x86_64-w64-mingw32-nm) || { echo "bench-size: x86_64-w64-mingw32-nm is missing" >&2; exit 1; }

"$nm" "$debug" | python3 -c '
import re, struct, sys

exe = sys.argv[1]
data = open(exe, "rb").read()
pe = struct.unpack_from("<I", data, 0x3C)[0]
count, optional_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
image_base = struct.unpack_from("<Q", data, pe + 24 + 24)[0]
sections = []
for i in range(count):
    at = pe + 24 + optional_size + 40 * i
    name = data[at:at + 8].rstrip(b"\0").decode()
    virtual_size, rva, raw_size, raw_offset = struct.unpack_from("<IIII", data, at + 8)
    sections.append((name, rva, raw_size, raw_offset))
headers = min(s[3] for s in sections if s[2])

symbols = {}
for line in sys.stdin:
    m = re.match(r"([0-9a-f]+) \w (lumora_payload|lumora_page_lumora_page_tree_\d+)_(begin|end)$", line.strip())
    if m:
        symbols.setdefault(m.group(2), {})[m.group(3)] = int(m.group(1), 16)
def extent(names):
    return sum(symbols[n]["end"] - symbols[n]["begin"] for n in names)
page_names = [n for n in symbols if n.startswith("lumora_page_")]
if "lumora_payload" not in symbols or not page_names:
    sys.exit("bench-size: the debug file does not name the embedded payload and page")
payload = extent(["lumora_payload"])
page = extent(page_names)
size = len(data)
by_name = {s[0]: s[2] for s in sections}
resources = by_name.get(".rsrc", 0)
code = by_name.get(".text", 0)
unwind = by_name.get(".pdata", 0) + by_name.get(".xdata", 0)
data_ = by_name.get(".rdata", 0) + by_name.get(".data", 0) - payload - page
rest = size - code - unwind - data_ - payload - page - resources
program = size - payload - page
target = 1_500_000

def row(label, n, note=""):
    print(f"  {label:<34}{n:>12,} bytes  {n / size:6.1%}  {note}".rstrip())
print(f"bench-size: {exe}")
total = "installer"
print(f"  {total:<34}{size:>12,} bytes  ({size / 1e6:.2f} MB)")
row("program: code (.text)", code)
row("program: unwind tables", unwind, "(.pdata, .xdata)")
row("program: data", data_, "(.rdata, .data without page and payload)")
row("program: headers, imports, relocs", rest, "(and the rest)")
row("page", page, f"({len(page_names)} files)")
row("payload", payload)
row("resources", resources, "(.rsrc: manifest, version, icons)")
verdict = "met" if program <= target else "MISSED"
print(f"  program without payload and page: {program:,} bytes ({program / 1e6:.3f} MB), "
      f"target at most {target / 1e6:.1f} MB: {verdict}")
' "$exe"
echo "  debug file: $(stat -c %s "$debug" | sed ':a;s/\B[0-9]\{3\}\>/,&/;ta') bytes ($(basename "$debug"))"
