// The Windows shell: one frameless, transparent Win32 window hosting a
// WebView2 web view that shows the embedded page, with the page-backend
// bridge carried by web messages.

#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <shobjidl.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/winpath.h"
#include "platform/env.h"
#include "platform/oserror.h"
#include "platform/user_folder.h"
#include "platform/wintext.h"
#include "shell/bridge.h"
#include "shell/com_windows.h"
#include "shell/exit.h"
#include "shell/native_face_windows.h"
#include "shell/page_server.h"
#include "shell/shell.h"
#include "shell/ui_queue_windows.h"
#include "shell/webview2_com_windows.h"
#include "shell/webview2_notice_windows.h"
#include "shell/webview2_rules.h"
#include "shell/webview2_runtime_windows.h"

namespace lumora::shell {

namespace {

namespace wv = webview2;
namespace rules = webview2rules;
using com::HresultText;
using platform::Narrow;
using platform::Widen;

// The executable's icon group, taken as the window's icon.
constexpr WORD kIconGroup = 3;

Result<void> Check(HRESULT hr, std::string_view what) {
    if (SUCCEEDED(hr)) return {};
    return std::unexpected(Errorf("failed to %s: %s", what, HresultText(hr)));
}

// The answer of a folder picker shown for another thread, which waits for
// it. If the work is dropped without running, the waiter learns that too.
class PickerAnswer {
public:
    void Set(Result<std::string> result) {
        {
            std::lock_guard lock(mutex_);
            if (result_) return;
            result_ = std::move(result);
        }
        done_.notify_all();
    }
    Result<std::string> Wait() {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return result_.has_value(); });
        return *result_;
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    std::optional<Result<std::string>> result_;
};


Result<std::string> ShowFolderPicker(std::string_view title) {
    com::Ptr<IFileOpenDialog> dialog;
    TRY(Check(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                               dialog.PutVoid()),
              "open the folder dialog"));
    FILEOPENDIALOGOPTIONS options = 0;
    TRY(Check(dialog->GetOptions(&options), "open the folder dialog"));
    TRY(Check(dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM), "open the folder dialog"));
    TRY(Check(dialog->SetTitle(Widen(title).c_str()), "open the folder dialog"));
    const HRESULT shown = dialog->Show(nullptr);
    if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return Fail("cancelled by user");
    TRY(Check(shown, "show the folder dialog"));
    com::Ptr<IShellItem> item;
    TRY(Check(dialog->GetResult(item.Put()), "read the chosen folder"));
    com::TaskString path;
    TRY(Check(item->GetDisplayName(SIGDN_FILESYSPATH, path.Put()), "read the chosen folder"));
    return rules::NormalizePickedFolder(Narrow(path.View()));
}

class PickerWork {
public:
    explicit PickerWork(std::shared_ptr<PickerAnswer> answer) : answer_(std::move(answer)) {}
    PickerWork(const PickerWork&) = delete;
    PickerWork& operator=(const PickerWork&) = delete;
    ~PickerWork() { answer_->Set(Fail("failed to open the folder dialog: the window is closed")); }

    void Run(std::string_view title) { answer_->Set(ShowFolderPicker(title)); }

private:
    std::shared_ptr<PickerAnswer> answer_;
};

// The executable's file name with its extension ("lumora-installer.exe").
std::string ExecutableName() {
    std::wstring path(MAX_PATH, L'\0');
    while (true) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (n == 0) return "lumora-installer.exe";
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    return winpath::Base(Narrow(path));
}

// The web view's profile: a folder named after the executable directly in
// the roaming application-data folder. The user owns that folder and the
// runtime writes into the profile by name: it is handed over only when no
// link leads into it or lies anywhere in it.
Result<std::wstring> ProfileFolder() {
    std::string appData = platform::GetEnv("AppData").value_or("");
    if (appData.empty()) {
        wchar_t* known = nullptr;
        const HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &known);
        if (SUCCEEDED(hr)) appData = Narrow(known);
        CoTaskMemFree(known);
        TRY(Check(hr, "find the application data folder"));
    }
    return Widen(TRY(platform::PrepareUserFolder(appData, ExecutableName())));
}

// The window's DPI: its monitor's under per-monitor awareness (Windows 10
// 1607 and later), the system's otherwise.
UINT WindowDpi(HWND hwnd) {
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    static const auto getDpiForWindow = reinterpret_cast<GetDpiForWindowFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (getDpiForWindow) {
        if (const UINT dpi = getDpiForWindow(hwnd)) return dpi;
    }
    HDC dc = GetDC(nullptr);
    const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSX) : 0;
    if (dc) ReleaseDC(nullptr, dc);
    return dpi > 0 ? UINT(dpi) : USER_DEFAULT_SCREEN_DPI;
}

class WebView2App final : public Application {
public:
    explicit WebView2App(Settings settings) : settings_(std::move(settings)) {}

    Result<std::string> SelectFolder(std::string_view title) override;
    Result<void> Run(Bridge& bridge) override;

private:
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam);

    Result<void> CreateMainWindow();
    void PlaceWindow();
    void ResizeWebView();

    void StartEnvironment();
    void CreationFailed(HRESULT result, Error error);
    HRESULT OnEnvironment(HRESULT result, wv::ICoreWebView2Environment* environment);
    HRESULT OnController(HRESULT result, wv::ICoreWebView2Controller* controller);
    Result<void> SetUpWebView(wv::ICoreWebView2Controller* controller);
    void SetBackground(wv::ICoreWebView2Controller4& controller);
    void OnWebResourceRequested(wv::ICoreWebView2WebResourceRequestedEventArgs* args);
    void OnWebMessage(wv::ICoreWebView2WebMessageReceivedEventArgs* args);
    void OnNavigationCompleted();
    void OnContextMenu(wv::ICoreWebView2ContextMenuRequestedEventArgs* args);
    void OnNavigationStarting(wv::ICoreWebView2NavigationStartingEventArgs* args, bool topLevel);
    Result<void> FenceWebView(wv::ICoreWebView2_11& webview);
    void OnProcessFailed(wv::ICoreWebView2ProcessFailedEventArgs* args);
    void RunShellCommand(const ShellCommand& command);

    // Where the web view cannot be had: the notice, and the simple window
    // instead of the page when the user asks for it. Fails with `error`
    // unless an install succeeded there.
    Result<void> WithoutWebView(Bridge& bridge, const std::optional<std::string>& cause, Error error);

    // A sender of texts to the page, usable from any thread.
    Sender PageSender();
    void SendToPage(const std::string& text);

    // Ends the loop with an error; the program then exits with status 1.
    // `creating`: the web view could not be made, which the user is told
    // once the window is gone.
    void Abort(Error error, bool creating = false);

    const Settings settings_;
    const std::shared_ptr<UiQueue> queue_ = std::make_shared<UiQueue>();
    std::atomic<Bridge*> bridge_{nullptr};
    std::atomic<DWORD> uiThread_{0};
    // Every runtime loaded, the one in use last: a library whose objects may
    // still be alive is never unloaded early.
    std::vector<WebView2Runtime> runtimes_;
    std::wstring profile_;
    int environmentsStarted_ = 0;
    std::wstring className_;
    HWND hwnd_ = nullptr;
    bool shown_ = false;
    std::optional<Error> failure_;
    bool creationFailed_ = false;

    com::Ptr<wv::ICoreWebView2Environment> environment_;
    com::Ptr<wv::ICoreWebView2Controller> controller_;
    com::Ptr<wv::ICoreWebView2> webview_;
};

Result<std::string> WebView2App::SelectFolder(std::string_view title) {
    if (GetCurrentThreadId() == uiThread_.load()) return ShowFolderPicker(title);
    auto answer = std::make_shared<PickerAnswer>();
    auto work = std::make_shared<PickerWork>(answer);
    const bool queued = queue_->Post([work, title = std::string(title)] { work->Run(title); });
    work.reset();  // the queued work holds the only reference now, or none
    if (!queued) return Fail("failed to open the folder dialog: the window is closed");
    return answer->Wait();
}

Result<void> WebView2App::Run(Bridge& bridge) {
    com::Apartment apartment;
    TRY(Check(apartment.Result(), "initialise COM for the window"));
    // Without a runtime no web view window is created; the user is told why.
    auto runtime = WebView2Runtime::Load();
    if (!runtime) {
        const WebView2Runtime::Failure& failure = runtime.error();
        return WithoutWebView(bridge, failure.installed ? std::optional(failure.error.Message()) : std::nullopt,
                              failure.error);
    }
    runtimes_.push_back(std::move(*runtime));
    profile_ = TRY(ProfileFolder());

    uiThread_ = GetCurrentThreadId();
    TRY(CreateMainWindow());
    queue_->Open(hwnd_);
    bridge_ = &bridge;
    bridge.SetEventSender(PageSender());
    StartEnvironment();

    MSG msg;
    while (true) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) break;
        if (got == -1) {
            Abort(Errorf("failed to run the event loop: %s", platform::SystemMessage(GetLastError())));
            break;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }

    if (hwnd_) DestroyWindow(hwnd_);
    queue_->Close();
    bridge.SetEventSender([](std::string) {});
    bridge_ = nullptr;
    uiThread_ = 0;
    webview_.Reset();
    controller_.Reset();
    environment_.Reset();
    if (!failure_) return {};
    if (creationFailed_) return WithoutWebView(bridge, failure_->Message(), *failure_);
    return std::unexpected(*failure_);
}

Result<void> WebView2App::WithoutWebView(Bridge& bridge, const std::optional<std::string>& cause, Error error) {
    const Language language = PageLanguage(settings_);
    if (ShowRuntimeNotice(language, settings_.productName, cause) != NoticeChoice::SimpleWindow)
        return std::unexpected(std::move(error));
    // The folder picker that the service asks for from its own task goes
    // through the queue to this thread, where the simple window runs.
    uiThread_ = GetCurrentThreadId();
    const bool installed = RunNativeFace(bridge, settings_, queue_, language);
    uiThread_ = 0;
    if (installed) return {};
    return std::unexpected(std::move(error));
}

Result<void> WebView2App::CreateMainWindow() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    className_ = Widen(settings_.appName);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &WebView2App::WindowProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = className_.c_str();
    wc.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconGroup), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), LR_SHARED));
    wc.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconGroup), IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                                               LR_SHARED));
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return std::unexpected(Errorf("failed to create the window: %s", platform::SystemMessage(GetLastError())));

    // A popup has no caption, border or resize frame. Without a redirection
    // surface the window shows only what the web view draws, so whatever the
    // page leaves unpainted is see-through.
    const DWORD style = WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
    const DWORD exStyle = WS_EX_APPWINDOW | WS_EX_NOREDIRECTIONBITMAP;
    hwnd_ = CreateWindowExW(exStyle, className_.c_str(), L"", style, 0, 0, 0, 0, nullptr, nullptr, instance, this);
    if (!hwnd_)
        return std::unexpected(Errorf("failed to create the window: %s", platform::SystemMessage(GetLastError())));
    PlaceWindow();
    return {};
}

// The settings' size in device-independent pixels, scaled for the monitor
// the window is on and centred in that monitor's work area.
void WebView2App::PlaceWindow() {
    const UINT dpi = WindowDpi(hwnd_);
    const int width = MulDiv(settings_.width, int(dpi), USER_DEFAULT_SCREEN_DPI);
    const int height = MulDiv(settings_.height, int(dpi), USER_DEFAULT_SCREEN_DPI);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    RECT work{0, 0, width, height};
    if (GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTOPRIMARY), &monitor)) work = monitor.rcWork;
    const int x = work.left + ((work.right - work.left) - width) / 2;
    const int y = work.top + ((work.bottom - work.top) - height) / 2;
    SetWindowPos(hwnd_, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void WebView2App::ResizeWebView() {
    if (!controller_) return;
    RECT bounds{};
    GetClientRect(hwnd_, &bounds);
    controller_->put_Bounds(bounds);
}

LRESULT CALLBACK WebView2App::WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<WebView2App*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self || self->hwnd_ != hwnd) return DefWindowProcW(hwnd, message, wparam, lparam);
    return self->HandleMessage(message, wparam, lparam);
}

LRESULT WebView2App::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case kRunQueued:
            queue_->RunPending();
            return 0;
        case WM_SIZE:
            ResizeWebView();
            return 0;
        case WM_MOVE:
            if (controller_) controller_->NotifyParentWindowPositionChanged();
            return 0;
        case WM_DPICHANGED: {
            // The size the system proposes keeps the window's size in
            // device-independent pixels on the new monitor.
            const RECT* proposed = reinterpret_cast<const RECT*>(lparam);
            SetWindowPos(hwnd_, nullptr, proposed->left, proposed->top, proposed->right - proposed->left,
                         proposed->bottom - proposed->top, SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_SETFOCUS:
            if (controller_) controller_->MoveFocus(wv::COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_CLOSE: {
            // Not while work runs that must not end halfway (an install):
            // the window stays and closes once that work has ended.
            const HWND window = hwnd_;
            if (!MayClose([window] { PostMessageW(window, WM_CLOSE, 0, 0); })) return 0;
            break;
        }
        case WM_DESTROY:
            queue_->Close();
            if (controller_) controller_->Close();
            hwnd_ = nullptr;
            PostQuitMessage(0);
            return 0;
    }
    return DefWindowProcW(hwnd_, message, wparam, lparam);
}

void WebView2App::Abort(Error error, bool creating) {
    if (!failure_) {
        failure_ = std::move(error);
        creationFailed_ = creating;
    }
    // Closed from the loop rather than here: this may run inside one of the
    // web view's own callbacks.
    if (hwnd_)
        PostMessageW(hwnd_, WM_CLOSE, 0, 0);
    else
        PostQuitMessage(1);
}

// Creates a new environment, from the newest runtime that can be loaded now
// when it is a second try (an update may have replaced the first one).
void WebView2App::StartEnvironment() {
    if (++environmentsStarted_ > 1) {
        if (auto fresh = WebView2Runtime::Load()) runtimes_.push_back(std::move(*fresh));
    }
    environment_.Reset();
    auto created = com::MakeCallback<wv::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [this](HRESULT result, wv::ICoreWebView2Environment* environment) {
            return OnEnvironment(result, environment);
        });
    const HRESULT started = runtimes_.back().CreateEnvironment(profile_, created.Get());
    if (FAILED(started))
        CreationFailed(started, Errorf("failed to create the web view environment: %s", HresultText(started)));
}

// As the runtime's makers advise: a failed environment or web view is tried
// once more from a new environment, unless the failure says the profile
// folder is in use by an environment of other settings, which no new try
// changes.
void WebView2App::CreationFailed(HRESULT result, Error error) {
    if (result != HRESULT_FROM_WIN32(ERROR_INVALID_STATE) && environmentsStarted_ < 2) {
        std::fprintf(stderr, "shell: %s; trying once more\n", error.Message().c_str());
        StartEnvironment();
        return;
    }
    Abort(std::move(error), true);
}

HRESULT WebView2App::OnEnvironment(HRESULT result, wv::ICoreWebView2Environment* environment) {
    if (!hwnd_) return S_OK;
    if (FAILED(result) || !environment) {
        if (!FAILED(result)) result = E_POINTER;
        CreationFailed(result, Errorf("failed to create the web view environment: %s", HresultText(result)));
        return S_OK;
    }
    // Asked for by its identifier, not assumed.
    environment_ = com::Ptr<IUnknown>::Share(environment).As<wv::ICoreWebView2Environment>();
    if (!environment_) {
        CreationFailed(E_NOINTERFACE, Errorf("failed to create the web view environment: %s", HresultText(E_NOINTERFACE)));
        return S_OK;
    }
    auto created = com::MakeCallback<wv::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        [this](HRESULT r, wv::ICoreWebView2Controller* controller) { return OnController(r, controller); });
    if (const HRESULT started = environment_->CreateCoreWebView2Controller(hwnd_, created.Get()); FAILED(started))
        CreationFailed(started, Errorf("failed to create the web view: %s", HresultText(started)));
    return S_OK;
}

HRESULT WebView2App::OnController(HRESULT result, wv::ICoreWebView2Controller* controller) {
    if (!hwnd_) {
        if (controller) controller->Close();
        return S_OK;
    }
    if (FAILED(result) || !controller) {
        if (!FAILED(result)) result = E_POINTER;
        CreationFailed(result, Errorf("failed to create the web view: %s", HresultText(result)));
        return S_OK;
    }
    if (auto ready = SetUpWebView(controller); !ready) Abort(ready.error(), true);
    return S_OK;
}

Result<void> WebView2App::SetUpWebView(wv::ICoreWebView2Controller* controller) {
    controller_ = com::Ptr<wv::ICoreWebView2Controller>::Share(controller);

    // Transparent wherever the page paints nothing; files dragged onto the
    // window are refused.
    auto controller4 = controller_.As<wv::ICoreWebView2Controller4>();
    if (!controller4) return Fail("failed to set up the web view: the WebView2 runtime is too old");
    SetBackground(*controller4.Get());
    TRY(Check(controller4->put_AllowExternalDrop(FALSE), "refuse dropped files"));

    TRY(Check(controller_->get_CoreWebView2(webview_.Put()), "set up the web view"));
    auto webview11 = webview_.As<wv::ICoreWebView2_11>();
    if (!webview11) return Fail("failed to set up the web view: the WebView2 runtime is too old");

    com::Ptr<wv::ICoreWebView2Settings> basic;
    TRY(Check(webview_->get_Settings(basic.Put()), "set up the web view"));
    auto settings = basic.As<wv::ICoreWebView2Settings6>();
    if (!settings) return Fail("failed to set up the web view: the WebView2 runtime is too old");
    TRY(Check(settings->put_AreDevToolsEnabled(FALSE), "set up the web view"));
    TRY(Check(settings->put_IsZoomControlEnabled(FALSE), "set up the web view"));
    TRY(Check(settings->put_IsPinchZoomEnabled(FALSE), "set up the web view"));
    TRY(Check(settings->put_AreBrowserAcceleratorKeysEnabled(FALSE), "set up the web view"));
    TRY(Check(settings->put_IsStatusBarEnabled(FALSE), "set up the web view"));
    TRY(Check(settings->put_IsSwipeNavigationEnabled(FALSE), "set up the web view"));

    wv::EventRegistrationToken token{};
    auto resources = com::MakeCallback<wv::ICoreWebView2WebResourceRequestedEventHandler>(
        [this](wv::ICoreWebView2*, wv::ICoreWebView2WebResourceRequestedEventArgs* args) {
            OnWebResourceRequested(args);
            return S_OK;
        });
    TRY(Check(webview_->add_WebResourceRequested(resources.Get(), &token), "serve the page"));
    const std::wstring filter = Widen(rules::StartAddress("/*"));
    TRY(Check(webview_->AddWebResourceRequestedFilter(filter.c_str(), wv::COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL),
              "serve the page"));

    auto messages = com::MakeCallback<wv::ICoreWebView2WebMessageReceivedEventHandler>(
        [this](wv::ICoreWebView2*, wv::ICoreWebView2WebMessageReceivedEventArgs* args) {
            OnWebMessage(args);
            return S_OK;
        });
    TRY(Check(webview_->add_WebMessageReceived(messages.Get(), &token), "connect the page"));

    auto loaded = com::MakeCallback<wv::ICoreWebView2NavigationCompletedEventHandler>(
        [this](wv::ICoreWebView2*, wv::ICoreWebView2NavigationCompletedEventArgs*) {
            OnNavigationCompleted();
            return S_OK;
        });
    TRY(Check(webview_->add_NavigationCompleted(loaded.Get(), &token), "set up the web view"));

    auto menus = com::MakeCallback<wv::ICoreWebView2ContextMenuRequestedEventHandler>(
        [this](wv::ICoreWebView2*, wv::ICoreWebView2ContextMenuRequestedEventArgs* args) {
            OnContextMenu(args);
            return S_OK;
        });
    TRY(Check(webview11->add_ContextMenuRequested(menus.Get(), &token), "set up the web view"));

    TRY(FenceWebView(*webview11.Get()));

    auto failed = com::MakeCallback<wv::ICoreWebView2ProcessFailedEventHandler>(
        [this](wv::ICoreWebView2*, wv::ICoreWebView2ProcessFailedEventArgs* args) {
            OnProcessFailed(args);
            return S_OK;
        });
    TRY(Check(webview_->add_ProcessFailed(failed.Get(), &token), "set up the web view"));

    ResizeWebView();
    TRY(Check(controller_->put_IsVisible(TRUE), "set up the web view"));
    const std::wstring start = Widen(rules::StartAddress(settings_.startPath));
    TRY(Check(webview_->Navigate(start.c_str()), "open the page"));
    return {};
}

// The page stays in its origin and gets nothing a browser would give a web
// site: navigations of the window or of a frame elsewhere are cancelled (an
// address the page may open goes to the desktop user's browser instead),
// new windows are refused, downloads cancelled and permissions denied.
Result<void> WebView2App::FenceWebView(wv::ICoreWebView2_11& webview) {
    wv::EventRegistrationToken token{};
    auto top = com::MakeCallback<wv::ICoreWebView2NavigationStartingEventHandler>(
        [this](wv::ICoreWebView2*, wv::ICoreWebView2NavigationStartingEventArgs* args) {
            OnNavigationStarting(args, true);
            return S_OK;
        });
    TRY(Check(webview.add_NavigationStarting(top.Get(), &token), "fence the web view"));
    auto frames = com::MakeCallback<wv::ICoreWebView2NavigationStartingEventHandler>(
        [this](wv::ICoreWebView2*, wv::ICoreWebView2NavigationStartingEventArgs* args) {
            OnNavigationStarting(args, false);
            return S_OK;
        });
    TRY(Check(webview.add_FrameNavigationStarting(frames.Get(), &token), "fence the web view"));
    // Handled without a window of ours given: no window at all.
    auto windows = com::MakeCallback<wv::ICoreWebView2NewWindowRequestedEventHandler>(
        [](wv::ICoreWebView2*, wv::ICoreWebView2NewWindowRequestedEventArgs* args) {
            std::fprintf(stderr, "shell: refused a new window\n");
            return args->put_Handled(TRUE);
        });
    TRY(Check(webview.add_NewWindowRequested(windows.Get(), &token), "fence the web view"));
    auto downloads = com::MakeCallback<wv::ICoreWebView2DownloadStartingEventHandler>(
        [](wv::ICoreWebView2*, wv::ICoreWebView2DownloadStartingEventArgs* args) {
            std::fprintf(stderr, "shell: cancelled a download\n");
            args->put_Handled(TRUE);
            return args->put_Cancel(TRUE);
        });
    TRY(Check(webview.add_DownloadStarting(downloads.Get(), &token), "fence the web view"));
    auto permissions = com::MakeCallback<wv::ICoreWebView2PermissionRequestedEventHandler>(
        [](wv::ICoreWebView2*, wv::ICoreWebView2PermissionRequestedEventArgs* args) {
            return args->put_State(wv::COREWEBVIEW2_PERMISSION_STATE_DENY);
        });
    TRY(Check(webview.add_PermissionRequested(permissions.Get(), &token), "fence the web view"));
    return {};
}

void WebView2App::OnNavigationStarting(wv::ICoreWebView2NavigationStartingEventArgs* args, bool topLevel) {
    com::TaskString uri;
    const bool read = SUCCEEDED(args->get_Uri(uri.Put()));
    const std::string address = read ? Narrow(uri.View()) : std::string();
    if (read && rules::PagePath(address)) return;
    args->put_Cancel(TRUE);
    std::fprintf(stderr, "shell: cancelled a navigation to %s\n", address.c_str());
    BOOL byUser = FALSE;
    if (topLevel && SUCCEEDED(args->get_IsUserInitiated(&byUser)) && byUser) OpenAddress(address);
}

// Transparent; where the runtime refuses a see-through background (older
// systems do), an opaque white one: the page still shows, on a square panel
// instead of its rounded one.
void WebView2App::SetBackground(wv::ICoreWebView2Controller4& controller) {
    const HRESULT clear = controller.put_DefaultBackgroundColor(wv::COREWEBVIEW2_COLOR{0, 0, 0, 0});
    if (SUCCEEDED(clear)) return;
    std::fprintf(stderr, "shell: the web view cannot be transparent (%s); it is opaque\n", HresultText(clear).c_str());
    controller.put_DefaultBackgroundColor(wv::COREWEBVIEW2_COLOR{255, 255, 255, 255});
}

void WebView2App::OnWebResourceRequested(wv::ICoreWebView2WebResourceRequestedEventArgs* args) {
    com::Ptr<wv::ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.Put())) || !request) return;
    com::TaskString uri;
    if (FAILED(request->get_Uri(uri.Put()))) return;
    const auto path = rules::PagePath(Narrow(uri.View()));
    const PageResponse page = path ? ServePage(*path) : PageResponse{};

    com::Ptr<IStream> body = com::Ptr<IStream>::Adopt(SHCreateMemStream(
        reinterpret_cast<const BYTE*>(page.body.data()), static_cast<UINT>(page.body.size())));
    std::wstring headers = L"Cache-Control: no-cache\r\nContent-Security-Policy: " + Widen(kContentSecurityPolicy);
    if (!page.contentType.empty()) headers += L"\r\nContent-Type: " + Widen(page.contentType);
    const wchar_t* reason = page.status == 200 ? L"OK" : page.status == 404 ? L"Not Found" : L"";
    com::Ptr<wv::ICoreWebView2WebResourceResponse> response;
    if (!environment_ || FAILED(environment_->CreateWebResourceResponse(body.Get(), page.status, reason,
                                                                         headers.c_str(), response.Put())))
        return;
    args->put_Response(response.Get());
}

void WebView2App::OnWebMessage(wv::ICoreWebView2WebMessageReceivedEventArgs* args) {
    // Only the embedded page speaks to the backend.
    com::TaskString source;
    if (FAILED(args->get_Source(source.Put())) || !rules::PagePath(Narrow(source.View()))) return;
    com::TaskString text;
    if (FAILED(args->TryGetWebMessageAsString(text.Put()))) return;
    const std::string message = Narrow(text.View());
    if (auto command = ParseShellCommand(message)) {
        RunShellCommand(*command);
        return;
    }
    if (Bridge* bridge = bridge_.load()) bridge->HandleMessage(message, PageSender());
}

void WebView2App::RunShellCommand(const ShellCommand& command) {
    switch (command.kind) {
        case ShellCommand::Kind::Quit:
            PostMessageW(hwnd_, WM_CLOSE, 0, 0);
            break;
        case ShellCommand::Kind::OpenURL:
            OpenAddress(command.url);
            break;
        case ShellCommand::Kind::Drag: {
            // The system's own move loop, as if the caption had been pressed.
            // Posted, so that the web view's event handler returns before the
            // loop starts.
            POINT cursor{};
            GetCursorPos(&cursor);
            ReleaseCapture();
            PostMessageW(hwnd_, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(cursor.x, cursor.y));
            break;
        }
    }
}

void WebView2App::OnNavigationCompleted() {
    if (shown_) return;
    shown_ = true;
    ShowWindow(hwnd_, SW_SHOWNORMAL);
    SetForegroundWindow(hwnd_);
    if (controller_) controller_->MoveFocus(wv::COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

// The web view's own menu only where it has something to offer: over an
// editable field and over selected text.
void WebView2App::OnContextMenu(wv::ICoreWebView2ContextMenuRequestedEventArgs* args) {
    com::Ptr<wv::ICoreWebView2ContextMenuTarget> target;
    bool wanted = false;
    if (SUCCEEDED(args->get_ContextMenuTarget(target.Put())) && target) {
        BOOL editable = FALSE;
        BOOL selection = FALSE;
        wv::COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND kind = wv::COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND_PAGE;
        target->get_IsEditable(&editable);
        target->get_HasSelection(&selection);
        target->get_Kind(&kind);
        wanted = editable || selection || kind == wv::COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND_SELECTED_TEXT;
    }
    // Handled with no command chosen: no menu at all.
    if (!wanted) args->put_Handled(TRUE);
}

void WebView2App::OnProcessFailed(wv::ICoreWebView2ProcessFailedEventArgs* args) {
    wv::COREWEBVIEW2_PROCESS_FAILED_KIND kind = wv::COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
    args->get_ProcessFailedKind(&kind);
    if (kind == wv::COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED)
        Abort(Error("the web view failed: its browser process exited"));
    else if (kind == wv::COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED)
        Abort(Error("the web view failed: the page's process exited"));
}

Sender WebView2App::PageSender() {
    return [queue = queue_, this](std::string text) {
        queue->Post([this, text = std::move(text)] { SendToPage(text); });
    };
}

void WebView2App::SendToPage(const std::string& text) {
    if (!webview_) return;
    // Only to the page itself, never to a document of elsewhere.
    com::TaskString source;
    if (FAILED(webview_->get_Source(source.Put())) || !rules::PagePath(Narrow(source.View()))) return;
    webview_->PostWebMessageAsString(Widen(text).c_str());
}

}  // namespace

std::unique_ptr<Application> Application::Create(const Settings& settings) {
    return std::make_unique<WebView2App>(settings);
}

}  // namespace lumora::shell
