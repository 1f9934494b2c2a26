#pragma once
// Which addresses the page may have opened with the system's default
// handler. The same rule for every shell.

#include <optional>
#include <string>
#include <string_view>

namespace lumora::shell {

// True for a web address (http or https, with a host) or a mail address
// (mailto) written only with the characters an address may hold. The
// installer runs elevated, and the default handler of anything else (a
// program's path, file:, a custom scheme) would start it with the
// installer's rights; quotes, blanks and control characters could break out
// of the command line the handler is started with.
bool IsOpenableAddress(std::string_view address);

// The path of `address` in the page's own `origin` ("<origin>/assets/a.js?x"
// gives "/assets/a.js?x", the origin alone "/"), or nothing for an address
// of any other origin: a longer host name, a port, another scheme.
inline std::optional<std::string> PathInOrigin(std::string_view address, std::string_view origin) {
    if (!address.starts_with(origin)) return std::nullopt;
    const std::string_view rest = address.substr(origin.size());
    if (rest.empty()) return std::string("/");
    if (rest[0] != '/') return std::nullopt;
    return std::string(rest);
}

}  // namespace lumora::shell
