#pragma once
// The part of the WebView2 COM interface that this shell calls, declared by
// hand so that the installer needs neither the WebView2 SDK nor its loader
// DLL. A COM interface is a table of function pointers, so every slot up to
// the last one we call is declared in the runtime's order, the ones we never
// call as placeholders (LUMORA_COM_SLOT). The slot number of each entry is
// noted beside it; tests/windows/webview2_com_test.cpp checks them against
// the documented tables.
//
// Interfaces that extend another one (ICoreWebView2_11, ...Controller4,
// ...Settings6) inherit it, so their own slots follow the base's; versions
// in between whose methods we never call are folded into placeholders.

#include <windows.h>
#include <objidl.h>
#include <unknwn.h>

namespace lumora::webview2 {

// A placeholder for a method this program never calls. Its signature does
// not matter; only its place in the table does.
#define LUMORA_COM_SLOT(name) virtual HRESULT STDMETHODCALLTYPE name##_unused() = 0

// Filled in by the add_ methods to identify one registration, for use with the matching remove_
// method. The remove_ methods are placeholders here, so a handler once added cannot be taken off
// through these declarations.
struct EventRegistrationToken {
    __int64 value;
};

// Passed by value to put_DefaultBackgroundColor, so both the size of four bytes and the order with
// alpha first are part of the binary contract. It is not a COLORREF: pure red there is 0x000000FF,
// whose bytes in memory are FF 00 00 00, and read as this struct they would mean opaque black
// (A=255, R=G=B=0).
struct COREWEBVIEW2_COLOR {
    BYTE A;
    BYTE R;
    BYTE G;
    BYTE B;
};

// The fixed underlying type int keeps the argument at the 32 bits the runtime expects, whatever
// values are listed. Only the reason passed to MoveFocus from code is declared.
enum COREWEBVIEW2_MOVE_FOCUS_REASON : int {
    COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC = 0,
};

// With this context a filter matches requests of any resource type, which leaves the URI pattern
// alone to decide what is intercepted.
enum COREWEBVIEW2_WEB_RESOURCE_CONTEXT : int {
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL = 0,
};

// Written by the runtime through get_Kind. The fixed underlying type makes a value outside this
// list well defined in C++, so code that switches on it can handle unknown kinds in a default
// branch.
enum COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND : int {
    COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND_PAGE = 0,
    COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND_IMAGE = 1,
    COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND_SELECTED_TEXT = 2,
    COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND_AUDIO = 3,
    COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND_VIDEO = 4,
};

enum COREWEBVIEW2_PERMISSION_STATE : int {
    COREWEBVIEW2_PERMISSION_STATE_DEFAULT = 0,
    COREWEBVIEW2_PERMISSION_STATE_ALLOW = 1,
    COREWEBVIEW2_PERMISSION_STATE_DENY = 2,
};

// Written by the runtime through get_ProcessFailedKind. The list is not complete: runtimes can
// report further kinds, so a switch needs a default branch. Zero is a real kind here, not
// "nothing", so a zero-initialised variable means something only once the getter has succeeded.
enum COREWEBVIEW2_PROCESS_FAILED_KIND : int {
    // The whole browser process is gone, and the web view with it; going on needs a new
    // environment and controller rather than a new navigation.
    COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED = 0,
    // Only the process that runs the page is gone; the web view object itself still exists.
    COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED = 1,
    // The page's process is still there but does not react. It may recover, and the event can be
    // raised again while it stays stuck.
    COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE = 2,
};

struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2Settings;
struct ICoreWebView2WebResourceResponse;
struct ICoreWebView2NavigationCompletedEventArgs;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2WebResourceRequestedEventArgs;
struct ICoreWebView2ContextMenuRequestedEventArgs;
struct ICoreWebView2ProcessFailedEventArgs;
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2PermissionRequestedEventArgs;
struct ICoreWebView2DownloadStartingEventArgs;

// ---- Handlers: the callbacks this program implements ----------------------
// Each is IUnknown followed by one Invoke (slot 3).

struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
    // An implementation's QueryInterface should answer to this IID as well as to IUnknown's. Being
    // static, the constant takes up neither a table slot nor space in the object. In Invoke,
    // errorCode has to be checked before environment is used, and the pointer is borrowed: keeping
    // it after the call needs an AddRef.
    static constexpr IID kIid = {0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
    /*   3 */ virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, ICoreWebView2Environment* environment) = 0;
};

// Receives the outcome of CreateCoreWebView2Controller, which arrives later through the window
// thread's message loop. That thread must therefore keep pumping messages while it waits. As with
// the environment, the controller needs an AddRef to outlive the call.
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
    static constexpr IID kIid = {0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
    /*   3 */ virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, ICoreWebView2Controller* controller) = 0;
};

// Raised when a navigation ends, whether it succeeded or failed. The args type declares no
// members, so a handler built on this header cannot tell the two apart.
struct ICoreWebView2NavigationCompletedEventHandler : IUnknown {
    static constexpr IID kIid = {0xd33a35bf, 0x1c49, 0x4f98, {0x93, 0xab, 0x00, 0x6e, 0x05, 0x33, 0xfe, 0x1c}};
    /*   3 */ virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args) = 0;
};

// Carries messages from the page to the program, the opposite direction to PostWebMessageAsString.
// The sender's address and the text are both read from args.
struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
    static constexpr IID kIid = {0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
    /*   3 */ virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};

// Lets the program answer a request itself. The args type declares no way to defer the answer, so
// put_Response has to be called before Invoke returns.
struct ICoreWebView2WebResourceRequestedEventHandler : IUnknown {
    static constexpr IID kIid = {0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}};
    /*   3 */ virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2WebResourceRequestedEventArgs* args) = 0;
};

// Raised before the runtime shows its own menu. Whether that menu still appears is settled by
// put_Handled, so the decision has to be made before Invoke returns.
struct ICoreWebView2ContextMenuRequestedEventHandler : IUnknown {
    static constexpr IID kIid = {0x04d3fe1d, 0xab87, 0x42fb, {0xa8, 0x98, 0xda, 0x24, 0x1d, 0x35, 0xb6, 0x3c}};
    /*   3 */ virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2ContextMenuRequestedEventArgs* args) = 0;
};

// Reports that one of the runtime's processes died or hung; the kind in args tells how much of the
// web view is left.
struct ICoreWebView2ProcessFailedEventHandler : IUnknown {
    static constexpr IID kIid = {0x79e0aea4, 0x990b, 0x42d9, {0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1}};
    /*   3 */ virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args) = 0;
};

// Of the window and of its frames (add_NavigationStarting,
// add_FrameNavigationStarting): the same handler.
struct ICoreWebView2NavigationStartingEventHandler : IUnknown {
    static constexpr IID kIid = {0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
    /*   3 */ virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NavigationStartingEventArgs* args) = 0;
};

struct ICoreWebView2NewWindowRequestedEventHandler : IUnknown {
    static constexpr IID kIid = {0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
    /*   3 */ virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};

struct ICoreWebView2PermissionRequestedEventHandler : IUnknown {
    static constexpr IID kIid = {0x15e1c6a3, 0xc72a, 0x4df3, {0x91, 0xd7, 0xd0, 0x97, 0xfb, 0xec, 0x6b, 0xfd}};
    /*   3 */ virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2PermissionRequestedEventArgs* args) = 0;
};

struct ICoreWebView2DownloadStartingEventHandler : IUnknown {
    static constexpr IID kIid = {0xefedc989, 0xc396, 0x41ca, {0x83, 0xf7, 0x07, 0xf8, 0x45, 0xa5, 0x57, 0x24}};
    /*   3 */ virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2DownloadStartingEventArgs* args) = 0;
};

// ---- Objects of the runtime -----------------------------------------------

struct ICoreWebView2Environment : IUnknown {
    // The HRESULT of CreateCoreWebView2Controller below says only whether creation was started;
    // the controller itself, or a later failure, goes to the handler. CreateWebResourceResponse
    // works at once, and its caller owns the reference it gets back.
    static constexpr IID kIid = {0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
    /*   3 */ virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(HWND parentWindow, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
    /*   4 */ virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int statusCode, LPCWSTR reasonPhrase, LPCWSTR headers, ICoreWebView2WebResourceResponse** response) = 0;
};

// The window side of a web view: place, visibility and focus inside the parent window, whereas
// ICoreWebView2 deals with the page. It does not follow its parent by itself: the host passes new
// bounds after a resize and calls NotifyParentWindowPositionChanged after a move, or popups can
// appear at the old place. Close shuts the web view down; releasing references is separate. There
// is no kIid because the completion handler already delivers this type.
struct ICoreWebView2Controller : IUnknown {
    /*   3 */ LUMORA_COM_SLOT(get_IsVisible);
    /*   4 */ virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL isVisible) = 0;
    /*   5 */ LUMORA_COM_SLOT(get_Bounds);
    /*   6 */ virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
    /*   7 */ LUMORA_COM_SLOT(get_ZoomFactor);
    /*   8 */ LUMORA_COM_SLOT(put_ZoomFactor);
    /*   9 */ LUMORA_COM_SLOT(add_ZoomFactorChanged);
    /*  10 */ LUMORA_COM_SLOT(remove_ZoomFactorChanged);
    /*  11 */ LUMORA_COM_SLOT(SetBoundsAndZoomFactor);
    /*  12 */ virtual HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) = 0;
    /*  13 */ LUMORA_COM_SLOT(add_MoveFocusRequested);
    /*  14 */ LUMORA_COM_SLOT(remove_MoveFocusRequested);
    /*  15 */ LUMORA_COM_SLOT(add_GotFocus);
    /*  16 */ LUMORA_COM_SLOT(remove_GotFocus);
    /*  17 */ LUMORA_COM_SLOT(add_LostFocus);
    /*  18 */ LUMORA_COM_SLOT(remove_LostFocus);
    /*  19 */ LUMORA_COM_SLOT(add_AcceleratorKeyPressed);
    /*  20 */ LUMORA_COM_SLOT(remove_AcceleratorKeyPressed);
    /*  21 */ LUMORA_COM_SLOT(get_ParentWindow);
    /*  22 */ LUMORA_COM_SLOT(put_ParentWindow);
    /*  23 */ virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
    /*  24 */ virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    /*  25 */ virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** coreWebView2) = 0;
};

// Got by QueryInterface on the controller; a runtime without it returns E_NOINTERFACE, and the
// background then keeps its default. Inheriting places its first method at slot 26, right after
// get_CoreWebView2 at 25.
struct ICoreWebView2Controller2 : ICoreWebView2Controller {
    static constexpr IID kIid = {0xc979903e, 0xd4ca, 0x4228, {0x92, 0xeb, 0x47, 0xee, 0x3f, 0xa9, 0x6e, 0xab}};
    /*  26 */ LUMORA_COM_SLOT(get_DefaultBackgroundColor);
    /*  27 */ virtual HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR backgroundColor) = 0;
};

// ICoreWebView2Controller3's eight methods come first (slots 28 to 35).
struct ICoreWebView2Controller4 : ICoreWebView2Controller2 {
    // A successful query for this IID yields a table that also holds the methods of the versions
    // before it: 26 and 27, then eight more, so its own methods start at 28 + 8 = 36. A runtime
    // may offer Controller2 but not this, so the background colour and the drop setting are better
    // queried separately.
    static constexpr IID kIid = {0x97d418d5, 0xa426, 0x4e49, {0xa1, 0x51, 0xe1, 0xa1, 0x0f, 0x32, 0x7d, 0x9e}};
    /*  28 */ LUMORA_COM_SLOT(get_RasterizationScale);
    /*  29 */ LUMORA_COM_SLOT(put_RasterizationScale);
    /*  30 */ LUMORA_COM_SLOT(get_ShouldDetectMonitorScaleChanges);
    /*  31 */ LUMORA_COM_SLOT(put_ShouldDetectMonitorScaleChanges);
    /*  32 */ LUMORA_COM_SLOT(add_RasterizationScaleChanged);
    /*  33 */ LUMORA_COM_SLOT(remove_RasterizationScaleChanged);
    /*  34 */ LUMORA_COM_SLOT(get_BoundsMode);
    /*  35 */ LUMORA_COM_SLOT(put_BoundsMode);
    /*  36 */ LUMORA_COM_SLOT(get_AllowExternalDrop);
    /*  37 */ virtual HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL value) = 0;
};

// Got from ICoreWebView2::get_Settings. Each property takes two slots, getter first, so a setter
// has the even number: IsStatusBarEnabled is 9 and 10. Changes take effect at the next navigation,
// so options meant for the first page must be set before Navigate.
struct ICoreWebView2Settings : IUnknown {
    /*   3 */ LUMORA_COM_SLOT(get_IsScriptEnabled);
    /*   4 */ LUMORA_COM_SLOT(put_IsScriptEnabled);
    /*   5 */ LUMORA_COM_SLOT(get_IsWebMessageEnabled);
    /*   6 */ LUMORA_COM_SLOT(put_IsWebMessageEnabled);
    /*   7 */ LUMORA_COM_SLOT(get_AreDefaultScriptDialogsEnabled);
    /*   8 */ LUMORA_COM_SLOT(put_AreDefaultScriptDialogsEnabled);
    /*   9 */ LUMORA_COM_SLOT(get_IsStatusBarEnabled);
    /*  10 */ virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL isStatusBarEnabled) = 0;
    /*  11 */ LUMORA_COM_SLOT(get_AreDevToolsEnabled);
    /*  12 */ virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL areDevToolsEnabled) = 0;
    /*  13 */ LUMORA_COM_SLOT(get_AreDefaultContextMenusEnabled);
    /*  14 */ LUMORA_COM_SLOT(put_AreDefaultContextMenusEnabled);
    /*  15 */ LUMORA_COM_SLOT(get_AreHostObjectsAllowed);
    /*  16 */ LUMORA_COM_SLOT(put_AreHostObjectsAllowed);
    /*  17 */ LUMORA_COM_SLOT(get_IsZoomControlEnabled);
    /*  18 */ virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL enabled) = 0;
};

// ICoreWebView2Settings ends with get/put_IsBuiltInErrorPageEnabled (19, 20),
// ICoreWebView2Settings2 adds the user agent (21, 22).
struct ICoreWebView2Settings3 : ICoreWebView2Settings {
    // Queried from the base settings object. Because slots 21 and 22 are filled with placeholders,
    // no separate type for version 2 is needed. Switching the accelerator keys off stops browser
    // shortcuts such as F5 and Ctrl+P, while editing keys such as Ctrl+C go on working.
    static constexpr IID kIid = {0xfdb5ab74, 0xaf33, 0x4854, {0x84, 0xf0, 0x0a, 0x63, 0x1d, 0xeb, 0x5e, 0xba}};
    /*  19 */ LUMORA_COM_SLOT(get_IsBuiltInErrorPageEnabled);
    /*  20 */ LUMORA_COM_SLOT(put_IsBuiltInErrorPageEnabled);
    /*  21 */ LUMORA_COM_SLOT(get_UserAgent);
    /*  22 */ LUMORA_COM_SLOT(put_UserAgent);
    /*  23 */ LUMORA_COM_SLOT(get_AreBrowserAcceleratorKeysEnabled);
    /*  24 */ virtual HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL enabled) = 0;
};

// ICoreWebView2Settings4 (autofill, 25 to 28) and 5 (pinch zoom, 29 and 30)
// come before ICoreWebView2Settings6's swipe navigation.
struct ICoreWebView2Settings6 : ICoreWebView2Settings3 {
    // The count goes on from slot 24: four placeholders for version 4 end at 28, two slots for
    // version 5 end at 30, and swipe navigation takes 31 and 32. Pinch zoom is reached through
    // this type too, so on a runtime that refuses this IID neither setting can be changed here.
    static constexpr IID kIid = {0x11cb3acd, 0x9bc8, 0x43b8, {0x83, 0xbf, 0xf4, 0x07, 0x53, 0x71, 0x4f, 0x87}};
    /*  25 */ LUMORA_COM_SLOT(get_IsPasswordAutosaveEnabled);
    /*  26 */ LUMORA_COM_SLOT(put_IsPasswordAutosaveEnabled);
    /*  27 */ LUMORA_COM_SLOT(get_IsGeneralAutofillEnabled);
    /*  28 */ LUMORA_COM_SLOT(put_IsGeneralAutofillEnabled);
    /*  29 */ LUMORA_COM_SLOT(get_IsPinchZoomEnabled);
    /*  30 */ virtual HRESULT STDMETHODCALLTYPE put_IsPinchZoomEnabled(BOOL enabled) = 0;
    /*  31 */ LUMORA_COM_SLOT(get_IsSwipeNavigationEnabled);
    /*  32 */ virtual HRESULT STDMETHODCALLTYPE put_IsSwipeNavigationEnabled(BOOL enabled) = 0;
};

struct ICoreWebView2 : IUnknown {
    /*   3 */ virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;
    /*   4 */ virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;
    /*   5 */ virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
    /*   6 */ LUMORA_COM_SLOT(NavigateToString);
    /*   7 */ virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler, EventRegistrationToken* token) = 0;
    /*   8 */ LUMORA_COM_SLOT(remove_NavigationStarting);
    /*   9 */ LUMORA_COM_SLOT(add_ContentLoading);
    /*  10 */ LUMORA_COM_SLOT(remove_ContentLoading);
    /*  11 */ LUMORA_COM_SLOT(add_SourceChanged);
    /*  12 */ LUMORA_COM_SLOT(remove_SourceChanged);
    /*  13 */ LUMORA_COM_SLOT(add_HistoryChanged);
    /*  14 */ LUMORA_COM_SLOT(remove_HistoryChanged);
    /*  15 */ virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler, EventRegistrationToken* token) = 0;
    /*  16 */ LUMORA_COM_SLOT(remove_NavigationCompleted);
    /*  17 */ virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler, EventRegistrationToken* token) = 0;
    /*  18 */ LUMORA_COM_SLOT(remove_FrameNavigationStarting);
    /*  19 */ LUMORA_COM_SLOT(add_FrameNavigationCompleted);
    /*  20 */ LUMORA_COM_SLOT(remove_FrameNavigationCompleted);
    /*  21 */ LUMORA_COM_SLOT(add_ScriptDialogOpening);
    /*  22 */ LUMORA_COM_SLOT(remove_ScriptDialogOpening);
    /*  23 */ virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* handler, EventRegistrationToken* token) = 0;
    /*  24 */ LUMORA_COM_SLOT(remove_PermissionRequested);
    /*  25 */ virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler, EventRegistrationToken* token) = 0;
    /*  26 */ LUMORA_COM_SLOT(remove_ProcessFailed);
    /*  27 */ LUMORA_COM_SLOT(AddScriptToExecuteOnDocumentCreated);
    /*  28 */ LUMORA_COM_SLOT(RemoveScriptToExecuteOnDocumentCreated);
    /*  29 */ LUMORA_COM_SLOT(ExecuteScript);
    /*  30 */ LUMORA_COM_SLOT(CapturePreview);
    /*  31 */ LUMORA_COM_SLOT(Reload);
    /*  32 */ LUMORA_COM_SLOT(PostWebMessageAsJson);
    /*  33 */ virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR message) = 0;
    /*  34 */ virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler, EventRegistrationToken* token) = 0;
    /*  35 */ LUMORA_COM_SLOT(remove_WebMessageReceived);
    /*  36 */ LUMORA_COM_SLOT(CallDevToolsProtocolMethod);
    /*  37 */ LUMORA_COM_SLOT(get_BrowserProcessId);
    /*  38 */ LUMORA_COM_SLOT(get_CanGoBack);
    /*  39 */ LUMORA_COM_SLOT(get_CanGoForward);
    /*  40 */ LUMORA_COM_SLOT(GoBack);
    /*  41 */ LUMORA_COM_SLOT(GoForward);
    /*  42 */ LUMORA_COM_SLOT(GetDevToolsProtocolEventReceiver);
    /*  43 */ LUMORA_COM_SLOT(Stop);
    /*  44 */ virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler, EventRegistrationToken* token) = 0;
    /*  45 */ LUMORA_COM_SLOT(remove_NewWindowRequested);
    /*  46 */ LUMORA_COM_SLOT(add_DocumentTitleChanged);
    /*  47 */ LUMORA_COM_SLOT(remove_DocumentTitleChanged);
    /*  48 */ LUMORA_COM_SLOT(get_DocumentTitle);
    /*  49 */ LUMORA_COM_SLOT(AddHostObjectToScript);
    /*  50 */ LUMORA_COM_SLOT(RemoveHostObjectFromScript);
    /*  51 */ LUMORA_COM_SLOT(OpenDevToolsWindow);
    /*  52 */ LUMORA_COM_SLOT(add_ContainsFullScreenElementChanged);
    /*  53 */ LUMORA_COM_SLOT(remove_ContainsFullScreenElementChanged);
    /*  54 */ LUMORA_COM_SLOT(get_ContainsFullScreenElement);
    /*  55 */ virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler, EventRegistrationToken* token) = 0;
    /*  56 */ LUMORA_COM_SLOT(remove_WebResourceRequested);
    /*  57 */ virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) = 0;
    /*  58 */ LUMORA_COM_SLOT(RemoveWebResourceRequestedFilter);
    /*  59 */ LUMORA_COM_SLOT(add_WindowCloseRequested);
    /*  60 */ LUMORA_COM_SLOT(remove_WindowCloseRequested);
};

// ICoreWebView2_2 to ICoreWebView2_10 add slots 61 to 98.
struct ICoreWebView2_11 : ICoreWebView2 {
    static constexpr IID kIid = {0x0be78e56, 0xc193, 0x4051, {0xb9, 0x43, 0x23, 0xb4, 0x60, 0xc0, 0x8b, 0xdb}};
    /*  61 */ LUMORA_COM_SLOT(add_WebResourceResponseReceived);
    /*  62 */ LUMORA_COM_SLOT(remove_WebResourceResponseReceived);
    /*  63 */ LUMORA_COM_SLOT(NavigateWithWebResourceRequest);
    /*  64 */ LUMORA_COM_SLOT(add_DOMContentLoaded);
    /*  65 */ LUMORA_COM_SLOT(remove_DOMContentLoaded);
    /*  66 */ LUMORA_COM_SLOT(get_CookieManager);
    /*  67 */ LUMORA_COM_SLOT(get_Environment);
    /*  68 */ LUMORA_COM_SLOT(TrySuspend);
    /*  69 */ LUMORA_COM_SLOT(Resume);
    /*  70 */ LUMORA_COM_SLOT(get_IsSuspended);
    /*  71 */ LUMORA_COM_SLOT(SetVirtualHostNameToFolderMapping);
    /*  72 */ LUMORA_COM_SLOT(ClearVirtualHostNameToFolderMapping);
    /*  73 */ LUMORA_COM_SLOT(add_FrameCreated);
    /*  74 */ LUMORA_COM_SLOT(remove_FrameCreated);
    /*  75 */ virtual HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* handler, EventRegistrationToken* token) = 0;
    /*  76 */ LUMORA_COM_SLOT(remove_DownloadStarting);
    /*  77 */ LUMORA_COM_SLOT(add_ClientCertificateRequested);
    /*  78 */ LUMORA_COM_SLOT(remove_ClientCertificateRequested);
    /*  79 */ LUMORA_COM_SLOT(OpenTaskManagerWindow);
    /*  80 */ LUMORA_COM_SLOT(PrintToPdf);
    /*  81 */ LUMORA_COM_SLOT(add_IsMutedChanged);
    /*  82 */ LUMORA_COM_SLOT(remove_IsMutedChanged);
    /*  83 */ LUMORA_COM_SLOT(get_IsMuted);
    /*  84 */ LUMORA_COM_SLOT(put_IsMuted);
    /*  85 */ LUMORA_COM_SLOT(add_IsDocumentPlayingAudioChanged);
    /*  86 */ LUMORA_COM_SLOT(remove_IsDocumentPlayingAudioChanged);
    /*  87 */ LUMORA_COM_SLOT(get_IsDocumentPlayingAudio);
    /*  88 */ LUMORA_COM_SLOT(add_IsDefaultDownloadDialogOpenChanged);
    /*  89 */ LUMORA_COM_SLOT(remove_IsDefaultDownloadDialogOpenChanged);
    /*  90 */ LUMORA_COM_SLOT(get_IsDefaultDownloadDialogOpen);
    /*  91 */ LUMORA_COM_SLOT(OpenDefaultDownloadDialog);
    /*  92 */ LUMORA_COM_SLOT(CloseDefaultDownloadDialog);
    /*  93 */ LUMORA_COM_SLOT(get_DefaultDownloadDialogCornerAlignment);
    /*  94 */ LUMORA_COM_SLOT(put_DefaultDownloadDialogCornerAlignment);
    /*  95 */ LUMORA_COM_SLOT(get_DefaultDownloadDialogMargin);
    /*  96 */ LUMORA_COM_SLOT(put_DefaultDownloadDialogMargin);
    /*  97 */ LUMORA_COM_SLOT(add_BasicAuthenticationRequested);
    /*  98 */ LUMORA_COM_SLOT(remove_BasicAuthenticationRequested);
    /*  99 */ LUMORA_COM_SLOT(CallDevToolsProtocolMethodForSession);
    /* 100 */ virtual HRESULT STDMETHODCALLTYPE add_ContextMenuRequested(ICoreWebView2ContextMenuRequestedEventHandler* handler, EventRegistrationToken* token) = 0;
    /* 101 */ LUMORA_COM_SLOT(remove_ContextMenuRequested);
};

// Declared only as far as its one called method. Cutting off the end of a table is harmless for an
// object the runtime makes, since the real table is merely longer. The caller frees the returned
// string with CoTaskMemFree.
struct ICoreWebView2WebResourceRequest : IUnknown {
    /*   3 */ virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
};

// Made by ICoreWebView2Environment::CreateWebResourceResponse and only
// handed back to the runtime.
struct ICoreWebView2WebResourceResponse : IUnknown {};

// get_Request hands over a reference that the caller must release. If no response is put, the
// request goes on as an ordinary one. The response comes from the environment's
// CreateWebResourceResponse, so a handler needs access to the environment too.
struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
    /*   3 */ virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;
    /*   4 */ LUMORA_COM_SLOT(get_Response);
    /*   5 */ virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) = 0;
};

// get_Source gives the address of the document that sent the message, which lets a handler turn
// away other pages. TryGetWebMessageAsString fails when the page posted something other than a
// string. Both results are freed with CoTaskMemFree.
struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
    /*   3 */ virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;
    /*   4 */ LUMORA_COM_SLOT(get_WebMessageAsJson);
    /*   5 */ virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* webMessageAsString) = 0;
};

struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
    /*   3 */ virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    /*   4 */ virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* isUserInitiated) = 0;
    /*   5 */ LUMORA_COM_SLOT(get_IsRedirected);
    /*   6 */ LUMORA_COM_SLOT(get_RequestHeaders);
    /*   7 */ LUMORA_COM_SLOT(get_Cancel);
    /*   8 */ virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
};

struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
    /*   3 */ LUMORA_COM_SLOT(get_Uri);
    /*   4 */ LUMORA_COM_SLOT(put_NewWindow);
    /*   5 */ LUMORA_COM_SLOT(get_NewWindow);
    /*   6 */ virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
};

struct ICoreWebView2PermissionRequestedEventArgs : IUnknown {
    /*   3 */ LUMORA_COM_SLOT(get_Uri);
    /*   4 */ LUMORA_COM_SLOT(get_PermissionKind);
    /*   5 */ LUMORA_COM_SLOT(get_IsUserInitiated);
    /*   6 */ LUMORA_COM_SLOT(get_State);
    /*   7 */ virtual HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE state) = 0;
};

struct ICoreWebView2DownloadStartingEventArgs : IUnknown {
    /*   3 */ LUMORA_COM_SLOT(get_DownloadOperation);
    /*   4 */ LUMORA_COM_SLOT(get_Cancel);
    /*   5 */ virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
    /*   6 */ LUMORA_COM_SLOT(get_ResultFilePath);
    /*   7 */ LUMORA_COM_SLOT(put_ResultFilePath);
    /*   8 */ LUMORA_COM_SLOT(get_Handled);
    /*   9 */ virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
};

// Nothing of it is read: the first completed navigation shows the window.
struct ICoreWebView2NavigationCompletedEventArgs : IUnknown {};

// The kind is returned through the pointer and the HRESULT reports only whether reading it worked.
struct ICoreWebView2ProcessFailedEventArgs : IUnknown {
    /*   3 */ virtual HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) = 0;
};

// Describes what was under the pointer. Kind does not say whether the spot can be typed in, and a
// selection can exist inside an editable field, so editability and selection are asked for
// separately. The placeholders from 5 to 13 are there only to bring get_HasSelection to slot 14.
struct ICoreWebView2ContextMenuTarget : IUnknown {
    /*   3 */ virtual HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND* kind) = 0;
    /*   4 */ virtual HRESULT STDMETHODCALLTYPE get_IsEditable(BOOL* isEditable) = 0;
    /*   5 */ LUMORA_COM_SLOT(get_IsRequestedForMainFrame);
    /*   6 */ LUMORA_COM_SLOT(get_PageUri);
    /*   7 */ LUMORA_COM_SLOT(get_FrameUri);
    /*   8 */ LUMORA_COM_SLOT(get_HasLinkUri);
    /*   9 */ LUMORA_COM_SLOT(get_LinkUri);
    /*  10 */ LUMORA_COM_SLOT(get_HasLinkText);
    /*  11 */ LUMORA_COM_SLOT(get_LinkText);
    /*  12 */ LUMORA_COM_SLOT(get_HasSourceUri);
    /*  13 */ LUMORA_COM_SLOT(get_SourceUri);
    /*  14 */ virtual HRESULT STDMETHODCALLTYPE get_HasSelection(BOOL* hasSelection) = 0;
};

// The caller must release the target it gets. put_Handled(TRUE) suppresses the runtime's menu;
// otherwise the runtime goes on to show it.
struct ICoreWebView2ContextMenuRequestedEventArgs : IUnknown {
    /*   3 */ LUMORA_COM_SLOT(get_MenuItems);
    /*   4 */ virtual HRESULT STDMETHODCALLTYPE get_ContextMenuTarget(ICoreWebView2ContextMenuTarget** target) = 0;
    /*   5 */ LUMORA_COM_SLOT(get_Location);
    /*   6 */ LUMORA_COM_SLOT(put_SelectedCommandId);
    /*   7 */ LUMORA_COM_SLOT(get_SelectedCommandId);
    /*   8 */ virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
};

// The entry point of EmbeddedBrowserWebView.dll in the runtime's folder that
// the SDK's loader calls: (check for a running browser instance, runtime
// kind, user data folder, options or null, completion handler).
using CreateWebViewEnvironmentWithOptionsInternalFn = HRESULT(STDMETHODCALLTYPE*)(
    BOOL checkRunningInstance, int runtimeType, LPCWSTR userDataFolder, IUnknown* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
// The value for the runtimeType parameter of the entry point above.
inline constexpr int kRuntimeTypeInstalled = 0;

#undef LUMORA_COM_SLOT

}  // namespace lumora::webview2
