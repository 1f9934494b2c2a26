#!/usr/bin/env bash
# The PE checksum stored in the installer's header is the one its bytes give,
# as osslsigncode computes it (independently of the build, which writes it
# with cmake/pe_checksum.py), and it is set.
#
# check_pe_checksum.sh <lumora-installer.exe>
set -uo pipefail
exe=$1
command -v osslsigncode >/dev/null || { echo "missing osslsigncode" >&2; exit 1; }

# The file is not signed, so verify fails; its checksum lines are what count:
# "PE checksum : X" when the stored one is right (or zero), else
# "Current PE checksum : X" and "Calculated PE checksum: Y".
report=$(osslsigncode verify "$exe" 2>&1)
calculated=$(sed -nE 's/^(Calculated )?PE checksum *: *([0-9A-Fa-f]{8})\b.*/\2/p' <<<"$report" | tail -n 1)
# The CheckSum field: 88 bytes after the "PE\0\0" the DOS header points at.
stored=$(python3 -c '
import struct, sys
image = open(sys.argv[1], "rb").read()
pe = struct.unpack_from("<I", image, 0x3C)[0]
print("%08X" % struct.unpack_from("<I", image, pe + 88)[0])' "$exe")

if [ -z "$calculated" ]; then
  echo "FAILED: osslsigncode computed no checksum for $exe:"
  echo "$report"
  exit 1
fi
calculated=${calculated^^}
if [ "$stored" = "00000000" ]; then
  echo "FAILED: $exe has no PE checksum (osslsigncode computes $calculated)"
  exit 1
fi
if [ "$stored" != "$calculated" ]; then
  echo "FAILED: $exe stores PE checksum $stored, osslsigncode computes $calculated"
  exit 1
fi
echo "ok: $exe stores PE checksum $stored, as osslsigncode computes it"
