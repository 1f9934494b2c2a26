#pragma once
// The language the system shows its own windows in, as the installer's
// texts name languages. One implementation per OS: ui_language_windows.cpp
// (the user's UI language), ui_language_posix.cpp (the locale variables).

#include <cstdint>
#include <string_view>

namespace lumora::platform {

// "zh" (Chinese as written in mainland China and Singapore), "tw" (as
// written in Taiwan, Hong Kong and Macao) or "en" (every other language).
std::string_view UiLanguage();

// The same for a Windows language identifier (a LANGID).
std::string_view LanguageOfLangId(uint16_t langId);

// The same for a locale name as the locale variables hold it ("zh_CN.UTF-8",
// "zh_TW", "zh-Hant-HK", "en_US"); "" and "C" or "POSIX" are English.
std::string_view LanguageOfLocale(std::string_view locale);

}  // namespace lumora::platform
