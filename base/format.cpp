/*
 * Fills % verbs with arguments already turned into text, finds the argument %w takes, and escapes
 * control characters for logs. Apply and WrapIndex scan a format separately, so both must agree on
 * what counts as a verb and which argument it uses, or Errorf would attach the wrong cause.
 */
#include "base/format.h"

namespace lumora::format_detail {

std::string Apply(std::string_view format, const std::vector<std::string>& args) {
    std::string out;
    out.reserve(format.size() + 32);
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        // A % as the last character has no verb after it and is copied as it stands.
        if (c != '%' || i + 1 == format.size()) {
            out += c;
            continue;
        }
        const char verb = format[++i];
        if (verb == '%') {
            out += '%';
            continue;
        }
        // Any letter but % takes the next argument, since the conversion to text is already done.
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
        // For "%s: %w" the s raises index to 1, which w then returns.
        ++index;
    }
    return -1;
}

}  // namespace lumora::format_detail

namespace lumora {

std::string EscapeControls(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Where char is signed, bytes from 0x80 up would be negative and pass the test below 0x20.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            // A C1 control, U+0080 to U+009F (U+0085 is a line break).
            const auto low = static_cast<unsigned char>(text[++i]);
            out += "\\u00";
            out += kHex[low >> 4];
            out += kHex[low & 0xf];
        } else if (c == 0xe2 && text.substr(i, 3) == "\u2028") {
            out += "\\u2028";
            // The loop's own ++i passes the third byte.
            i += 2;
        } else if (c == 0xe2 && text.substr(i, 3) == "\u2029") {
            out += "\\u2029";
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace lumora
