// Packs the product's programs into the payload archive in the exact form the
// installer carries: entries in the order given, folders stored with MS-DOS
// attribute 0x10, files deflated with 0x20, version-made-by 20 everywhere, no
// data descriptors, no ZIP64, no comment, no UTF-8 flag, and a 36-byte NTFS
// time-stamp extra field in every central-directory record.
//
//   mkpayload OUT.zip ENTRY...
//   ENTRY is "name/" for a folder or "name=path" for a file.
//
// The data is deflated by libdeflate at its strongest level (12): streams of
// the same format as zlib's, a few percent smaller, read by any inflater as
// fast (scripts/bench-payload.sh compares it with zlib's level 9). A build
// tool of the host: the installer only inflates.
//
// Time stamps are fixed (SOURCE_DATE_EPOCH, else 2026-01-01 00:00:00 UTC) so
// that the same programs always give the same archive.
#include <libdeflate.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Entry {
    std::string name;
    bool folder = false;
    uint16_t method = 0;
    uint32_t crc = 0;
    uint32_t compressedSize = 0;
    uint32_t size = 0;
    uint32_t offset = 0;
    std::vector<unsigned char> data;  // as stored in the archive
};

void put16(std::vector<unsigned char>& out, uint32_t v) {
    out.push_back(static_cast<unsigned char>(v));
    out.push_back(static_cast<unsigned char>(v >> 8));
}
void put32(std::vector<unsigned char>& out, uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}
void put64(std::vector<unsigned char>& out, uint64_t v) {
    put32(out, static_cast<uint32_t>(v));
    put32(out, static_cast<uint32_t>(v >> 32));
}

// The 36-byte NTFS extra field: header 0x000a, 32 bytes of reserved word,
// tag 1 and the three FILETIME stamps.
void putNtfsExtra(std::vector<unsigned char>& out, uint64_t filetime) {
    put16(out, 0x000a);
    put16(out, 32);
    put32(out, 0);
    put16(out, 0x0001);
    put16(out, 24);
    put64(out, filetime);  // modified
    put64(out, filetime);  // accessed
    put64(out, filetime);  // created
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "mkpayload: %s\n", what.c_str());
    std::exit(1);
}

std::vector<unsigned char> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A raw deflate stream (ZIP method 8) of `input`.
std::vector<unsigned char> deflateRaw(const std::vector<unsigned char>& input) {
    constexpr int kStrongest = 12;
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(kStrongest);
    if (!compressor) fail("out of memory for the compressor");
    std::vector<unsigned char> out(libdeflate_deflate_compress_bound(compressor, input.size()));
    const size_t size = libdeflate_deflate_compress(compressor, input.data(), input.size(), out.data(), out.size());
    libdeflate_free_compressor(compressor);
    if (size == 0) fail("deflate");
    out.resize(size);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) fail("usage: mkpayload OUT.zip ENTRY...");

    time_t epoch = 1767225600;  // 2026-01-01 00:00:00 UTC
    if (const char* s = std::getenv("SOURCE_DATE_EPOCH"); s && *s) epoch = static_cast<time_t>(std::strtoll(s, nullptr, 10));
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &epoch);
#else
    gmtime_r(&epoch, &tm);
#endif
    const uint16_t dosTime = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    const uint16_t dosDate = static_cast<uint16_t>(((tm.tm_year + 1900 - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    const uint64_t filetime = (static_cast<uint64_t>(epoch) + 11644473600ULL) * 10000000ULL;

    std::vector<Entry> entries;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        Entry e;
        if (auto eq = arg.find('='); eq != std::string::npos) {
            e.name = arg.substr(0, eq);
            std::vector<unsigned char> raw = readFile(arg.substr(eq + 1));
            e.size = static_cast<uint32_t>(raw.size());
            e.crc = libdeflate_crc32(0, raw.data(), raw.size());
            e.data = deflateRaw(raw);
            e.method = 8;
        } else {
            if (arg.empty() || arg.back() != '/') fail("a folder entry must end in '/': " + arg);
            e.name = arg;
            e.folder = true;
        }
        e.compressedSize = static_cast<uint32_t>(e.data.size());
        entries.push_back(std::move(e));
    }

    std::vector<unsigned char> out;
    for (Entry& e : entries) {
        e.offset = static_cast<uint32_t>(out.size());
        put32(out, 0x04034b50);
        put16(out, 20);  // version needed to extract
        put16(out, 0);   // flags: no descriptor, no UTF-8
        put16(out, e.method);
        put16(out, dosTime);
        put16(out, dosDate);
        put32(out, e.crc);
        put32(out, e.compressedSize);
        put32(out, e.size);
        put16(out, static_cast<uint32_t>(e.name.size()));
        put16(out, 36);  // NTFS extra field, as in the central directory
        out.insert(out.end(), e.name.begin(), e.name.end());
        putNtfsExtra(out, filetime);
        out.insert(out.end(), e.data.begin(), e.data.end());
    }
    const uint32_t cdOffset = static_cast<uint32_t>(out.size());
    for (const Entry& e : entries) {
        put32(out, 0x02014b50);
        put16(out, 20);  // made by: MS-DOS, version 2.0
        put16(out, 20);
        put16(out, 0);
        put16(out, e.method);
        put16(out, dosTime);
        put16(out, dosDate);
        put32(out, e.crc);
        put32(out, e.compressedSize);
        put32(out, e.size);
        put16(out, static_cast<uint32_t>(e.name.size()));
        put16(out, 36);  // NTFS extra field
        put16(out, 0);   // comment
        put16(out, 0);   // disk
        put16(out, 0);   // internal attributes
        put32(out, e.folder ? 0x10 : 0x20);
        put32(out, e.offset);
        out.insert(out.end(), e.name.begin(), e.name.end());
        putNtfsExtra(out, filetime);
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

    std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    if (!file.flush()) fail(std::string("cannot write ") + argv[1]);
    return 0;
}
