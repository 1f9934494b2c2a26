/*
 * Builds ZIP archives in memory, field by field, so that a test can falsify single values. MakeZip
 * writes each entry's local header and data, remembers the offsets and the values it wrote, then
 * repeats them in the central directory and closes with the end record. MakePayloadZip leaves the
 * layout to payload::Pack and only works out the offsets of the central directory and the end
 * record. Both return a ZipImage, whose offsets tell a test where to patch bytes with Put16 and
 * Put32.
 */
#include "tests/support/zipwriter.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

#include "tools/payload_pack.h"

namespace lumora::testing {

namespace {

// ZIP numbers are little-endian, lowest byte first: 0x0304 goes out as 04 03. Bits above the low
// 16 are dropped.
void Add16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
}
void Add32(std::string& out, uint32_t v) {
    Add16(out, v & 0xffff);
    Add16(out, v >> 16);
}

}  // namespace

ZipEntrySpec ZipFolder(std::string name) {
    ZipEntrySpec e;
    e.name = std::move(name);
    e.method = 0;
    e.externalAttributes = 0x10;
    return e;
}

ZipEntrySpec ZipFile(std::string name, std::string data) {
    ZipEntrySpec e;
    e.name = std::move(name);
    e.data = std::move(data);
    return e;
}

// Overwrites in place, so the recorded offsets stay right; `at` and the byte after it must lie
// inside the image.
void ZipImage::Put16(size_t at, uint16_t v) {
    bytes[at] = static_cast<char>(v & 0xff);
    bytes[at + 1] = static_cast<char>(v >> 8);
}

void ZipImage::Put32(size_t at, uint32_t v) {
    Put16(at, static_cast<uint16_t>(v & 0xffff));
    Put16(at + 2, static_cast<uint16_t>(v >> 16));
}

std::string Deflate(std::string_view data, int level) {
    z_stream zs{};
    // Negative window bits select raw deflate. The buffer of deflateBound size lets the single
    // Z_FINISH call take the whole input; total_out then gives the true length.
    deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

std::string NoiseBytes(size_t size, uint32_t seed) {
    std::string out(size, '\0');
    // The added 1 keeps seed 0 from starting at 0, a state the shifts and XORs below would never
    // leave.
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x >> 24);
    }
    return out;
}

ZipImage MakeZip(const std::vector<ZipEntrySpec>& entries, std::string_view comment) {
    ZipImage image;
    std::string& out = image.bytes;
    struct Written {
        uint32_t crc, compressedSize, size;
    };
    std::vector<Written> written;
    for (const ZipEntrySpec& e : entries) {
        std::string stored = e.storedData ? *e.storedData : e.method == 8 ? Deflate(e.data) : e.data;
        // The cut is clamped to the data's length, so asking for too much leaves the data empty
        // instead of wrapping round.
        stored.resize(stored.size() - std::min(e.dropCompressedTail, stored.size()));
        // Computed from `data` even when storedData replaces what is written, so the checksum
        // describes the intended content and not the replacement.
        const uint32_t crc = e.crc.value_or(static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()))));
        const Written w{crc, e.compressedSize.value_or(static_cast<uint32_t>(stored.size())),
                        e.size.value_or(static_cast<uint32_t>(e.data.size()))};
        written.push_back(w);
        // Taken before the header is appended; the central directory points here.
        image.localOffsets.push_back(static_cast<uint32_t>(out.size()));
        Add32(out, e.localSignature.value_or(0x04034b50));
        Add16(out, 20);
        Add16(out, e.flags);
        Add16(out, e.localMethod.value_or(e.method));
        Add16(out, 0);       // time
        Add16(out, 0x5c21);  // date
        Add32(out, w.crc);
        Add32(out, w.compressedSize);
        Add32(out, w.size);
        Add16(out, static_cast<uint32_t>(e.name.size()));
        Add16(out, 0);
        out += e.name;
        out += stored;
    }
    image.centralOffset = static_cast<uint32_t>(out.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const ZipEntrySpec& e = entries[i];
        Add32(out, 0x02014b50);
        Add16(out, e.versionMadeBy);
        Add16(out, 20);
        Add16(out, e.flags);
        // The central directory keeps the entry's own method, so localMethod makes the two headers
        // disagree.
        Add16(out, e.method);
        Add16(out, 0);
        Add16(out, 0x5c21);
        Add32(out, written[i].crc);
        Add32(out, written[i].compressedSize);
        Add32(out, written[i].size);
        Add16(out, static_cast<uint32_t>(e.name.size()));
        Add16(out, 0);  // extra
        Add16(out, 0);  // comment
        Add16(out, 0);  // disk
        Add16(out, 0);  // internal attributes
        Add32(out, e.externalAttributes);
        Add32(out, image.localOffsets[i]);
        out += e.name;
    }
    image.endOffset = static_cast<uint32_t>(out.size());
    Add32(out, 0x06054b50);
    Add16(out, 0);
    Add16(out, 0);
    Add16(out, static_cast<uint32_t>(entries.size()));
    Add16(out, static_cast<uint32_t>(entries.size()));
    Add32(out, image.endOffset - image.centralOffset);
    Add32(out, image.centralOffset);
    Add16(out, static_cast<uint32_t>(comment.size()));
    out += comment;
    return image;
}

ZipImage MakePayloadZip(const std::vector<std::pair<std::string, std::string>>& entries, uint32_t pieceSize) {
    payload::PackOptions options;
    options.pieceSize = pieceSize;
    options.encode = [](std::span<const unsigned char> input) {
        const std::string stream = Deflate({reinterpret_cast<const char*>(input.data()), input.size()}, 9);
        return payload::Bytes(stream.begin(), stream.end());
    };
    std::vector<payload::PackEntry> packed;
    for (const auto& [name, content] : entries) packed.push_back({name, payload::Bytes(content.begin(), content.end())});
    std::string error;
    const payload::Bytes bytes = payload::Pack(packed, options, error);
    if (!error.empty()) throw std::runtime_error("cannot pack the archive: " + error);
    ZipImage image;
    image.bytes.assign(bytes.begin(), bytes.end());
    // The end record is 22 bytes long when the archive has no comment; the four bytes at offset 16
    // within it hold the start of the central directory. Going through unsigned char keeps bytes
    // from 0x80 up from being sign-extended.
    image.endOffset = static_cast<uint32_t>(image.bytes.size() - 22);
    image.centralOffset = static_cast<uint32_t>(static_cast<unsigned char>(image.bytes[image.endOffset + 16]) |
                                                static_cast<unsigned char>(image.bytes[image.endOffset + 17]) << 8 |
                                                static_cast<unsigned char>(image.bytes[image.endOffset + 18]) << 16 |
                                                static_cast<unsigned char>(image.bytes[image.endOffset + 19]) << 24);
    return image;
}

}  // namespace lumora::testing
