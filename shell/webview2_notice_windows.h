#pragma once
// What the user is told when the window cannot be shown for want of a
// working WebView2 runtime: a native message box of the product's setup, in
// the language the user last saw (else the system's), that says in plain
// words what is missing, offers to install with the simple native window
// (native_face_windows.h) and where the runtime can be had. Its texts and the native
// window's own (those the page does not have) live here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/page_texts.h"

namespace lumora::shell {

namespace webview2notice {

// The page's languages, shared with the native window.
using shell::Language;

struct Texts {
    // "{product}" stands for the product's name in every text.
    std::string_view title;
    std::string_view heading;
    std::string_view body;      // what is missing, what the simple window does, where to get the component
    std::string_view cause;     // followed by the error's text
    std::string_view download;  // the button that opens the download page
    std::string_view close;
    std::string_view ask;       // the plain message box's question, where the rich one is missing
    std::string_view simpleWindow;  // the button that installs with the simple window
    // The simple window's own texts.
    std::string_view formHeading;
    std::string_view change;  // opens the folder picker
    std::string_view progressHeading;
};

inline const Texts& TextsFor(Language language) {
    static constexpr Texts kSimplified{
        "{product} 安装程序",
        "可以使用简易窗口安装 {product}",
        "安装程序的常规窗口需要 Microsoft Edge WebView2 来显示。这是 Microsoft 提供的免费组件，这台电脑上没有或无法使用。"
        "\n\n简易窗口现在就能安装同样的 {product}，选项也相同。\n\n如需使用常规窗口，请从 Microsoft 网站"
        "（developer.microsoft.com/microsoft-edge/webview2）获取 WebView2 运行时，然后重新运行安装程序。",
        "详细信息：",
        "从 Microsoft 获取 WebView2",
        "关闭",
        "现在使用简易窗口安装吗？选择“否”将改为打开 Microsoft 的下载页面，选择“取消”则关闭。",
        "使用简易窗口安装",
        "安装 {product}",
        "更改…",
        "正在安装 {product}，请稍候",
    };
    static constexpr Texts kTraditional{
        "{product} 安裝程式",
        "可以使用簡易視窗安裝 {product}",
        "安裝程式的一般視窗需要 Microsoft Edge WebView2 來顯示。這是 Microsoft 提供的免費元件，這部電腦上沒有或無法使用。"
        "\n\n簡易視窗現在就能安裝相同的 {product}，選項也相同。\n\n如需使用一般視窗，請從 Microsoft 網站"
        "（developer.microsoft.com/microsoft-edge/webview2）取得 WebView2 執行階段，然後重新執行安裝程式。",
        "詳細資訊：",
        "從 Microsoft 取得 WebView2",
        "關閉",
        "現在使用簡易視窗安裝嗎？選擇「否」將改為開啟 Microsoft 的下載頁面，選擇「取消」則關閉。",
        "使用簡易視窗安裝",
        "安裝 {product}",
        "變更…",
        "正在安裝 {product}，請稍候",
    };
    static constexpr Texts kEnglish{
        "{product} Setup",
        "{product} can be installed with a simple window",
        "The installer's usual window is shown by Microsoft Edge WebView2, a free component from Microsoft that is "
        "missing or not working on this computer.\n\nThe simple window installs the same {product} now, with the "
        "same options.\n\nTo use the usual window, get the WebView2 Runtime from Microsoft's website "
        "(developer.microsoft.com/microsoft-edge/webview2), then run the installer again.",
        "Details: ",
        "Get WebView2 from Microsoft",
        "Close",
        "Install with a simple window now? Choose No to open Microsoft's download page instead, or Cancel to close.",
        "Install with a simple window",
        "Install {product}",
        "Change…",
        "Please wait while {product} is being installed",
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

// What the user chose on the notice.
enum class NoticeChoice { SimpleWindow, Download, Close };

// Shows the notice in `language`, naming `product`, with `cause` (an
// error's text) when the runtime is there but the web view could not be
// made with it, and waits until the user closes it; the download button
// opens the download page in the default browser. Needs no window of the
// program.
NoticeChoice ShowRuntimeNotice(Language language, std::string_view product, const std::optional<std::string>& cause);

// A function of Common Controls (version 6 where the program's manifest asks
// for it), loaded from the system only; null when missing.
void* CommonControlsFunction(const char* name);

// Opens an address with the desktop user's default handler, through the
// desktop's shell (platform/shell_open.h), when the shared rule allows it
// (url_rule.h); false when it does not, or no shell can open it.
bool OpenAddress(std::string_view address);

}  // namespace lumora::shell
