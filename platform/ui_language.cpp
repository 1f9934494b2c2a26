#include "platform/ui_language.h"

#include "base/casefold.h"

namespace lumora::platform {

std::string_view LanguageOfLangId(uint16_t langId) {
    constexpr uint16_t kChinese = 0x04;  // LANG_CHINESE
    if ((langId & 0x3ff) != kChinese) return "en";
    switch (langId >> 10) {
        case 0x01:  // Taiwan
        case 0x03:  // Hong Kong
        case 0x05:  // Macao
        case 0x1f:  // traditional, no region (zh-Hant)
            return "tw";
        default:  // mainland China, Singapore, simplified with no region
            return "zh";
    }
}

std::string_view LanguageOfLocale(std::string_view locale) {
    // Language, then script or region, each up to the next separator; the
    // code set (".UTF-8") and modifier ("@euro") do not matter.
    locale = locale.substr(0, locale.find_first_of(".@"));
    const size_t cut = locale.find_first_of("_-");
    if (!EqualFold(locale.substr(0, cut), "zh")) return "en";
    if (cut == std::string_view::npos) return "zh";
    std::string_view rest = locale.substr(cut + 1);
    while (!rest.empty()) {
        const size_t next = rest.find_first_of("_-");
        const std::string_view part = rest.substr(0, next);
        if (EqualFold(part, "Hant") || EqualFold(part, "TW") || EqualFold(part, "HK") || EqualFold(part, "MO"))
            return "tw";
        if (next == std::string_view::npos) break;
        rest = rest.substr(next + 1);
    }
    return "zh";
}

}  // namespace lumora::platform
