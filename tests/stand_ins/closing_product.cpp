// A stand-in for the product's main program that answers being asked to
// close the way the test tells it to:
//
//   closing_product <how> <marker file>
//
//   saves       (Windows) agrees, writes what it was told into the marker
//               and exits with 0 at the end of the session or on WM_CLOSE;
//               (host) on SIGTERM writes "saved" into the marker and exits 0
//   declines    (Windows) says no, as when its user cancels a save prompt,
//               notes each message in the marker and stays open; WM_CLOSE
//               is refused as well
//   hangs       (Windows) shows its window and stops taking messages;
//               (host) ignores SIGTERM, as "declines" does there
//   windowless  (Windows) shows no window and runs until ended; (host) ends
//               on SIGTERM by the signal
//
// Each mode writes "started" into the marker first, once it is ready to be
// asked.
#include <cstdio>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

namespace {

std::wstring marker;
std::wstring how;

void Write(const std::string& text, bool append = true) {
    HANDLE file = CreateFileW(marker.c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    const bool declines = how == L"declines";
    switch (msg) {
    case WM_QUERYENDSESSION:
        Write(std::string(" query:") + ((lp & ENDSESSION_CLOSEAPP) ? "closeapp" : "other"));
        return declines ? FALSE : TRUE;
    case WM_ENDSESSION:
        Write(wp ? " end:true" : " end:false");
        if (wp && !declines) {
            Write(" saved");
            DestroyWindow(hwnd);
        }
        return 0;
    case WM_CLOSE:
        Write(" close");
        if (declines) return 0;
        Write(" saved");
        DestroyWindow(hwnd);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 3) return 2;
    how = argv[1];
    marker = argv[2];
    if (how == L"windowless") {
        Write("started", false);
        Sleep(INFINITE);
        return 0;
    }
    WNDCLASSW wc{};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = instance;
    wc.lpszClassName = L"LumoraStandIn";
    RegisterClassW(&wc);
    HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"Lumora", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                                nullptr, instance, nullptr);
    if (!hwnd) return 3;
    ShowWindow(hwnd, SW_SHOWNOACTIVATE);
    // The window exists and is visible: ready to be asked.
    Write("started", false);
    if (how == L"hangs") {
        Sleep(INFINITE);
        return 0;
    }
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}

#else
#include <signal.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t asked = 0;

void Write(const char* path, const char* text, const char* mode) {
    if (FILE* f = std::fopen(path, mode)) {
        std::fputs(text, f);
        std::fclose(f);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string how = argv[1];
    const char* marker = argv[2];
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = how == "saves" ? +[](int) { asked = 1; } : how == "windowless" ? SIG_DFL : SIG_IGN;
    sigaction(SIGTERM, &action, nullptr);
    // Blocked outside the wait, so that a signal between the check and the
    // wait is not missed.
    sigset_t term, none;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigemptyset(&none);
    sigprocmask(SIG_BLOCK, &term, nullptr);
    Write(marker, "started", "w");
    while (!asked) sigsuspend(&none);
    Write(marker, " saved", "a");
    return 0;
}
#endif
