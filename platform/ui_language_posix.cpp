// The host's UI language: the locale of messages, by the variables' order
// of precedence (LC_ALL, then LC_MESSAGES, then LANG).
#include <cstdlib>

#include "platform/ui_language.h"

namespace lumora::platform {

std::string_view UiLanguage() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* value = std::getenv(name); value && *value) return LanguageOfLocale(value);
    return "en";
}

}  // namespace lumora::platform
