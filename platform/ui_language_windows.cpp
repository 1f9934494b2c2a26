#include <windows.h>

#include "platform/ui_language.h"

namespace lumora::platform {

std::string_view UiLanguage() { return LanguageOfLangId(GetUserDefaultUILanguage()); }

}  // namespace lumora::platform
