#include "shell/webview2_notice_windows.h"

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

#include "platform/wintext.h"
#include "shell/url_rule.h"

namespace lumora::shell {

namespace {

namespace notice = webview2notice;
using platform::Widen;

constexpr int kDownloadButton = 100;
constexpr int kCloseButton = 101;

using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

// The rich message box of Common Controls 6, which the program's manifest
// asks for: the name resolves to that version before any folder is searched,
// and otherwise only the system folder is. Missing (older systems, or no
// version 6): the plain message box serves.
TaskDialogIndirectFn TaskDialogFunction() {
    HMODULE comctl = LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!comctl) return nullptr;
    return reinterpret_cast<TaskDialogIndirectFn>(reinterpret_cast<void*>(GetProcAddress(comctl, "TaskDialogIndirect")));
}

// True when the user asked for the download page.
bool AskWithTaskDialog(TaskDialogIndirectFn show, const notice::Texts& texts, const std::wstring& content) {
    const std::wstring title = Widen(texts.title), heading = Widen(texts.heading);
    const std::wstring download = Widen(texts.download), close = Widen(texts.close);
    const TASKDIALOG_BUTTON buttons[] = {{kDownloadButton, download.c_str()}, {kCloseButton, close.c_str()}};
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    // Closable with the title bar's button and the Escape key, like the close button.
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION;
    config.pszWindowTitle = title.c_str();
    config.pszMainIcon = TD_ERROR_ICON;
    config.pszMainInstruction = heading.c_str();
    config.pszContent = content.c_str();
    config.pButtons = buttons;
    config.cButtons = UINT(std::size(buttons));
    config.nDefaultButton = kDownloadButton;
    int chosen = 0;
    if (FAILED(show(&config, &chosen, nullptr, nullptr))) return false;
    return chosen == kDownloadButton;
}

bool AskWithMessageBox(const notice::Texts& texts, const std::wstring& content) {
    const std::wstring text =
        Widen(texts.heading) + L"\n\n" + content + L"\n\n" + Widen(texts.ask);
    const int chosen = MessageBoxW(nullptr, text.c_str(), Widen(texts.title).c_str(),
                                   MB_YESNO | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
    return chosen == IDYES;
}

}  // namespace

void ShowRuntimeNotice(const std::optional<std::string>& cause) {
    const notice::Texts& texts = notice::TextsFor(notice::ForUiLanguage(GetUserDefaultUILanguage()));
    std::wstring content = Widen(texts.body);
    if (cause) content += L"\n\n" + Widen(texts.cause) + Widen(*cause);
    const TaskDialogIndirectFn taskDialog = TaskDialogFunction();
    const bool download = taskDialog ? AskWithTaskDialog(taskDialog, texts, content) : AskWithMessageBox(texts, content);
    if (download) OpenAddress(notice::kDownloadPage);
}

bool OpenAddress(std::string_view address) {
    if (!IsOpenableAddress(address)) {
        std::fprintf(stderr, "shell: not opening %.*s\n", int(address.size()), address.data());
        return false;
    }
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", Widen(address).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32;
}

}  // namespace lumora::shell
