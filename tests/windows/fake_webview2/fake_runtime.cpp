// A stand-in for the WebView2 runtime's client library
// (EmbeddedBrowserWebView.dll), for running the real lumora-installer.exe
// under Wine. It plays the runtime's side of one session against the shell:
// creates the environment, controller and web view, loads the page through
// the shell's resource handler, reports the load, asks for context menus,
// plays the requests of a page led astray (navigations elsewhere, frames, new
// windows, downloads, permissions), which the shell must refuse, posts
// bridge messages, runs an install and closes the window during it, which
// must wait for the install's end. What it sees is
// written, one line a check, to the file named by LUMORA_FAKE_WEBVIEW2_REPORT:
// "ok <check>" or "fail <check>: <detail>", and "done" at the end; besides,
// "loaded from <path>", "environment <n>" for each environment the shell
// asks for and "controller refused <code>" for each web view it refuses.
//
// LUMORA_FAKE_WEBVIEW2_FAULTS lists, separated by commas, the faults of an
// old or broken runtime it plays:
//   environment-once          the first environment fails (E_FAIL)
//   controller-always         every web view fails (E_FAIL)
//   controller-invalid-state  every web view fails with
//                             HRESULT_FROM_WIN32(ERROR_INVALID_STATE)
//   opaque                    a transparent background is refused
//
// Its objects are plain tables of functions; each slot is placed where the
// shell's declarations (shell/webview2_com_windows.h) put the method.

#include <windows.h>
#include <objidl.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "shell/webview2_com_windows.h"

using namespace lumora::webview2;

namespace {

// ---- The report ------------------------------------------------------------

FILE* Report() {
    // The initialiser of a function-local static runs once, so the variable is read and the file
    // truncated on the first call alone. Without the variable, or if the file cannot be opened,
    // the result is null for the rest of the process and Line writes nothing, while the session
    // still runs. Binary mode keeps each line ending a bare "\n".
    static FILE* file = [] {
        wchar_t path[MAX_PATH] = L"";
        GetEnvironmentVariableW(L"LUMORA_FAKE_WEBVIEW2_REPORT", path, MAX_PATH);
        return path[0] ? _wfopen(path, L"wb") : nullptr;
    }();
    return file;
}

void Line(const std::string& text) {
    if (FILE* f = Report()) {
        std::fprintf(f, "%s\n", text.c_str());
        // Flushing after each line keeps what was reported so far even if the shell crashes or is
        // ended by ExitProcess from Tick.
        std::fflush(f);
    }
}

void Expect(bool ok, const std::string& what, const std::string& detail = "") {
    // The detail appears only on failure, so the text of a passed check is constant from run to
    // run and a reader of the report can compare whole lines.
    Line(ok ? "ok " + what : "fail " + what + (detail.empty() ? "" : ": " + detail));
}

// Both the list and the name are wrapped in commas so that only whole names match:
// "opaque,controller-always" becomes ",opaque,controller-always,", in which ",opaque," is found
// but ",controller," is not. Blanks are not trimmed, so a space after a comma hides the name
// behind it.
bool HasFault(const wchar_t* name) {
    wchar_t faults[256] = L"";
    GetEnvironmentVariableW(L"LUMORA_FAKE_WEBVIEW2_FAULTS", faults, 256);
    const std::wstring list = std::wstring(L",") + faults + L",";
    return list.find(std::wstring(L",") + name + L",") != std::wstring::npos;
}

// For report text only: each UTF-16 unit outside ASCII becomes "?", so a character made of a
// surrogate pair gives two of them.
std::string Narrow(std::wstring_view w) {
    std::string out;
    for (wchar_t c : w) out += c < 0x80 ? char(c) : '?';
    return out;
}

// Strings handed out through COM belong to the caller, who frees them with CoTaskMemFree; hence
// this allocator and a fresh copy for every getter call. An empty text still yields a
// one-character buffer holding the terminator.
wchar_t* TaskCopy(std::wstring_view text) {
    auto* out = static_cast<wchar_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    std::wmemcpy(out, text.data(), text.size());
    out[text.size()] = 0;
    return out;
}

// ---- Function tables ---------------------------------------------------------

template <class M>
size_t SlotOf(M method) {
    // Layout of a pointer to member function in the Itanium C++ ABI, used by GCC and Clang for
    // MinGW targets. For a virtual method the first word is the byte offset of its slot in the
    // virtual table plus 1. With 8-byte pointers, the first method after IUnknown's three has the
    // value 25, and (25 - 1) / 8 gives slot 3. A compiler with another layout, or a method that is
    // not virtual, would give a meaningless slot.
    struct {
        uintptr_t pointer;
        ptrdiff_t adjustment;
    } repr;
    std::memcpy(&repr, &method, sizeof repr);
    return (repr.pointer - 1) / sizeof(void*);
}

// Fills the slots no function is set for, so that a call to one returns an error rather than
// jumping through a null pointer. It declares just the object pointer; in the x64 calling
// convention the caller cleans up the arguments, so it can stand for methods with more of them.
HRESULT STDMETHODCALLTYPE NotImplemented(void*) { return E_NOTIMPL; }
ULONG STDMETHODCALLTYPE Count(void*) { return 1; }  // objects live as long as the process

struct Object;
using QueryFn = bool (*)(REFIID);

// The storage of slots is itself the virtual table the shell calls through. Objects keep the
// address of its data, so the vector must not grow once an object has been built on it, and the
// table must outlive those objects.
struct Table {
    std::vector<void*> slots;
    QueryFn answers;
    explicit Table(size_t size, QueryFn q);
    template <class M, class F>
    void Set(M method, F* fn) {
        // at() throws if the table was made too short for the method, instead of writing past its
        // end. The cast drops the function's type, so nothing checks that its parameters agree
        // with the declared method's.
        slots.at(SlotOf(method)) = reinterpret_cast<void*>(fn);
    }
};

// Every fake object: its table first, as COM wants it.
struct Object {
    // This pointer has to stay at offset 0, because the shell reads it as the object's virtual
    // table pointer. Derived structs must therefore add no virtual functions, which would make the
    // compiler put a pointer of its own in front.
    void** vtbl;
    const Table* table;
    explicit Object(Table& t) : vtbl(t.slots.data()), table(&t) {}
};

// One pointer serves every interface an object answers to, because a newer interface's table
// begins with the slots of those it extends. No reference is taken, as Count keeps none.
HRESULT STDMETHODCALLTYPE Query(Object* self, REFIID riid, void** out) {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || self->table->answers(riid)) {
        *out = self;
        return S_OK;
    }
    *out = nullptr;
    // COM wants the out pointer cleared on failure, which the line before does; a caller may test
    // the pointer instead of the result.
    return E_NOINTERFACE;
}

// Every slot begins as NotImplemented and the first three are then replaced by IUnknown's methods,
// in the order COM fixes: QueryInterface, AddRef, Release.
Table::Table(size_t size, QueryFn q) : slots(size, reinterpret_cast<void*>(&NotImplemented)), answers(q) {
    slots[0] = reinterpret_cast<void*>(&Query);
    slots[1] = reinterpret_cast<void*>(&Count);
    slots[2] = reinterpret_cast<void*>(&Count);
}

template <class... I>
bool AnswersFor(REFIID riid) {
    // Compares with the listed identifiers only. A version in between that is not listed gets
    // E_NOINTERFACE, even if the table has its slots.
    return (IsEqualIID(riid, I::kIid) || ...);
}
// For objects the shell receives with their final type already: Query still answers IUnknown for
// them and refuses any other interface.
bool AnswersNothing(REFIID) { return false; }

// ---- Scheduling on the shell's thread ----------------------------------------

// Steps run one after the other from a timer on the shell's message loop;
// a step returns false to be tried again on the next tick.
std::vector<std::function<bool()>> steps;
// Index of the first step that has not succeeded yet. It only moves forward, so a finished step is
// not repeated, and steps planned later run after all those already in the list.
size_t nextStep = 0;
// In GetTickCount milliseconds; set with the timer when the first environment is asked for.
DWORD deadline = 0;

void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
    // The timer is not stopped after the last step, so the limit also covers the shell's own end:
    // a program that lingers after "done" still gets this line and exit code 3.
    if (GetTickCount() > deadline) {
        Line("fail the session did not finish in time (at step " + std::to_string(nextStep) + ")");
        ExitProcess(3);
    }
    while (nextStep < steps.size()) {
        // A copy: a step may plan more steps, which moves the list.
        const std::function<bool()> step = steps[nextStep];
        // Whatever a step does before returning false happens again on the next tick, so a step
        // has to test its condition before it reports or sends anything. Steps that succeed follow
        // one another in the same tick, without a return to the message loop between them.
        if (!step()) return;
        ++nextStep;
    }
}

// ---- The session's state -------------------------------------------------------

struct Session {
    // The parent the shell passed to CreateController; the checks of style, size and visibility
    // look at this window.
    HWND window = nullptr;
    // This and the handler pointers below hold a reference of their own, taken when the shell
    // hands the handler over, since steps call them long after that call has returned. Null means
    // not handed over yet.
    ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* controllerCreated = nullptr;
    ICoreWebView2WebResourceRequestedEventHandler* resources = nullptr;
    ICoreWebView2WebMessageReceivedEventHandler* messages = nullptr;
    ICoreWebView2NavigationCompletedEventHandler* navigation = nullptr;
    ICoreWebView2ContextMenuRequestedEventHandler* menus = nullptr;
    ICoreWebView2NavigationStartingEventHandler* navigationStarting = nullptr;
    ICoreWebView2NavigationStartingEventHandler* frameNavigationStarting = nullptr;
    ICoreWebView2NewWindowRequestedEventHandler* newWindows = nullptr;
    ICoreWebView2DownloadStartingEventHandler* downloads = nullptr;
    ICoreWebView2PermissionRequestedEventHandler* permissions = nullptr;
    std::wstring source;  // the document the web view shows now
    // Set by the last step; from then on CloseController also checks that the install has reached
    // its end.
    bool closingAfterInstall = false;
    std::wstring filter;
    std::wstring navigated;
    std::vector<std::wstring> posted;  // texts the shell sent to the page
    // The switches start at the opposite of what the session checks for, so a check passes only if
    // the shell really called the setter.
    BOOL devTools = TRUE, zoomControl = TRUE, pinchZoom = TRUE, acceleratorKeys = TRUE, statusBar = TRUE,
         swipe = TRUE, externalDrop = TRUE, visible = FALSE;
    // Opaque white. If the shell's transparent colour is refused and it sets no other, alpha stays
    // 255.
    COREWEBVIEW2_COLOR background{255, 255, 255, 255};
    RECT bounds{};
} session;

// ---- Environment -----------------------------------------------------------------

Table& ControllerTable();
Table& WebViewTable();
Table& SettingsTable();
Table& ResourceArgsTable();
Table& RequestTable();
Table& ResponseTable();
Table& MessageArgsTable();
Table& MenuArgsTable();
Table& MenuTargetTable();
Table& EmptyTable();

// Each table function builds its static table on first use, so the table is complete before the
// object takes the address of its slots, although the function is defined further down.
Object controller(ControllerTable());
Object webview(WebViewTable());
Object settings(SettingsTable());

// What the shell passed to CreateResponse. Steps read these fields directly; the shell itself only
// passes the pointer on to PutResponse.
struct Response : Object {
    int status = 0;
    std::wstring reason, headers;
    Response() : Object(ResponseTable()) {}
};

// Only stores the handler and returns; a later step calls it with the controller or an error. The
// shell thus sees the order of an asynchronous runtime: the result comes after its request has
// returned.
HRESULT STDMETHODCALLTYPE CreateController(Object*, HWND parent,
                                           ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
    session.window = parent;
    // A second request without a step having taken the first handler would otherwise leak the
    // reference held on it.
    if (session.controllerCreated) session.controllerCreated->Release();
    session.controllerCreated = handler;
    handler->AddRef();
    Expect(IsWindow(parent) && !IsWindowVisible(parent), "the window exists and is hidden while the web view is made");
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CreateResponse(Object*, IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                         ICoreWebView2WebResourceResponse** out) {
    // Null texts become empty strings, since a std::wstring must not be built from a null pointer.
    // The object is not deleted, so the checks can read it after the shell has released it.
    auto* r = new Response;
    r->status = status;
    r->reason = reason ? reason : L"";
    r->headers = headers ? headers : L"";
    (void)content;
    *out = reinterpret_cast<ICoreWebView2WebResourceResponse*>(r);
    return S_OK;
}

Table& EnvironmentTable() {
    static Table table = [] {
        // Eight slots: IUnknown's three and five of the environment's. Only the two methods set
        // here work; the others return E_NOTIMPL.
        Table t(8, &AnswersFor<ICoreWebView2Environment>);
        t.Set(&ICoreWebView2Environment::CreateCoreWebView2Controller, &CreateController);
        t.Set(&ICoreWebView2Environment::CreateWebResourceResponse, &CreateResponse);
        return t;
    }();
    return table;
}
Object environment(EnvironmentTable());

// ---- Controller ------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE PutVisible(Object*, BOOL v) { return session.visible = v, S_OK; }
// The setters use the comma operator: the value is stored first, then S_OK is what the function
// returns.
HRESULT STDMETHODCALLTYPE PutBounds(Object*, RECT r) { return session.bounds = r, S_OK; }
HRESULT STDMETHODCALLTYPE MoveFocus(Object*, COREWEBVIEW2_MOVE_FOCUS_REASON) { return S_OK; }
HRESULT STDMETHODCALLTYPE PositionChanged(Object*) { return S_OK; }
bool Posted(const std::wstring& part);

HRESULT STDMETHODCALLTYPE CloseController(Object*) {
    // Without the flag a close is merely reported. With it, the message for full progress must
    // already be among the posted ones, which shows that the shell put the close off instead of
    // cutting the install short.
    if (session.closingAfterInstall)
        Expect(Posted(L"\"progress\":100"), "the window closes only once the install has ended");
    // As the window goes after the last step, this line can come after "done" in the report.
    Line("ok the web view is closed with the window");
    return S_OK;
}
// No reference is taken for the shell: the web view is a global object and Release frees nothing.
HRESULT STDMETHODCALLTYPE GetWebView(Object*, ICoreWebView2** out) {
    *out = reinterpret_cast<ICoreWebView2*>(&webview);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE PutBackground(Object*, COREWEBVIEW2_COLOR c) {
    // An old system's runtime takes no transparent background.
    if (c.A == 0 && HasFault(L"opaque")) return E_INVALIDARG;
    // Reached for accepted colours only, so a refusal leaves the stored background as it was.
    return session.background = c, S_OK;
}
HRESULT STDMETHODCALLTYPE PutExternalDrop(Object*, BOOL v) { return session.externalDrop = v, S_OK; }

Table& ControllerTable() {
    static Table table = [] {
        // A derived interface appends its methods to the base's, so the slot of the last method
        // needed, plus 1, is a size that covers all the earlier ones too. A method set beyond it
        // would need a longer table.
        Table t(SlotOf(&ICoreWebView2Controller4::put_AllowExternalDrop) + 1,
                &AnswersFor<ICoreWebView2Controller2, ICoreWebView2Controller4>);
        t.Set(&ICoreWebView2Controller::put_IsVisible, &PutVisible);
        t.Set(&ICoreWebView2Controller::put_Bounds, &PutBounds);
        t.Set(&ICoreWebView2Controller::MoveFocus, &MoveFocus);
        t.Set(&ICoreWebView2Controller::NotifyParentWindowPositionChanged, &PositionChanged);
        t.Set(&ICoreWebView2Controller::Close, &CloseController);
        t.Set(&ICoreWebView2Controller::get_CoreWebView2, &GetWebView);
        t.Set(&ICoreWebView2Controller2::put_DefaultBackgroundColor, &PutBackground);
        t.Set(&ICoreWebView2Controller4::put_AllowExternalDrop, &PutExternalDrop);
        return t;
    }();
    return table;
}

// ---- Settings --------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE PutStatusBar(Object*, BOOL v) { return session.statusBar = v, S_OK; }
HRESULT STDMETHODCALLTYPE PutDevTools(Object*, BOOL v) { return session.devTools = v, S_OK; }
HRESULT STDMETHODCALLTYPE PutZoomControl(Object*, BOOL v) { return session.zoomControl = v, S_OK; }
HRESULT STDMETHODCALLTYPE PutAcceleratorKeys(Object*, BOOL v) { return session.acceleratorKeys = v, S_OK; }
HRESULT STDMETHODCALLTYPE PutPinchZoom(Object*, BOOL v) { return session.pinchZoom = v, S_OK; }
HRESULT STDMETHODCALLTYPE PutSwipe(Object*, BOOL v) { return session.swipe = v, S_OK; }

Table& SettingsTable() {
    static Table table = [] {
        // Sized in the same way by the last setter used. The base interface comes straight from
        // GetSettings; versions 3 and 6 are reached through QueryInterface.
        Table t(SlotOf(&ICoreWebView2Settings6::put_IsSwipeNavigationEnabled) + 1,
                &AnswersFor<ICoreWebView2Settings3, ICoreWebView2Settings6>);
        t.Set(&ICoreWebView2Settings::put_IsStatusBarEnabled, &PutStatusBar);
        t.Set(&ICoreWebView2Settings::put_AreDevToolsEnabled, &PutDevTools);
        t.Set(&ICoreWebView2Settings::put_IsZoomControlEnabled, &PutZoomControl);
        t.Set(&ICoreWebView2Settings3::put_AreBrowserAcceleratorKeysEnabled, &PutAcceleratorKeys);
        t.Set(&ICoreWebView2Settings6::put_IsPinchZoomEnabled, &PutPinchZoom);
        t.Set(&ICoreWebView2Settings6::put_IsSwipeNavigationEnabled, &PutSwipe);
        return t;
    }();
    return table;
}

// ---- Web view --------------------------------------------------------------------

template <class H>
HRESULT Keep(H*& slot, H* handler, EventRegistrationToken* token) {
    // A later registration for the same event takes over the slot, so one handler an event is
    // called. The token is the same for each, since no function here looks a handler up by it.
    slot = handler;
    handler->AddRef();
    token->value = 1;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE GetSettings(Object*, ICoreWebView2Settings** out) {
    *out = reinterpret_cast<ICoreWebView2Settings*>(&settings);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE AddResources(Object*, ICoreWebView2WebResourceRequestedEventHandler* h,
                                       EventRegistrationToken* t) {
    return Keep(session.resources, h, t);
}
HRESULT STDMETHODCALLTYPE AddFilter(Object*, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) {
    // The pattern is only recorded for a check. Load does not apply it and calls the resource
    // handler for whatever address it is given.
    session.filter = uri;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE AddMessages(Object*, ICoreWebView2WebMessageReceivedEventHandler* h,
                                      EventRegistrationToken* t) {
    return Keep(session.messages, h, t);
}
HRESULT STDMETHODCALLTYPE AddNavigation(Object*, ICoreWebView2NavigationCompletedEventHandler* h,
                                        EventRegistrationToken* t) {
    return Keep(session.navigation, h, t);
}
HRESULT STDMETHODCALLTYPE AddMenus(Object*, ICoreWebView2ContextMenuRequestedEventHandler* h,
                                   EventRegistrationToken* t) {
    return Keep(session.menus, h, t);
}
HRESULT STDMETHODCALLTYPE AddProcessFailed(Object*, ICoreWebView2ProcessFailedEventHandler* h,
                                           EventRegistrationToken* t) {
    // The registration succeeds and the reference is taken, but the handler is not kept, because
    // no step plays a failed browser process.
    h->AddRef();
    t->value = 1;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE AddNavigationStarting(Object*, ICoreWebView2NavigationStartingEventHandler* h,
                                                EventRegistrationToken* t) {
    return Keep(session.navigationStarting, h, t);
}
HRESULT STDMETHODCALLTYPE AddFrameNavigationStarting(Object*, ICoreWebView2NavigationStartingEventHandler* h,
                                                     EventRegistrationToken* t) {
    return Keep(session.frameNavigationStarting, h, t);
}
HRESULT STDMETHODCALLTYPE AddNewWindows(Object*, ICoreWebView2NewWindowRequestedEventHandler* h,
                                        EventRegistrationToken* t) {
    return Keep(session.newWindows, h, t);
}
HRESULT STDMETHODCALLTYPE AddDownloads(Object*, ICoreWebView2DownloadStartingEventHandler* h,
                                       EventRegistrationToken* t) {
    return Keep(session.downloads, h, t);
}
HRESULT STDMETHODCALLTYPE AddPermissions(Object*, ICoreWebView2PermissionRequestedEventHandler* h,
                                         EventRegistrationToken* t) {
    return Keep(session.permissions, h, t);
}
// Records the address and returns. Nothing is loaded here: the requests for the document and the
// end of the navigation are played by later steps.
HRESULT STDMETHODCALLTYPE Navigate(Object*, LPCWSTR uri) {
    session.navigated = uri;
    session.source = uri;
    return S_OK;
}
// Lets the shell ask which document is shown. Steps change session.source on their own to play a
// view that has ended up elsewhere.
HRESULT STDMETHODCALLTYPE GetSourceOfView(Object*, LPWSTR* out) {
    *out = TaskCopy(session.source);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE PostString(Object*, LPCWSTR text) {
    // Texts pile up over the whole session and are not removed, so each call a step sends needs an
    // id of its own to tell its answer from older ones.
    session.posted.push_back(text);
    return S_OK;
}

Table& WebViewTable() {
    static Table table = [] {
        // One slot more than the last method set, so that the one following it answers E_NOTIMPL
        // instead of lying outside the table.
        Table t(SlotOf(&ICoreWebView2_11::add_ContextMenuRequested) + 2, &AnswersFor<ICoreWebView2_11>);
        t.Set(&ICoreWebView2::get_Settings, &GetSettings);
        t.Set(&ICoreWebView2::Navigate, &Navigate);
        t.Set(&ICoreWebView2::add_NavigationCompleted, &AddNavigation);
        t.Set(&ICoreWebView2::add_ProcessFailed, &AddProcessFailed);
        t.Set(&ICoreWebView2::PostWebMessageAsString, &PostString);
        t.Set(&ICoreWebView2::add_WebMessageReceived, &AddMessages);
        t.Set(&ICoreWebView2::add_WebResourceRequested, &AddResources);
        t.Set(&ICoreWebView2::AddWebResourceRequestedFilter, &AddFilter);
        t.Set(&ICoreWebView2_11::add_ContextMenuRequested, &AddMenus);
        t.Set(&ICoreWebView2::get_Source, &GetSourceOfView);
        t.Set(&ICoreWebView2::add_NavigationStarting, &AddNavigationStarting);
        t.Set(&ICoreWebView2::add_FrameNavigationStarting, &AddFrameNavigationStarting);
        t.Set(&ICoreWebView2::add_NewWindowRequested, &AddNewWindows);
        t.Set(&ICoreWebView2::add_PermissionRequested, &AddPermissions);
        // Naming an inherited method through the newest version gives the same slot as naming it
        // through the version that declares it, since later versions only append.
        t.Set(&ICoreWebView2_11::add_DownloadStarting, &AddDownloads);
        return t;
    }();
    return table;
}

// ---- Event arguments -------------------------------------------------------------

struct Request : Object {
    std::wstring uri;
    explicit Request(std::wstring u) : Object(RequestTable()), uri(std::move(u)) {}
};
// The request is a member, so the pointer GetRequest hands out is valid as long as these arguments
// are. A response still null after the call means the shell gave no answer.
struct ResourceArgs : Object {
    Request request;
    Response* response = nullptr;
    explicit ResourceArgs(std::wstring uri) : Object(ResourceArgsTable()), request(std::move(uri)) {}
};
// The source here is the sender's address given with the message; session.source is the document
// in the view. They are kept apart so that a step can make them disagree.
struct MessageArgs : Object {
    std::wstring source, text;
    MessageArgs(std::wstring s, std::wstring t) : Object(MessageArgsTable()), source(std::move(s)), text(std::move(t)) {}
};
struct MenuTarget : Object {
    COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND kind;
    BOOL editable, selection;
    MenuTarget(COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND k, BOOL e, BOOL s)
        : Object(MenuTargetTable()), kind(k), editable(e), selection(s) {}
};
struct MenuArgs : Object {
    // Held by value. Copying a target copies its table pointers too, which is fine because all
    // targets share one static table.
    MenuTarget target;
    // FALSE stands for the browser showing its own menu; the shell sets it to suppress that.
    BOOL handled = FALSE;
    explicit MenuArgs(MenuTarget t) : Object(MenuArgsTable()), target(t) {}
};

Table& NavigationStartingArgsTable();
Table& NewWindowArgsTable();
Table& DownloadArgsTable();
Table& PermissionArgsTable();

struct NavigationStartingArgs : Object {
    std::wstring uri;
    BOOL byUser;
    // A navigation goes on unless the shell sets this.
    BOOL cancel = FALSE;
    NavigationStartingArgs(std::wstring u, BOOL user)
        : Object(NavigationStartingArgsTable()), uri(std::move(u)), byUser(user) {}
};
struct NewWindowArgs : Object {
    BOOL handled = FALSE;
    NewWindowArgs() : Object(NewWindowArgsTable()) {}
};
struct DownloadArgs : Object {
    // Two separate answers: cancel stops the download, handled keeps the browser's own download
    // display away. The session requires both.
    BOOL cancel = FALSE, handled = FALSE;
    DownloadArgs() : Object(DownloadArgsTable()) {}
};
struct PermissionArgs : Object {
    // Starts as the state that leaves the decision to the browser, so a handler that does nothing
    // fails the check for a denial.
    COREWEBVIEW2_PERMISSION_STATE state = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
    PermissionArgs() : Object(PermissionArgsTable()) {}
};

// The shell passes the interface pointer, which is the address of the Object part. With Object as
// first and only base, that is also the address of the derived struct, so the function can take it
// directly.
HRESULT STDMETHODCALLTYPE NavigationUri(NavigationStartingArgs* self, LPWSTR* out) {
    *out = TaskCopy(self->uri);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE NavigationByUser(NavigationStartingArgs* self, BOOL* out) { return *out = self->byUser, S_OK; }
HRESULT STDMETHODCALLTYPE NavigationCancel(NavigationStartingArgs* self, BOOL v) { return self->cancel = v, S_OK; }
HRESULT STDMETHODCALLTYPE NewWindowHandled(NewWindowArgs* self, BOOL v) { return self->handled = v, S_OK; }
HRESULT STDMETHODCALLTYPE DownloadCancel(DownloadArgs* self, BOOL v) { return self->cancel = v, S_OK; }
HRESULT STDMETHODCALLTYPE DownloadHandled(DownloadArgs* self, BOOL v) { return self->handled = v, S_OK; }
HRESULT STDMETHODCALLTYPE PermissionState(PermissionArgs* self, COREWEBVIEW2_PERMISSION_STATE v) {
    return self->state = v, S_OK;
}

Table& NavigationStartingArgsTable() {
    static Table table = [] {
        // The size counts IUnknown's three slots. Getters not set below return E_NOTIMPL, so the
        // shell has to decide from the address and the user flag alone.
        Table t(10, &AnswersNothing);
        t.Set(&ICoreWebView2NavigationStartingEventArgs::get_Uri, &NavigationUri);
        t.Set(&ICoreWebView2NavigationStartingEventArgs::get_IsUserInitiated, &NavigationByUser);
        t.Set(&ICoreWebView2NavigationStartingEventArgs::put_Cancel, &NavigationCancel);
        return t;
    }();
    return table;
}
Table& NewWindowArgsTable() {
    static Table table = [] {
        // The address of the new window is not supplied: asking for it gives E_NOTIMPL, and the
        // window must be marked as handled all the same.
        Table t(11, &AnswersNothing);
        t.Set(&ICoreWebView2NewWindowRequestedEventArgs::put_Handled, &NewWindowHandled);
        return t;
    }();
    return table;
}
Table& DownloadArgsTable() {
    static Table table = [] {
        // Only the two answers are provided, so a refusal cannot depend on details of the
        // download.
        Table t(11, &AnswersNothing);
        t.Set(&ICoreWebView2DownloadStartingEventArgs::put_Cancel, &DownloadCancel);
        t.Set(&ICoreWebView2DownloadStartingEventArgs::put_Handled, &DownloadHandled);
        return t;
    }();
    return table;
}
Table& PermissionArgsTable() {
    static Table table = [] {
        // Neither the kind of permission nor the asking address can be read, so the denial has to
        // hold without them.
        Table t(9, &AnswersNothing);
        t.Set(&ICoreWebView2PermissionRequestedEventArgs::put_State, &PermissionState);
        return t;
    }();
    return table;
}

HRESULT STDMETHODCALLTYPE GetUri(Request* self, LPWSTR* out) {
    *out = TaskCopy(self->uri);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE GetRequest(ResourceArgs* self, ICoreWebView2WebResourceRequest** out) {
    *out = reinterpret_cast<ICoreWebView2WebResourceRequest*>(&self->request);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE PutResponse(ResourceArgs* self, ICoreWebView2WebResourceResponse* r) {
    // The cast back is valid because CreateResponse, the one source of responses in this runtime,
    // makes Response objects.
    self->response = reinterpret_cast<Response*>(r);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE GetSource(MessageArgs* self, LPWSTR* out) {
    *out = TaskCopy(self->source);
    return S_OK;
}
// Each message of the session is a string, so this succeeds every time; a message of another type
// is not played.
HRESULT STDMETHODCALLTYPE GetString(MessageArgs* self, LPWSTR* out) {
    *out = TaskCopy(self->text);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE GetKind(MenuTarget* self, COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND* out) {
    *out = self->kind;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE GetEditable(MenuTarget* self, BOOL* out) { return *out = self->editable, S_OK; }
HRESULT STDMETHODCALLTYPE GetSelection(MenuTarget* self, BOOL* out) { return *out = self->selection, S_OK; }
HRESULT STDMETHODCALLTYPE GetTarget(MenuArgs* self, ICoreWebView2ContextMenuTarget** out) {
    *out = reinterpret_cast<ICoreWebView2ContextMenuTarget*>(&self->target);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE PutHandled(MenuArgs* self, BOOL handled) { return self->handled = handled, S_OK; }

Table& RequestTable() {
    static Table table = [] {
        // With get_Uri in slot 3, the first after IUnknown's, this makes 3 + 8 = 11 slots, leaving
        // room for the request's other methods, which return E_NOTIMPL.
        Table t(SlotOf(&ICoreWebView2WebResourceRequest::get_Uri) + 8, &AnswersNothing);
        t.Set(&ICoreWebView2WebResourceRequest::get_Uri, &GetUri);
        return t;
    }();
    return table;
}
Table& ResponseTable() {
    // No method is set: status, reason and headers are read from the struct, not through the
    // interface.
    static Table t(12, &AnswersNothing);
    return t;
}
Table& ResourceArgsTable() {
    static Table table = [] {
        Table t(8, &AnswersNothing);
        t.Set(&ICoreWebView2WebResourceRequestedEventArgs::get_Request, &GetRequest);
        t.Set(&ICoreWebView2WebResourceRequestedEventArgs::put_Response, &PutResponse);
        return t;
    }();
    return table;
}
Table& MessageArgsTable() {
    static Table table = [] {
        Table t(6, &AnswersNothing);
        t.Set(&ICoreWebView2WebMessageReceivedEventArgs::get_Source, &GetSource);
        t.Set(&ICoreWebView2WebMessageReceivedEventArgs::TryGetWebMessageAsString, &GetString);
        return t;
    }();
    return table;
}
Table& MenuTargetTable() {
    static Table table = [] {
        Table t(16, &AnswersNothing);
        t.Set(&ICoreWebView2ContextMenuTarget::get_Kind, &GetKind);
        t.Set(&ICoreWebView2ContextMenuTarget::get_IsEditable, &GetEditable);
        t.Set(&ICoreWebView2ContextMenuTarget::get_HasSelection, &GetSelection);
        return t;
    }();
    return table;
}
Table& MenuArgsTable() {
    static Table table = [] {
        Table t(11, &AnswersNothing);
        t.Set(&ICoreWebView2ContextMenuRequestedEventArgs::get_ContextMenuTarget, &GetTarget);
        t.Set(&ICoreWebView2ContextMenuRequestedEventArgs::put_Handled, &PutHandled);
        return t;
    }();
    return table;
}
Table& EmptyTable() {
    // Four slots are IUnknown's three and one method that returns E_NOTIMPL. An object with this
    // table must not be asked for anything further along.
    static Table t(4, &AnswersNothing);
    return t;
}
// Carries no state, so one object serves. The shell cannot read a success flag from it, and has to
// treat the event itself as the page having loaded.
Object navigationArgs(EmptyTable());

auto* AsWebView() { return reinterpret_cast<ICoreWebView2*>(&webview); }

// ---- The session ------------------------------------------------------------------

Response* Load(const std::wstring& uri) {
    // The handler answers inside Invoke, by reading the address, creating a response and storing
    // it in these arguments; a response given later would be seen here as null. The shell must
    // have registered its resource handler first. The arguments stay allocated, so a pointer kept
    // beyond the call remains valid.
    auto* args = new ResourceArgs(uri);
    session.resources->Invoke(AsWebView(),
                              reinterpret_cast<ICoreWebView2WebResourceRequestedEventArgs*>(args));
    return args->response;
}

// Delivers a message as if the document at the given source had posted it. The handler has run
// when this returns, but an answer may come later, so steps look for it among the posted texts.
void Send(const std::wstring& source, const std::wstring& text) {
    auto* args = new MessageArgs(source, text);
    session.messages->Invoke(AsWebView(), reinterpret_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args));
}

bool MenuShown(COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND kind, BOOL editable, BOOL selection) {
    auto* args = new MenuArgs(MenuTarget(kind, editable, selection));
    session.menus->Invoke(AsWebView(), reinterpret_cast<ICoreWebView2ContextMenuRequestedEventArgs*>(args));
    // A menu is shown if the shell left the event unhandled.
    return !args->handled;
}

// Whether the shell lets a navigation of the window (or of a frame) go on.
bool NavigationGoesOn(const std::wstring& uri, bool frame, BOOL byUser) {
    // Windows and frames use the same argument type but separate handlers, so a rule in one says
    // nothing about the other. The handler chosen must be registered; the calling step checks that
    // first.
    auto* args = new NavigationStartingArgs(uri, byUser);
    (frame ? session.frameNavigationStarting : session.navigationStarting)
        ->Invoke(AsWebView(), reinterpret_cast<ICoreWebView2NavigationStartingEventArgs*>(args));
    return !args->cancel;
}

// Searches all texts posted so far for a plain substring. A part ending in a number also matches
// longer numbers: "id":1 would be found in "id":12, so the ids used by the steps must not begin
// with one another.
bool Posted(const std::wstring& part) {
    for (const auto& text : session.posted)
        if (text.find(part) != std::wstring::npos) return true;
    return false;
}

// Also tells the exported function whether this is the first call, so it must be raised only after
// that test.
int environmentsCreated = 0;
// Earliest tick count at which a waiting step may go on. It is shared, so only one pause can be
// pending: one step sets it and the next one reads it.
DWORD waitUntil = 0;

// The steps of one environment the shell asks for: its failure, or the
// controller's, or the whole session.
void PlanSession(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreated) {
    // Only adds steps and calls no handler, so the shell's request returns before its result
    // arrives. When the shell asks again from inside a handler, the new steps join the end of the
    // list and run once the current one has finished.
    const int attempt = ++environmentsCreated;
    Line("environment " + std::to_string(attempt));
    if (attempt == 1 && HasFault(L"environment-once")) {
        // The step outlives this function, so it captures the pointer by value. It owns the
        // reference taken by the exported function and gives it up after the one call.
        steps.push_back([=] {
            environmentCreated->Invoke(E_FAIL, nullptr);
            environmentCreated->Release();
            return true;
        });
        return;
    }
    steps.push_back([=] {
        // Clears a handler left by an earlier attempt; otherwise the next step would take it for
        // the answer to this environment and go on too soon.
        session.controllerCreated = nullptr;
        environmentCreated->Invoke(S_OK, reinterpret_cast<ICoreWebView2Environment*>(&environment));
        environmentCreated->Release();
        return true;
    });
    // Waits until the shell has asked for a web view, which it may do some ticks after receiving
    // the environment. If it does not, the deadline ends the run here.
    steps.push_back([] { return session.controllerCreated != nullptr; });
    const bool invalidState = HasFault(L"controller-invalid-state");
    if (invalidState || HasFault(L"controller-always")) {
        steps.push_back([=] {
            // ERROR_INVALID_STATE is 5023, or 0x139F, so its HRESULT is 0x8007139F and the report
            // says "controller refused 0x8007139F"; E_FAIL gives 0x80004005.
            const HRESULT refused = invalidState ? HRESULT_FROM_WIN32(ERROR_INVALID_STATE) : E_FAIL;
            char code[16];
            std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(refused));
            Line(std::string("controller refused ") + code);
            // The slot is emptied before the call because the shell may ask for another controller
            // from inside it. Clearing it afterwards would lose the new handler, and
            // CreateController would release this one a second time.
            auto* handler = std::exchange(session.controllerCreated, nullptr);
            handler->Invoke(refused, nullptr);
            handler->Release();
            return true;
        });
        return;
    }
    steps.push_back([] {
        // The next step follows in the same tick, so the settings, handlers, bounds and start
        // address it checks must all have been set during this call.
        session.controllerCreated->Invoke(S_OK, reinterpret_cast<ICoreWebView2Controller*>(&controller));
        return true;
    });
    steps.push_back([] {
        const HWND w = session.window;
        const LONG style = GetWindowLongW(w, GWL_STYLE);
        const LONG exStyle = GetWindowLongW(w, GWL_EXSTYLE);
        // WS_CAPTION consists of two bits, WS_BORDER and WS_DLGFRAME; testing for any overlap
        // rejects a plain border as well as a full title bar.
        Expect((style & WS_POPUP) && !(style & (WS_CAPTION | WS_THICKFRAME | WS_MAXIMIZEBOX)),
               "the window is frameless and not resizable", std::to_string(style));
        Expect((exStyle & WS_EX_APPWINDOW) && (exStyle & WS_EX_NOREDIRECTIONBITMAP) && !(exStyle & WS_EX_TOOLWINDOW),
               "the window has a taskbar button and no surface of its own", std::to_string(exStyle));
        Expect(GetWindowTextLengthW(w) == 0, "the window's title is empty");
        Expect(!session.devTools && !session.zoomControl && !session.pinchZoom && !session.acceleratorKeys &&
                   !session.statusBar && !session.swipe,
               "developer tools, zoom, browser keys, status bar and swipe navigation are off");
        if (HasFault(L"opaque"))
            Expect(session.background.A == 255, "the web view's background falls back to opaque",
                   std::to_string(session.background.A));
        else
            Expect(session.background.A == 0, "the web view's background is transparent");
        Expect(!session.externalDrop, "dropped files are refused");
        Expect(session.filter == L"https://lumora.localhost/*", "the page's origin is served by the shell",
               Narrow(session.filter));
        Expect(session.navigated == L"https://lumora.localhost/", "the start address is the page's root",
               Narrow(session.navigated));
        // A client rectangle starts at 0,0, so the bounds must be relative to the window's client
        // area, not the screen, and agree on all four edges.
        RECT client{};
        GetClientRect(w, &client);
        Expect(session.visible && EqualRect(&client, &session.bounds), "the web view fills the window");

        // Asks for the bare root address, so the shell has to map "/" to its document. The header
        // is compared exactly, with upper and lower case distinguished.
        const Response* root = Load(session.navigated);
        Expect(root && root->status == 200 && root->headers.find(L"Content-Type: text/html") != std::wstring::npos,
               "the root document is served", root ? Narrow(root->headers) : "no response");
        // A missing file must still get a response object. Null would mean that the shell left the
        // request unanswered, and is reported as "no response".
        const Response* missing = Load(L"https://lumora.localhost/assets/no-such-file.js");
        Expect(missing && missing->status == 404 && missing->reason == L"Not Found",
               "a missing file is answered with 404", missing ? std::to_string(missing->status) : "no response");
        Expect(root && root->headers.find(L"Content-Security-Policy: default-src 'none'; script-src 'self';") !=
                           std::wstring::npos &&
                   root->headers.find(L"object-src 'none'") != std::wstring::npos &&
                   root->headers.find(L"frame-src 'none'") != std::wstring::npos &&
                   root->headers.find(L"base-uri 'none'") != std::wstring::npos &&
                   root->headers.find(L"form-action 'none'") != std::wstring::npos,
               "the page is served with a strict content security policy", root ? Narrow(root->headers) : "");
        // Has to come before the load is reported below, which is the shell's signal to show the
        // window.
        Expect(!IsWindowVisible(w), "the window stays hidden until the page has loaded");

        session.navigation->Invoke(AsWebView(),
                                   reinterpret_cast<ICoreWebView2NavigationCompletedEventArgs*>(&navigationArgs));
        return true;
    });
    steps.push_back([] {
        const HWND w = session.window;
        // No message loop runs between the report of the load and this check, so the window must
        // be shown by the handler itself.
        Expect(IsWindowVisible(w) && !IsIconic(w) && !IsZoomed(w), "the window is shown once the page has loaded");
        RECT r{};
        GetWindowRect(w, &r);
        using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
        // Looked up at run time because older versions of Windows lack the function. Without it
        // the check assumes 96 DPI, that is, no scaling.
        auto getDpi = reinterpret_cast<GetDpiForWindowFn>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
        const int dpi = getDpi ? int(getDpi(w)) : 96;
        // At 144 DPI, for instance, 520 * 144 / 96 = 780 and 380 * 144 / 96 = 570. MulDiv rounds
        // to the nearest whole pixel, so the shell must round the same way at odd scales.
        const int width = MulDiv(520, dpi, 96), height = MulDiv(380, dpi, 96);
        Expect(r.right - r.left == width && r.bottom - r.top == height, "the window is 520 x 380 scaled to its DPI",
               std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top) + " at " +
                   std::to_string(dpi));
        MONITORINFO m{};
        m.cbSize = sizeof m;
        GetMonitorInfoW(MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST), &m);
        // Left margin minus right margin, zero when centred. An odd remainder cannot be halved: a
        // work area 1925 wide leaves 1405 beside a 520 wide window, split into 702 and 703, so dx
        // is -1. One pixel either way is therefore allowed.
        const int dx = (r.left - m.rcWork.left) - (m.rcWork.right - r.right);
        const int dy = (r.top - m.rcWork.top) - (m.rcWork.bottom - r.bottom);
        Expect(dx >= -1 && dx <= 1 && dy >= -1 && dy <= 1, "the window is centred in the work area");

        Expect(!MenuShown(COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND_PAGE, FALSE, FALSE), "no menu on the background");
        Expect(!MenuShown(COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND_IMAGE, FALSE, FALSE), "no menu on an image");
        // An editable field and selected text keep the browser's menu, so the shell has to look at
        // the target and cannot simply suppress every menu.
        Expect(MenuShown(COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND_PAGE, TRUE, FALSE), "the menu on an editable field");
        Expect(MenuShown(COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND_SELECTED_TEXT, FALSE, TRUE), "the menu on selected text");

        // A quit from anywhere but the page is not obeyed.
        Send(L"https://evil.example/", L"{\"shell\":\"quit\"}");
        // Sent after the foreign quit, so that by the time both answers have come the quit has
        // been dealt with. The second call names an unknown method, which must be answered with an
        // error and not with silence.
        Send(L"https://lumora.localhost/", L"{\"id\":1,\"method\":\"GetBestInstallPath\",\"args\":[]}");
        Send(L"https://lumora.localhost/", L"{\"id\":2,\"method\":\"NoSuchMethod\",\"args\":[]}");
        return true;
    });
    steps.push_back([] {
        bool one = false, two = false;
        // Looks through the whole list again on each try, so the answers may come in either order.
        // The id and the kind of answer must be in the same text.
        for (const auto& text : session.posted) {
            one = one || (text.find(L"\"id\":1") != std::wstring::npos && text.find(L"\"result\"") != std::wstring::npos);
            two = two || (text.find(L"\"id\":2") != std::wstring::npos && text.find(L"\"error\"") != std::wstring::npos);
        }
        // Nothing has been reported yet at this point, so trying again does not repeat lines in
        // the report.
        if (!one || !two) return false;
        Line("ok bridge calls are answered through web messages");
        Expect(IsWindow(session.window), "a foreign page cannot quit the program");

        // The fence: the page's origin and nothing else.
        Expect(session.navigationStarting && session.frameNavigationStarting && session.newWindows &&
                   session.downloads && session.permissions,
               "the handlers of navigations, frames, new windows, downloads and permissions are registered");
        // Going on would call through a null pointer. The rest of this step is skipped, the failed
        // check stays in the report and the later steps still run.
        if (!session.navigationStarting || !session.frameNavigationStarting || !session.newWindows ||
            !session.downloads || !session.permissions)
            return true;
        // A changed fragment and another path of the same origin must both pass: the rule concerns
        // the origin, not the exact start address.
        Expect(NavigationGoesOn(L"https://lumora.localhost/#/result", false, TRUE) &&
                   NavigationGoesOn(L"https://lumora.localhost/index.html", true, FALSE),
               "navigations in the page's origin go on");
        // Not started by the user, so that no browser opens the addresses
        // the page may open (Wine's desktop shell would start one).
        Expect(!NavigationGoesOn(L"https://evil.example/", false, FALSE) &&
                   !NavigationGoesOn(L"https://lumora.localhost.evil.example/", false, FALSE) &&
                   !NavigationGoesOn(L"file:///C:/windows/system32/cmd.exe", false, TRUE) &&
                   !NavigationGoesOn(L"ms-settings:", false, TRUE),
               "navigations of the window elsewhere are cancelled");
        // Even an empty frame is refused, although the view's own origin would be let through.
        Expect(!NavigationGoesOn(L"https://evil.example/frame.html", true, TRUE) &&
                   !NavigationGoesOn(L"about:blank", true, FALSE),
               "navigations of frames elsewhere are cancelled");
        auto* window = new NewWindowArgs;
        session.newWindows->Invoke(AsWebView(), reinterpret_cast<ICoreWebView2NewWindowRequestedEventArgs*>(window));
        Expect(window->handled, "new windows are refused");
        auto* download = new DownloadArgs;
        session.downloads->Invoke(AsWebView(), reinterpret_cast<ICoreWebView2DownloadStartingEventArgs*>(download));
        Expect(download->cancel && download->handled, "downloads are cancelled");
        auto* permission = new PermissionArgs;
        session.permissions->Invoke(AsWebView(),
                                    reinterpret_cast<ICoreWebView2PermissionRequestedEventArgs*>(permission));
        Expect(permission->state == COREWEBVIEW2_PERMISSION_STATE_DENY, "permission requests are denied");

        // A document of elsewhere in the view (however it got there) hears
        // nothing of the backend.
        session.source = L"https://evil.example/";
        // The message claims the page's origin while the view shows another document, so the shell
        // can notice only by asking the view for its source.
        Send(L"https://lumora.localhost/", L"{\"id\":3,\"method\":\"GetBestInstallPath\",\"args\":[]}");
        // That something does not arrive can be shown only by waiting: an answer gets 1.5 seconds
        // to appear before the next step declares it absent.
        waitUntil = GetTickCount() + 1500;
        return true;
    });
    steps.push_back([] {
        if (GetTickCount() < waitUntil) return false;
        Expect(!Posted(L"\"id\":3"), "nothing is posted to a document of elsewhere");
        // Back to the page before the install starts; with the foreign document still shown, the
        // progress messages the next steps wait for would be held back.
        session.source = session.navigated;

        // An install runs; closing the window meanwhile waits for its end.
        Send(L"https://lumora.localhost/",
             L"{\"id\":4,\"method\":\"StartInstall\",\"args\":[{\"InstallPath\":\"C:\\\\lumora-fake\\\\Lumora\"}]}");
        return true;
    });
    steps.push_back([] {
        // Waits for the middle of the install, so that both requests to close arrive while it is
        // certainly under way.
        if (!Posted(L"\"progress\":40")) return false;
        // The system's close command, and the page's own quit.
        PostMessageW(session.window, WM_CLOSE, 0, 0);
        // This reaches the shell at once, while the WM_CLOSE above stays queued until the message
        // loop runs again, so the quit is handled first. The sender's address has a fragment, so
        // the shell must compare origins rather than whole addresses.
        Send(L"https://lumora.localhost/#/result", L"{\"shell\":\"quit\"}");
        // Leaves time for the queued close to be handled. It must stay shorter than the rest of
        // the install, or the next check fails because full progress was already posted.
        waitUntil = GetTickCount() + 300;
        return true;
    });
    steps.push_back([] {
        if (GetTickCount() < waitUntil) return false;
        Expect(IsWindow(session.window) && !Posted(L"\"progress\":100"), "the window stays while the install runs");
        // The close put off comes once the install has ended: the window
        // goes (the controller's Close checks when) and the program ends.
        session.closingAfterInstall = true;
        // Means that all steps have run, not that the program has ended: the close is still to
        // come, and the deadline goes on watching for it.
        Line("done");
        return true;
    });
}

}  // namespace

// The entry point, called for each environment the shell wants. It checks the arguments each time,
// starts the timer on the first call and leaves the answer to the planned steps, so S_OK means
// only that the request was taken.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    BOOL checkRunningInstance, int runtimeType, LPCWSTR userDataFolder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    wchar_t appData[MAX_PATH] = L"";
    GetEnvironmentVariableW(L"APPDATA", appData, MAX_PATH);
    const std::wstring want = std::wstring(appData) + L"\\lumora-installer.exe";
    // The null test comes first because _wcsicmp needs a string. Case is ignored, as in Windows
    // paths.
    Expect(userDataFolder && _wcsicmp(userDataFolder, want.c_str()) == 0,
           "the profile folder is named after the program in the roaming application data",
           userDataFolder ? Narrow(userDataFolder) : "none");
    Expect(checkRunningInstance && runtimeType == 0 && !options, "the installed runtime is asked for");
    // Done once a process: a second environment shares the timer and the deadline, so the 60
    // seconds cover all attempts together.
    if (environmentsCreated == 0) {
        HMODULE self = nullptr;
        wchar_t path[MAX_PATH] = L"";
        // Finds this library's module from the address of one of its functions, whatever name it
        // was loaded under. The reference count is left alone, so there is nothing to free.
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&Tick), &self);
        GetModuleFileNameW(self, path, MAX_PATH);
        Line("loaded from " + Narrow(path));
        deadline = GetTickCount() + 60000;
        // A timer without a window is delivered through the message loop of the thread that sets
        // it, so the steps run on the thread that asked for the environment, about every 20 ms
        // while it pumps messages.
        SetTimer(nullptr, 0, 20, &Tick);
    }
    // Keeps the handler alive after this call returns; the step that invokes it releases the
    // reference.
    handler->AddRef();
    PlanSession(handler);
    return S_OK;
}

// Refuses unloading, because the timer still calls Tick and the shell's objects still point to
// functions in this library.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow() { return S_FALSE; }
