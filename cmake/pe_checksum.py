#!/usr/bin/env python3
"""Writes the checksum of a PE image into its optional header, in place.

Usage: pe_checksum.py <image>

The checksum Windows checks (CheckSumMappedFile): the image as 16-bit
little-endian words, the checksum field itself counted as zero, added with
the carries folded back in, plus the file's length. Any edit of the image
after linking must be followed by this.

An image of odd length (objcopy ends it with the string table of long
section names) is first padded with zeros to a multiple of eight bytes: some
tools (osslsigncode among them) count only whole words of the length and
reckon such a file's checksum one lower than Windows does, and the
certificate table that signing appends starts at such a multiple anyway.
"""

import array
import struct
import sys


def main(path):
    with open(path, "rb") as f:
        image = bytearray(f.read())
    if image[:2] != b"MZ":
        sys.exit("%s: not a PE image" % path)
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        sys.exit("%s: not a PE image" % path)
    image += bytes(-len(image) % 8)
    field = pe + 4 + 20 + 64  # signature, file header, then the optional header's CheckSum
    struct.pack_into("<I", image, field, 0)
    words = array.array("H", bytes(image) + (b"\0" if len(image) % 2 else b""))
    if sys.byteorder != "little":
        words.byteswap()
    total = sum(words)
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    struct.pack_into("<I", image, field, (total + len(image)) & 0xFFFFFFFF)
    with open(path, "wb") as f:
        f.write(image)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
