// Packs the product's programs into the payload archive in the exact form the
// installer carries (tools/payload_pack.h).
//
//   mkpayload [--piece-size BYTES] OUT.zip ENTRY...
//   ENTRY is "name/" for a folder or "name=path" for a file.
//
// The data is deflated by libdeflate at its strongest level (12): streams of
// the same format as zlib's, a few percent smaller, read by any inflater as
// fast (scripts/bench-payload.sh compares it with zlib's level 9). A build
// tool of the host: the installer only inflates.
//
// A file larger than the piece size (default 2 MiB; 0: none) is deflated in
// pieces of that size that the installer inflates on several cores at once;
// the stream stays one ordinary deflate stream for every other reader.
//
// Time stamps are fixed (SOURCE_DATE_EPOCH, else 2026-01-01 00:00:00 UTC) so
// that the same programs always give the same archive.
#include <libdeflate.h>

#include "tools/payload_pack.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "mkpayload: %s\n", what.c_str());
    std::exit(1);
}

std::vector<unsigned char> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

constexpr uint32_t kDefaultPieceSize = uint32_t{2} << 20;

// A raw deflate stream (ZIP method 8) of `input`.
lumora::payload::Bytes deflateRaw(libdeflate_compressor* compressor, std::span<const unsigned char> input) {
    lumora::payload::Bytes out(libdeflate_deflate_compress_bound(compressor, input.size()));
    const size_t size = libdeflate_deflate_compress(compressor, input.data(), input.size(), out.data(), out.size());
    if (size == 0) fail("deflate");
    out.resize(size);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t pieceSize = kDefaultPieceSize;
    int first = 1;
    if (argc > 2 && std::string(argv[1]) == "--piece-size") {
        pieceSize = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
        first = 3;
    }
    if (argc < first + 1) fail("usage: mkpayload [--piece-size BYTES] OUT.zip ENTRY...");
    const char* outPath = argv[first];

    time_t epoch = 1767225600;  // 2026-01-01 00:00:00 UTC
    if (const char* s = std::getenv("SOURCE_DATE_EPOCH"); s && *s) epoch = static_cast<time_t>(std::strtoll(s, nullptr, 10));
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &epoch);
#else
    gmtime_r(&epoch, &tm);
#endif
    constexpr int kStrongest = 12;
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(kStrongest);
    if (!compressor) fail("out of memory for the compressor");
    lumora::payload::PackOptions options;
    options.encode = [&](std::span<const unsigned char> input) { return deflateRaw(compressor, input); };
    options.pieceSize = pieceSize;
    options.dosTime = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    options.dosDate = static_cast<uint16_t>(((tm.tm_year + 1900 - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    options.filetime = (static_cast<uint64_t>(epoch) + 11644473600ULL) * 10000000ULL;

    std::vector<lumora::payload::PackEntry> entries;
    for (int i = first + 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (auto eq = arg.find('='); eq != std::string::npos) {
            entries.push_back({arg.substr(0, eq), readFile(arg.substr(eq + 1))});
            if (entries.back().IsFolder()) fail("a file entry must not end in '/': " + arg);
        } else {
            if (arg.empty() || arg.back() != '/') fail("a folder entry must end in '/': " + arg);
            entries.push_back({arg, {}});
        }
    }
    std::string error;
    const lumora::payload::Bytes out = lumora::payload::Pack(entries, options, error);
    libdeflate_free_compressor(compressor);
    if (!error.empty()) fail(error);

    std::ofstream file(outPath, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    if (!file.flush()) fail(std::string("cannot write ") + outPath);
    return 0;
}
