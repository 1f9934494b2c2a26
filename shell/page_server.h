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

// The Content-Security-Policy every server of the page sends with it: the
// page's own scripts, styles, images and fonts only, no inline script or
// style, no eval, no plug-ins, no frames of any kind, no workers, no base
// address and no form submission; it talks only to its own origin.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; font-src 'self' data:; "
    "connect-src 'self'; object-src 'none'; frame-src 'none'; child-src 'none'; worker-src 'none'; "
    "manifest-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Serves a request path ("/", "/index.html", "/assets/x.js"; a query or
// fragment is ignored). A folder path ending in "/" serves its index.html;
// a path that names no file of the tree, or that would leave it, is 404.
PageResponse ServePage(std::string_view requestPath);

}  // namespace lumora::shell
