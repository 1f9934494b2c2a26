#pragma once
// A small ZIP writer for tests: plain archives like the payload, and damaged
// or hostile ones made by overriding single fields. Needs only zlib.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumora::testing {

struct ZipEntrySpec {
    std::string name;
    std::string data;                   // the uncompressed content
    uint16_t method = 8;                // 0 stored, 8 deflate; any other id stores the data raw
    uint16_t versionMadeBy = 20;        // MS-DOS creator, version 2.0
    uint32_t externalAttributes = 0x20;
    uint16_t flags = 0;
    // Damage: values written instead of the true ones.
    std::optional<uint32_t> crc;             // in both headers
    std::optional<uint32_t> size;            // the uncompressed size, in both headers
    std::optional<uint32_t> compressedSize;  // in both headers; the data stays as it is
    std::optional<uint16_t> localMethod;     // in the local header only
    std::optional<uint32_t> localSignature;  // in the local header only
    size_t dropCompressedTail = 0;           // bytes cut off the end of the stored data
    std::optional<std::string> storedData;   // stored as the entry's data instead of `data` packed
};

ZipEntrySpec ZipFolder(std::string name);                     // stored, MS-DOS attribute 0x10
ZipEntrySpec ZipFile(std::string name, std::string data);     // deflated, MS-DOS attribute 0x20

struct ZipImage {
    std::string bytes;
    std::vector<uint32_t> localOffsets;  // of each entry's local header
    uint32_t centralOffset = 0;
    uint32_t endOffset = 0;              // of the end of central directory record

    std::span<const std::byte> Span() const {
        return {reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()};
    }
    void Put16(size_t at, uint16_t v);
    void Put32(size_t at, uint32_t v);
};

ZipImage MakeZip(const std::vector<ZipEntrySpec>& entries, std::string_view comment = {});

// An archive in the payload's own form as the payload maker packs it
// (tools/payload_pack.h), deflated by zlib at level 9: each file of more than
// `pieceSize` bytes in pieces (0: none). Folder names end in "/".
ZipImage MakePayloadZip(const std::vector<std::pair<std::string, std::string>>& entries, uint32_t pieceSize);

// Raw deflate (no zlib header) at the given level.
std::string Deflate(std::string_view data, int level = 6);

// Bytes that deflate poorly, the same for the same seed.
std::string NoiseBytes(size_t size, uint32_t seed);

}  // namespace lumora::testing
