#pragma once
// A ZIP archive reader over one in-memory block (PKWARE APPNOTE): the end of
// central directory record, the central directory, the local headers, and
// the entries' data through the stored and deflate methods with the size and
// CRC-32 checked when the data ends.
//
// The block is untrusted: every length, offset and count taken from it is
// checked against the block before use. Memory use is bounded by the size of
// the central directory (entry records) plus one inflate state per open
// entry; output is never produced beyond an entry's declared size.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "installer/zip_pieces.h"

namespace lumora::zip {

inline constexpr uint16_t kMethodStored = 0;
inline constexpr uint16_t kMethodDeflate = 8;

// Entries in pieces: installer/zip_pieces.h.

// One central-directory record.
struct Entry {
    std::string name;  // bytes as stored, "/" as separator
    uint16_t versionMadeBy = 0;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t crc32 = 0;
    uint32_t compressedSize = 0;
    uint32_t size = 0;
    uint32_t externalAttributes = 0;
    uint32_t localHeaderOffset = 0;
    // Pieces that inflate on their own (see kPieceFieldId), or none: a
    // deflated entry of more than one piece of `pieceSize` bytes (the last
    // one shorter or equal), with where each piece's compressed data ends,
    // counted from the start of the entry's data.
    uint32_t pieceSize = 0;
    std::vector<uint32_t> pieceEnds;

    // A folder: the name ends in "/", or the attributes mark a directory in
    // the creator's terms (MS-DOS bit 0x10 for MS-DOS, NTFS and VFAT
    // creators; file type 0x4000 in the upper half for Unix and macOS ones).
    bool IsFolder() const;
};

class Archive {
public:
    // Reads the end record and the central directory. The block must outlive
    // the archive and every reader opened on it.
    static Result<Archive> Open(std::span<const std::byte> block);

    const std::vector<Entry>& Entries() const { return entries_; }
    std::span<const std::byte> Block() const { return block_; }
    // Where the central directory starts: every entry's local header and
    // data lie before it.
    uint64_t CentralDirectoryOffset() const { return centralDirectoryOffset_; }

private:
    std::span<const std::byte> block_;
    uint64_t centralDirectoryOffset_ = 0;
    std::vector<Entry> entries_;
};

// The data of one entry, decompressed, in pieces of the caller's size.
class EntryReader {
public:
    // Checks the local header and the method. Fails for a damaged local
    // header, data reaching past its bounds, encryption, or a method other
    // than stored and deflate.
    static Result<EntryReader> Open(const Archive& archive, const Entry& entry);
    // The same for piece `piece` of an entry with pieces: its bytes, which
    // must fill exactly its size from exactly its compressed data and end on
    // a block boundary (the last piece: the end of the stream). Its CRC-32
    // is not checked; Crc() gives it for CheckPieces.
    static Result<EntryReader> OpenPiece(const Archive& archive, const Entry& entry, size_t piece);

    EntryReader(EntryReader&&) noexcept;
    EntryReader& operator=(EntryReader&&) noexcept;
    ~EntryReader();

    // Fills the front of `out` (not empty) with the next bytes and returns
    // their count, 0 at the end once the size and the CRC-32 have matched the
    // entry's. After an error every further read fails.
    Result<size_t> Read(std::span<std::byte> out);

    // The CRC-32 of the bytes read so far.
    uint32_t Crc() const { return crc_; }

private:
    struct Inflater;
    enum class Part { Whole, InnerPiece, LastPiece };
    EntryReader() = default;
    static Result<EntryReader> OpenData(const Archive& archive, const Entry& entry);
    // Makes the inflate state over `data_`.
    Result<void> StartInflating();

    std::string name_;
    Part part_ = Part::Whole;
    uint16_t method_ = 0;
    uint32_t expectedCrc_ = 0;
    uint64_t expectedSize_ = 0;
    std::span<const std::byte> data_;  // the compressed bytes
    size_t consumed_ = 0;              // stored method: bytes copied so far
    uint64_t produced_ = 0;
    uint32_t crc_ = 0;
    bool finished_ = false;
    bool failed_ = false;
    std::unique_ptr<Inflater> inflater_;
};

// Whether the CRC-32s of an entry's pieces, in order, make the entry's.
Result<void> CheckPieces(const Entry& entry, std::span<const uint32_t> pieceCrcs);

// The name test: an entry name is placed below the target folder only when,
// read with "/" as the separator, it is not empty, not absolute (no leading
// "/"), carries no drive or volume prefix ("X:", a leading "//"), holds no
// backslash, and after lexical cleaning neither climbs above its start
// ("../x", "a/../../x") nor names the start itself (".", "a/..").
// "a/../x" is accepted and means "x". Fails with the reason.
Result<void> CheckEntryName(std::string_view name);

}  // namespace lumora::zip
