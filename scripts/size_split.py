#!/usr/bin/env python3
"""What a release program is made of, for scripts/bench-size.sh and the
release test of the size budget (tests/release/check_program_size.sh).

  size_split.py PROGRAM             prints the split
  size_split.py --program PROGRAM   prints the program part in bytes only
  size_split.py --cxx-parts MAP     prints the C++ library's objects a map
                                    file shows linked, one "part: object" a line

The program part is the file without the embedded page and payload, whose
extents come from the symbols that embed them in the debug file beside the
program (PROGRAM.debug). The split by origin (own code, each library, the
parts of the C++ library) comes from the linker's map file, PROGRAM's name
without ".exe" plus ".map" in the same folder; without one it is left out.
"""

import collections
import os
import re
import shutil
import struct
import subprocess
import sys

BUDGET = 786_432  # 768 KiB for the program part

def fail(text):
    sys.exit(f"size_split: {text}")


def sections_of(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    count, optional_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
    sections = []
    for i in range(count):
        at = pe + 24 + optional_size + 40 * i
        name = data[at:at + 8].rstrip(b"\0").decode()
        virtual_size, rva, raw_size, raw_offset = struct.unpack_from("<IIII", data, at + 8)
        sections.append((name, rva, raw_size, raw_offset))
    return sections


def embedded_extents(debug):
    """The sizes of the embedded payload and of the page's files."""
    nm = shutil.which("x86_64-w64-mingw32-nm") or fail("x86_64-w64-mingw32-nm is missing")
    out = subprocess.run([nm, debug], check=True, capture_output=True, text=True).stdout
    symbols = {}
    for line in out.splitlines():
        m = re.match(r"([0-9a-f]+) \w (lumora_payload|lumora_page_lumora_page_tree_\d+)_(begin|end)$", line.strip())
        if m:
            symbols.setdefault(m.group(2), {})[m.group(3)] = int(m.group(1), 16)
    page_names = [n for n in symbols if n.startswith("lumora_page_")]
    if "lumora_payload" not in symbols or not page_names:
        fail(f"{debug} does not name the embedded payload and page")
    extent = lambda n: symbols[n]["end"] - symbols[n]["begin"]
    return extent("lumora_payload"), sum(extent(n) for n in page_names), len(page_names)


# The C++ library's objects by the part they serve, first match wins.
LIBSTDCXX_PARTS = [
    ("locale", r"locale|facets|codecvt|ctype|collate|messages|monetary|numeric|time_members|c\+\+locale|shim_"),
    ("iostreams", r"ios|stream|streambuf|stdio_|globals_io|compatibility"),
    ("filesystem", r"^(cow-)?(fs_|ops|dir)"),
    ("runtime (exceptions, types, new)", r"^eh_|cp-demangle|vterminate|tinfo|type_info|bad_|stdexcept|functexcept|"
                                     r"system_error|snprintf_lite|dyncast|guard|pure|del_op|new_op|new_handler"),
    ("strings", r"string"),
    ("threads", r"thread|mutex|condition_variable|future|shared_ptr|atomic"),
]

# Libraries by archive name.
LIBRARIES = {
    "z": "zlib", "deflate": "libdeflate", "winpthread": "winpthreads", "pthread": "winpthreads",
    "mingwex": "MinGW-w64 C runtime (mingwex)", "mingw32": "MinGW-w64 C runtime (mingw32)",
    "msvcrt": "msvcrt helpers", "gcc": "libgcc", "gcc_eh": "libgcc", "uuid": "uuid (GUIDs)",
}

# Output sections that take room in the file.
KEPT = {".text", ".data", ".rdata", ".pdata", ".xdata", ".idata", ".tls", ".CRT", ".reloc", ".rsrc", ".edata"}


def origin(path):
    """The row an input file of the map belongs to, or None for the page and payload."""
    m = re.search(r"lib([^/]+)\.a\(([^)]+)\)$", path)
    if m:
        library, member = m.group(1), m.group(2)
        if library.startswith("lumora_page_tree") or library == "lumora_payload":
            return None
        if library.startswith("lumora"):
            return "own code"
        if library == "stdc++":
            return f"C++ library: {cxx_part(member)}"
        if library in LIBRARIES:
            return LIBRARIES[library]
        return "import stubs (system libraries)"
    name = os.path.basename(path)
    if name.startswith("crt") or name in ("dllcrt2.o", "crtbegin.o", "crtend.o"):
        return "MinGW-w64 C runtime (mingw32)"
    if name.endswith(".res"):
        return "resources (.rsrc)"
    return "own code"


def symbol_origin(name):
    """The row a function or datum of the link-time optimised code belongs to."""
    if "nlohmann" in name:
        return "nlohmann-json"
    if re.match(r"(typeinfo|vtable|VTT|guard variable|construction vtable)( name)? for ", name):
        name = re.sub(r"^.*? for ", "", name)
        if "nlohmann" in name:
            return "nlohmann-json"
    if re.match(r"(void |bool |int |unsigned |long |char |auto )?(std::|__gnu_cxx::|__cxxabiv1::)", name):
        return "C++ library: templates made for own code"
    return "own code"


def map_split(map_file):
    """Bytes by origin from a GNU ld map file of a PE program."""
    rows = collections.Counter()
    lto_sections = []  # [start, end, [(address, symbol)]] of link-time optimised input sections
    out = None
    pending = None
    current = None
    for line in open(map_file, encoding="utf-8", errors="replace"):
        line = line.rstrip("\n")
        m = re.match(r"^(\.[\w$.]+)(\s+0x[0-9a-f]+\s+0x[0-9a-f]+)?", line)
        if m and not line.startswith(" "):
            out = m.group(1)
            current = pending = None
            continue
        if not line.startswith(" "):
            current = pending = None
            continue
        if out not in KEPT:
            continue
        m = re.match(r"^ (\S+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$", line)
        n = None if m else re.match(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$", line)
        if m or (n and pending):
            address, size, path = (m.group(2), m.group(3), m.group(4)) if m else n.groups()
            address, size = int(address, 16), int(size, 16)
            pending = current = None
            if not address or not size:
                continue
            row = origin(path)
            if row is None:
                continue
            if "ltrans" in path and out in (".text", ".rdata", ".data"):
                current = [address, address + size, []]
                lto_sections.append(current)
            else:
                rows[row] += size
            continue
        m = re.match(r"^ (\S+)$", line)
        if m:
            pending, current = m.group(1), None
            continue
        m = re.match(r"^\s+0x([0-9a-f]+)\s+(\S.*)$", line)
        if m and current is not None:
            current[2].append((int(m.group(1), 16), m.group(2)))
    for start, end, symbols in lto_sections:
        symbols.sort()
        at = start
        if not symbols or symbols[0][0] > start:
            rows["own code"] += (symbols[0][0] if symbols else end) - start
        for i, (address, name) in enumerate(symbols):
            upto = symbols[i + 1][0] if i + 1 < len(symbols) else end
            rows[symbol_origin(name)] += max(0, upto - max(address, at))
            at = max(at, upto)
    return rows


def cxx_part(member):
    for part, pattern in LIBSTDCXX_PARTS:
        if re.search(pattern, member):
            return part
    return "other"


def main():
    args = sys.argv[1:]
    if args[:1] == ["--cxx-parts"] and len(args) == 2:
        members = set(re.findall(r"libstdc\+\+\.a\(([^)]+)\)", open(args[1], encoding="utf-8", errors="replace").read()))
        for member in sorted(members):
            print(f"{cxx_part(member)}: {member}")
        return
    only_program = args[:1] == ["--program"]
    if only_program:
        args = args[1:]
    if len(args) != 1:
        fail("usage: size_split.py [--program] PROGRAM")
    exe = args[0]
    debug = exe + ".debug"
    for f in (exe, debug):
        if not os.path.isfile(f):
            fail(f"no {f}: build the release first (scripts/release.sh)")
    data = open(exe, "rb").read()
    payload, page, page_files = embedded_extents(debug)
    size = len(data)
    program = size - payload - page
    if only_program:
        print(program)
        return

    by_name = {s[0]: s[2] for s in sections_of(data)}
    resources = by_name.get(".rsrc", 0)
    code = by_name.get(".text", 0)
    unwind = by_name.get(".pdata", 0) + by_name.get(".xdata", 0)
    data_ = by_name.get(".rdata", 0) + by_name.get(".data", 0) - payload - page
    rest = size - code - unwind - data_ - payload - page - resources

    def row(label, n, note=""):
        print(f"  {label:<40}{n:>12,} bytes  {n / size:6.1%}  {note}".rstrip())
    print(f"bench-size: {exe}")
    print(f"  {'installer':<40}{size:>12,} bytes  ({size / 1e6:.2f} MB)")
    row("program: code (.text)", code)
    row("program: unwind tables", unwind, "(.pdata, .xdata)")
    row("program: data", data_, "(.rdata, .data without page and payload)")
    row("program: headers, imports, relocs", rest, "(and the rest)")
    row("page", page, f"({page_files} files)")
    row("payload", payload)
    row("resources", resources, "(.rsrc: manifest, version, icons)")
    verdict = "met" if program <= BUDGET else "MISSED"
    print(f"  program without payload and page: {program:,} bytes ({program / 1024:.1f} KiB), "
          f"budget at most {BUDGET:,} bytes (768 KiB): {verdict}")

    map_file = os.path.splitext(exe)[0] + ".map"
    if not os.path.isfile(map_file):
        print(f"  (no {os.path.basename(map_file)}: no split by origin)")
        return
    rows = map_split(map_file)
    total = sum(rows.values())
    print(f"  the program part by origin (from {os.path.basename(map_file)}; section contents before "
          f"alignment, {total:,} bytes):")
    for label, n in sorted(rows.items(), key=lambda r: -r[1]):
        print(f"    {label:<46}{n:>10,} bytes  {n / total:6.1%}")


if __name__ == "__main__":
    main()
