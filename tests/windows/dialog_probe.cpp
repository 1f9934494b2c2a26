// Finds the message box that a program shows and describes it, for the
// tests that drive the installer under Wine on a virtual display.
//
//   dialog_probe <program file name> <seconds> [text]
//
// Waits up to the given time for a visible dialog-box window (class #32770)
// of a process whose executable has that file name (and, given a text, one
// with a visible control of that text or with that title; the text as the
// hex digits of its UTF-8 bytes, which no code page of the command line can
// garble), then prints one JSON
// object on standard output: {"title": ..., "controls": [{"class": ...,
// "id": ..., "text": ..., "rect": [left, top, right, bottom]}, ...]}, the
// rectangles in screen coordinates; a tick box also has "checked" (0 or
// 1). Exit status 0 when found, 1 when not. "looking" on standard error
// says that the search has begun.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

std::string Utf8(const std::wstring& w) {
    if (w.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// Asked of the window itself: an edit control of another process keeps its
// text where GetWindowText does not look.
std::wstring WindowText(HWND h) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(h, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &length)) return {};
    std::wstring text(size_t(length) + 1, L'\0');
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(h, WM_GETTEXT, WPARAM(text.size()), reinterpret_cast<LPARAM>(text.data()),
                             SMTO_ABORTIFHUNG, 2000, &copied))
        return {};
    text.resize(size_t(copied));
    return text;
}

std::wstring ClassOf(HWND h) {
    wchar_t name[128] = L"";
    GetClassNameW(h, name, 128);
    return name;
}

std::wstring ProgramOf(HWND h) {
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return {};
    wchar_t path[MAX_PATH] = L"";
    DWORD size = MAX_PATH;
    const BOOL ok = QueryFullProcessImageNameW(process, 0, path, &size);
    CloseHandle(process);
    if (!ok) return {};
    const std::wstring full(path, size);
    const size_t slash = full.find_last_of(L"\\/");
    return slash == std::wstring::npos ? full : full.substr(slash + 1);
}

std::wstring FromHexUtf8(const wchar_t* hex) {
    std::string bytes;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
        const wchar_t pair[3] = {hex[i], hex[i + 1], 0};
        bytes += char(wcstoul(pair, nullptr, 16));
    }
    if (bytes.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), int(bytes.size()), nullptr, 0);
    std::wstring out(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, bytes.data(), int(bytes.size()), out.data(), n);
    return out;
}

struct Search {
    std::wstring program;
    std::wstring text;  // empty: any dialog
    HWND found = nullptr;
};

BOOL CALLBACK OnChildWithText(HWND h, LPARAM data) {
    auto* search = reinterpret_cast<Search*>(data);
    if (!IsWindowVisible(h) || WindowText(h) != search->text) return TRUE;
    search->found = h;
    return FALSE;
}

bool Shows(HWND dialog, const std::wstring& text) {
    if (text.empty() || WindowText(dialog) == text) return true;
    Search child{L"", text};
    EnumChildWindows(dialog, &OnChildWithText, reinterpret_cast<LPARAM>(&child));
    return child.found != nullptr;
}

BOOL CALLBACK OnTopWindow(HWND h, LPARAM data) {
    auto* search = reinterpret_cast<Search*>(data);
    if (!IsWindowVisible(h) || ClassOf(h) != L"#32770") return TRUE;
    if (_wcsicmp(ProgramOf(h).c_str(), search->program.c_str()) != 0) return TRUE;
    if (!Shows(h, search->text)) return TRUE;
    search->found = h;
    return FALSE;
}

// A message sent to another process's control, with a bound on the wait.
LRESULT Ask(HWND h, UINT message, WPARAM wparam = 0) {
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutW(h, message, wparam, 0, SMTO_ABORTIFHUNG, 2000, &answer)) return 0;
    return LRESULT(answer);
}

// The state a control shows beyond its text, as further JSON members.
std::string StateOf(HWND h, const std::wstring& windowClass) {
    const LONG style = GetWindowLongW(h, GWL_STYLE);
    if (_wcsicmp(windowClass.c_str(), L"Button") == 0) {
        switch (style & BS_TYPEMASK) {
            case BS_CHECKBOX:
            case BS_AUTOCHECKBOX:
            case BS_3STATE:
            case BS_AUTO3STATE:
            case BS_RADIOBUTTON:
            case BS_AUTORADIOBUTTON:
                return ", \"checked\": " + std::to_string(Ask(h, BM_GETCHECK));
        }
    }
    return "";
}

BOOL CALLBACK OnChild(HWND h, LPARAM data) {
    auto* lines = reinterpret_cast<std::vector<std::string>*>(data);
    if (!IsWindowVisible(h)) return TRUE;
    RECT r{};
    GetWindowRect(h, &r);
    char rect[96];
    std::snprintf(rect, sizeof rect, "[%ld, %ld, %ld, %ld]", r.left, r.top, r.right, r.bottom);
    const std::wstring windowClass = ClassOf(h);
    lines->push_back("{\"class\": " + Quoted(Utf8(windowClass)) + ", \"id\": " + std::to_string(GetDlgCtrlID(h)) +
                     ", \"text\": " + Quoted(Utf8(WindowText(h))) + ", \"rect\": " + rect +
                     StateOf(h, windowClass) + "}");
    return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: dialog_probe <program file name> <seconds> [text]\n");
        return 2;
    }
    Search search{argv[1], argc == 4 ? FromHexUtf8(argv[3]) : L""};
    const DWORD deadline = GetTickCount() + DWORD(_wtoi(argv[2])) * 1000;
    // For a caller that must not act before the search has begun.
    std::fprintf(stderr, "looking\n");
    std::fflush(stderr);
    while (true) {
        EnumWindows(&OnTopWindow, reinterpret_cast<LPARAM>(&search));
        if (search.found || GetTickCount() > deadline) break;
        Sleep(100);
    }
    if (!search.found) {
        std::printf("{}\n");
        return 1;
    }
    // Give the box the moment it needs to lay out its controls.
    Sleep(300);
    std::vector<std::string> controls;
    EnumChildWindows(search.found, &OnChild, reinterpret_cast<LPARAM>(&controls));
    std::string out = "{\"title\": " + Quoted(Utf8(WindowText(search.found))) + ", \"controls\": [";
    for (size_t i = 0; i < controls.size(); ++i) out += (i ? ", " : "") + controls[i];
    std::printf("%s]}\n", out.c_str());
    return 0;
}
