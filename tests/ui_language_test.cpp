// The system's UI language in the installer's terms: from a Windows
// language identifier and from a locale name as the host's variables hold it.
#include "platform/ui_language.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "tests/support/testing.h"

namespace lumora::platform {
namespace {

// The low ten bits name the language and are 4 in each Chinese case; the bits above them tell the
// variants apart. Simplified ones give "zh", traditional ones "tw", and other languages fall back
// to "en".
TEST(UiLanguage, OfAWindowsLanguage) {
    struct Case {
        uint16_t langId;
        const char* name;
        const char* want;
    } cases[] = {
        {0x0804, "zh-CN", "zh"}, {0x1004, "zh-SG", "zh"}, {0x0004, "zh-Hans", "zh"},
        {0x0404, "zh-TW", "tw"}, {0x0c04, "zh-HK", "tw"}, {0x1404, "zh-MO", "tw"},
        {0x7c04, "zh-Hant", "tw"}, {0x0409, "en-US", "en"}, {0x0809, "en-GB", "en"},
        {0x0411, "ja-JP", "en"}, {0x0412, "ko-KR", "en"}, {0x0407, "de-DE", "en"},
        {0x0000, "neutral", "en"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LanguageOfLangId(c.langId), c.want);
    }
}

// The script outranks the region, so zh-Hant-CN gives "tw". Letter case and an encoding suffix
// make no difference, and the language has to match as a whole: zhx_CN is not Chinese.
TEST(UiLanguage, OfALocaleName) {
    struct Case {
        const char* locale;
        const char* want;
    } cases[] = {
        {"zh_CN.UTF-8", "zh"}, {"zh_SG", "zh"},       {"zh", "zh"},          {"zh-Hans-CN", "zh"},
        {"zh_TW.UTF-8", "tw"}, {"zh_HK.Big5", "tw"},  {"zh_MO", "tw"},       {"zh-Hant", "tw"},
        {"zh-Hant-CN", "tw"},  {"ZH_tw", "tw"},       {"en_US.UTF-8", "en"}, {"de_DE@euro", "en"},
        {"C", "en"},           {"POSIX", "en"},       {"", "en"},            {"zhx_CN", "en"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        EXPECT_EQ(LanguageOfLocale(c.locale), c.want);
    }
}

#ifndef _WIN32
// The host follows the variables in their order of precedence.
TEST(UiLanguage, OfTheHostsVariables) {
    // Clears the machine's own settings first, so that the result depends on the values set below.
    testing::ScopedEnv all("LC_ALL", nullptr), messages("LC_MESSAGES", nullptr), lang("LANG", nullptr);
    EXPECT_EQ(UiLanguage(), "en");
    {
        testing::ScopedEnv set("LANG", "zh_TW.UTF-8");
        EXPECT_EQ(UiLanguage(), "tw");
        // Each further variable contradicts the one before it and must win: LC_MESSAGES over LANG,
        // then LC_ALL over both.
        testing::ScopedEnv over("LC_MESSAGES", "zh_CN.UTF-8");
        EXPECT_EQ(UiLanguage(), "zh");
        testing::ScopedEnv first("LC_ALL", "en_GB.UTF-8");
        EXPECT_EQ(UiLanguage(), "en");
    }
}
#endif

}  // namespace
}  // namespace lumora::platform
