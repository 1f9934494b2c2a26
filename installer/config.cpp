#include "installer/config.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "base/format.h"
#include "base/winpath.h"
#include "installer/logger.h"
#include "installer/product.h"
#include "installer/user_files.h"
#include "platform/fs.h"

namespace lumora {

namespace {

constexpr std::string_view kFileName = "config.json";
constexpr std::string_view kTempName = "config.json.new";
constexpr std::string_view kDamagedName = "config.json.damaged";
constexpr unsigned kFileMode = 0644;
constexpr std::string_view kDefaultLanguage = "zh";
constexpr std::string_view kLanguageKey = "language";

// The library's messages start with an "[json.exception.<kind>.<id>] " tag.
std::string LibraryMessage(const std::exception& e) {
    std::string_view text = e.what();
    if (text.starts_with("[json.exception.")) {
        if (const size_t end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
    }
    return std::string(text);
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Reads a settings document from the parser's events in document order: the
// top-level value must be an object or null, and the value of each key that
// names the language (exactly, or but for letter case) a string or null.
// The whole text is parsed even after a wrong type, so that a syntax error
// anywhere is the one reported.
class ConfigReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit ConfigReader(Config& config) : config_(config) {}

    // The first failure: a syntax error, else the first wrong type.
    const std::optional<std::string>& Failure() const { return syntaxError_ ? syntaxError_ : typeError_; }

    bool null() override {
        // null leaves the language as it is, like a missing key.
        if (depth_ == 1) languageNext_ = false;
        return true;
    }
    bool boolean(bool) override { return Scalar("boolean"); }
    bool number_integer(number_integer_t) override { return Scalar("number"); }
    bool number_unsigned(number_unsigned_t) override { return Scalar("number"); }
    bool number_float(number_float_t, const string_t&) override { return Scalar("number"); }
    bool binary(binary_t&) override { return Scalar("binary value"); }
    bool string(string_t& value) override {
        if (depth_ == 1 && languageNext_) {
            config_.Language = value;
            languageNext_ = false;
            return true;
        }
        return Scalar("string");
    }
    bool start_object(std::size_t) override {
        Container("object");
        ++depth_;
        return true;
    }
    bool key(string_t& name) override {
        if (depth_ == 1) languageNext_ = EqualsIgnoringCase(name, kLanguageKey);
        return true;
    }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        Container("array");
        ++depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        syntaxError_ = LibraryMessage(e);
        return false;
    }

private:
    // A value that is not an object, an array or null.
    bool Scalar(const char* kind) {
        if (depth_ == 0) {
            WrongType(Sprintf("the settings are a %s, not an object", kind));
        } else if (depth_ == 1 && languageNext_) {
            WrongType(Sprintf("the value of \"%s\" is a %s, not a string", kLanguageKey, kind));
            languageNext_ = false;
        }
        return true;
    }
    void Container(const char* kind) {
        if (depth_ == 0 && std::string_view(kind) != "object") {
            WrongType(Sprintf("the settings are an %s, not an object", kind));
        } else if (depth_ == 1 && languageNext_) {
            WrongType(Sprintf("the value of \"%s\" is an %s, not a string", kLanguageKey, kind));
            languageNext_ = false;
        }
    }
    void WrongType(std::string message) {
        if (!typeError_) typeError_ = std::move(message);
    }

    Config& config_;
    int depth_ = 0;
    bool languageNext_ = false;
    std::optional<std::string> syntaxError_;
    std::optional<std::string> typeError_;
};

Result<Config> DecodeConfig(const std::string& text) {
    // The parser would skip a byte-order mark; the file form has none.
    if (text.starts_with("\xEF\xBB\xBF")) return Fail("the text starts with a byte-order mark");
    Config config;
    ConfigReader reader(config);
    const bool parsed = nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, /*strict=*/true);
    if (reader.Failure()) return Fail(*reader.Failure());
    if (!parsed) return Fail("the text is not JSON");
    return config;
}

Result<std::string> EncodeConfig(const Config& config) {
    std::string text;
    try {
        nlohmann::ordered_json document = nlohmann::ordered_json::object();
        document[std::string(kLanguageKey)] = config.Language;
        text = document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
    } catch (const nlohmann::json::exception& e) {
        return Fail(LibraryMessage(e));
    }
    // Outside its escapes the text holds these characters only inside the
    // language string, so they can be escaped here.
    std::string out;
    out.reserve(text.size() + 16);
    for (const char c : text) {
        switch (c) {
            case '<': out += "\\u003c"; break;
            case '>': out += "\\u003e"; break;
            case '&': out += "\\u0026"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace

std::string GetConfigPath() {
    (void)userfiles::OpenFolder(/*create=*/true);
    return winpath::Join(userfiles::FolderName(), kFileName);
}

Result<Config> LoadConfig() {
    auto folder = userfiles::OpenFolder(/*create=*/true);
    if (!folder) {
        // A folder that cannot be made holds no file; one reached through a
        // link is someone else's.
        if (folder.error().Condition() == ErrorCondition::Link)
            return std::unexpected(Errorf("failed to read config file: %w", folder.error()));
        return Config{std::string(kDefaultLanguage)};
    }
    if (folder->Query(kFileName) == platform::EntryKind::Missing) return Config{std::string(kDefaultLanguage)};
    auto text = folder->ReadFile(kFileName, /*singleLink=*/true);
    if (!text) return std::unexpected(Errorf("failed to read config file: %w", text.error()));
    auto config = DecodeConfig(*text);
    if (config) return config;
    // A damaged file (cut short by a crash, or edited by hand) means the
    // defaults, so that the language can be chosen again; the text stays
    // aside for the user, under a name of its own.
    const auto log = NewLogger(product::kInstallerLogName, LogLevel::Info);
    log->Error("failed to parse config file %s: %v; using the defaults", folder->ChildName(kFileName), config.error());
    if (auto aside = folder->Rename(kFileName, kDamagedName, /*replace=*/true); aside)
        log->Info("kept the damaged settings as %s", folder->ChildName(kDamagedName));
    else
        log->Error("failed to keep the damaged settings aside: %v", aside.error());
    return Config{std::string(kDefaultLanguage)};
}

Result<void> SaveConfig(const Config& config) {
    auto text = EncodeConfig(config);
    if (!text) return std::unexpected(Errorf("failed to marshal config: %v", text.error()));
    auto folder = userfiles::OpenFolder(/*create=*/true);
    if (!folder) return std::unexpected(Errorf("failed to write config file: %w", folder.error()));
    // Old or new after a crash or a power cut, never empty or cut short.
    if (auto written = folder->ReplaceFile(kFileName, kTempName, *text, platform::Rights::Inherited, kFileMode); !written)
        return std::unexpected(Errorf("failed to write config file: %w", written.error()));
    return {};
}

Result<std::string> ReadLanguage() {
    auto config = LoadConfig();
    if (!config) return std::unexpected(std::move(config).error());
    return std::move(config->Language);
}

std::string ChosenLanguage() {
    auto folder = userfiles::OpenFolder(/*create=*/false);
    if (!folder || folder->Query(kFileName) == platform::EntryKind::Missing) return {};
    auto language = ReadLanguage();
    // A damaged file is set aside as it is read and means the defaults:
    // nothing was chosen.
    if (!language || folder->Query(kFileName) == platform::EntryKind::Missing) return {};
    return *std::move(language);
}

Result<void> WriteLanguage(std::string_view language) {
    auto config = LoadConfig();
    if (!config) return std::unexpected(std::move(config).error());
    config->Language = std::string(language);
    return SaveConfig(*config);
}

}  // namespace lumora
