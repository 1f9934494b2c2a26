#pragma once
// The page's texts for the shell's native windows: the page's one message
// catalogue (frontend/src/i18n/messages.json), built in as a table, and the
// page's choice of language. A native window shows exactly the page's words
// in the language the page would show them.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace lumora::shell {

// The languages of the page's texts.
enum class Language { SimplifiedChinese, TraditionalChinese, English };

// The language whose texts the page shows for a stored language code: the
// code's own, or the code's cut at each hyphen from the right ("en-US",
// "en"), else simplified Chinese, the page's fallback. With nothing stored
// (empty), the system's UI language decides: `system` is its code
// (platform::UiLanguage).
Language LanguageOf(std::string_view stored, std::string_view system);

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

// A size for people, as the page writes it: whole megabytes below a
// gigabyte ("820 MB"), else gigabytes with one decimal ("1.5 GB"), 1 MB
// being 1024 x 1024 bytes. Rounded up, or down with `down`: a space needed
// never reads as less than it is, nor a space free as more.
std::string SizeText(uint64_t bytes, bool down = false);

// What the "failure" member of an "install:progress" event says; empty (or
// absent) where it is not known.
struct FailureFacts {
    std::string kind;     // "filesInUse", "diskFull", ...
    std::string file;     // the file it concerns
    std::string program;  // the program holding that file
    std::string folder;   // the install folder, for the folder's failures
    std::string drive;    // the drive that lacks space
    std::optional<uint64_t> needed, free;  // bytes
};

// True for the reasons that concern the folder the user chose (refused,
// invalid, on a full drive): the way back to choose another comes first.
bool ConcernsFolder(std::string_view kind);

// The line that says why an install failed, naming what is known.
std::string FailureReason(Language language, const FailureFacts& failure);

// The line that says what a running install waits for, for the "waiting"
// member of an "install:progress" event: `kind` "filesInUse" or
// "closingProduct", `file` and `program` empty when not known.
std::string WaitReason(Language language, std::string_view kind, std::string_view file, std::string_view program);

}  // namespace lumora::shell
