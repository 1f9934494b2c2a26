#pragma once
// What the user is told when the window cannot be shown for want of a
// working WebView2 runtime: a native message box in the page's language that
// offers to install with the simple native window (native_face_windows.h),
// or Microsoft's download page for the runtime. Its texts and the native
// window's own (those the page does not have) live here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/page_texts.h"

namespace lumora::shell {

namespace webview2notice {

// The page's languages and the system's, shared with the native window.
using shell::ForUiLanguage;
using shell::Language;

struct Texts {
    std::string_view title;
    std::string_view heading;
    std::string_view body;
    std::string_view cause;     // followed by the error's text
    std::string_view download;  // the button that opens the download page
    std::string_view close;
    std::string_view ask;       // the plain message box's question, where the rich one is missing
    std::string_view simpleWindow;  // the button that installs with the simple window
    // The simple window's own texts; "{product}" stands for the product's name.
    std::string_view formHeading;
    std::string_view change;  // opens the folder picker
    std::string_view progressHeading;
};

inline const Texts& TextsFor(Language language) {
    static constexpr Texts kSimplified{
        "Microsoft Edge WebView2 运行时",
        "需要 Microsoft Edge WebView2 运行时",
        "本安装程序需要 Microsoft Edge WebView2 运行时来显示界面。请下载并安装运行时，然后重新运行安装程序。",
        "原因：",
        "下载 WebView2 运行时",
        "关闭",
        "现在使用简易窗口安装吗？选择“否”将改为打开下载页面，选择“取消”则关闭。",
        "使用简易窗口安装",
        "安装 {product}",
        "更改…",
        "正在安装 {product}，请稍候",
    };
    static constexpr Texts kTraditional{
        "Microsoft Edge WebView2 執行階段",
        "需要 Microsoft Edge WebView2 執行階段",
        "本安裝程式需要 Microsoft Edge WebView2 執行階段來顯示介面。請下載並安裝執行階段，然後重新執行安裝程式。",
        "原因：",
        "下載 WebView2 執行階段",
        "關閉",
        "現在使用簡易視窗安裝嗎？選擇「否」將改為開啟下載頁面，選擇「取消」則關閉。",
        "使用簡易視窗安裝",
        "安裝 {product}",
        "變更…",
        "正在安裝 {product}，請稍候",
    };
    static constexpr Texts kEnglish{
        "Microsoft Edge WebView2 Runtime",
        "The Microsoft Edge WebView2 Runtime is needed",
        "This installer needs the Microsoft Edge WebView2 Runtime to show its window. Download and install the "
        "runtime, then run the installer again.",
        "Cause: ",
        "Download the WebView2 Runtime",
        "Close",
        "Install with a simple window now? Choose No to open the download page instead, or Cancel to close.",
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

// Shows the notice in `language`, with `cause` (an error's text) when the
// runtime is there but the web view could not be made with it, and waits
// until the user closes it; the download button opens the download page in
// the default browser. Needs no window of the program.
NoticeChoice ShowRuntimeNotice(Language language, const std::optional<std::string>& cause);

// A function of Common Controls (version 6 where the program's manifest asks
// for it), loaded from the system only; null when missing.
void* CommonControlsFunction(const char* name);

// Opens an address with the desktop user's default handler, through the
// desktop's shell (platform/shell_open.h), when the shared rule allows it
// (url_rule.h); false when it does not, or no shell can open it.
bool OpenAddress(std::string_view address);

}  // namespace lumora::shell
