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

Language LanguageOf(std::string_view stored, std::string_view system) {
    std::string_view code = stored.empty() ? system : stored;
    while (true) {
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

std::string SizeText(uint64_t bytes, bool down) {
    constexpr uint64_t kMB = 1024 * 1024, kGB = 1024 * kMB;
    auto divided = [down](uint64_t n, uint64_t by) { return n / by + (!down && n % by ? 1 : 0); };
    if (bytes < kGB) {
        const uint64_t mb = divided(bytes, kMB);
        if (mb < 1024) return std::to_string(mb) + " MB";
    }
    const uint64_t tenths = bytes / kGB * 10 + divided(bytes % kGB * 10, kGB);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " GB";
}

namespace {

// The variant of a text that names what is known: `key` followed by the
// suffix of the first variant whose facts are all there.
std::string Variant(std::string key, std::initializer_list<std::pair<std::string_view, bool>> variants) {
    for (const auto& [suffix, known] : variants)
        if (known) return key + std::string(suffix);
    return key;
}

std::string Capitalised(std::string_view name) {
    std::string out(name);
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = char(out[0] - 'a' + 'A');
    return out;
}

}  // namespace

bool ConcernsFolder(std::string_view kind) {
    for (std::string_view k : {"folderUnusable", "folderOthersMayChange", "folderNotLocal", "noPermission", "diskFull"})
        if (kind == k) return true;
    return false;
}

std::string FailureReason(Language language, const FailureFacts& f) {
    // "diskFull" reads "failDiskFull", with the variant that says the most.
    std::string key = "fail" + Capitalised(f.kind);
    if (f.kind == "filesInUse") {
        key = Variant(key, {{"By", !f.file.empty() && !f.program.empty()}, {"", !f.file.empty()}, {"NoName", true}});
    } else if (f.kind == "diskFull") {
        key = Variant(key, {{"Sizes", !f.drive.empty() && f.needed && f.free}});
    } else if (f.kind == "folderUnusable" || f.kind == "noPermission") {
        key = Variant(key, {{"Named", !f.folder.empty()}});
    }
    // A running product that cannot be stopped: the page's warning.
    if (f.kind == "productRunning") key = "killToast";
    if (f.kind.empty() || !HasPageText(key)) key = "failOther";
    const std::string needed = f.needed ? SizeText(*f.needed) : std::string();
    const std::string free = f.free ? SizeText(*f.free, /*down=*/true) : std::string();
    return FillIn(PageText(language, key), {{"file", f.file},
                                            {"program", f.program},
                                            {"folder", f.folder},
                                            {"drive", f.drive},
                                            {"needed", needed},
                                            {"free", free}});
}

std::string WaitReason(Language language, std::string_view kind, std::string_view file, std::string_view program) {
    std::string key = "wait" + Capitalised(kind);
    if (kind == "filesInUse")
        key = Variant(key, {{"By", !file.empty() && !program.empty()}, {"", !file.empty()}, {"NoName", true}});
    else
        key = Variant(key, {{"", !program.empty()}, {"NoName", true}});
    if (!HasPageText(key)) key = "waitFilesInUseNoName";
    return FillIn(PageText(language, key), {{"file", file}, {"program", program}});
}

}  // namespace lumora::shell
