// The notice shown without a WebView2 runtime: every language has every
// text, and they name the product and Microsoft's component.
#include <gtest/gtest.h>

#include <string_view>

#include "shell/webview2_notice_windows.h"

namespace lumora::shell {
namespace {

TEST(WebView2Notice, EveryLanguageHasEveryText) {
    using webview2notice::Language;
    for (Language language : {Language::SimplifiedChinese, Language::TraditionalChinese, Language::English}) {
        const webview2notice::Texts& t = webview2notice::TextsFor(language);
        for (std::string_view text : {t.title, t.body, t.cause, t.download, t.close, t.ask, t.simpleWindow,
                                      t.formHeading, t.change, t.progressHeading})
            EXPECT_FALSE(text.empty());
        // Titled as the product's setup; the body names the component as
        // Microsoft does and where it can be had.
        EXPECT_NE(t.title.find("{product}"), std::string_view::npos);
        EXPECT_NE(t.heading.find("{product}"), std::string_view::npos);
        EXPECT_NE(t.body.find("Microsoft Edge WebView2"), std::string_view::npos);
        EXPECT_NE(t.body.find("developer.microsoft.com"), std::string_view::npos);
        // The simple window's headings name the product.
        EXPECT_NE(t.formHeading.find("{product}"), std::string_view::npos);
        EXPECT_NE(t.progressHeading.find("{product}"), std::string_view::npos);
    }
}

}  // namespace
}  // namespace lumora::shell
