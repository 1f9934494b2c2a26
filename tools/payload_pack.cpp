#include "tools/payload_pack.h"

#include <zlib.h>

#include <algorithm>
#include <string>

#include "installer/zip_pieces.h"

namespace lumora::payload {

namespace {

using zip::kMaxPieceSize;
using zip::kMinPieceSize;
using zip::kPieceFieldId;

void put16(Bytes& out, uint32_t v) {
    out.push_back(static_cast<unsigned char>(v));
    out.push_back(static_cast<unsigned char>(v >> 8));
}
void put32(Bytes& out, uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}
void put64(Bytes& out, uint64_t v) {
    put32(out, static_cast<uint32_t>(v));
    put32(out, static_cast<uint32_t>(v >> 32));
}

// The 36-byte NTFS extra field: header 0x000a, 32 bytes of reserved word,
// tag 1 and the three FILETIME stamps.
void putNtfsExtra(Bytes& out, uint64_t filetime) {
    put16(out, 0x000a);
    put16(out, 32);
    put32(out, 0);
    put16(out, 0x0001);
    put16(out, 24);
    put64(out, filetime);  // modified
    put64(out, filetime);  // accessed
    put64(out, filetime);  // created
}

struct RawInflater {
    z_stream z{};
    bool ready = false;
    explicit RawInflater(const Bytes& stream) {
        ready = inflateInit2(&z, -MAX_WBITS) == Z_OK;
        z.next_in = const_cast<Bytef*>(stream.data());
        z.avail_in = static_cast<uInt>(stream.size());
    }
    ~RawInflater() {
        if (ready) inflateEnd(&z);
    }
    RawInflater(const RawInflater&) = delete;
    RawInflater& operator=(const RawInflater&) = delete;
};

// Where the last block of the complete raw deflate stream `piece` starts
// (the bit of its last-block flag, counted from the first byte's lowest
// bit), and how many bits of its last byte the stream leaves unused: zlib's
// inflate, stopped at each block boundary, tells both (the way zlib's
// gzjoin example joins streams).
bool FindLastBlock(const Bytes& piece, uint64_t& lastBlockBit, unsigned& unusedBits) {
    RawInflater inflater(piece);
    if (!inflater.ready) return false;
    z_stream& z = inflater.z;
    unsigned char junk[1 << 16];
    lastBlockBit = 0;  // the first block starts the stream
    bool ended = false;
    for (;;) {
        z.next_out = junk;
        z.avail_out = sizeof junk;
        const int rc = inflate(&z, Z_BLOCK);
        if (rc == Z_STREAM_END) break;
        if (rc != Z_OK) return false;
        // Bit 7: stopped after a block; bit 6: that was the last one; bits
        // 0-2: how many bits of the last byte read are not used yet (where
        // the next block's header begins).
        if ((z.data_type & 0xc0) == 0x80) {
            lastBlockBit = (piece.size() - z.avail_in) * uint64_t{8} - (z.data_type & 7);
        } else if ((z.data_type & 0xc0) == 0xc0 && !ended) {
            ended = true;
            unusedBits = static_cast<unsigned>(z.data_type & 7);
            if (z.avail_in != 0) return false;  // bytes after the stream
        }
    }
    return ended && z.avail_in == 0;
}

// Whether `stream` inflates from a fresh start to exactly `expected` and
// ends the deflate stream, or (`inner`) ends between two blocks, on a byte
// boundary, as a piece that another follows must.
bool InflatesTo(const Bytes& stream, std::span<const unsigned char> expected, bool inner = false) {
    RawInflater inflater(stream);
    if (!inflater.ready) return false;
    z_stream& z = inflater.z;
    unsigned char buffer[1 << 16];
    size_t at = 0;
    for (;;) {
        z.next_out = buffer;
        z.avail_out = sizeof buffer;
        const int rc = inflate(&z, Z_NO_FLUSH);
        const size_t got = sizeof buffer - z.avail_out;
        if (got > expected.size() - at || !std::equal(buffer, buffer + got, expected.begin() + at)) return false;
        at += got;
        if (rc == Z_STREAM_END) return !inner && at == expected.size() && z.avail_in == 0;
        // All of it read, and between two blocks: nothing more can come.
        if (inner && z.avail_in == 0 && (z.data_type & 0xff) == 0x80) return at == expected.size();
        if (rc != Z_OK) return false;
    }
}

}  // namespace

Deflated DeflateInPieces(std::span<const unsigned char> input, uint32_t pieceSize, const Encoder& encode,
                         std::string& error) {
    Deflated out;
    if (pieceSize == 0 || input.size() <= pieceSize) {
        out.stream = encode(input);
    } else {
        for (size_t at = 0; at < input.size(); at += pieceSize) {
            const auto part = input.subspan(at, std::min<size_t>(pieceSize, input.size() - at));
            Bytes piece = encode(part);
            const bool last = at + part.size() == input.size();
            if (!last) {
                uint64_t lastBlockBit = 0;
                unsigned unused = 0;
                if (piece.empty() || !FindLastBlock(piece, lastBlockBit, unused) ||
                    !(piece[lastBlockBit / 8] & (1u << (lastBlockBit % 8)))) {
                    error = "a piece's deflate stream cannot be read back";
                    return {};
                }
                // The last block no longer ends the stream ...
                piece[lastBlockBit / 8] &= static_cast<unsigned char>(~(1u << (lastBlockBit % 8)));
                // ... and an empty stored block follows it: three zero header
                // bits, zeros to the byte's end, then LEN 0 and NLEN 0xffff.
                piece.back() &= static_cast<unsigned char>((1u << (8 - unused)) - 1);
                if (unused < 3) piece.push_back(0);
                piece.insert(piece.end(), {0x00, 0x00, 0xff, 0xff});
            }
            // Read as the installer reads it: on its own.
            if (!InflatesTo(piece, part, !last)) {
                error = "a piece does not inflate on its own to its bytes";
                return {};
            }
            out.stream.insert(out.stream.end(), piece.begin(), piece.end());
            out.pieceEnds.push_back(static_cast<uint32_t>(out.stream.size()));
        }
    }
    if (out.pieceEnds.empty()) out.pieceEnds.push_back(static_cast<uint32_t>(out.stream.size()));
    if (!InflatesTo(out.stream, input)) {
        error = "the deflate stream does not inflate to the entry's bytes";
        return {};
    }
    return out;
}

Bytes Pack(const std::vector<PackEntry>& entries, const PackOptions& options, std::string& error) {
    struct Packed {
        uint16_t method = 0;
        uint32_t crc = 0;
        uint32_t offset = 0;
        Deflated data;
    };
    if (options.pieceSize != 0 && (options.pieceSize < kMinPieceSize || options.pieceSize > kMaxPieceSize)) {
        error = "a piece size the installer would not take: " + std::to_string(options.pieceSize);
        return {};
    }
    std::vector<Packed> packed(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const PackEntry& e = entries[i];
        if (e.IsFolder()) continue;
        packed[i].method = 8;
        packed[i].crc = static_cast<uint32_t>(crc32(0, e.content.data(), static_cast<uInt>(e.content.size())));
        packed[i].data = DeflateInPieces(e.content, options.pieceSize, options.encode, error);
        if (!error.empty()) {
            error = e.name + ": " + error;
            return {};
        }
    }
    // The extra fields of an entry, the same in both headers (readers that
    // check the two against each other find them alike); the installer
    // reads the pieces from the central directory's.
    auto extraFields = [&](size_t i) {
        Bytes extra;
        putNtfsExtra(extra, options.filetime);
        const std::vector<uint32_t>& ends = packed[i].data.pieceEnds;
        if (ends.size() > 1) {
            put16(extra, kPieceFieldId);
            put16(extra, static_cast<uint32_t>(4 + 4 * ends.size()));
            put32(extra, options.pieceSize);
            for (size_t p = 0; p < ends.size(); ++p) put32(extra, ends[p] - (p == 0 ? 0 : ends[p - 1]));
        }
        return extra;
    };

    // The fields both headers share, from the version needed to extract to
    // the name's length.
    auto putShared = [&](Bytes& out, const PackEntry& e, const Packed& p) {
        put16(out, 20);  // version needed to extract
        put16(out, 0);   // flags: no descriptor, no UTF-8
        put16(out, p.method);
        put16(out, options.dosTime);
        put16(out, options.dosDate);
        put32(out, p.crc);
        put32(out, static_cast<uint32_t>(p.data.stream.size()));
        put32(out, static_cast<uint32_t>(e.content.size()));
        put16(out, static_cast<uint32_t>(e.name.size()));
    };

    Bytes out;
    for (size_t i = 0; i < entries.size(); ++i) {
        const PackEntry& e = entries[i];
        Packed& p = packed[i];
        p.offset = static_cast<uint32_t>(out.size());
        put32(out, 0x04034b50);
        putShared(out, e, p);
        const Bytes extra = extraFields(i);
        put16(out, static_cast<uint32_t>(extra.size()));
        out.insert(out.end(), e.name.begin(), e.name.end());
        out.insert(out.end(), extra.begin(), extra.end());
        out.insert(out.end(), p.data.stream.begin(), p.data.stream.end());
    }
    const uint32_t cdOffset = static_cast<uint32_t>(out.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const PackEntry& e = entries[i];
        const Packed& p = packed[i];
        const Bytes extra = extraFields(i);
        put32(out, 0x02014b50);
        put16(out, 20);  // made by: MS-DOS, version 2.0
        putShared(out, e, p);
        put16(out, static_cast<uint32_t>(extra.size()));
        put16(out, 0);  // comment
        put16(out, 0);  // disk
        put16(out, 0);  // internal attributes
        put32(out, e.IsFolder() ? 0x10 : 0x20);
        put32(out, p.offset);
        out.insert(out.end(), e.name.begin(), e.name.end());
        out.insert(out.end(), extra.begin(), extra.end());
    }
    const uint32_t cdSize = static_cast<uint32_t>(out.size()) - cdOffset;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<uint32_t>(entries.size()));
    put16(out, static_cast<uint32_t>(entries.size()));
    put32(out, cdSize);
    put32(out, cdOffset);
    put16(out, 0);  // no comment
    return out;
}

}  // namespace lumora::payload
