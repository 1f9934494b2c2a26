// The page file server over an embedded tree. This program embeds the
// fixture folder tests/shell/page_tree through the same build step as the
// real page, so the tree's table and bytes are checked too.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/page_server.h"
#include "shell/page_tree.h"
#include "tests/support/testing.h"

namespace lumora::shell {
namespace {

const std::filesystem::path kFixture = std::filesystem::path(LUMORA_TEST_SOURCE_DIR) / "tests/shell/page_tree";

std::string Text(std::span<const std::byte> bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::span<const std::byte> Bytes(std::string_view s) { return std::as_bytes(std::span(s.data(), s.size())); }

TEST(PageTree, EmbedsEveryFileOfTheFolderInPlace) {
    std::vector<std::string> onDisk;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(kFixture))
        if (entry.is_regular_file()) onDisk.push_back(entry.path().lexically_relative(kFixture).generic_string());
    std::sort(onDisk.begin(), onDisk.end());

    std::vector<std::string> embedded;
    for (const PageFile& f : EmbeddedPageTree()) embedded.emplace_back(f.path);
    EXPECT_EQ(embedded, onDisk);  // sorted, "/"-separated, nothing missing or extra

    for (const PageFile& f : EmbeddedPageTree())
        EXPECT_EQ(Text(f.data), testing::ReadFile(kFixture / std::string(f.path))) << f.path;
}

TEST(PageServer, ResolvesRequestPaths) {
    struct Case {
        const char* request;
        const char* file;  // nullptr: 404
    };
    const Case cases[] = {
        {"/", "index.html"},
        {"", "index.html"},
        {"/index.html", "index.html"},
        {"/index.html?lang=en#/result", "index.html"},
        {"/?token=abc", "index.html"},
        {"/assets/app.js", "assets/app.js"},
        {"/docs/", "docs/index.html"},
        {"/docs/?x", "docs/index.html"},
        {"/docs/readme", "docs/readme"},
        {"/with%20space.txt", "with space.txt"},
        {"/with space.txt", "with space.txt"},
        {"/index%2Ehtml", "index.html"},
        {"/./index.html", "index.html"},
        {"//assets//app.js", "assets/app.js"},
        {"/empty.txt", "empty.txt"},
        // Names that name no file.
        {"/docs", nullptr},               // a folder without the slash
        {"/assets/", nullptr},            // a folder without index.html
        {"/assets/missing.js", nullptr},
        {"/src/assets/logo.png", nullptr},  // the page document's icon link
        {"/ASSETS/app.js", nullptr},
        {"/index.html/", nullptr},
        {"/index", nullptr},
    };
    for (const Case& c : cases) {
        const PageResponse r = ServePage(c.request);
        if (!c.file) {
            EXPECT_EQ(r.status, 404) << c.request;
            EXPECT_TRUE(r.body.empty()) << c.request;
            continue;
        }
        ASSERT_EQ(r.status, 200) << c.request;
        const auto tree = EmbeddedPageTree();
        const auto file = std::find_if(tree.begin(), tree.end(), [&](const PageFile& f) { return f.path == c.file; });
        ASSERT_NE(file, tree.end()) << c.file;
        // Served in place, never copied.
        EXPECT_EQ(r.body.data(), file->data.data()) << c.request;
        EXPECT_EQ(r.body.size(), file->data.size()) << c.request;
    }
}

TEST(PageServer, NeverLeavesTheTree) {
    // The tree holds index.html at its root: each of these would reach it (or
    // beyond) only by climbing out of a folder or through an escape.
    const char* requests[] = {
        "/../index.html",
        "/assets/../index.html",
        "/docs/../../index.html",
        "/%2e%2e/index.html",
        "/assets/%2E%2E/index.html",
        "/assets%2F..%2Findex.html",
        "/..%5Cindex.html",
        "/assets\\..\\index.html",
        "/assets%5Capp.js",
        "/assets\\app.js",
        "/index.html%00.png",
        "/%",
        "/%4",
        "/index.htm%6",
        "/%zz/index.html",
        "/%2e%2e%2f%2e%2e%2fetc/passwd",
        "/../../../../etc/passwd",
    };
    for (const char* request : requests) EXPECT_EQ(ServePage(request).status, 404) << request;
    // A NUL inside the view, past what a C string would show.
    EXPECT_EQ(ServePage(std::string_view("/index.html\0x", 13)).status, 404);
}

TEST(PageServer, ContentTypes) {
    struct Case {
        const char* request;
        const char* type;
    };
    const Case cases[] = {
        {"/", "text/html; charset=utf-8"},
        {"/assets/app.js", "text/javascript; charset=utf-8"},
        {"/assets/style.css", "text/css; charset=utf-8"},
        {"/assets/logo", "image/png"},       // no extension: sniffed
        {"/blob", "application/pdf"},        // no extension: sniffed
        {"/docs/readme", "text/plain; charset=utf-8"},
        {"/with%20space.txt", "text/plain; charset=utf-8"},
    };
    for (const Case& c : cases) EXPECT_EQ(ServePage(c.request).contentType, c.type) << c.request;

    // The extension wins over the bytes, in any letter case; an unknown
    // extension or a leading dot falls back to the sniff.
    EXPECT_EQ(ContentTypeFor("a/LOGO.PNG", Bytes("<html>")), "image/png");
    EXPECT_EQ(ContentTypeFor("x.svg", Bytes("<svg/>")), "image/svg+xml");
    EXPECT_EQ(ContentTypeFor("x.woff2", Bytes("wOF2")), "font/woff2");
    EXPECT_EQ(ContentTypeFor("x.json", Bytes("{}")), "application/json");
    EXPECT_EQ(ContentTypeFor("x.mjs", Bytes("")), "text/javascript; charset=utf-8");
    EXPECT_EQ(ContentTypeFor("page.unknown", Bytes("<html>")), "text/html; charset=utf-8");
    EXPECT_EQ(ContentTypeFor("dir.d/.hidden", Bytes("<html>")), "text/html; charset=utf-8");
    EXPECT_EQ(ContentTypeFor("noext", Bytes("\x89PNG\r\n\x1a\n")), "image/png");
}

std::string Mp3Frames() {
    // MPEG-1 layer III, 128 kbit/s, 44.1 kHz, no padding: 417-byte frames.
    std::string frame = "\xFF\xFB\x90\x64";
    frame.resize(417, '\x55');
    return frame + frame;
}

TEST(Sniff, UnknownTypeRules) {
    using namespace std::string_literals;
    struct Case {
        std::string bytes;
        const char* type;
    };
    const std::string html = "text/html; charset=utf-8";
    const std::string plain = "text/plain; charset=utf-8";
    const Case cases[] = {
        // Markup: leading white space skipped, letter case ignored, the tag
        // name must end in a blank or ">".
        {"<!DOCTYPE html>", html.c_str()},
        {" \t\r\n\f<!doctype HTML>", html.c_str()},
        {"<html lang=en>", html.c_str()},
        {"<HEAD>", html.c_str()},
        {"<script>x()</script>", html.c_str()},
        {"<iframe src=x>", html.c_str()},
        {"<h1>", html.c_str()},
        {"<div>", html.c_str()},
        {"<font>", html.c_str()},
        {"<table>", html.c_str()},
        {"<a href=x>", html.c_str()},
        {"<style>", html.c_str()},
        {"<title>", html.c_str()},
        {"<b>", html.c_str()},
        {"<body>", html.c_str()},
        {"<br>", html.c_str()},
        {"<p>", html.c_str()},
        {"<!-- note -->", html.c_str()},
        {"<htmlx>", plain.c_str()},
        {"<!--x", plain.c_str()},
        {"<html", plain.c_str()},  // no terminating byte in the data
        {"\v<html>", "application/octet-stream"},  // a vertical tab is no white space but binary
        {"<?xml version=\"1.0\"?>", "text/xml"},
        {"  <?xml", "text/xml"},
        {"%PDF-1.7", "application/pdf"},
        {" %PDF-1.7", plain.c_str()},  // the signature must come first
        {"%!PS-Adobe-3.0", "application/postscript"},
        // Byte order marks.
        {"\xFE\xFF\x00\x41"s, "text/plain; charset=utf-16be"},
        {"\xFF\xFE\x41\x00"s, "text/plain; charset=utf-16le"},
        {"\xEF\xBB\xBFhi", plain.c_str()},
        // Images.
        {"\x00\x00\x01\x00\x01\x00"s, "image/x-icon"},
        {"\x00\x00\x02\x00\x01\x00"s, "image/x-icon"},
        {"BM\x36\x00\x00\x00"s, "image/bmp"},
        {"GIF87a\x01\x00"s, "image/gif"},
        {"GIF89a\x01\x00"s, "image/gif"},
        {"RIFF\x24\x00\x00\x00WEBPVP8 "s, "image/webp"},
        {"\x89PNG\r\n\x1A\n\x00\x00"s, "image/png"},
        {"\xFF\xD8\xFF\xE0\x00\x10JFIF"s, "image/jpeg"},
        // Audio and video.
        {".snd\x00\x00\x00\x18"s, "audio/basic"},
        {"FORM\x00\x00\x00\x10" "AIFF"s, "audio/aiff"},
        {"ID3\x04\x00"s, "audio/mpeg"},
        {"OggS\x00\x02"s, "application/ogg"},
        {"MThd\x00\x00\x00\x06\x00\x01"s, "audio/midi"},
        {"RIFF\x10\x00\x00\x00" "AVI LIST"s, "video/avi"},
        {"RIFF\x10\x00\x00\x00WAVEfmt "s, "audio/wave"},
        {"\x00\x00\x00\x14" "ftypmp42\x00\x00\x00\x00" "mp42"s, "video/mp4"},
        {"\x00\x00\x00\x18" "ftypisom\x00\x00\x02\x00" "isommp41"s, "video/mp4"},  // compatible brand
        {"\x00\x00\x00\x14" "ftypqt  \x00\x00\x00\x00" "qt  "s, "application/octet-stream"},
        {"\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm"s, "video/webm"},
        {"\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x88matroska"s, "application/octet-stream"},
        {Mp3Frames(), "audio/mpeg"},
        {Mp3Frames().substr(0, 417), plain.c_str()},  // one frame with nothing after it is no MP3
        // Archives.
        {"\x1F\x8B\x08\x00"s, "application/x-gzip"},
        {"PK\x03\x04\x14\x00"s, "application/zip"},
        {"Rar \x1A\x07\x00"s, "application/x-rar-compressed"},
        // Text or binary.
        {"", plain.c_str()},
        {"plain words\r\n\tand a tab\x1B", plain.c_str()},
        {"abc\x00"s, "application/octet-stream"},
        {"abc\x0B", "application/octet-stream"},
        {"abc\x1F", "application/octet-stream"},
        // Only the first 512 bytes count.
        {std::string(520, ' ') + "<html>", plain.c_str()},
        {std::string(512, 'a') + "\x00"s, plain.c_str()},
        {std::string(511, 'a') + "\x00"s, "application/octet-stream"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SniffContentType(Bytes(c.bytes)), c.type) << ::testing::PrintToString(c.bytes.substr(0, 24));
}

}  // namespace
}  // namespace lumora::shell
