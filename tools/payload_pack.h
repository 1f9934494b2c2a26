#pragma once
// The payload archive's form, written from its entries: what tools/mkpayload
// packs, and what tests pack to check the reader against the real thing.
// Needs zlib only; the encoder of the pieces is the caller's.
//
// Entries in the order given, folders stored with MS-DOS attribute 0x10,
// files deflated with 0x20, version-made-by 20 everywhere, no data
// descriptors, no ZIP64, no comment, no UTF-8 flag, and a 36-byte NTFS
// time-stamp extra field in both headers of every entry. A file of more
// than one piece of `pieceSize` bytes is deflated piece by piece into one
// stream, with the pieces listed in both headers too (the field
// installer/zip_pieces.h describes, which the reader takes from the central
// directory).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace lumora::payload {

using Bytes = std::vector<unsigned char>;

// A complete raw deflate stream (last block marked) of all of `input`.
using Encoder = std::function<Bytes(std::span<const unsigned char> input)>;

struct PackEntry {
    std::string name;  // "/" between elements; a folder's ends in "/"
    Bytes content;     // a file's
    bool IsFolder() const { return !name.empty() && name.back() == '/'; }
};

struct PackOptions {
    Encoder encode;
    uint32_t pieceSize = 0;  // 0: every file in one piece; else 64 KiB to 1 GiB
    uint16_t dosTime = 0;
    uint16_t dosDate = 0;
    uint64_t filetime = 0;   // the NTFS field's three stamps
};

// One entry's deflate stream, and where each piece's compressed data ends
// in it (one piece: the stream's end).
struct Deflated {
    Bytes stream;
    std::vector<uint32_t> pieceEnds;
};

// Deflates `input` in pieces of `pieceSize` bytes (0 or at least the whole
// input: one piece), each encoded on its own and joined into one stream:
// every piece but the last has its last-block bit cleared and is followed by
// an empty stored block, so that the next starts on a byte boundary. The
// joined stream is inflated and compared with `input` before it is
// returned. On failure `error` says what went wrong.
Deflated DeflateInPieces(std::span<const unsigned char> input, uint32_t pieceSize, const Encoder& encode,
                         std::string& error);

// The whole archive, or what went wrong in `error`.
Bytes Pack(const std::vector<PackEntry>& entries, const PackOptions& options, std::string& error);

}  // namespace lumora::payload
