#pragma once
// The installer's per-user settings: the page language, kept in
// "%LOCALAPPDATA%\Lumora\config.json" (the relative "Lumora\config.json"
// when that variable is unset or empty). Nothing is held in memory: every
// call reads or writes the file afresh.
//
// The file is written as exactly
//   {
//     "language": "zh"
//   }
// (no line feed after the brace; <, > and & escaped as \u003c, \u003e,
// \u0026). Reading takes one JSON value and nothing else (no byte-order
// mark): an object or null at the top; the key "language", or failing an
// exact match one equal to it but for letter case, the last such key
// winning; a string or null for its value; other keys ignored.
//
// The folder is the user's: it is reached through installer/user_files.h,
// and the file is read and written only as a regular file with one name,
// never through a link (such a file fails reading and writing).

#include <string>
#include <string_view>

#include "base/error.h"

namespace lumora {

struct Config {
    std::string Language;
};

// Creates the settings folder if missing (ignoring failure) and returns the
// settings file's name.
std::string GetConfigPath();

// The stored settings; Language "zh" when there is no file, and when the
// file cannot be parsed: such a file is logged and renamed to
// "config.json.damaged" (replacing an earlier one), for the user to see.
// Errors: "failed to read config file: %v".
Result<Config> LoadConfig();

// Writes the whole file anew, through "config.json.new" beside it, flushed
// and renamed over it: a crash leaves the old settings or the new. Errors: "failed to marshal config: %v",
// "failed to write config file: %v".
Result<void> SaveConfig(const Config& config);

// The stored language, unchanged even when empty; the error of LoadConfig
// otherwise (the caller answers "zh" with it).
Result<std::string> ReadLanguage();

// The language stored by a choice: "" when nothing is stored (no file, or
// no language in it) or the file cannot be read, where ReadLanguage answers
// the default. For the windows that show the stored language, else the
// system's.
std::string ChosenLanguage();

// Stores `language` as given, unvalidated. A file that cannot be read is
// left alone and its error returned; a damaged one is set aside first.
Result<void> WriteLanguage(std::string_view language);

}  // namespace lumora
