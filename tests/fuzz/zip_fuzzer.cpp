// Fuzzes the ZIP reader and the entry name test with arbitrary blocks: no
// read outside the block, no unbounded allocation or output, no endless
// loop, no crash; an accepted name always lands strictly inside the target.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/winpath.h"
#include "installer/zipreader.h"

namespace {

void CheckNameInvariant(std::string_view name) {
    if (!lumora::zip::CheckEntryName(name)) return;
    constexpr std::string_view kTarget = "C:\\target";
    const std::string path = lumora::winpath::Join(kTarget, name);
    if (path.size() <= kTarget.size() + 1 || !path.starts_with("C:\\target\\")) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Short inputs double as entry names.
    if (size <= 256) CheckNameInvariant({reinterpret_cast<const char*>(data), size});

    const std::span<const std::byte> block(reinterpret_cast<const std::byte*>(data), size);
    auto archive = lumora::zip::Archive::Open(block);
    if (!archive) return 0;
    static std::byte buffer[64 << 10];
    for (const lumora::zip::Entry& entry : archive->Entries()) {
        CheckNameInvariant(entry.name);
        (void)entry.IsFolder();
        auto reader = lumora::zip::EntryReader::Open(*archive, entry);
        if (!reader) continue;
        uint64_t total = 0;
        for (;;) {
            auto n = reader->Read(buffer);
            if (!n || *n == 0) break;
            total += *n;
            // Output never goes past the declared size.
            if (total > entry.size) std::abort();
        }
        // Each piece on its own, none past its share of the size.
        std::vector<uint32_t> crcs;
        for (size_t piece = 0; piece < entry.pieceEnds.size(); ++piece) {
            auto part = lumora::zip::EntryReader::OpenPiece(*archive, entry, piece);
            if (!part) break;
            uint64_t produced = 0;
            bool whole = false;
            for (;;) {
                auto n = part->Read(buffer);
                if (!n) break;
                if (*n == 0) {
                    whole = true;
                    break;
                }
                produced += *n;
                if (produced > entry.pieceSize) std::abort();
            }
            if (!whole) break;
            crcs.push_back(part->Crc());
        }
        if (crcs.size() == entry.pieceEnds.size() && !crcs.empty()) (void)lumora::zip::CheckPieces(entry, crcs);
    }
    return 0;
}
