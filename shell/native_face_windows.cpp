#include "shell/native_face_windows.h"

#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <future>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/oserror.h"
#include "platform/ui_language.h"
#include "platform/wintext.h"
#include "shell/bridge.h"
#include "shell/shell.h"
#include "shell/ui_queue_windows.h"
#include "shell/webview2_notice_windows.h"

namespace lumora::shell {

namespace {

namespace notice = webview2notice;
using platform::Narrow;
using platform::Widen;

constexpr std::string_view kProgressEvent = "install:progress";

// The dialog's size and controls, in dialog units.
constexpr short kWidth = 280;
constexpr short kHeight = 140;

constexpr int kHeading = 1000;
constexpr int kPath = 1001;
constexpr int kChange = 1002;
constexpr int kShortcut = 1003;
constexpr int kAgree = 1004;
constexpr int kAgreementLink = 1005;
constexpr int kWarning = 1006;
constexpr int kProgress = 1007;
constexpr int kCaption = 1008;
constexpr int kReason = 1009;
constexpr int kStart = 1010;
constexpr int kWaiting = 1011;
constexpr int kBack = 1012;
constexpr int kOpenLog = 1013;

// The success is shown this long after the last step, as on the page, so
// that the bar is seen full.
constexpr UINT_PTR kDoneTimer = 1;
constexpr UINT kDoneDelayMs = 600;

// A call's text for the bridge; each call has its own reply sender, so the
// id only has to be a number.
std::string CallText(std::string_view method, Json args) {
    static std::atomic<int> ids{0};
    Json call = Json::object();
    call["id"] = ++ids;
    call["method"] = std::string(method);
    call["args"] = std::move(args);
    return call.dump();
}

// The result of a call from the bridge's reply text.
Result<Json> ReplyOf(std::string_view text) {
    const std::optional<Json> reply = ParseMessage(text);
    if (!reply || !reply->is_object()) return Fail("the bridge's reply cannot be read");
    if (const auto error = reply->find("error"); error != reply->end())
        return Fail(error->is_string() ? error->get<std::string>() : error->dump());
    if (const auto result = reply->find("result"); result != reply->end()) return *result;
    return Fail("the bridge's reply has no result");
}

// Calls `method` with no arguments and waits for its reply (before any
// window shows).
Result<Json> CallAndWait(Bridge& bridge, std::string_view method) {
    auto answer = std::make_shared<std::promise<std::string>>();
    std::future<std::string> reply = answer->get_future();
    bridge.HandleMessage(CallText(method, Json::array()),
                         [answer](std::string text) { answer->set_value(std::move(text)); });
    if (reply.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
        return Fail(std::string(method) + " did not answer");
    try {
        return ReplyOf(reply.get());
    } catch (const std::future_error&) {
        return Fail(std::string(method) + " was not answered");
    }
}

std::string TextOf(const Json& object, std::string_view member) {
    const auto it = object.find(member);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<uint64_t> SizeOf(const Json& object, std::string_view member) {
    const auto it = object.find(member);
    if (it == object.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<uint64_t>();
}

// An empty dialog in the shell's dialog font (the extended template with
// DS_SHELLFONT: the font Windows' own dialogs use) with the given title; its
// controls are made when it opens.
std::vector<WORD> DialogTemplate(const std::wstring& title) {
    std::vector<WORD> words;
    auto word = [&](unsigned value) { words.push_back(WORD(value)); };
    auto dword = [&](DWORD value) {
        word(LOWORD(value));
        word(HIWORD(value));
    };
    auto text = [&](std::wstring_view value) {
        for (wchar_t c : value) word(c);
        word(0);
    };
    word(1);       // version
    word(0xffff);  // an extended template
    dword(0);      // no help
    // Owned by no window: the dialog has a taskbar button of its own.
    dword(WS_EX_APPWINDOW);
    dword(DS_SHELLFONT | DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX);
    word(0);  // no controls in the template
    word(0);
    word(0);
    word(kWidth);
    word(kHeight);
    word(0);  // no menu
    word(0);  // the standard dialog class
    text(title);
    word(9);          // points
    word(FW_NORMAL);  // weight
    word(0);          // not italic, the default character set
    text(L"MS Shell Dlg");
    return words;
}

enum class Step { Form, Progress, Outcome };

class NativeFace {
public:
    NativeFace(Bridge& bridge, const Settings& settings, std::shared_ptr<UiQueue> queue, Language language)
        : bridge_(bridge), settings_(settings), queue_(std::move(queue)), language_(language),
          texts_(notice::TextsFor(language)) {}

    NativeFace(const NativeFace&) = delete;
    NativeFace& operator=(const NativeFace&) = delete;

    ~NativeFace() {
        if (headingFont_) DeleteObject(headingFont_);
    }

    bool Run() {
        // The folder the page would prefill, asked for before the window opens.
        if (auto path = CallAndWait(bridge_, "GetBestInstallPath"); path && path->is_string())
            path_ = path->get<std::string>();
        if (auto init = reinterpret_cast<BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*)>(
                CommonControlsFunction("InitCommonControlsEx"))) {
            const INITCOMMONCONTROLSEX classes{sizeof(INITCOMMONCONTROLSEX),
                                               ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS | ICC_LINK_CLASS};
            init(&classes);
        }
        bridge_.SetEventSender([queue = queue_, this](std::string text) {
            queue->Post([this, text = std::move(text)] { OnEvent(text); });
        });
        const std::vector<WORD> form = DialogTemplate(Widen(settings_.productName));
        const INT_PTR ended = DialogBoxIndirectParamW(GetModuleHandleW(nullptr),
                                                      reinterpret_cast<const DLGTEMPLATE*>(form.data()), nullptr,
                                                      &NativeFace::DialogProc, reinterpret_cast<LPARAM>(this));
        bridge_.SetEventSender([](std::string) {});
        queue_->Close();
        if (ended == -1) {
            std::fprintf(stderr, "shell: the simple window cannot be shown: %s\n",
                         platform::SystemMessage(GetLastError()).c_str());
        }
        return installed_;
    }

private:
    static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_INITDIALOG) SetWindowLongPtrW(dialog, DWLP_USER, lparam);
        auto* self = reinterpret_cast<NativeFace*>(GetWindowLongPtrW(dialog, DWLP_USER));
        if (!self) return FALSE;
        if (message == WM_INITDIALOG) self->dialog_ = dialog;
        return self->Handle(message, wparam, lparam);
    }

    INT_PTR Handle(UINT message, WPARAM wparam, LPARAM lparam) {
        switch (message) {
            case WM_INITDIALOG:
                queue_->Open(dialog_);
                CreateControls();
                ShowStep(Step::Form);
                SetForegroundWindow(dialog_);
                SetFocus(GetDlgItem(dialog_, IDOK));
                return FALSE;  // the focus is set
            case kRunQueued:
                queue_->RunPending();
                return TRUE;
            case WM_COMMAND:
                OnCommand(LOWORD(wparam), HIWORD(wparam));
                return TRUE;
            case WM_NOTIFY: {
                const auto* header = reinterpret_cast<const NMHDR*>(lparam);
                if (header->idFrom != kAgreementLink || (header->code != NM_CLICK && header->code != NM_RETURN))
                    return FALSE;
                OpenAddress(settings_.agreementAddress);
                return TRUE;
            }
            case WM_TIMER:
                if (wparam == kDoneTimer) {
                    KillTimer(dialog_, kDoneTimer);
                    ShowOutcome(true, {});
                }
                return TRUE;
            case WM_CLOSE:
                Close();
                return TRUE;
            case WM_DESTROY:
                queue_->Close();
                return FALSE;
        }
        return FALSE;
    }

    void OnCommand(int id, int code) {
        switch (id) {
            case IDOK:  // the default button, or Enter
                if (step_ == Step::Form)
                    Install();
                else if (step_ == Step::Outcome && installed_)
                    Start();
                else if (step_ == Step::Outcome)
                    Close();
                break;
            case IDCANCEL:  // Close, Escape, or the title bar's button
                Close();
                break;
            case kStart:
                Start();
                break;
            case kBack:
                Back();
                break;
            case kOpenLog:
                OpenLog();
                break;
            case kChange:
                Change();
                break;
            case kAgreementLink:  // the plain stand-in for the link
                if (code == STN_CLICKED) OpenAddress(settings_.agreementAddress);
                break;
        }
    }

    std::wstring PageWords(std::string_view key) const { return Widen(PageText(language_, key)); }
    std::wstring OwnWords(std::string_view text) const {
        return Widen(FillIn(text, {{"product", settings_.productName}}));
    }

    HWND Add(const wchar_t* windowClass, const std::wstring& text, DWORD style, int id, RECT area,
             DWORD exStyle = 0) {
        MapDialogRect(dialog_, &area);
        HWND control = CreateWindowExW(exStyle, windowClass, text.c_str(), WS_CHILD | style, area.left, area.top,
                                       area.right - area.left, area.bottom - area.top, dialog_,
                                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr),
                                       nullptr);
        if (control) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
        return control;
    }

    // Controls of every step; ShowStep shows those of one.
    void CreateControls() {
        font_ = reinterpret_cast<HFONT>(SendMessageW(dialog_, WM_GETFONT, 0, 0));
        LOGFONTW heading{};
        if (font_ && GetObjectW(font_, sizeof heading, &heading)) {
            heading.lfHeight = heading.lfHeight * 4 / 3;
            heading.lfWeight = FW_SEMIBOLD;
            headingFont_ = CreateFontIndirectW(&heading);
        }
        HWND title = Add(WC_STATICW, L"", WS_VISIBLE | SS_LEFT | SS_NOPREFIX, kHeading, {10, 8, 270, 22});
        if (headingFont_) SendMessageW(title, WM_SETFONT, reinterpret_cast<WPARAM>(headingFont_), FALSE);

        // The form, in the page's order: folder, shortcut option, agreement.
        Add(WC_EDITW, Widen(path_), ES_AUTOHSCROLL | WS_TABSTOP, kPath, {10, 30, 212, 44}, WS_EX_CLIENTEDGE);
        Add(WC_BUTTONW, OwnWords(texts_.change), BS_PUSHBUTTON | WS_TABSTOP, kChange, {216, 29, 270, 45});
        Add(WC_BUTTONW, PageWords("createShortcut"), BS_AUTOCHECKBOX | WS_TABSTOP, kShortcut, {10, 54, 270, 66});
        CheckDlgButton(dialog_, kShortcut, BST_CHECKED);
        AddAgreement();
        CheckDlgButton(dialog_, kAgree, BST_CHECKED);
        Add(WC_STATICW, L"", SS_LEFT | SS_NOPREFIX, kWarning, {10, 88, 270, 112});
        Add(WC_BUTTONW, PageWords("quickInstall"), BS_DEFPUSHBUTTON | WS_TABSTOP, IDOK, {132, 116, 216, 132});
        Add(WC_BUTTONW, PageWords("close"), BS_PUSHBUTTON | WS_TABSTOP, IDCANCEL, {220, 116, 270, 132});

        // The progress: the bar and the page's line under it.
        Add(PROGRESS_CLASSW, L"", 0, kProgress, {10, 40, 270, 50});
        SendDlgItemMessageW(dialog_, kProgress, PBM_SETRANGE32, 0, 100);
        Add(WC_STATICW, PageWords("installing"), SS_LEFT | SS_NOPREFIX, kCaption, {10, 56, 270, 68});
        // What it waits for, while it waits; long names wrap.
        Add(WC_STATICW, L"", SS_LEFT | SS_NOPREFIX, kWaiting, {10, 72, 270, 108});

        // The outcome: the heading says it; why it failed, or the start button.
        // A failure's reason wraps inside its area; the way back to the
        // form, the log and Close below it.
        Add(WC_STATICW, L"", SS_LEFT | SS_NOPREFIX, kReason, {10, 34, 270, 110});
        Add(WC_BUTTONW, PageWords("startUse"), BS_PUSHBUTTON | WS_TABSTOP, kStart, {132, 116, 216, 132});
        Add(WC_BUTTONW, PageWords("openLog"), BS_PUSHBUTTON | WS_TABSTOP, kOpenLog, {10, 116, 80, 132});
        Add(WC_BUTTONW, PageWords("back"), BS_PUSHBUTTON | WS_TABSTOP, kBack, {132, 116, 216, 132});
    }

    // The page's agreement option: a tick box with the text `agree`, followed
    // directly by the link `userAgreement`, which opens the agreement page and
    // leaves the tick as it is.
    void AddAgreement() {
        const std::wstring agree = PageWords("agree");
        HWND box = Add(WC_BUTTONW, agree, BS_AUTOCHECKBOX | WS_TABSTOP, kAgree, {10, 70, 60, 82});
        RECT boxArea{};
        GetWindowRect(box, &boxArea);
        MapWindowPoints(nullptr, dialog_, reinterpret_cast<POINT*>(&boxArea), 2);
        // The box is as wide as its glyph and text, so that the link follows
        // it; the link as wide as its text, the only part that answers the
        // pointer.
        std::wstring link = PageWords("userAgreement");
        const int boxWidth = GetSystemMetrics(SM_CXMENUCHECK) + GetSystemMetrics(SM_CXEDGE) * 3 + TextWidth(agree);
        SetWindowPos(box, nullptr, 0, 0, boxWidth, boxArea.bottom - boxArea.top, SWP_NOMOVE | SWP_NOZORDER);

        // English puts a blank between the two texts; it stays outside the link.
        const size_t words = link.find_first_not_of(L' ');
        const std::wstring lead = link.substr(0, words == std::wstring::npos ? link.size() : words);
        link.erase(0, lead.size());
        // On the line of the box's text, which the box centres.
        RECT linkArea{0, 72, 0, 82};
        MapDialogRect(dialog_, &linkArea);
        const int left = boxArea.left + boxWidth + TextWidth(lead);
        const int width = TextWidth(link) + GetSystemMetrics(SM_CXEDGE) * 2;
        const auto id = reinterpret_cast<HMENU>(static_cast<INT_PTR>(kAgreementLink));
        HWND control = CreateWindowExW(0, WC_LINK, (L"<a>" + link + L"</a>").c_str(), WS_CHILD | WS_TABSTOP,
                                       left, linkArea.top, width, linkArea.bottom - linkArea.top, dialog_, id,
                                       GetModuleHandleW(nullptr), nullptr);
        if (!control) {
            // No link control without Common Controls 6: a text that answers a click.
            control = CreateWindowExW(0, WC_STATICW, link.c_str(), WS_CHILD | SS_NOTIFY | SS_NOPREFIX, left,
                                      linkArea.top, width, linkArea.bottom - linkArea.top, dialog_, id,
                                      GetModuleHandleW(nullptr), nullptr);
        }
        if (control) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    }

    // The width of a line of text in the dialog's font, in pixels.
    int TextWidth(const std::wstring& text) const {
        SIZE extent{};
        if (HDC dc = GetDC(dialog_)) {
            HGDIOBJ old = SelectObject(dc, font_);
            GetTextExtentPoint32W(dc, text.c_str(), int(text.size()), &extent);
            SelectObject(dc, old);
            ReleaseDC(dialog_, dc);
        }
        return int(extent.cx);
    }

    void Show(int id, bool shown) {
        if (HWND control = GetDlgItem(dialog_, id)) ShowWindow(control, shown ? SW_SHOWNA : SW_HIDE);
    }

    void ShowStep(Step step) {
        step_ = step;
        const bool form = step == Step::Form, progress = step == Step::Progress;
        for (int id : {kPath, kChange, kShortcut, kAgree, kAgreementLink, IDOK}) Show(id, form);
        for (int id : {kProgress, kCaption}) Show(id, progress);
        for (int id : {kWaiting, kReason, kStart, kBack, kOpenLog}) Show(id, false);
        Show(IDCANCEL, !progress);
        Show(kWarning, false);
        // No closing while the install runs.
        EnableMenuItem(GetSystemMenu(dialog_, FALSE), SC_CLOSE, MF_BYCOMMAND | (progress ? MF_GRAYED : MF_ENABLED));
        if (form) SetDlgItemTextW(dialog_, kHeading, OwnWords(texts_.formHeading).c_str());
        if (progress) SetDlgItemTextW(dialog_, kHeading, OwnWords(texts_.progressHeading).c_str());
    }

    void Warn(std::string_view key) {
        SetDlgItemTextW(dialog_, kWarning, PageWords(key).c_str());
        Show(kWarning, true);
    }

    void SetDefault(int id) {
        SendMessageW(dialog_, DM_SETDEFID, WPARAM(id), 0);
        SetFocus(GetDlgItem(dialog_, id));
    }

    // Calls a bound method; `then` runs on this thread with the reply, unless
    // the window has gone by then.
    void Call(std::string_view method, Json args, std::function<void(Result<Json>)> then) {
        bridge_.HandleMessage(CallText(method, std::move(args)),
                              [queue = queue_, then = std::move(then)](std::string text) {
                                  queue->Post([then, text = std::move(text)] { then(ReplyOf(text)); });
                              });
    }

    void Install() {
        if (IsDlgButtonChecked(dialog_, kAgree) != BST_CHECKED) {
            Warn("agreeTerms");
            return;
        }
        std::wstring path(size_t(GetWindowTextLengthW(GetDlgItem(dialog_, kPath))) + 1, L'\0');
        path.resize(size_t(GetDlgItemTextW(dialog_, kPath, path.data(), int(path.size()))));
        Json options = Json::object();
        options["InstallPath"] = Narrow(path);
        options["AutoStart"] = false;
        options["CreateShortcut"] = IsDlgButtonChecked(dialog_, kShortcut) == BST_CHECKED;
        SendDlgItemMessageW(dialog_, kProgress, PBM_SETPOS, 0, 0);
        ShowStep(Step::Progress);
        // The language the user saw is the one the uninstaller and the next
        // run speak, as after an install from the page.
        Json language = Json::array();
        language.push_back(std::string(LanguageCode(language_)));
        Call("SetLanguage", std::move(language), [](Result<Json> stored) {
            if (!stored) std::fprintf(stderr, "shell: the language cannot be stored: %s\n", stored.error().Message().c_str());
        });
        const int attempt = ++attempts_;
        outcome_ = false;
        Json args = Json::array();
        args.push_back(std::move(options));
        Call("StartInstall", std::move(args), [this, attempt](Result<Json> done) {
            // The request itself failed (the outcome would otherwise come as
            // events): the same as an install that failed.
            if (!done && attempt == attempts_ && step_ == Step::Progress && !outcome_) {
                outcome_ = true;
                ShowOutcome(false, Json::object());
            }
        });
    }

    void OnEvent(const std::string& text) {
        const std::optional<Json> message = ParseMessage(text);
        if (!message || !message->is_object() || TextOf(*message, "event") != kProgressEvent) return;
        const auto data = message->find("data");
        if (data == message->end() || !data->is_object()) return;
        if (step_ != Step::Progress || outcome_) return;
        const std::string err = TextOf(*data, "err");
        if (!err.empty()) {
            outcome_ = true;
            if (err == "killError") {
                // The running product could not be stopped: back to the form,
                // with the page's warning, to try again.
                ShowStep(Step::Form);
                Warn("killToast");
                SetDefault(IDOK);
                return;
            }
            const auto failure = data->find("failure");
            ShowOutcome(false, failure != data->end() && failure->is_object() ? *failure : Json::object());
            return;
        }
        const auto waiting = data->find("waiting");
        ShowWait(waiting != data->end() && waiting->is_object() ? &*waiting : nullptr);
        const auto progress = data->find("progress");
        if (progress == data->end() || !progress->is_number_integer()) return;
        const int value = progress->get<int>();
        SendDlgItemMessageW(dialog_, kProgress, PBM_SETPOS, WPARAM(value), 0);
        if (value == 100) {
            outcome_ = true;
            installed_ = true;
            SetTimer(dialog_, kDoneTimer, kDoneDelayMs, nullptr);
        }
    }

    void ShowOutcome(bool succeeded, const Json& failure) {
        ShowStep(Step::Outcome);
        SetDlgItemTextW(dialog_, kHeading, PageWords(succeeded ? "installSuccess" : "installFail").c_str());
        if (succeeded) {
            Show(kStart, true);
            SetDefault(kStart);
            return;
        }
        const FailureFacts facts{TextOf(failure, "kind"),   TextOf(failure, "file"),  TextOf(failure, "program"),
                                 TextOf(failure, "folder"), TextOf(failure, "drive"), SizeOf(failure, "needed"),
                                 SizeOf(failure, "free")};
        reason_ = FailureReason(language_, facts);
        SetDlgItemTextW(dialog_, kReason, Widen(reason_).c_str());
        for (int id : {kReason, kBack, kOpenLog}) Show(id, true);
        // Where the folder is the reason, the way back to choose another
        // comes first.
        SetDefault(ConcernsFolder(facts.kind) ? kBack : IDCANCEL);
    }

    // The line under the bar says what the install waits for; null: nothing.
    void ShowWait(const Json* waiting) {
        if (!waiting) {
            Show(kWaiting, false);
            return;
        }
        const std::string line =
            WaitReason(language_, TextOf(*waiting, "kind"), TextOf(*waiting, "file"), TextOf(*waiting, "program"));
        SetDlgItemTextW(dialog_, kWaiting, Widen(line).c_str());
        Show(kWaiting, true);
    }

    // Back to the form after a failure, the folder and the tick boxes as the
    // user left them, to change them and try again.
    void Back() {
        if (step_ != Step::Outcome || installed_) return;
        ShowStep(Step::Form);
        SetDefault(IDOK);
        SetFocus(GetDlgItem(dialog_, kPath));
    }

    // Today's log in the system's viewer; no log is nothing to alarm the user
    // about. A log no viewer could be started for (no desktop shell) is
    // named under the reason, for the user to open by hand.
    void OpenLog() {
        Call("OpenLog", Json::array(), [this](Result<Json> opened) {
            if (!opened) {
                std::fprintf(stderr, "shell: %s\n", opened.error().Message().c_str());
                return;
            }
            const std::string file = opened->is_object() ? TextOf(*opened, "notOpened") : std::string();
            if (file.empty() || step_ != Step::Outcome) return;
            const std::string where = FillIn(PageText(language_, "logNotOpened"), {{"path", file}});
            SetDlgItemTextW(dialog_, kReason, Widen(reason_ + "\n\n" + where).c_str());
        });
    }

    // Starts the installed product, then ends; a failure leaves the window
    // as it is with the page's message, to try again or close.
    void Start() {
        if (!IsWindowEnabled(GetDlgItem(dialog_, kStart))) return;
        EnableWindow(GetDlgItem(dialog_, kStart), FALSE);
        Show(kWarning, false);
        Call("LaunchApp", Json::array(), [this](Result<Json> started) {
            if (started) {
                EndDialog(dialog_, IDOK);
                return;
            }
            std::fprintf(stderr, "shell: %s\n", started.error().Message().c_str());
            EnableWindow(GetDlgItem(dialog_, kStart), TRUE);
            Warn("launchAppError");
        });
    }

    // The system's folder picker, shown for the service on this thread; the
    // window waits for it.
    void Change() {
        EnableWindow(dialog_, FALSE);
        Call("SelectInstallDir", Json::array(), [this](Result<Json> chosen) {
            EnableWindow(dialog_, TRUE);
            SetForegroundWindow(dialog_);
            if (chosen && chosen->is_string() && !chosen->get<std::string>().empty())
                SetDlgItemTextW(dialog_, kPath, Widen(chosen->get<std::string>()).c_str());
            SetFocus(GetDlgItem(dialog_, kChange));
        });
    }

    void Close() {
        if (step_ == Step::Progress) return;
        EndDialog(dialog_, IDCANCEL);
    }

    Bridge& bridge_;
    const Settings& settings_;
    const std::shared_ptr<UiQueue> queue_;
    const Language language_;
    const notice::Texts& texts_;
    std::string path_;
    HWND dialog_ = nullptr;
    HFONT font_ = nullptr;
    HFONT headingFont_ = nullptr;
    Step step_ = Step::Form;
    int attempts_ = 0;
    bool outcome_ = false;
    bool installed_ = false;
    std::string reason_;  // the failure's reason, as the outcome shows it
};

}  // namespace

Language PageLanguage(const Settings& settings) { return LanguageOf(settings.language, platform::UiLanguage()); }

bool RunNativeFace(Bridge& bridge, const Settings& settings, const std::shared_ptr<UiQueue>& queue,
                   Language language) {
    NativeFace face(bridge, settings, queue, language);
    return face.Run();
}

}  // namespace lumora::shell
