/*
 * Maps a request path to a file of the page tree and picks its content type. TreePath decodes and
 * normalises the path, ServePageFrom looks the result up by exact match, and ContentTypeFor goes
 * by the extension, falling back to SniffContentType, which tries its pattern tables and format
 * checks in a fixed order where the first match wins. No state is kept between calls. A response's
 * body is a view of the tree's bytes, so it is valid only as long as they are.
 */
#include "shell/page_server.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "shell/page_tree.h"

namespace lumora::shell {

namespace {

constexpr size_t kSniffLength = 512;

// ASCII only and independent of the locale; bytes outside A-Z pass through unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = Lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The tree path a request path names, or nothing when it names no file that
// could be in the tree: a bad escape, a NUL, a backslash or a ".." anywhere
// after decoding.
std::optional<std::string> TreePath(std::string_view request) {
    // The cut comes before decoding, so an escaped "%3F" stays part of the name: "/a%3Fb?x" asks
    // for "a?b".
    request = request.substr(0, request.find_first_of("?#"));
    std::string decoded;
    decoded.reserve(request.size());
    for (size_t i = 0; i < request.size(); ++i) {
        char c = request[i];
        if (c == '%') {
            // Both digits must be there: "%4" at the end of the path has i + 2 equal to the size
            // and is refused.
            if (i + 2 >= request.size()) return std::nullopt;
            const int hi = HexValue(request[i + 1]), lo = HexValue(request[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            // "%2e" gives 2 * 16 + 14 = 46, a dot. Decoding happens once, so "%252e" becomes the
            // literal text "%2e".
            c = static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        if (c == '\0' || c == '\\') return std::nullopt;
        decoded.push_back(c);
    }

    // Noted now because the loop below drops empty segments and with them the trailing slash.
    // "/assets/" becomes "assets/index.html", while "/assets" stays "assets".
    const bool folder = decoded.empty() || decoded.back() == '/';
    std::string path;
    size_t start = 0;
    // After the last segment start is one past the size, which ends the loop; an empty path still
    // gets one harmless pass. "/a//./b" comes out as "a/b".
    while (start <= decoded.size()) {
        size_t end = decoded.find('/', start);
        if (end == std::string::npos) end = decoded.size();
        const std::string_view segment = std::string_view(decoded).substr(start, end - start);
        start = end + 1;
        if (segment.empty() || segment == ".") continue;
        if (segment == "..") return std::nullopt;
        if (!path.empty()) path.push_back('/');
        path.append(segment);
    }
    if (folder) path += path.empty() ? "index.html" : "/index.html";
    return path;
}

// `ext` has no dot and must be lower case, since ContentTypeFor lowers the file's extension and
// then compares exactly.
struct Extension {
    std::string_view ext;
    std::string_view type;
};

constexpr Extension kExtensions[] = {
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"webmanifest", "application/manifest+json"},
    {"txt", "text/plain; charset=utf-8"},
    {"xml", "text/xml; charset=utf-8"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"bmp", "image/bmp"},
    {"ico", "image/x-icon"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"wasm", "application/wasm"},
    {"pdf", "application/pdf"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"ogg", "audio/ogg"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
};

// ---- Sniffing: the byte patterns of the web's MIME-sniffing rules ----------

using Bytes = std::span<const unsigned char>;

bool IsWhitespace(unsigned char b) { return b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20; }
bool IsTagTerminating(unsigned char b) { return b == 0x20 || b == 0x3E; }
// Control bytes that do not belong in text. Tab, LF, FF, CR and ESC (0x1B) are left out, and so
// are bytes from 0x80 up, so UTF-8 text does not count as binary.
bool IsBinaryData(unsigned char b) {
    return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

// A pattern with its mask, written as strings; in `mask` 'F' keeps a byte,
// 'D' keeps it but its ASCII case, '0' ignores it.
struct Pattern {
    // Must be written as it looks after masking, because the mask is applied to the data only:
    // upper case under 'D', NUL under '0'. A pattern containing a NUL needs the sv suffix, or its
    // length would stop there. `mask` needs one character for each byte.
    std::string_view bytes;
    std::string_view mask;
    bool skipWhitespace;
    bool tagTerminated;  // a tag-terminating byte must follow
    std::string_view type;
};

bool Matches(Bytes data, const Pattern& p) {
    if (data.size() < p.bytes.size()) return false;
    size_t s = 0;
    if (p.skipWhitespace)
        while (s < data.size() && IsWhitespace(data[s])) ++s;
    // Here s is at most the data's size, so the subtraction cannot wrap. The extra byte covers the
    // terminator read at the end: "<html>" has the 6 bytes needed, "<html" does not.
    if (data.size() - s < p.bytes.size() + (p.tagTerminated ? 1 : 0)) return false;
    for (size_t i = 0; i < p.bytes.size(); ++i) {
        const auto want = static_cast<unsigned char>(p.bytes[i]);
        // 0xDF clears the ASCII case bit, so 'h' (0x68) becomes 'H' (0x48).
        const unsigned char mask = p.mask[i] == 'F' ? 0xFF : p.mask[i] == 'D' ? 0xDF : 0x00;
        if ((data[s + i] & mask) != want) return false;
    }
    return !p.tagTerminated || IsTagTerminating(data[s + p.bytes.size()]);
}

using namespace std::string_view_literals;

// Sniffed only because the server trusts its own files (scriptable types).
const Pattern kScriptable[] = {
    {"<!DOCTYPE HTML", "FFDDDDDDDFDDDD", true, true, "text/html; charset=utf-8"},
    {"<HTML", "FDDDD", true, true, "text/html; charset=utf-8"},
    {"<HEAD", "FDDDD", true, true, "text/html; charset=utf-8"},
    {"<SCRIPT", "FDDDDDD", true, true, "text/html; charset=utf-8"},
    {"<IFRAME", "FDDDDDD", true, true, "text/html; charset=utf-8"},
    {"<H1", "FDF", true, true, "text/html; charset=utf-8"},
    {"<DIV", "FDDD", true, true, "text/html; charset=utf-8"},
    {"<FONT", "FDDDD", true, true, "text/html; charset=utf-8"},
    {"<TABLE", "FDDDDD", true, true, "text/html; charset=utf-8"},
    {"<A", "FD", true, true, "text/html; charset=utf-8"},
    {"<STYLE", "FDDDDD", true, true, "text/html; charset=utf-8"},
    {"<TITLE", "FDDDDD", true, true, "text/html; charset=utf-8"},
    {"<B", "FD", true, true, "text/html; charset=utf-8"},
    {"<BODY", "FDDDD", true, true, "text/html; charset=utf-8"},
    {"<BR", "FDD", true, true, "text/html; charset=utf-8"},
    {"<P", "FD", true, true, "text/html; charset=utf-8"},
    {"<!--", "FFFF", true, true, "text/html; charset=utf-8"},
    {"<?xml", "FFFFF", true, false, "text/xml"},
    {"%PDF-", "FFFFF", false, false, "application/pdf"},
};

// Byte order marks. The positions masked '0' only require that four bytes are present, whatever
// their values.
const Pattern kOther[] = {
    {"%!PS-Adobe-", "FFFFFFFFFFF", false, false, "application/postscript"},
    {"\xFE\xFF\0\0"sv, "FF00", false, false, "text/plain; charset=utf-16be"},
    {"\xFF\xFE\0\0"sv, "FF00", false, false, "text/plain; charset=utf-16le"},
    {"\xEF\xBB\xBF\0"sv, "FFF0", false, false, "text/plain; charset=utf-8"},
};

const Pattern kImages[] = {
    {"\0\0\1\0"sv, "FFFF", false, false, "image/x-icon"},
    {"\0\0\2\0"sv, "FFFF", false, false, "image/x-icon"},
    {"BM", "FF", false, false, "image/bmp"},
    {"GIF87a", "FFFFFF", false, false, "image/gif"},
    {"GIF89a", "FFFFFF", false, false, "image/gif"},
    {"RIFF\0\0\0\0WEBPVP"sv, "FFFF0000FFFFFF", false, false, "image/webp"},
    {"\x89PNG\r\n\x1A\n", "FFFFFFFF", false, false, "image/png"},
    {"\xFF\xD8\xFF", "FFF", false, false, "image/jpeg"},
};

// RIFF and FORM are containers: the four bytes masked out hold a size, and the type after them
// tells the entries apart, as it does for WebP among the images.
const Pattern kAudioVideo[] = {
    {".snd", "FFFF", false, false, "audio/basic"},
    {"FORM\0\0\0\0AIFF"sv, "FFFF0000FFFF", false, false, "audio/aiff"},
    {"ID3", "FFF", false, false, "audio/mpeg"},
    {"OggS\0"sv, "FFFFF", false, false, "application/ogg"},
    {"MThd\0\0\0\6"sv, "FFFFFFFF", false, false, "audio/midi"},
    {"RIFF\0\0\0\0AVI "sv, "FFFF0000FFFF", false, false, "video/avi"},
    {"RIFF\0\0\0\0WAVE"sv, "FFFF0000FFFF", false, false, "audio/wave"},
};

// Formats built on zip, such as .docx, also come out as application/zip here when their extension
// is not in the table.
const Pattern kArchives[] = {
    {"\x1F\x8B\x08", "FFF", false, false, "application/x-gzip"},
    {"PK\3\4", "FFFF", false, false, "application/zip"},
    {"Rar \x1A\x07\0"sv, "FFFFFFF", false, false, "application/x-rar-compressed"},
};

template <size_t N>
std::optional<std::string_view> FirstMatch(Bytes data, const Pattern (&table)[N]) {
    for (const Pattern& p : table)
        if (Matches(data, p)) return p.type;
    return std::nullopt;
}

// The caller must make sure that four bytes exist at `at`. The casts come before the shifts
// because a byte of 0x80 or more shifted by 24 would not fit a signed int.
uint32_t BigEndian32(Bytes d, size_t at) {
    return uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 | uint32_t(d[at + 3]);
}

bool IsMp4(Bytes d) {
    if (d.size() < 12) return false;
    const uint32_t boxSize = BigEndian32(d, 0);
    // The whole first box must lie within the sniffed bytes, which also keeps the brand loop in
    // bounds.
    if (d.size() < boxSize || boxSize % 4 != 0) return false;
    if (d[4] != 'f' || d[5] != 't' || d[6] != 'y' || d[7] != 'p') return false;
    auto isMp4Brand = [&](size_t at) { return at + 3 <= d.size() && d[at] == 'm' && d[at + 1] == 'p' && d[at + 2] == '4'; };
    if (isMp4Brand(8)) return true;
    // A box of 24 bytes has compatible brands at 16 and 20. A file whose major brand is "isom"
    // still matches if one of them starts with "mp4"; the fourth character is not looked at.
    for (size_t at = 16; at < boxSize; at += 4)  // compatible brands, after the minor version
        if (isMp4Brand(at)) return true;
    return false;
}

// An EBML header whose DocType element (0x42 0x82) says "webm".
bool IsWebm(Bytes d) {
    if (d.size() < 4 || d[0] != 0x1A || d[1] != 0x45 || d[2] != 0xDF || d[3] != 0xA3) return false;
    // Looks for the element's id byte by byte near the start instead of parsing the header; the
    // first one found decides.
    for (size_t i = 4; i + 1 < d.size() && i < 38; ++i) {
        if (d[i] != 0x42 || d[i + 1] != 0x82) continue;
        size_t at = i + 2;
        if (at >= d.size()) return false;
        // The element's size, a variable-length integer: its length is one
        // more than the number of leading zero bits of its first byte.
        size_t sizeLength = 1;
        // 0x84 has its top bit set, so the size takes one byte; 0x40 means two. The cap of 8 ends
        // the loop for a zero byte. The size itself is skipped, not used.
        for (unsigned char mask = 0x80; sizeLength < 8 && !(d[at] & mask); mask >>= 1) ++sizeLength;
        at += sizeLength;
        // The value: "webm", possibly after NUL padding.
        while (at < d.size() && d[at] == 0) ++at;
        if (at + 4 <= d.size() && d[at] == 'w' && d[at + 1] == 'e' && d[at + 2] == 'b' && d[at + 3] == 'm') return true;
        return false;
    }
    return false;
}

// An MPEG audio frame header at `at` followed by another one where the
// frame ends.
bool IsMp3WithoutId3(Bytes d) {
    struct Frame {
        bool valid = false;
        size_t size = 0;
    };
    auto parse = [&](size_t at) {
        Frame f;
        // Also reached with the end of the first frame as `at`, which may lie past the sniffed
        // bytes; the second header must fit within them too.
        if (at + 4 > d.size()) return f;
        if (d[at] != 0xFF || (d[at + 1] & 0xE0) != 0xE0) return f;
        const int layer = (d[at + 1] & 0x06) >> 1;
        const int bitrateIndex = (d[at + 2] & 0xF0) >> 4;
        const int sampleIndex = (d[at + 2] & 0x0C) >> 2;
        // Layer III is coded as 1. Bitrate index 0 gives no rate to compute a size from; 15 and
        // sample index 3 would read past the tables below.
        if (layer != 1 || bitrateIndex == 0 || bitrateIndex == 15 || sampleIndex == 3) return f;  // layer III only
        static constexpr int kMpeg1Rates[15] = {0, 32000, 40000, 48000, 56000, 64000, 80000, 96000,
                                                112000, 128000, 160000, 192000, 224000, 256000, 320000};
        static constexpr int kMpeg2Rates[15] = {0, 8000, 16000, 24000, 32000, 40000, 48000, 56000,
                                                64000, 80000, 96000, 112000, 128000, 144000, 160000};
        static constexpr int kSampleRates[3] = {44100, 48000, 32000};
        const int version = (d[at + 1] & 0x18) >> 3;  // 3: MPEG-1
        const bool mpeg1 = version == 3;
        const int bitrate = mpeg1 ? kMpeg1Rates[bitrateIndex] : kMpeg2Rates[bitrateIndex];
        const int scale = mpeg1 ? 144 : 72;
        const bool pad = (d[at + 2] & 0x02) != 0;
        // For MPEG-1 at 128000 bit/s and 44100 Hz: 128000 * 144 / 44100 = 417 bytes, or 418 with
        // padding.
        f.size = static_cast<size_t>(bitrate) * scale / kSampleRates[sampleIndex] + (pad ? 1 : 0);
        f.valid = f.size >= 4;
        return f;
    };
    // One header is weak evidence, since its few fixed bits can turn up by chance in other data.
    const Frame first = parse(0);
    return first.valid && parse(first.size).valid;
}

}  // namespace

// Text is decided only after every signature has failed, and then by the absence of binary bytes.
// Empty data matches no signature and has no such byte, so it is text/plain.
std::string SniffContentType(std::span<const std::byte> data) {
    const Bytes d(reinterpret_cast<const unsigned char*>(data.data()), std::min(data.size(), kSniffLength));
    if (auto t = FirstMatch(d, kScriptable)) return std::string(*t);
    if (auto t = FirstMatch(d, kOther)) return std::string(*t);
    if (auto t = FirstMatch(d, kImages)) return std::string(*t);
    if (auto t = FirstMatch(d, kAudioVideo)) return std::string(*t);
    if (IsMp4(d)) return "video/mp4";
    if (IsWebm(d)) return "video/webm";
    if (IsMp3WithoutId3(d)) return "audio/mpeg";
    if (auto t = FirstMatch(d, kArchives)) return std::string(*t);
    if (std::none_of(d.begin(), d.end(), IsBinaryData)) return "text/plain; charset=utf-8";
    return "application/octet-stream";
}

std::string ContentTypeFor(std::string_view path, std::span<const std::byte> data) {
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole path.
    const std::string_view name = path.substr(path.rfind('/') + 1);
    const size_t dot = name.rfind('.');
    // A leading dot does not start an extension: ".html" is sniffed, "a.html" is not.
    if (dot != std::string_view::npos && dot > 0) {
        std::string ext(name.substr(dot + 1));
        for (char& c : ext) c = Lower(c);
        for (const Extension& e : kExtensions)
            if (e.ext == ext) return std::string(e.type);
    }
    return SniffContentType(data);
}

PageResponse ServePageFrom(std::span<const PageFile> tree, std::string_view requestPath) {
    const auto path = TreePath(requestPath);
    if (!path) return {};
    // An exact, case-sensitive scan that does not rely on the tree being sorted. A miss returns
    // the default PageResponse, a 404 with no type or body.
    const auto file = std::find_if(tree.begin(), tree.end(), [&](const PageFile& f) { return f.path == *path; });
    if (file == tree.end()) return {};
    return {200, ContentTypeFor(file->path, file->data), file->data};
}

PageResponse ServePage(std::string_view requestPath) { return ServePageFrom(EmbeddedPageTree(), requestPath); }

}  // namespace lumora::shell
