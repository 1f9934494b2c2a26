"""What a release installer ships, read from the file itself: the payload
archive embedded in it and the programs and libraries that archive holds.
Used by scripts/sign.sh and the release tests.

  shipped.py same-payload INSTALLER PAYLOAD.zip   status 0 when INSTALLER
                                                  embeds exactly PAYLOAD.zip
  shipped.py extract INSTALLER FOLDER             writes the payload's
                                                  programs and libraries
                                                  under FOLDER, by entry name
"""

import io
import os
import struct
import sys
import zipfile


def embedded_payload(image):
    """The bytes of the ZIP archive embedded in a program image: the one
    whose end record's central directory leads back to a local header at the
    archive's first byte."""
    at = image.rfind(b"PK\x05\x06")
    while at >= 0:
        if at + 22 <= len(image):
            _, _, _, entries, cd_size, cd_offset, comment = struct.unpack_from("<4xHHHHIIH", image, at)
            start = at - cd_size - cd_offset
            if (entries and start >= 0 and image[start:start + 4] == b"PK\x03\x04"
                    and image[at - cd_size:at - cd_size + 4] == b"PK\x01\x02"):
                return image[start:at + 22 + comment]
        at = image.rfind(b"PK\x05\x06", 0, at)
    raise ValueError("no embedded ZIP archive")


def programs(image):
    """(entry name, bytes) of each Windows program and library in the
    installer's payload, in archive order."""
    archive = zipfile.ZipFile(io.BytesIO(embedded_payload(image)))
    return [(info.filename, archive.read(info)) for info in archive.infolist()
            if info.filename.lower().endswith((".exe", ".dll"))]


if __name__ == "__main__":
    command, installer, other = sys.argv[1:4]
    image = open(installer, "rb").read()
    if command == "same-payload":
        try:
            sys.exit(0 if embedded_payload(image) == open(other, "rb").read() else 1)
        except ValueError:
            sys.exit(1)
    elif command == "extract":
        for name, data in programs(image):
            path = os.path.join(other, *name.split("/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as out:
                out.write(data)
    else:
        sys.exit("shipped.py: unknown command " + command)
