#pragma once
// The page tree embedded in the executable and the pieces of the page file
// server that work on any tree (shell/page_server.h serves the embedded one).
// The tree is generated at build time by cmake/PageTree.cmake; each program
// links one tree library (the page, or a test page).

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "shell/page_server.h"

namespace lumora::shell {

struct PageFile {
    std::string_view path;            // relative, "/"-separated: "index.html", "assets/app.js"
    std::span<const std::byte> data;  // in place in the program image
};

// The embedded page tree, sorted by path.
std::span<const PageFile> EmbeddedPageTree();

// ServePage over the given tree.
PageResponse ServePageFrom(std::span<const PageFile> tree, std::string_view requestPath);

// The content type a file is served with: from its name's extension, else
// from a sniff of its first 512 bytes.
std::string ContentTypeFor(std::string_view path, std::span<const std::byte> data);

// The content type of bytes of unknown type, by the web's MIME-sniffing rules
// for a resource of unknown type (scriptable types included). Only the first
// 512 bytes count.
std::string SniffContentType(std::span<const std::byte> data);

}  // namespace lumora::shell
