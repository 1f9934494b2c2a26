#pragma once
// The page's texts for the shell's native windows: the page's one message
// catalogue (frontend/src/i18n/messages.json), built in as a table, and the
// page's choice of language. A native window shows exactly the page's words
// in the language the page would show them.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace lumora::shell {

// The languages of the page's texts.
enum class Language { SimplifiedChinese, TraditionalChinese, English };

// The language for a Windows UI language (a LANGID): Chinese as written in
// mainland China and Singapore, or in Taiwan, Hong Kong and Macao; English
// for every other language.
inline Language ForUiLanguage(uint16_t langId) {
    constexpr uint16_t kChinese = 0x04;  // LANG_CHINESE
    if ((langId & 0x3ff) != kChinese) return Language::English;
    switch (langId >> 10) {
        case 0x01:  // Taiwan
        case 0x03:  // Hong Kong
        case 0x05:  // Macao
        case 0x1f:  // traditional, no region
            return Language::TraditionalChinese;
        default:  // mainland China, Singapore, simplified with no region
            return Language::SimplifiedChinese;
    }
}

// The language whose texts the page shows for the stored language code: the
// code's own, or the code's cut at each hyphen from the right ("en-US",
// "en"), else simplified Chinese, the page's fallback. With no stored code
// (empty, or "zh", which the settings answer when there are none) the
// system's UI language decides.
Language LanguageOf(std::string_view stored, uint16_t uiLangId);

// The catalogue's code of a language: "zh", "tw" or "en".
std::string_view LanguageCode(Language language);

// One text of the catalogue.
struct PageTextEntry {
    std::string_view key;
    std::string_view text;
};

// The text of `key` as the page looks it up: the language's own, else the
// simplified Chinese one, else the key itself.
std::string_view PageText(Language language, std::string_view key);

// True when the catalogue has `key` in simplified Chinese, the language that
// has every key.
bool HasPageText(std::string_view key);

// `text` with each "{name}" of `values` replaced by its value, in one pass:
// a value is never read again for names. Other braces stay as they are.
std::string FillIn(std::string_view text,
                   std::initializer_list<std::pair<std::string_view, std::string_view>> values);

// The line that says why an install failed, for the failure of the
// "install:progress" event: `kind` as the event names it ("filesInUse",
// "diskFull", ...), `file` and `program` empty when not known.
std::string FailureReason(Language language, std::string_view kind, std::string_view file, std::string_view program);

}  // namespace lumora::shell
