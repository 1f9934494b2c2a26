// The payload's encoder against zlib's: each file deflated by zlib at level 9
// (the encoder the payload used to have) and by libdeflate at level 12 (the
// payload maker's), with the compressed sizes, and the time the installer's
// inflater (zlib's) takes to read each stream back (the best of ROUNDS), so
// that a smaller download is seen not to cost extraction time.
//
//   payload_bench ROUNDS ARCHIVE FILE...
//
// ARCHIVE is the payload the build packed from these files: its size is
// printed beside the size the same entries would give with zlib's level 9
// (the archive less the difference of the streams).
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
    const size_t archive = readFile(argv[2]).size();
    size_t raw = 0, zlibTotal = 0, strongTotal = 0;
    double zlibTime = 0, strongTime = 0;
    std::printf("  %-44s %12s %12s %12s %8s %10s %10s\n", "file", "size", "zlib 9", "libdeflate 12", "smaller",
                "inflate z9", "inflate 12");
    for (int i = 3; i < argc; ++i) {
        const Bytes input = readFile(argv[i]);
        const Bytes a = zlib9(input), b = libdeflate12(input);
        double ta = 1e9, tb = 1e9;
        for (int r = 0; r < rounds; ++r) {
            ta = std::min(ta, inflateSeconds(a, input));
            tb = std::min(tb, inflateSeconds(b, input));
        }
        raw += input.size();
        zlibTotal += a.size();
        strongTotal += b.size();
        zlibTime += ta;
        strongTime += tb;
        std::string name = argv[i];
        if (name.size() > 44) name = "..." + name.substr(name.size() - 41);
        std::printf("  %-44s %12zu %12zu %12zu %7.2f%% %8.2f ms %8.2f ms\n", name.c_str(), input.size(), a.size(),
                    b.size(), 100.0 * (1.0 - double(b.size()) / double(a.size())), ta * 1e3, tb * 1e3);
    }
    std::printf("  %-44s %12zu %12zu %12zu %7.2f%% %8.2f ms %8.2f ms\n", "all files", raw, zlibTotal, strongTotal,
                100.0 * (1.0 - double(strongTotal) / double(zlibTotal)), zlibTime * 1e3, strongTime * 1e3);
    const size_t asZlib = archive - strongTotal + zlibTotal;
    std::printf("payload: %zu bytes; with zlib level 9: %zu bytes; %.2f%% smaller; inflating it takes %.2fx zlib 9's time\n",
                archive, asZlib, 100.0 * (1.0 - double(archive) / double(asZlib)), strongTime / zlibTime);
    return 0;
}
