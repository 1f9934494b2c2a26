#include "shell/webview2_notice_windows.h"

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

#include "platform/shell_open.h"
#include "platform/wintext.h"
#include "shell/url_rule.h"

namespace lumora::shell {

namespace {

namespace notice = webview2notice;
using platform::Widen;

// Kept clear of the system's small button ids, such as IDCANCEL (2), which the dialog reports for
// Escape and the title bar's button.
constexpr int kSimpleWindowButton = 100;
constexpr int kDownloadButton = 101;
constexpr int kCloseButton = 102;

using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

// The user's choice, or nothing when the rich message box could not be shown.
// A text of the notice with the product's name in it.
std::wstring Words(std::string_view text, std::string_view product) {
    return Widen(FillIn(text, {{"product", product}}));
}

std::optional<NoticeChoice> AskWithTaskDialog(TaskDialogIndirectFn show, const notice::Texts& texts,
                                              std::string_view product, const std::wstring& content) {
    const std::wstring title = Words(texts.title, product), heading = Words(texts.heading, product);
    const std::wstring simple = Widen(texts.simpleWindow), download = Widen(texts.download);
    const std::wstring close = Widen(texts.close);
    const TASKDIALOG_BUTTON buttons[] = {
        {kSimpleWindowButton, simple.c_str()}, {kDownloadButton, download.c_str()}, {kCloseButton, close.c_str()}};
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    // Closable with the title bar's button and the Escape key, like the close button.
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION;
    config.pszWindowTitle = title.c_str();
    config.pszMainIcon = TD_INFORMATION_ICON;
    config.pszMainInstruction = heading.c_str();
    config.pszContent = content.c_str();
    config.pButtons = buttons;
    config.cButtons = UINT(std::size(buttons));
    config.nDefaultButton = kSimpleWindowButton;
    int chosen = 0;
    if (const HRESULT shown = show(&config, &chosen, nullptr, nullptr); FAILED(shown)) {
        std::fprintf(stderr, "shell: the notice cannot be shown as a task dialog (0x%08lx)\n",
                     static_cast<unsigned long>(shown));
        return std::nullopt;
    }
    switch (chosen) {
        case kSimpleWindowButton:
            return NoticeChoice::SimpleWindow;
        case kDownloadButton:
            return NoticeChoice::Download;
        default:
            return NoticeChoice::Close;
    }
}

NoticeChoice AskWithMessageBox(const notice::Texts& texts, std::string_view product, const std::wstring& content) {
    const std::wstring text = Words(texts.heading, product) + L"\n\n" + content + L"\n\n" + Widen(texts.ask);
    const int chosen = MessageBoxW(nullptr, text.c_str(), Words(texts.title, product).c_str(),
                                   MB_YESNOCANCEL | MB_ICONINFORMATION | MB_SETFOREGROUND | MB_TOPMOST);
    switch (chosen) {
        case IDYES:
            return NoticeChoice::SimpleWindow;
        case IDNO:
            return NoticeChoice::Download;
        default:
            return NoticeChoice::Close;
    }
}

}  // namespace

// The name resolves to the version the program's manifest asks for before
// any folder is searched, and otherwise only the system folder is.
void* CommonControlsFunction(const char* name) {
    // Loaded once and not freed, so function pointers handed out stay valid. A failed load is
    // remembered too.
    static const HMODULE comctl = LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!comctl) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(comctl, name));
}

NoticeChoice ShowRuntimeNotice(Language language, std::string_view product, const std::optional<std::string>& cause) {
    const notice::Texts& texts = notice::TextsFor(language);
    std::wstring content = Words(texts.body, product);
    if (cause) content += L"\n\n" + Widen(texts.cause) + Widen(*cause);
    // The rich message box of Common Controls 6; where it is missing (older
    // systems, or no version 6) or fails, the plain one asks instead.
    std::optional<NoticeChoice> choice;
    if (const auto taskDialog = reinterpret_cast<TaskDialogIndirectFn>(CommonControlsFunction("TaskDialogIndirect")))
        choice = AskWithTaskDialog(taskDialog, texts, product, content);
    if (!choice) choice = AskWithMessageBox(texts, product, content);
    if (*choice == NoticeChoice::Download) OpenAddress(notice::kDownloadPage);
    return *choice;
}

bool OpenAddress(std::string_view address) {
    if (!IsOpenableAddress(address)) {
        std::fprintf(stderr, "shell: not opening %.*s\n", int(address.size()), address.data());
        return false;
    }
    // By the desktop's shell, so that the browser runs as the user, never
    // with this process's rights; without a shell to ask, not at all.
    if (auto opened = platform::OpenUnelevated(address, ""); !opened) {
        std::fprintf(stderr, "shell: not opening %.*s: %s\n", int(address.size()), address.data(),
                     opened.error().Message().c_str());
        return false;
    }
    return true;
}

}  // namespace lumora::shell
