/*
 * Parses a zip archive held in one memory block and hands out its entries' data, checked against
 * the sizes and CRC-32s the central directory declares. Archive::Open finds the end record and
 * turns each directory record into an Entry; EntryReader then locates an entry's data through its
 * local header, and Read copies or inflates it into the caller's buffer. Readers hold views into
 * the block, not copies, so the block must outlive them. A deflated entry with a fitting piece
 * list can also be read piece by piece through OpenPiece; the CRC-32 is then checked by passing
 * the pieces' checksums to CheckPieces. Open stores names as they come: CheckEntryName must be
 * called separately before a name is used as a path.
 */
#include "installer/zipreader.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/format.h"

namespace lumora::zip {

namespace {

// The archive is the installer's own payload: whatever is wrong with it
// means the installer file is damaged.
std::unexpected<Error> Damaged(std::string message) { return Fail(std::move(message), ErrorCondition::Damaged); }


constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
// The sizes of the records' fixed parts; names, extra fields and comments of varying length follow
// them.
constexpr size_t kEndSize = 22;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kMaxComment = 0xffff;

// Little-endian fields; the caller has checked that they lie in the block.
uint16_t U16(std::span<const std::byte> b, uint64_t at) {
    // Assembled byte by byte, so any alignment and host byte order work: the bytes 50 4b give
    // 0x4b50.
    return static_cast<uint16_t>(std::to_integer<unsigned>(b[at]) | std::to_integer<unsigned>(b[at + 1]) << 8);
}
// The low half comes first: the bytes 50 4b 05 06 give 0x06054b50, the end record's signature.
uint32_t U32(std::span<const std::byte> b, uint64_t at) {
    return static_cast<uint32_t>(U16(b, at)) | static_cast<uint32_t>(U16(b, at + 2)) << 16;
}

// The end of central directory record: the last signature, searching back
// from the end over at most a maximal comment, whose comment fits the block.
Result<size_t> FindEndRecord(std::span<const std::byte> block) {
    // A shorter block holds no end record, and the subtraction below would wrap.
    if (block.size() >= kEndSize) {
        const size_t last = block.size() - kEndSize;
        const size_t first = last > kMaxComment ? last - kMaxComment : 0;
        // Testing before decrementing visits `last` down to `first` inclusive, and stops properly
        // when `first` is 0.
        for (size_t pos = last + 1; pos-- > first;) {
            if (U32(block, pos) != kEndSignature) continue;
            // Bytes after the comment are tolerated: in a block of 100 bytes, a record at 70 may
            // declare a comment of up to 8. A chance signature whose comment length does not fit
            // is passed over.
            if (U16(block, pos + 20) <= block.size() - kEndSize - pos) return pos;
        }
    }
    return Damaged("not a zip archive: no end of central directory record");
}

uint32_t Crc32(uint32_t crc, std::span<const std::byte> bytes) {
    // Pieces stay far below the range of uInt.
    return static_cast<uint32_t>(
        crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// The pieces of a deflated entry from the extra fields `extra` of its
// central-directory record, kept only when they fit the entry exactly.
void ReadPieces(std::span<const std::byte> extra, Entry& e) {
    // Bit 0 of the flags marks an encrypted entry. Each early return in this function leaves the
    // entry without pieces, to be read whole, rather than failing the archive.
    if (e.method != kMethodDeflate || (e.flags & 1)) return;
    std::span<const std::byte> field;
    bool found = false;
    // The walk goes on to the end even after the field is found, so that a second one or a damaged
    // list still rules the pieces out.
    for (size_t at = 0; at < extra.size();) {
        if (extra.size() - at < 4) return;  // a damaged field list
        const uint16_t id = U16(extra, at);
        const uint16_t length = U16(extra, at + 2);
        // The check above guarantees the 4 header bytes, so this subtraction cannot wrap.
        if (length > extra.size() - at - 4) return;
        if (id == kPieceFieldId) {
            if (found) return;  // two of them: neither is to be believed
            found = true;
            field = extra.subspan(at + 4, length);
        }
        at += 4 + size_t{length};
    }
    if (!found || field.size() < 4 || field.size() % 4 != 0) return;
    const uint32_t pieceSize = U32(field, 0);
    if (pieceSize < kMinPieceSize || pieceSize > kMaxPieceSize) return;
    // Rounds up, in 64 bits so that the sum cannot overflow: 2,500,000 bytes in pieces of
    // 1,048,576 make 3 pieces.
    const uint64_t count = (uint64_t{e.size} + pieceSize - 1) / pieceSize;
    // A single piece gains nothing over reading the whole. Three pieces need a field of 16 bytes:
    // 16 / 4 - 1 = 3. As a field's length is 16 bits wide, this also bounds the reservation below.
    if (count < 2 || count != field.size() / 4 - 1) return;
    std::vector<uint32_t> ends;
    ends.reserve(count);
    // Lengths become running ends within the compressed data: 400, 300 and 50 give 400, 700 and
    // 750, and the compressed size must then be 750.
    uint64_t end = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const uint32_t length = U32(field, 4 + 4 * i);
        end += length;
        // Checked at each step: an end no greater than the 32-bit compressed size survives the
        // cast below.
        if (length == 0 || end > e.compressedSize) return;
        ends.push_back(static_cast<uint32_t>(end));
    }
    if (end != e.compressedSize) return;
    e.pieceSize = pieceSize;
    e.pieceEnds = std::move(ends);
}

}  // namespace

// A trailing slash decides at once. Otherwise the high byte of versionMadeBy tells how to read the
// attributes: the DOS family has a folder bit, while Unix keeps the file mode in the upper 16
// bits, so 0x41ed0000 gives mode 0x41ed, whose type 0x4000 is a folder.
bool Entry::IsFolder() const {
    if (!name.empty() && name.back() == '/') return true;
    switch (versionMadeBy >> 8) {
        case 0:   // MS-DOS and FAT
        case 11:  // NTFS
        case 14:  // VFAT
            return (externalAttributes & 0x10) != 0;
        case 3:   // Unix
        case 19:  // macOS
            return ((externalAttributes >> 16) & 0xf000) == 0x4000;
        default:
            return false;
    }
}

Result<Archive> Archive::Open(std::span<const std::byte> block) {
    const size_t end = TRY(FindEndRecord(block));
    const uint16_t disk = U16(block, end + 4);
    const uint16_t directoryDisk = U16(block, end + 6);
    const uint16_t entriesOnDisk = U16(block, end + 8);
    const uint16_t count = U16(block, end + 10);
    const uint32_t directorySize = U32(block, end + 12);
    const uint32_t directoryOffset = U32(block, end + 16);

    // These maximal values refer to zip64 records but can also be real, as with exactly 65,535
    // entries. So the archive is refused only when a zip64 locator stands right before the end
    // record.
    const bool zip64Marked = count == 0xffff || directorySize == 0xffffffff || directoryOffset == 0xffffffff;
    if (zip64Marked && end >= kZip64LocatorSize && U32(block, end - kZip64LocatorSize) == kZip64LocatorSignature)
        return Damaged("unsupported zip archive: zip64 records");
    if (disk != 0 || directoryDisk != 0 || entriesOnDisk != count)
        return Damaged("unsupported zip archive: spread over several disks");
    // Added in 64 bits, since two 32-bit fields could wrap to a small sum. Offsets count from the
    // start of the block.
    if (uint64_t{directoryOffset} + directorySize > end)
        return Damaged("damaged zip archive: the central directory lies outside the archive");
    // Rules out an impossible count before memory is reserved for it: 10 entries need at least 460
    // bytes.
    if (uint64_t{count} * kCentralSize > directorySize)
        return Damaged(Sprintf("damaged zip archive: a central directory of %d bytes cannot hold %d entries",
                            directorySize, count));

    Archive archive;
    archive.block_ = block;
    archive.centralDirectoryOffset_ = directoryOffset;
    archive.entries_.reserve(count);
    const uint64_t directoryEnd = uint64_t{directoryOffset} + directorySize;
    uint64_t pos = directoryOffset;
    for (int i = 0; i < count; ++i) {
        // The bounds test must come first, as U32 does no checking of its own.
        if (pos + kCentralSize > directoryEnd || U32(block, pos) != kCentralSignature)
            return Damaged(Sprintf("damaged zip archive: bad central directory record %d", i));
        const uint16_t nameLength = U16(block, pos + 28);
        const uint16_t extraLength = U16(block, pos + 30);
        const uint16_t commentLength = U16(block, pos + 32);
        // The next record starts after this one's name, extra fields and comment, so all three
        // lengths count even though the comment is not kept.
        const uint64_t next = pos + kCentralSize + nameLength + extraLength + commentLength;
        if (next > directoryEnd)
            return Damaged(Sprintf("damaged zip archive: central directory record %d runs past the directory", i));
        Entry e;
        e.versionMadeBy = U16(block, pos + 4);
        e.flags = U16(block, pos + 8);
        e.method = U16(block, pos + 10);
        e.crc32 = U32(block, pos + 16);
        e.compressedSize = U32(block, pos + 20);
        e.size = U32(block, pos + 24);
        e.externalAttributes = U32(block, pos + 38);
        e.localHeaderOffset = U32(block, pos + 42);
        e.name.assign(reinterpret_cast<const char*>(block.data() + pos + kCentralSize), nameLength);
        // Must follow the assignments above: ReadPieces compares the field with the entry's
        // method, flags and sizes.
        ReadPieces(block.subspan(pos + kCentralSize + nameLength, extraLength), e);
        archive.entries_.push_back(std::move(e));
        pos = next;
    }
    return archive;
}

// Owns one zlib inflate state. zlib's state points back to its z_stream, so the struct must stay
// at one address: it cannot be copied, and the reader holds it by pointer so that the reader
// itself can move.
struct EntryReader::Inflater {
    z_stream stream{};
    bool ready = false;
    // Negative window bits select raw deflate, as zip data has no zlib header or trailer.
    Inflater() { ready = inflateInit2(&stream, -MAX_WBITS) == Z_OK; }
    ~Inflater() {
        if (ready) inflateEnd(&stream);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
};

// Defaulted here because destroying the held Inflater needs its full definition.
EntryReader::EntryReader(EntryReader&&) noexcept = default;
EntryReader& EntryReader::operator=(EntryReader&&) noexcept = default;
EntryReader::~EntryReader() = default;

// Checks the local header and the data's bounds, and sets up a reader of
// the entry's whole data.
Result<EntryReader> EntryReader::OpenData(const Archive& archive, const Entry& entry) {
    const auto block = archive.Block();
    // Local headers and data all lie before the central directory.
    const uint64_t limit = archive.CentralDirectoryOffset();
    const uint64_t header = entry.localHeaderOffset;
    // Sizes and CRC-32 are taken from the central directory alone; of the local header's own
    // copies only the method is compared.
    if (header + kLocalSize > limit || U32(block, header) != kLocalSignature ||
        U16(block, header + 8) != entry.method)
        return Damaged("damaged local header");
    // The name and extra lengths must be the local header's: its extra fields may differ from the
    // directory's, and the data starts after them.
    const uint64_t dataStart = header + kLocalSize + U16(block, header + 26) + U16(block, header + 28);
    if (dataStart > limit) return Damaged("damaged local header");
    if (dataStart + entry.compressedSize > limit)
        return Damaged(Sprintf("truncated data: %d bytes of data declared, %d present", entry.compressedSize,
                            static_cast<uint64_t>(limit - dataStart)));
    if (entry.flags & 1) return Damaged("unsupported encrypted entry");

    EntryReader reader;
    reader.name_ = entry.name;
    reader.method_ = entry.method;
    reader.expectedCrc_ = entry.crc32;
    reader.expectedSize_ = entry.size;
    reader.data_ = block.subspan(dataStart, entry.compressedSize);
    switch (entry.method) {
        case kMethodStored:
            if (entry.compressedSize != entry.size)
                return Damaged(Sprintf("size mismatch: stored data of %d bytes for %d bytes", entry.compressedSize,
                                    entry.size));
            break;
        case kMethodDeflate:
            break;
        default:
            return Damaged(Sprintf("unsupported compression method %d", entry.method));
    }
    return reader;
}

// A stored entry gets no inflater; Read copies its bytes straight from the block.
Result<EntryReader> EntryReader::Open(const Archive& archive, const Entry& entry) {
    EntryReader reader = TRY(OpenData(archive, entry));
    if (reader.method_ == kMethodDeflate) TRY(reader.StartInflating());
    return reader;
}

Result<EntryReader> EntryReader::OpenPiece(const Archive& archive, const Entry& entry, size_t piece) {
    // An entry without a usable piece list has no ends, so every index is refused here.
    if (piece >= entry.pieceEnds.size()) return Fail(Sprintf("no piece %d in %s", piece, entry.name));
    EntryReader reader = TRY(OpenData(archive, entry));
    // Each end is the next piece's start: with ends 400, 700 and 750, piece 1 is the 300 bytes
    // from 400.
    const uint32_t begin = piece == 0 ? 0 : entry.pieceEnds[piece - 1];
    const uint64_t offset = uint64_t{entry.pieceSize} * piece;
    // The archive's reader made the pieces fit the entry's sizes.
    reader.data_ = reader.data_.subspan(begin, entry.pieceEnds[piece] - begin);
    // The last piece holds the rest: of 2,500,000 bytes in pieces of 1,048,576, piece 2 has
    // 402,848.
    reader.expectedSize_ = std::min<uint64_t>(entry.pieceSize, entry.size - offset);
    reader.part_ = piece + 1 == entry.pieceEnds.size() ? Part::LastPiece : Part::InnerPiece;
    TRY(reader.StartInflating());
    return reader;
}

// Call it once data_ has its final bounds: zlib gets all the input here, so in Read an avail_in of
// 0 means that the data is used up.
Result<void> EntryReader::StartInflating() {
    inflater_ = std::make_unique<Inflater>();
    if (!inflater_->ready) return Fail("out of memory for the inflate state");
    inflater_->stream.next_in = const_cast<Bytef*>(reinterpret_cast<const Bytef*>(data_.data()));
    inflater_->stream.avail_in = static_cast<uInt>(data_.size());
    return {};
}

// Returns the number of bytes written, or 0 at the end. Callers must read until 0, because the
// total size and the CRC-32 are checked only then. `out` must have room, since copying nothing
// counts as reaching the end. A failure is final: later calls fail too.
Result<size_t> EntryReader::Read(std::span<std::byte> out) {
    if (failed_) return Damaged("reading past a failure");
    if (finished_) return 0;
    auto failWith = [&](std::string message) -> Result<size_t> {
        failed_ = true;
        inflater_.reset();
        return Damaged(std::move(message));
    };
    // Pieces stay within the range of zlib's counters.
    if (out.size() > (size_t{1} << 30)) out = out.first(size_t{1} << 30);

    size_t n = 0;
    if (method_ == kMethodStored) {
        n = std::min(out.size(), data_.size() - consumed_);
        std::memcpy(out.data(), data_.data() + consumed_, n);
        consumed_ += n;
    } else if (inflater_) {
        z_stream& z = inflater_->stream;
        bool ended = false;
        // inflate can use input without producing output, as for the empty stored block ending an
        // inner piece, and a return of 0 would be taken for the end.
        while (n == 0 && !ended) {
            // One byte of room beyond the declared size shows an overlong stream.
            const uint64_t room = expectedSize_ - produced_ + 1;
            // With 1,000 bytes declared and all produced, the room is 1: a good stream ends
            // without using it, while an overlong one fills it and fails the size check below.
            const size_t cap = static_cast<size_t>(std::min<uint64_t>(out.size(), room));
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = static_cast<uInt>(cap);
            const int rc = inflate(&z, Z_NO_FLUSH);
            n = cap - z.avail_out;
            if (rc == Z_STREAM_END) {
                ended = true;
                // Only the last piece may hold the block marked as last.
                if (part_ == Part::InnerPiece) return failWith("invalid compressed data: a piece ends the stream");
                if (part_ == Part::LastPiece && z.avail_in != 0)
                    return failWith("invalid compressed data: data after the end of the stream");
            } else if (part_ == Part::InnerPiece && z.avail_in == 0 && (rc == Z_OK || rc == Z_BUF_ERROR) &&
                       (z.data_type & 0xff) == 0x80) {
                // All its data used, between two blocks (not in the last one),
                // on a byte boundary: where the next piece starts.
                ended = true;
            } else if (rc == Z_BUF_ERROR && z.avail_in == 0) {
                // Comes after the piece test, because an inner piece may properly run out of input
                // with this same code.
                return failWith("truncated data: the compressed data ends early");
            } else if (rc == Z_MEM_ERROR) {
                return failWith("out of memory while inflating");
            } else if (rc != Z_OK) {
                return failWith(Sprintf("invalid compressed data: %s", z.msg ? z.msg : "stream error"));
            }
            if (produced_ + n > expectedSize_)
                return failWith(Sprintf("size mismatch: more than the declared %d bytes", expectedSize_));
        }
        // Without an inflater the next call produces nothing and falls through to the final
        // checks, so bytes delivered together with the stream's end are still returned first.
        if (ended) inflater_.reset();
    }
    produced_ += n;
    crc_ = Crc32(crc_, out.first(n));
    if (n > 0) return n;

    // The end of the data.
    if (produced_ != expectedSize_)
        return failWith(Sprintf("size mismatch: %d bytes instead of %d", produced_, expectedSize_));
    // The entry records a CRC-32 of its whole data only, so a piece is checked here for its size
    // alone.
    if (part_ == Part::Whole && crc_ != expectedCrc_) return failWith("crc-32 mismatch");
    finished_ = true;
    return 0;
}

// Joins the pieces' checksums into the entry's without going over the data again, so pieces can be
// read in any order. pieceCrcs must list them in piece order, each computed on its own from a
// fresh start.
Result<void> CheckPieces(const Entry& entry, std::span<const uint32_t> pieceCrcs) {
    if (pieceCrcs.size() != entry.pieceEnds.size() || pieceCrcs.empty())
        return Fail(Sprintf("%d pieces checked of %d in %s", pieceCrcs.size(), entry.pieceEnds.size(), entry.name));
    uLong crc = pieceCrcs[0];
    for (size_t i = 1; i < pieceCrcs.size(); ++i) {
        // Combining needs the length of the data behind the second checksum, which for the last
        // piece is the remainder. A piece is at most 1 GiB, so it fits a signed 32-bit offset.
        const uint64_t length = std::min<uint64_t>(entry.pieceSize, entry.size - uint64_t{entry.pieceSize} * i);
        crc = crc32_combine(crc, pieceCrcs[i], static_cast<z_off_t>(length));
    }
    if (static_cast<uint32_t>(crc) != entry.crc32) return Damaged("crc-32 mismatch");
    return {};
}

// Accepts only relative names that stay below the target folder at every step, using "/" alone as
// separator.
Result<void> CheckEntryName(std::string_view name) {
    auto refuse = [&](const char* why) {
        return Damaged(Sprintf("unsafe entry name \"%s\": %s", name, why));
    };
    if (name.empty()) return refuse("empty name");
    if (name[0] == '/') return refuse("absolute name");
    const bool letter = (name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z');
    if (name.size() >= 2 && letter && name[1] == ':') return refuse("drive prefix");
    if (name.find('\\') != std::string_view::npos) return refuse("backslash in the name");
    // Counts folders below the target: "a/../b" goes 1, 0, 1 and passes, "a/../../b" is refused at
    // the second "..", and "a/.." ends at 0 and is refused last.
    size_t depth = 0;
    size_t i = 0;
    // Reaching i == size is allowed: after a trailing slash it yields one empty element, which is
    // skipped like those of doubled slashes.
    while (i <= name.size()) {
        size_t slash = name.find('/', i);
        if (slash == std::string_view::npos) slash = name.size();
        const std::string_view element = name.substr(i, slash - i);
        i = slash + 1;
        if (element.empty() || element == ".") continue;
        if (element == "..") {
            if (depth == 0) return refuse("climbs above the target folder");
            --depth;
        } else {
            ++depth;
        }
    }
    if (depth == 0) return refuse("names the target folder itself");
    return {};
}

}  // namespace lumora::zip
