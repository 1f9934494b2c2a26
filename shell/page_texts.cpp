/*
 * Finds the page's texts by key in one table per language, settles which language applies and
 * builds the failure line of an install. The tables come from an include inside the unnamed
 * namespace, so they are private here and need PageTextEntry declared first. Lookups go through
 * Find, a linear scan; FailureReason makes a key, checks it with HasPageText, and passes the text
 * from PageText through FillIn.
 */
#include "shell/page_texts.h"

#include <optional>
#include <span>

namespace lumora::shell {

namespace {

#include "page_texts.inc"

std::span<const PageTextEntry> TableOf(Language language) {
    switch (language) {
        case Language::SimplifiedChinese:
            return kPageTextsZh;
        case Language::TraditionalChinese:
            return kPageTextsTw;
        case Language::English:
            break;
    }
    return kPageTextsEn;
}

// Points into the table; null means no such key, which keeps a missing entry distinct from an
// empty text.
const std::string_view* Find(Language language, std::string_view key) {
    for (const PageTextEntry& entry : TableOf(language))
        if (entry.key == key) return &entry.text;
    return nullptr;
}

std::optional<Language> ExactLanguage(std::string_view code) {
    for (Language language : {Language::SimplifiedChinese, Language::TraditionalChinese, Language::English})
        if (LanguageCode(language) == code) return language;
    return std::nullopt;
}

}  // namespace

Language LanguageOf(std::string_view stored, uint16_t uiLangId) {
    // The settings answer "zh" when nothing is stored, so "zh" cannot tell a
    // choice from a first start: the system's language decides both.
    if (stored.empty() || stored == "zh") return ForUiLanguage(uiLangId);
    std::string_view code = stored;
    while (true) {
        // Each turn shortens the code, so the loop ends. "zh-CN" is cut to "zh" and gives
        // simplified Chinese without asking the system, as the test above sees only the whole
        // stored code. Case matters.
        if (auto language = ExactLanguage(code)) return *language;
        const size_t hyphen = code.rfind('-');
        if (hyphen == std::string_view::npos) return Language::SimplifiedChinese;
        code = code.substr(0, hyphen);
    }
}

std::string_view LanguageCode(Language language) {
    switch (language) {
        case Language::SimplifiedChinese:
            return "zh";
        case Language::TraditionalChinese:
            return "tw";
        case Language::English:
            break;
    }
    return "en";
}

std::string_view PageText(Language language, std::string_view key) {
    if (const std::string_view* text = Find(language, key)) return *text;
    if (const std::string_view* text = Find(Language::SimplifiedChinese, key)) return *text;
    // This is a view of the caller's own key, so it must not outlive that string.
    return key;
}

bool HasPageText(std::string_view key) { return Find(Language::SimplifiedChinese, key) != nullptr; }

std::string FillIn(std::string_view text,
                   std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        bool replaced = false;
        if (text[at] == '{') {
            for (const auto& [name, value] : values) {
                // The order matters: only once the name has matched is the second substr sure to
                // start within the text, and substr throws beyond it.
                if (text.substr(at + 1).starts_with(name) && text.substr(at + 1 + name.size()).starts_with('}')) {
                    out += value;
                    // The name plus its two braces: 6 characters for "{file}".
                    at += name.size() + 2;
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += text[at++];
    }
    return out;
}

std::string FailureReason(Language language, std::string_view kind, std::string_view file, std::string_view program) {
    // "diskFull" reads "failDiskFull"; files in use name the program when it is known.
    std::string key = "fail";
    if (kind == "filesInUse" && !program.empty()) {
        key = "failFilesInUseBy";
    } else if (!kind.empty()) {
        key += char(kind[0] >= 'a' && kind[0] <= 'z' ? kind[0] - 'a' + 'A' : kind[0]);
        key += kind.substr(1);
    }
    // Checked before the lookup, because PageText would answer an unknown key with the key itself
    // and the user would see it.
    if (!HasPageText(key)) key = "failOther";
    return FillIn(PageText(language, key), {{"file", file}, {"program", program}});
}

}  // namespace lumora::shell
