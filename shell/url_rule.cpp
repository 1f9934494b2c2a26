#include "shell/url_rule.h"

#include <string>

namespace lumora::shell {

namespace {

// The characters of an address after percent-encoding: letters, digits and
// "-._~:/?#[]@!$&'()*+,;=%". Anything else (controls, blanks, quotes, "<>\^`{|}",
// bytes outside ASCII) never appears in an address the page builds.
bool IsAddressCharacter(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(c) != std::string_view::npos;
}

}  // namespace

bool IsOpenableAddress(std::string_view address) {
    for (char c : address)
        if (!IsAddressCharacter(c)) return false;
    const auto colon = address.find(':');
    if (colon == std::string_view::npos) return false;
    std::string scheme(address.substr(0, colon));
    for (char& c : scheme)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    const std::string_view rest = address.substr(colon + 1);
    if (scheme == "http" || scheme == "https") {
        // "//" and a host that is not empty.
        if (!rest.starts_with("//")) return false;
        const std::string_view host = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
        return !host.empty();
    }
    if (scheme == "mailto") return !rest.empty();
    return false;
}

}  // namespace lumora::shell
