// The payload's encoder against zlib's: each file deflated by zlib at level 9
// (the encoder the payload used to have), by libdeflate at level 12 in one
// piece, and as the payload carries it (libdeflate 12, a large file in
// pieces), with the compressed sizes, and the time the installer's inflater
// (zlib's) takes to read the zlib stream and the payload's back in one go
// (the best of ROUNDS), so that a smaller download is seen not to cost
// extraction time.
//
//   payload_bench ROUNDS ARCHIVE FILE...
//
// ARCHIVE is the payload the build packed from these files, in that order:
// its size is printed beside the size the same entries would give with
// zlib's level 9 (the archive less the difference of the streams).
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "installer/zipreader.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes readFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "payload_bench: cannot read %s\n", path);
        std::exit(1);
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Bytes zlib9(const Bytes& input) {
    z_stream zs{};
    deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&zs, input.size()));
    zs.next_in = const_cast<unsigned char*>(input.data());
    zs.avail_in = static_cast<uInt>(input.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

Bytes libdeflate12(const Bytes& input) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(12);
    Bytes out(libdeflate_deflate_compress_bound(c, input.size()));
    out.resize(libdeflate_deflate_compress(c, input.data(), input.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

// Seconds zlib's inflate takes for `stream` through a 64 KiB buffer, as the
// extraction reads an entry; checks that it gives `original` back.
double inflateSeconds(const Bytes& stream, const Bytes& original) {
    const auto start = std::chrono::steady_clock::now();
    z_stream zs{};
    inflateInit2(&zs, -MAX_WBITS);
    zs.next_in = const_cast<unsigned char*>(stream.data());
    zs.avail_in = static_cast<uInt>(stream.size());
    std::vector<unsigned char> buffer(64 * 1024);
    size_t at = 0;
    bool same = true;
    int rc = Z_OK;
    while (rc == Z_OK) {
        zs.next_out = buffer.data();
        zs.avail_out = static_cast<uInt>(buffer.size());
        rc = inflate(&zs, Z_NO_FLUSH);
        const size_t got = buffer.size() - zs.avail_out;
        same = same && at + got <= original.size() && std::equal(buffer.begin(), buffer.begin() + got, original.begin() + at);
        at += got;
    }
    inflateEnd(&zs);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (rc != Z_STREAM_END || !same || at != original.size()) {
        std::fprintf(stderr, "payload_bench: a stream does not inflate to its file\n");
        std::exit(1);
    }
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: payload_bench ROUNDS ARCHIVE FILE...\n");
        return 2;
    }
    const int rounds = std::max(1, std::atoi(argv[1]));
    const Bytes archiveBytes = readFile(argv[2]);
    const size_t archive = archiveBytes.size();
    auto zip = lumora::zip::Archive::Open({reinterpret_cast<const std::byte*>(archiveBytes.data()), archive});
    if (!zip) {
        std::fprintf(stderr, "payload_bench: %s\n", zip.error().Message().c_str());
        return 1;
    }
    std::vector<const lumora::zip::Entry*> packed;
    for (const lumora::zip::Entry& e : zip->Entries())
        if (!e.IsFolder()) packed.push_back(&e);
    if (packed.size() != static_cast<size_t>(argc - 3)) {
        std::fprintf(stderr, "payload_bench: the archive holds %zu files, %d given\n", packed.size(), argc - 3);
        return 1;
    }
    size_t raw = 0, zlibTotal = 0, strongTotal = 0, oursTotal = 0;
    double zlibTime = 0, oursTime = 0;
    std::printf("  %-36s %10s %10s %13s %10s %6s %8s %10s %10s\n", "file", "size", "zlib 9", "libdeflate 12",
                "payload's", "pieces", "smaller", "inflate z9", "inflate ours");
    for (int i = 3; i < argc; ++i) {
        const lumora::zip::Entry& entry = *packed[i - 3];
        const Bytes input = readFile(argv[i]);
        auto reader = lumora::zip::EntryReader::Open(*zip, entry);
        if (!reader || entry.size != input.size()) {
            std::fprintf(stderr, "payload_bench: %s is not the archive's %s\n", argv[i], entry.name.c_str());
            return 1;
        }
        // The entry's data, after its local header's name and extra field
        // (the reader has checked that they lie in the archive).
        const auto u16 = [&](size_t at) { return size_t{archiveBytes[at]} | size_t{archiveBytes[at + 1]} << 8; };
        const size_t header = entry.localHeaderOffset;
        const size_t start = header + 30 + u16(header + 26) + u16(header + 28);
        const auto data = archiveBytes.begin() + static_cast<std::ptrdiff_t>(start);
        const Bytes ours(data, data + entry.compressedSize);
        const Bytes a = zlib9(input), b = libdeflate12(input);
        double ta = 1e9, tb = 1e9;
        for (int r = 0; r < rounds; ++r) {
            ta = std::min(ta, inflateSeconds(a, input));
            tb = std::min(tb, inflateSeconds(ours, input));
        }
        raw += input.size();
        zlibTotal += a.size();
        strongTotal += b.size();
        oursTotal += ours.size();
        zlibTime += ta;
        oursTime += tb;
        std::string name = argv[i];
        if (name.size() > 36) name = "..." + name.substr(name.size() - 33);
        std::printf("  %-36s %10zu %10zu %13zu %10zu %6zu %7.2f%% %8.2f ms %10.2f ms\n", name.c_str(), input.size(),
                    a.size(), b.size(), ours.size(), std::max<size_t>(1, entry.pieceEnds.size()),
                    100.0 * (1.0 - double(ours.size()) / double(a.size())), ta * 1e3, tb * 1e3);
    }
    std::printf("  %-36s %10zu %10zu %13zu %10zu %6s %7.2f%% %8.2f ms %10.2f ms\n", "all files", raw, zlibTotal,
                strongTotal, oursTotal, "", 100.0 * (1.0 - double(oursTotal) / double(zlibTotal)), zlibTime * 1e3,
                oursTime * 1e3);
    const size_t asZlib = archive - oursTotal + zlibTotal;
    std::printf("payload: %zu bytes; with zlib level 9: %zu bytes; %.2f%% smaller; inflating it takes %.2fx zlib 9's time\n",
                archive, asZlib, 100.0 * (1.0 - double(archive) / double(asZlib)), oursTime / zlibTime);
    return 0;
}
