#pragma once
// What the user is told when the window cannot be shown for want of a
// working WebView2 runtime: a native message box in the system's UI language
// that offers Microsoft's download page for the runtime.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumora::shell {

namespace webview2notice {

// The languages of the page's texts.
enum class Language { SimplifiedChinese, TraditionalChinese, English };

// The notice's language for a Windows UI language (a LANGID): Chinese as
// written in mainland China and Singapore, or in Taiwan, Hong Kong and Macao;
// English for every other language.
inline Language ForUiLanguage(uint16_t langId) {
    constexpr uint16_t kChinese = 0x04;  // LANG_CHINESE
    if ((langId & 0x3ff) != kChinese) return Language::English;
    switch (langId >> 10) {
        case 0x01:  // Taiwan
        case 0x03:  // Hong Kong
        case 0x05:  // Macao
        case 0x1f:  // traditional, no region
            return Language::TraditionalChinese;
        default:  // mainland China, Singapore, simplified with no region
            return Language::SimplifiedChinese;
    }
}

struct Texts {
    std::string_view title;
    std::string_view heading;
    std::string_view body;
    std::string_view cause;     // followed by the error's text
    std::string_view download;  // the button that opens the download page
    std::string_view close;
    std::string_view ask;       // the plain message box's question, where the rich one is missing
};

inline const Texts& TextsFor(Language language) {
    static constexpr Texts kSimplified{
        "Microsoft Edge WebView2 运行时",
        "需要 Microsoft Edge WebView2 运行时",
        "本安装程序需要 Microsoft Edge WebView2 运行时来显示界面。请下载并安装运行时，然后重新运行安装程序。",
        "原因：",
        "下载 WebView2 运行时",
        "关闭",
        "现在打开下载页面吗？",
    };
    static constexpr Texts kTraditional{
        "Microsoft Edge WebView2 執行階段",
        "需要 Microsoft Edge WebView2 執行階段",
        "本安裝程式需要 Microsoft Edge WebView2 執行階段來顯示介面。請下載並安裝執行階段，然後重新執行安裝程式。",
        "原因：",
        "下載 WebView2 執行階段",
        "關閉",
        "現在開啟下載頁面嗎？",
    };
    static constexpr Texts kEnglish{
        "Microsoft Edge WebView2 Runtime",
        "The Microsoft Edge WebView2 Runtime is needed",
        "This installer needs the Microsoft Edge WebView2 Runtime to show its window. Download and install the "
        "runtime, then run the installer again.",
        "Cause: ",
        "Download the WebView2 Runtime",
        "Close",
        "Open the download page now?",
    };
    switch (language) {
        case Language::SimplifiedChinese:
            return kSimplified;
        case Language::TraditionalChinese:
            return kTraditional;
        case Language::English:
            break;
    }
    return kEnglish;
}

// Microsoft's download page for the runtime.
inline constexpr std::string_view kDownloadPage = "https://developer.microsoft.com/microsoft-edge/webview2/#download-section";

}  // namespace webview2notice

// Shows the notice, with `cause` (an error's text) when the runtime is there
// but the web view could not be made with it, and waits until the user
// closes it; the download button opens the download page in the default
// browser. Needs no window of the program.
void ShowRuntimeNotice(const std::optional<std::string>& cause);

// Opens an address with the system's default handler when the shared rule
// allows it (url_rule.h); false when it does not or the system fails.
bool OpenAddress(std::string_view address);

}  // namespace lumora::shell
