#!/usr/bin/env python3
"""Every program the release installer ships, as it ships them: the
installer itself and each program and library of the payload embedded in it.
Each one must be

- stripped: no symbols and no debug sections, only a link to its debug file
  (found beside the built program, its CRC matching);
- versioned: a version block (read by wrestool) with the product's name,
  version and company from installer/product.h, the same in every program
  (the installer's own block holds the company only);
- protected: built with the stack protector, so code that checks the guard
  calls this build's own failure handler (found through the debug file's
  symbols), MinGW's libssp nowhere in it; address space layout
  randomisation with high-entropy addresses and relocations, and
  non-executable data;
- loading at start only the libraries Windows takes from its own folder.

check_shipped_programs.py <release build folder> <source folder>
"""

import os
import re
import struct
import subprocess
import sys
import tempfile
import zlib

BUILD, SOURCE = sys.argv[1:3]
sys.path.insert(0, os.path.join(SOURCE, "scripts"))
import shipped  # noqa: E402

OBJDUMP = "x86_64-w64-mingw32-objdump"
NM = "x86_64-w64-mingw32-nm"
STARTUP_LIBRARIES = {"kernel32.dll", "advapi32.dll", "ntdll.dll", "msvcrt.dll"}
LIBSSP_SYMBOLS = {"__chk_fail", "__stack_chk_fail_local", "__guard_setup"}

product = open(os.path.join(SOURCE, "installer", "product.h"), encoding="utf-8").read()


def constant(name):
    return re.search(r'%s = "([^"]+)";' % name, product).group(1)


VERSION = constant("kDisplayVersion")
PRODUCT = constant("kDisplayName")
PUBLISHER = constant("kPublisher")
failures = []


def fail(program, what):
    failures.append("%s: %s" % (program, what))


def run(*command):
    return subprocess.run(command, check=True, capture_output=True).stdout


def pe_headers(image):
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    symbols_at, symbols = struct.unpack_from("<II", image, pe + 12)
    optional = pe + 24
    characteristics = struct.unpack_from("<H", image, optional + 70)[0]
    sections = []
    count, optional_size = struct.unpack_from("<H", image, pe + 6)[0], struct.unpack_from("<H", image, pe + 20)[0]
    for i in range(count):
        at = optional + optional_size + 40 * i
        name = image[at:at + 8].rstrip(b"\0").decode()
        if name.startswith("/"):  # a long name, in the string table after the symbols
            strings = symbols_at + 18 * symbols + int(name[1:])
            name = image[strings:image.index(b"\0", strings)].decode()
        raw_size, raw_offset = struct.unpack_from("<II", image, at + 16)
        sections.append((name, raw_offset, raw_size))
    return symbols_at, symbols, characteristics, sections


def version_block(path):
    """{"fixed": (file version, product version), "strings": {...}}."""
    data = subprocess.run(["wrestool", "-x", "--raw", "-t", "16", path], capture_output=True).stdout
    if not data:
        return None
    block = {"fixed": None, "strings": {}}

    def node(at, depth):
        length, value_length, kind = struct.unpack_from("<HHH", data, at)
        end = at + length
        key_end = at + 6
        while data[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = data[at + 6:key_end].decode("utf-16-le")
        pos = (key_end + 2 + 3) & ~3
        size = value_length * 2 if kind == 1 else value_length
        value = data[pos:pos + size]
        if key == "VS_VERSION_INFO" and size >= 52:
            sig, _, fms, fls, pms, pls = struct.unpack_from("<IIIIII", value)
            if sig == 0xFEEF04BD:
                block["fixed"] = tuple("%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
                                       for ms, ls in ((fms, fls), (pms, pls)))
        elif kind == 1 and depth == 3:
            block["strings"][key] = value.decode("utf-16-le").rstrip("\0")
        pos = (pos + size + 3) & ~3
        while pos < end:
            pos = (node(pos, depth + 1) + 3) & ~3
        return end

    node(0, 0)
    return block


def check(name, path, debug_dir, versioned_fully):
    image = open(path, "rb").read()
    symbols_at, symbols, characteristics, sections = pe_headers(image)
    names = [s[0] for s in sections]

    # Stripped, with its debug information in a file of its own.
    if symbols:
        fail(name, "keeps a symbol table (%d symbols)" % symbols)
    debug_sections = [n for n in names if n.startswith((".debug", ".zdebug"))]
    if debug_sections:
        fail(name, "keeps debug sections %s" % debug_sections)
    link = next(((o, s) for n, o, s in sections if n == ".gnu_debuglink"), None)
    if not link:
        fail(name, "names no debug file (.gnu_debuglink)")
        return
    raw = image[link[0]:link[0] + link[1]]
    debug_name = raw[:raw.index(b"\0")].decode()
    crc_at = (len(debug_name) + 1 + 3) & ~3
    crc = struct.unpack_from("<I", raw, crc_at)[0]
    debug = os.path.join(debug_dir, debug_name)
    if not os.path.isfile(debug):
        fail(name, "its debug file %s is not in %s" % (debug_name, debug_dir))
        return
    if zlib.crc32(open(debug, "rb").read()) != crc:
        fail(name, "its debug file %s is not the one it was stripped into" % debug)
        return

    # Its version block.
    block = version_block(path)
    if not block or not block["fixed"]:
        fail(name, "has no version block")
    else:
        strings = block["strings"]
        if strings.get("CompanyName") != PUBLISHER:
            fail(name, "CompanyName %r, want %r" % (strings.get("CompanyName"), PUBLISHER))
        if versioned_fully:
            numeric = VERSION + ".0"
            if block["fixed"] != (numeric, numeric):
                fail(name, "file and product version %s, want %s for both" % (block["fixed"], numeric))
            want = {"ProductName": PRODUCT, "FileVersion": VERSION, "ProductVersion": VERSION,
                    "OriginalFilename": os.path.basename(name)}
            for key, value in want.items():
                if strings.get(key) != value:
                    fail(name, "%s %r, want %r" % (key, strings.get(key), value))
            if not strings.get("FileDescription", "").startswith(PRODUCT):
                fail(name, "FileDescription %r does not name the product" % strings.get("FileDescription"))

    # The stack protector: calls to the failure handler this build defines.
    table = {}
    for line in run(NM, debug).decode().splitlines():
        parts = line.split()
        if len(parts) == 3:
            table[parts[2]] = (parts[1], int(parts[0], 16))
    handler = table.get("__stack_chk_fail")
    if not handler or handler[0] not in "Tt" or "__stack_chk_guard" not in table:
        fail(name, "defines no stack guard and failure handler: not built with the stack protector")
    else:
        calls = len(re.findall(rb"\tcall +(?:0x)?0*%x\b" % handler[1], run(OBJDUMP, "-d", "--no-show-raw-insn", path)))
        if calls == 0:
            fail(name, "never calls the stack protector's failure handler: not built with it")
    if LIBSSP_SYMBOLS & table.keys():
        fail(name, "links MinGW's libssp (%s)" % sorted(LIBSSP_SYMBOLS & table.keys()))

    # Address space layout randomisation (with relocations to move by),
    # high-entropy addresses, non-executable data.
    for bit, what in ((0x20, "high-entropy ASLR"), (0x40, "ASLR (dynamic base)"), (0x100, "DEP (NX compatible)")):
        if not characteristics & bit:
            fail(name, "lacks %s" % what)
    if ".reloc" not in names:
        fail(name, "has no relocations: ASLR cannot move it")

    headers = run(OBJDUMP, "-p", path).decode(errors="replace")
    imports = {m.lower() for m in re.findall(r"DLL Name: (\S+)", headers)}
    if imports - STARTUP_LIBRARIES:
        fail(name, "loads at start %s, which Windows would look for beside it" % sorted(imports - STARTUP_LIBRARIES))
    if "CryptAcquireContext" in headers:
        fail(name, "imports the CryptoAPI (libssp's guard set-up)")
    return True


installer = os.path.join(BUILD, "lumora-installer.exe")
image = open(installer, "rb").read()
checked = [("lumora-installer.exe", check("lumora-installer.exe", installer, BUILD, False))]
payload_programs = shipped.programs(image)
if not payload_programs:
    fail("payload", "holds no program")
with tempfile.TemporaryDirectory() as work:
    for entry, data in payload_programs:
        path = os.path.join(work, entry.replace("/", "_"))
        with open(path, "wb") as out:
            out.write(data)
        debug_dir = os.path.join(BUILD, "product", os.path.dirname(entry))
        checked.append((entry, check(entry, path, debug_dir, True)))

for name, _ in checked:
    mine = [f for f in failures if f.startswith(name + ":")]
    print(("FAILED: %s\n  " % name + "\n  ".join(mine)) if mine else "ok: %s" % name)
for f in failures:
    if not any(f.startswith(n + ":") for n, _ in checked):
        print("FAILED: " + f)
print("shipped programs: %d checked, %d failures" % (len(checked), len(failures)))
sys.exit(1 if failures else 0)
