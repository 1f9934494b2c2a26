/*
 * Fills message formats from arguments already turned into text, and finds the argument that "%w"
 * takes. The two functions must count verbs alike, since Errorf picks the cause by the index from
 * WrapIndex.
 */
#include "base/format.h"

namespace lumora::format_detail {

std::string Apply(std::string_view format, const std::vector<std::string>& args) {
    std::string out;
    out.reserve(format.size() + 32);
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        // A "%" that ends the format has no verb letter and is printed as it stands.
        if (c != '%' || i + 1 == format.size()) {
            out += c;
            continue;
        }
        const char verb = format[++i];
        if (verb == '%') {
            out += '%';
            continue;
        }
        if (next < args.size()) {
            out += args[next++];
        } else {
            out += "%!";
            out += verb;
            out += "(MISSING)";
        }
    }
    return out;
}

int WrapIndex(std::string_view format) {
    int index = 0;
    for (size_t i = 0; i + 1 < format.size(); ++i) {
        if (format[i] != '%') continue;
        const char verb = format[++i];
        if (verb == '%') continue;
        if (verb == 'w') return index;
        // For "%s: %w" the "%s" raises index to 1, which "%w" then returns.
        ++index;
    }
    return -1;
}

}  // namespace lumora::format_detail
