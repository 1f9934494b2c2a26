#pragma once
// The page file server over the embedded page tree (the built frontend/dist,
// part of the executable image). Every shell backend serves the page's
// requests through it.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace lumora::shell {

struct PageResponse {
    int status = 404;                  // 200, or 404 when the path names no file
    std::string contentType;           // e.g. "text/html; charset=utf-8"
    std::span<const std::byte> body;   // in place in the program image
};

// Serves a request path ("/", "/index.html", "/assets/x.js"; a query or
// fragment is ignored). A folder path ending in "/" serves its index.html;
// a path that names no file of the tree, or that would leave it, is 404.
PageResponse ServePage(std::string_view requestPath);

}  // namespace lumora::shell
