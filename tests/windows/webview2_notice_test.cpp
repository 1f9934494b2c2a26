// The notice shown without a WebView2 runtime: its language follows the
// system's, and every language has every text.
#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "shell/webview2_notice_windows.h"

namespace lumora::shell {
namespace {

TEST(WebView2Notice, LanguageOfTheSystem) {
    using webview2notice::ForUiLanguage;
    using webview2notice::Language;
    struct Case {
        uint16_t langId;
        const char* name;
        Language want;
    } cases[] = {
        {0x0804, "zh-CN", Language::SimplifiedChinese},
        {0x1004, "zh-SG", Language::SimplifiedChinese},
        {0x0004, "zh-Hans", Language::SimplifiedChinese},
        {0x0404, "zh-TW", Language::TraditionalChinese},
        {0x0c04, "zh-HK", Language::TraditionalChinese},
        {0x1404, "zh-MO", Language::TraditionalChinese},
        {0x7c04, "zh-Hant", Language::TraditionalChinese},
        {0x0409, "en-US", Language::English},
        {0x0809, "en-GB", Language::English},
        {0x0411, "ja-JP", Language::English},
        {0x0412, "ko-KR", Language::English},
        {0x0407, "de-DE", Language::English},
        {0x0000, "neutral", Language::English},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ForUiLanguage(c.langId), c.want);
    }
    // Every language names the runtime the way Microsoft does and has every text.
    for (Language language : {Language::SimplifiedChinese, Language::TraditionalChinese, Language::English}) {
        const webview2notice::Texts& t = webview2notice::TextsFor(language);
        EXPECT_NE(t.heading.find("Microsoft Edge WebView2"), std::string_view::npos);
        for (std::string_view text : {t.title, t.body, t.cause, t.download, t.close, t.ask, t.simpleWindow,
                                      t.formHeading, t.change, t.progressHeading})
            EXPECT_FALSE(text.empty());
        // The simple window's headings name the product.
        EXPECT_NE(t.formHeading.find("{product}"), std::string_view::npos);
        EXPECT_NE(t.progressHeading.find("{product}"), std::string_view::npos);
    }
}

}  // namespace
}  // namespace lumora::shell
