// The hand-written WebView2 declarations against the runtime's documented
// tables: a method declared one slot off would call a different method of
// the runtime. Also the callback objects the shell hands to the runtime.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "shell/com_windows.h"
#include "shell/webview2_com_windows.h"

namespace lumora::webview2 {
namespace {

// The table slot a pointer to a virtual member function refers to. In the
// C++ ABI of this compiler such a pointer holds one plus the slot's byte
// offset in the table.
template <class M>
size_t SlotOf(M method) {
    // The copy below reads exactly two words, so a compiler that lays out member function pointers
    // in another size must stop the build here. Otherwise the numbers read from one would mean
    // nothing.
    static_assert(sizeof(M) == 2 * sizeof(void*));
    // A member function pointer cannot be cast to an integer, so its bytes are copied into two
    // plain words of the same layout and read from there.
    struct {
        uintptr_t pointer;
        ptrdiff_t adjustment;
    } repr;
    std::memcpy(&repr, &method, sizeof repr);
    // Slot offsets are multiples of the pointer size, so adding one leaves a remainder of exactly
    // 1. A non-virtual method would hold its code address instead. This only records the failure:
    // the function goes on and still returns a number, which then has no meaning.
    EXPECT_EQ(repr.pointer % sizeof(void*), 1u) << "not a virtual function";
    // The adjustment is added to the object's address before the table is looked up. Zero means
    // the slot is counted in the table at the very start of the object, the one a COM caller uses.
    EXPECT_EQ(repr.adjustment, 0);
    // With 8-byte pointers the first method after Release is held as 25, and (25 - 1) / 8 gives
    // slot 3. With 4-byte pointers it is held as 13, which gives 3 as well.
    return (repr.pointer - 1) / sizeof(void*);
}

// A later interface continues the table of the one it extends, so the numbers run on:
// get_CoreWebView2 of Controller is 25 and put_DefaultBackgroundColor of Controller2 is 27. One
// declaration missing or added therefore shifts every method after it, in the extending interfaces
// too, and checking a few methods in each table is enough to notice a shift before them.
TEST(WebView2Com, SlotsMatchTheDocumentedTables) {
    // Slot numbers count QueryInterface, AddRef and Release as 0 to 2, then
    // the interface's methods in the order the WebView2 reference lists them
    // for the Vtbl of the named (or a later) version.
    struct Case {
        // Used only in the failure message. It names the interface that introduces the method in
        // the reference, which may differ from the class the pointer is taken through: the
        // Settings5 and CoreWebView2_4 rows go through ICoreWebView2Settings6 and
        // ICoreWebView2_11.
        const char* method;
        // Worked out from the header's declarations when the test runs, so it follows any change
        // made there.
        size_t slot;
        // Written by hand from the reference. Filling it in from SlotOf's result would compare the
        // header with itself.
        size_t documented;
    } cases[] = {
        {"Environment::CreateCoreWebView2Controller", SlotOf(&ICoreWebView2Environment::CreateCoreWebView2Controller), 3},
        {"Environment::CreateWebResourceResponse", SlotOf(&ICoreWebView2Environment::CreateWebResourceResponse), 4},

        {"Controller::put_IsVisible", SlotOf(&ICoreWebView2Controller::put_IsVisible), 4},
        {"Controller::put_Bounds", SlotOf(&ICoreWebView2Controller::put_Bounds), 6},
        {"Controller::MoveFocus", SlotOf(&ICoreWebView2Controller::MoveFocus), 12},
        {"Controller::NotifyParentWindowPositionChanged",
         SlotOf(&ICoreWebView2Controller::NotifyParentWindowPositionChanged), 23},
        {"Controller::Close", SlotOf(&ICoreWebView2Controller::Close), 24},
        {"Controller::get_CoreWebView2", SlotOf(&ICoreWebView2Controller::get_CoreWebView2), 25},
        {"Controller2::put_DefaultBackgroundColor", SlotOf(&ICoreWebView2Controller2::put_DefaultBackgroundColor), 27},
        {"Controller4::put_AllowExternalDrop", SlotOf(&ICoreWebView2Controller4::put_AllowExternalDrop), 37},

        {"Settings::put_IsStatusBarEnabled", SlotOf(&ICoreWebView2Settings::put_IsStatusBarEnabled), 10},
        {"Settings::put_AreDevToolsEnabled", SlotOf(&ICoreWebView2Settings::put_AreDevToolsEnabled), 12},
        {"Settings::put_IsZoomControlEnabled", SlotOf(&ICoreWebView2Settings::put_IsZoomControlEnabled), 18},
        {"Settings3::put_AreBrowserAcceleratorKeysEnabled",
         SlotOf(&ICoreWebView2Settings3::put_AreBrowserAcceleratorKeysEnabled), 24},
        {"Settings5::put_IsPinchZoomEnabled", SlotOf(&ICoreWebView2Settings6::put_IsPinchZoomEnabled), 30},
        {"Settings6::put_IsSwipeNavigationEnabled", SlotOf(&ICoreWebView2Settings6::put_IsSwipeNavigationEnabled), 32},

        {"CoreWebView2::get_Settings", SlotOf(&ICoreWebView2::get_Settings), 3},
        {"CoreWebView2::get_Source", SlotOf(&ICoreWebView2::get_Source), 4},
        {"CoreWebView2::Navigate", SlotOf(&ICoreWebView2::Navigate), 5},
        {"CoreWebView2::add_NavigationStarting", SlotOf(&ICoreWebView2::add_NavigationStarting), 7},
        {"CoreWebView2::add_FrameNavigationStarting", SlotOf(&ICoreWebView2::add_FrameNavigationStarting), 17},
        {"CoreWebView2::add_PermissionRequested", SlotOf(&ICoreWebView2::add_PermissionRequested), 23},
        {"CoreWebView2::add_NewWindowRequested", SlotOf(&ICoreWebView2::add_NewWindowRequested), 44},
        {"CoreWebView2_4::add_DownloadStarting", SlotOf(&ICoreWebView2_11::add_DownloadStarting), 75},
        {"NavigationStartingEventArgs::get_Uri", SlotOf(&ICoreWebView2NavigationStartingEventArgs::get_Uri), 3},
        {"NavigationStartingEventArgs::get_IsUserInitiated",
         SlotOf(&ICoreWebView2NavigationStartingEventArgs::get_IsUserInitiated), 4},
        {"NavigationStartingEventArgs::put_Cancel", SlotOf(&ICoreWebView2NavigationStartingEventArgs::put_Cancel), 8},
        {"NewWindowRequestedEventArgs::put_Handled", SlotOf(&ICoreWebView2NewWindowRequestedEventArgs::put_Handled), 6},
        {"PermissionRequestedEventArgs::put_State", SlotOf(&ICoreWebView2PermissionRequestedEventArgs::put_State), 7},
        {"DownloadStartingEventArgs::put_Cancel", SlotOf(&ICoreWebView2DownloadStartingEventArgs::put_Cancel), 5},
        {"DownloadStartingEventArgs::put_Handled", SlotOf(&ICoreWebView2DownloadStartingEventArgs::put_Handled), 9},
        {"CoreWebView2::add_NavigationCompleted", SlotOf(&ICoreWebView2::add_NavigationCompleted), 15},
        {"CoreWebView2::add_ProcessFailed", SlotOf(&ICoreWebView2::add_ProcessFailed), 25},
        {"CoreWebView2::PostWebMessageAsString", SlotOf(&ICoreWebView2::PostWebMessageAsString), 33},
        {"CoreWebView2::add_WebMessageReceived", SlotOf(&ICoreWebView2::add_WebMessageReceived), 34},
        {"CoreWebView2::add_WebResourceRequested", SlotOf(&ICoreWebView2::add_WebResourceRequested), 55},
        {"CoreWebView2::AddWebResourceRequestedFilter", SlotOf(&ICoreWebView2::AddWebResourceRequestedFilter), 57},
        {"CoreWebView2_11::add_ContextMenuRequested", SlotOf(&ICoreWebView2_11::add_ContextMenuRequested), 100},

        {"WebResourceRequest::get_Uri", SlotOf(&ICoreWebView2WebResourceRequest::get_Uri), 3},
        {"WebResourceRequestedEventArgs::get_Request", SlotOf(&ICoreWebView2WebResourceRequestedEventArgs::get_Request), 3},
        {"WebResourceRequestedEventArgs::put_Response",
         SlotOf(&ICoreWebView2WebResourceRequestedEventArgs::put_Response), 5},
        {"WebMessageReceivedEventArgs::get_Source", SlotOf(&ICoreWebView2WebMessageReceivedEventArgs::get_Source), 3},
        {"WebMessageReceivedEventArgs::TryGetWebMessageAsString",
         SlotOf(&ICoreWebView2WebMessageReceivedEventArgs::TryGetWebMessageAsString), 5},
        {"ProcessFailedEventArgs::get_ProcessFailedKind",
         SlotOf(&ICoreWebView2ProcessFailedEventArgs::get_ProcessFailedKind), 3},
        {"ContextMenuTarget::get_Kind", SlotOf(&ICoreWebView2ContextMenuTarget::get_Kind), 3},
        {"ContextMenuTarget::get_IsEditable", SlotOf(&ICoreWebView2ContextMenuTarget::get_IsEditable), 4},
        {"ContextMenuTarget::get_HasSelection", SlotOf(&ICoreWebView2ContextMenuTarget::get_HasSelection), 14},
        {"ContextMenuRequestedEventArgs::get_ContextMenuTarget",
         SlotOf(&ICoreWebView2ContextMenuRequestedEventArgs::get_ContextMenuTarget), 4},
        {"ContextMenuRequestedEventArgs::put_Handled", SlotOf(&ICoreWebView2ContextMenuRequestedEventArgs::put_Handled), 8},

        {"EnvironmentCompletedHandler::Invoke",
         SlotOf(&ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler::Invoke), 3},
        {"ControllerCompletedHandler::Invoke", SlotOf(&ICoreWebView2CreateCoreWebView2ControllerCompletedHandler::Invoke), 3},
        {"NavigationCompletedEventHandler::Invoke", SlotOf(&ICoreWebView2NavigationCompletedEventHandler::Invoke), 3},
        {"WebMessageReceivedEventHandler::Invoke", SlotOf(&ICoreWebView2WebMessageReceivedEventHandler::Invoke), 3},
        {"WebResourceRequestedEventHandler::Invoke", SlotOf(&ICoreWebView2WebResourceRequestedEventHandler::Invoke), 3},
        {"ContextMenuRequestedEventHandler::Invoke", SlotOf(&ICoreWebView2ContextMenuRequestedEventHandler::Invoke), 3},
        {"ProcessFailedEventHandler::Invoke", SlotOf(&ICoreWebView2ProcessFailedEventHandler::Invoke), 3},
        {"NavigationStartingEventHandler::Invoke", SlotOf(&ICoreWebView2NavigationStartingEventHandler::Invoke), 3},
        {"NewWindowRequestedEventHandler::Invoke", SlotOf(&ICoreWebView2NewWindowRequestedEventHandler::Invoke), 3},
        {"PermissionRequestedEventHandler::Invoke", SlotOf(&ICoreWebView2PermissionRequestedEventHandler::Invoke), 3},
        {"DownloadStartingEventHandler::Invoke", SlotOf(&ICoreWebView2DownloadStartingEventHandler::Invoke), 3},
    };
    // A mismatch does not end the loop, so one run lists every shifted method, and the lowest
    // wrong slot of an interface shows about where its declarations go astray.
    for (const Case& c : cases) EXPECT_EQ(c.slot, c.documented) << c.method;
}

TEST(WebView2Com, CallbackAnswersForItsInterfaceOnlyAndForwardsInvoke) {
    // The callback captures these two by reference. They are declared before the handler and so
    // outlive it.
    int calls = 0;
    ICoreWebView2Environment* seen = nullptr;
    auto handler = shell::com::MakeCallback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [&](HRESULT result, ICoreWebView2Environment* environment) {
            ++calls;
            seen = environment;
            // E_ABORT differs from the E_FAIL passed in below, which shows that the caller gets
            // the callback's own result and not its argument handed back.
            return result == S_OK ? S_OK : E_ABORT;
        });

    void* out = nullptr;
    ASSERT_EQ(handler->QueryInterface(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler::kIid, &out), S_OK);
    // The interface pointer must be the object's own address, since the casts from void* to
    // IUnknown* here rely on both being the same.
    EXPECT_EQ(out, handler.Get());
    // A successful query hands its caller a reference. Were it not released, the count checked at
    // the end would be one too high.
    static_cast<IUnknown*>(out)->Release();
    ASSERT_EQ(handler->QueryInterface(IID_IUnknown, &out), S_OK);
    static_cast<IUnknown*>(out)->Release();
    // This handler's Invoke sits in slot 3 too but takes a controller, so answering for it would
    // let a caller pass the wrong kind of object.
    EXPECT_EQ(handler->QueryInterface(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler::kIid, &out),
              E_NOINTERFACE);
    // The variable still held the pointer from the query before, so null here shows that a refused
    // query clears it.
    EXPECT_EQ(out, nullptr);
    // The interface asked for is one the object has, so only the null result pointer can be the
    // reason for the refusal.
    EXPECT_EQ(handler->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

    // No object lives at this address. It may be passed along and stored, but a call through it,
    // even AddRef, would crash the test.
    auto* fake = reinterpret_cast<ICoreWebView2Environment*>(0x1000);
    EXPECT_EQ(handler->Invoke(S_OK, fake), S_OK);
    EXPECT_EQ(handler->Invoke(E_FAIL, nullptr), E_ABORT);
    EXPECT_EQ(calls, 2);
    // The first call stored 0x1000 and the second replaced it, so a null argument reaches the
    // callback like any other.
    EXPECT_EQ(seen, nullptr);

    // One reference is ours; a runtime's AddRef and Release balance out.
    EXPECT_EQ(handler->AddRef(), 2u);
    // Exactly 2 and then 1 also shows that the two successful queries were balanced and the two
    // refused ones took no reference.
    EXPECT_EQ(handler->Release(), 1u);
}

// The runtime calls handlers through a COM interface, which reports failure by HRESULT alone. A
// C++ exception must not travel out of Invoke into its frames.
TEST(WebView2Com, CallbackTurnsAnExceptionIntoAFailure) {
    auto handler = shell::com::MakeCallback<ICoreWebView2NavigationCompletedEventHandler>(
        [](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) -> HRESULT {
            throw std::runtime_error("boom");
        });
    // Null arguments will do because the callback throws without looking at them. An exception
    // that got out of Invoke would fail the test before any comparison.
    EXPECT_EQ(handler->Invoke(nullptr, nullptr), E_FAIL);
}

}  // namespace
}  // namespace lumora::webview2
