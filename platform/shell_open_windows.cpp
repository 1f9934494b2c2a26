// The desktop's own Explorer process starts the file: its ShellExecute runs
// with Explorer's token, the logged-on user's, unelevated.
#include <windows.h>
#include <exdisp.h>
#include <oleauto.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shlobj.h>

#include "base/format.h"
#include "platform/automation.h"
#include "platform/com_windows.h"
#include "platform/oserror.h"
#include "platform/shell_open.h"
#include "platform/wintext.h"

namespace lumora::platform {

namespace {

// Names the step at which the chain of calls stopped, with the system's text for its HRESULT.
std::unexpected<Error> Failed(std::string_view step, HRESULT hr) {
    return Fail(Sprintf("failed to start as the desktop's user: %s: %s", step,
                        SystemMessage(static_cast<SystemCode>(hr))));
}

// A BSTR, freed when the object goes.
struct Bstr {
    // Owned here; SysAllocString copies the widened text, so the temporary it came from may go at
    // once.
    BSTR b;
    explicit Bstr(std::string_view text) : b(SysAllocString(Widen(text).c_str())) {}
    // A copy would hold the same pointer, and the second destructor would free it again.
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { SysFreeString(b); }
};

}  // namespace

Result<void> OpenUnelevated(std::string_view file, std::string_view workingFolder) {
    ComApartment com;
    ComPtr<IShellWindows> windows;
    HRESULT hr = CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_IShellWindows,
                                  windows.OutVoid());
    if (FAILED(hr)) return Failed("no shell windows", hr);

    // The desktop's window, as an automation object.
    VARIANT location;
    VariantInit(&location);
    location.vt = VT_I4;
    location.lVal = CSIDL_DESKTOP;
    VARIANT root;
    VariantInit(&root);
    long hwnd = 0;
    ComPtr<IDispatch> desktop;
    hr = windows->FindWindowSW(&location, &root, SWC_DESKTOP, &hwnd, SWFO_NEEDDISPATCH, desktop.Out());
    if (hr != S_OK || !desktop.p) return Failed("no desktop window", FAILED(hr) ? hr : E_FAIL);

    ComPtr<IServiceProvider> services;
    hr = desktop->QueryInterface(IID_IServiceProvider, services.OutVoid());
    if (FAILED(hr)) return Failed("the desktop offers no services", hr);
    ComPtr<IShellBrowser> browser;
    hr = services->QueryService(SID_STopLevelBrowser, IID_IShellBrowser, browser.OutVoid());
    if (FAILED(hr)) return Failed("no desktop browser", hr);
    ComPtr<IShellView> view;
    hr = browser->QueryActiveShellView(view.Out());
    if (FAILED(hr) || !view.p) return Failed("no desktop view", FAILED(hr) ? hr : E_FAIL);
    ComPtr<IDispatch> background;
    hr = view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, background.OutVoid());
    if (FAILED(hr)) return Failed("no desktop view object", hr);
    ComPtr<IShellFolderViewDual> folderView;
    hr = background->QueryInterface(IID_IShellFolderViewDual, folderView.OutVoid());
    if (FAILED(hr)) return Failed("no folder view", hr);
    ComPtr<IDispatch> application;
    hr = folderView->get_Application(application.Out());
    if (FAILED(hr) || !application.p) return Failed("no shell application", FAILED(hr) ? hr : E_FAIL);
    ComPtr<IShellDispatch2> shell;
    hr = application->QueryInterface(IID_IShellDispatch2, shell.OutVoid());
    if (FAILED(hr)) return Failed("no shell dispatch", hr);

    // Explorer's ShellExecute: no arguments, the folder, the default verb,
    // a normal window.
    Bstr name(file);
    VARIANT arguments;
    VariantInit(&arguments);
    VARIANT folder;
    VariantInit(&folder);
    Bstr folderText(workingFolder);
    if (!workingFolder.empty()) {
        folder.vt = VT_BSTR;
        folder.bstrVal = folderText.b;
    }
    VARIANT verb;
    VariantInit(&verb);
    VARIANT show;
    VariantInit(&show);
    show.vt = VT_I4;
    show.lVal = SW_SHOWNORMAL;
    hr = shell->ShellExecute(name.b, arguments, folder, verb, show);
    if (FAILED(hr)) return Failed("the shell refused", hr);
    return {};
}

}  // namespace lumora::platform
