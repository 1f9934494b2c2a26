// The stored forms of registry values, the same on every OS.
#include "platform/registry.h"

#include "base/utf8.h"

namespace lumora::platform {

namespace {

// Writes the low byte first, so 0x20AC becomes AC 20. The unit must fit in 16 bits.
void PutUnit(std::vector<uint8_t>& out, uint32_t unit) {
    out.push_back(static_cast<uint8_t>(unit & 0xFF));
    out.push_back(static_cast<uint8_t>(unit >> 8));
}

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

std::vector<uint8_t> EncodeRegString(std::string_view text) {
    std::vector<uint8_t> out;
    out.reserve(text.size() * 2 + 2);
    for (size_t i = 0; i < text.size();) {
        // The loop has no step of its own: Next moves i on, and a sequence it cannot decode is
        // stored as U+FFFD.
        const uint32_t cp = utf8::Next(text, i).value_or(kReplacement);
        if (cp >= 0x10000) {
            // Beyond 16 bits a character takes two units: U+1F600 leaves 0xF600, whose upper bits
            // give D83D and lower ten bits DE00.
            PutUnit(out, 0xD800 + ((cp - 0x10000) >> 10));
            PutUnit(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            PutUnit(out, cp);
        }
    }
    PutUnit(out, 0);
    return out;
}

std::string DecodeRegString(std::span<const uint8_t> data) {
    std::string out;
    const size_t units = data.size() / 2;
    auto unit = [&](size_t k) { return static_cast<uint32_t>(data[2 * k]) | (static_cast<uint32_t>(data[2 * k + 1]) << 8); };
    for (size_t k = 0; k < units; ++k) {
        const uint32_t u = unit(k);
        if (u == 0) break;
        // A high surrogate is joined only with a low one right after it, and the extra ++k skips
        // that second unit.
        if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
            const uint32_t low = unit(k + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                utf8::Append(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++k;
                continue;
            }
        }
        // A surrogate without its partner becomes U+FFFD; the unit after it is still decoded by
        // itself.
        utf8::Append(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacement : u);
    }
    return out;
}

// The casts keep the lowest eight bits of each shift, so 0x0102 gives 02 01 00 00.
std::vector<uint8_t> EncodeRegDword(uint32_t number) {
    return {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number >> 16),
            static_cast<uint8_t>(number >> 24)};
}

Result<void> RegKey::SetDword(std::string_view name, uint32_t number) {
    return SetValue(name, kRegDword, EncodeRegDword(number));
}

}  // namespace lumora::platform
