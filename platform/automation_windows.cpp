#include <windows.h>
#include <oleauto.h>
#include <shlobj.h>

#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/automation.h"
#include "platform/com_windows.h"
#include "platform/handle_windows.h"
#include "platform/oserror.h"
#include "platform/shell_folders.h"
#include "platform/wintext.h"

namespace lumora::platform {

namespace {

std::unexpected<Error> HresultError(HRESULT hr) {
    return SystemFailure(static_cast<SystemCode>(hr));
}

// A VARIANT, cleared when the object goes.
struct Variant {
    // Must be initialised before use, because the destructor reads the type tag to decide what to
    // free: a BSTR is freed, an interface pointer is released.
    VARIANT v;
    Variant() { VariantInit(&v); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    ~Variant() { VariantClear(&v); }
};

// The strings of an EXCEPINFO, freed when the object goes.
struct ExceptionInfo {
    // Zeroed so that strings the callee never fills stay null, which SysFreeString accepts.
    EXCEPINFO info{};
    ExceptionInfo() = default;
    ExceptionInfo(const ExceptionInfo&) = delete;
    ExceptionInfo& operator=(const ExceptionInfo&) = delete;
    ~ExceptionInfo() {
        SysFreeString(info.bstrSource);
        SysFreeString(info.bstrDescription);
        SysFreeString(info.bstrHelpFile);
    }
};

}  // namespace

// S_FALSE, given when the thread is already initialised, counts as success and needs its own
// CoUninitialize. A thread already in another apartment model gives a failure, which must not be
// balanced.
ComApartment::ComApartment() : initialized_(SUCCEEDED(CoInitialize(nullptr))) {}

ComApartment::~ComApartment() {
    if (initialized_) CoUninitialize();
}

struct AutomationObject::Impl {
    IDispatch* dispatch = nullptr;  // one reference, owned
    // Adopts the caller's reference without AddRef, so the caller must not release it afterwards.
    explicit Impl(IDispatch* d) : dispatch(d) {}
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() {
        if (dispatch) dispatch->Release();
    }

    // Invokes a member by name with string arguments, leaving its result in
    // `result`.
    Result<void> Invoke(std::string_view name, WORD flags, std::initializer_list<std::string_view> args,
                        VARIANT* result) {
        std::wstring wname = Widen(name);
        // GetIDsOfNames wants a writable string pointer, hence the local copy instead of a
        // constant.
        LPOLESTR names[] = {wname.data()};
        DISPID member = 0;
        HRESULT hr = dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &member);
        if (FAILED(hr)) return HresultError(hr);

        // Arguments go in reverse order.
        std::vector<Variant> values(args.size());
        // Filled from the back: for the arguments (a, b), a lands in values[1] and b in values[0].
        size_t i = args.size();
        for (std::string_view arg : args) {
            const std::wstring text = Widen(arg);
            VARIANT& v = values[--i].v;
            // The tag is set before the allocation; if that fails, the variant holds a null BSTR,
            // which clears harmlessly, and the strings made so far are freed with `values`.
            v.vt = VT_BSTR;
            v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
            if (!v.bstrVal) return HresultError(E_OUTOFMEMORY);
        }
        // DISPPARAMS needs a plain VARIANTARG array. These copies share the BSTRs of `values`, so
        // they must not be cleared, and `values` has to outlive the Invoke call.
        std::vector<VARIANTARG> raw(values.size());
        for (size_t k = 0; k < values.size(); ++k) raw[k] = values[k].v;  // shallow; `values` owns

        DISPID putId = DISPID_PROPERTYPUT;
        DISPPARAMS params{};
        params.rgvarg = raw.empty() ? nullptr : raw.data();
        params.cArgs = static_cast<UINT>(raw.size());
        // A property put has to pass the new value as an argument named DISPID_PROPERTYPUT; method
        // calls have no named arguments.
        if (flags & DISPATCH_PROPERTYPUT) {
            params.rgdispidNamedArgs = &putId;
            params.cNamedArgs = 1;
        }
        ExceptionInfo exception;
        UINT argError = 0;
        hr = dispatch->Invoke(member, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &exception.info,
                              &argError);
        // The most specific error wins: the object's own description, then its failure code, and
        // if it gave neither, DISP_E_EXCEPTION itself through the check below.
        if (hr == DISP_E_EXCEPTION) {
            // An object may postpone filling in its exception details, so this callback has to run
            // before they are read.
            if (exception.info.pfnDeferredFillIn) exception.info.pfnDeferredFillIn(&exception.info);
            if (exception.info.bstrDescription && *exception.info.bstrDescription)
                return std::unexpected(Error(Narrow(exception.info.bstrDescription)));
            if (FAILED(exception.info.scode)) return HresultError(exception.info.scode);
        }
        if (FAILED(hr)) return HresultError(hr);
        return {};
    }
};

AutomationObject::AutomationObject() = default;
AutomationObject::AutomationObject(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AutomationObject::AutomationObject(AutomationObject&& other) noexcept = default;
AutomationObject& AutomationObject::operator=(AutomationObject&& other) noexcept = default;
AutomationObject::~AutomationObject() = default;

Result<AutomationObject> AutomationObject::Create(std::string_view progId) {
    const std::wstring wprogId = Widen(progId);
    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(wprogId.c_str(), &clsid);
    if (FAILED(hr)) return HresultError(hr);
    IUnknown* unknown = nullptr;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_SERVER, IID_IUnknown, reinterpret_cast<void**>(&unknown));
    if (FAILED(hr)) return HresultError(hr);
    IDispatch* dispatch = nullptr;
    hr = unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
    // Released whether or not the query succeeded; on success `dispatch` holds a reference of its
    // own.
    unknown->Release();
    if (FAILED(hr)) return HresultError(hr);
    return AutomationObject(std::make_unique<Impl>(dispatch));
}

struct ShellWarmUp::Impl {
    UniqueHandle stop{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::thread worker;

    void Run() {
        // From the system folder only, as every library of the process.
        for (const wchar_t* name : {L"ole32.dll", L"oleaut32.dll", L"shell32.dll"})
            LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        (void)DesktopFolder();
        {
            ComApartment com;
            if (com.Initialized()) {
                if (auto shell = AutomationObject::Create("WScript.Shell"))
                    (void)shell->CallForObject("CreateShortcut", {"C:\\warm-up.lnk"});
            }
            // A single-threaded apartment serves its messages while it lasts.
            const HANDLE stopped = stop.get();
            while (stopped && MsgWaitForMultipleObjects(1, &stopped, FALSE, INFINITE, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) {
                MSG message;
                while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
            }
        }
    }
};

ShellWarmUp::ShellWarmUp() : impl_(std::make_unique<Impl>()) {
    Impl& impl = *impl_;
    try {
        impl.worker = std::thread([&impl] { impl.Run(); });
    } catch (const std::system_error&) {
        // No thread: the shortcut step does it all itself.
    }
}

ShellWarmUp::~ShellWarmUp() {
    if (impl_->stop) SetEvent(impl_->stop.get());
    if (impl_->worker.joinable()) impl_->worker.join();
}

Result<void> AutomationObject::Call(std::string_view method, std::initializer_list<std::string_view> args) {
    // The pointer is null in a default-constructed or moved-from object.
    if (!impl_) return HresultError(E_POINTER);
    // Receives whatever the method returns, so that a returned string or object is freed here
    // instead of leaking.
    Variant result;
    return impl_->Invoke(method, DISPATCH_METHOD, args, &result.v);
}

Result<AutomationObject> AutomationObject::CallForObject(std::string_view method,
                                                         std::initializer_list<std::string_view> args) {
    if (!impl_) return HresultError(E_POINTER);
    Variant result;
    TRY(impl_->Invoke(method, DISPATCH_METHOD, args, &result.v));
    if (result.v.vt != VT_DISPATCH || !result.v.pdispVal) return HresultError(DISP_E_TYPEMISMATCH);
    // Take over the result's reference.
    IDispatch* object = std::exchange(result.v.pdispVal, nullptr);
    // With the tag emptied, the Variant's destructor leaves alone the reference that now belongs
    // to the new object.
    result.v.vt = VT_EMPTY;
    return AutomationObject(std::make_unique<Impl>(object));
}

Result<void> AutomationObject::Put(std::string_view property, std::string_view value) {
    if (!impl_) return HresultError(E_POINTER);
    Variant result;
    return impl_->Invoke(property, DISPATCH_PROPERTYPUT, {value}, &result.v);
}

Result<std::string> ReadShortcutTarget(std::string_view shortcutFile) {
    ComPtr<IShellLinkW> link;
    HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void**>(&link.p));
    if (FAILED(hr)) return HresultError(hr);
    ComPtr<IPersistFile> file;
    hr = link.p->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file.p));
    if (FAILED(hr)) return HresultError(hr);
    const std::wstring name = Widen(shortcutFile);
    hr = file.p->Load(name.c_str(), STGM_READ);
    if (FAILED(hr)) return HresultError(hr);
    // The path as it was set, not resolved against the file system; S_FALSE
    // and an empty text when there is none.
    std::wstring target(32768, L'\0');
    hr = link.p->GetPath(target.data(), static_cast<int>(target.size()), nullptr, SLGP_RAWPATH);
    if (FAILED(hr)) return HresultError(hr);
    // Cuts the zero-filled buffer at the first terminator; without this the result would carry
    // thousands of trailing nulls. A 10-character path leaves 10 characters, and no path leaves an
    // empty string.
    target.resize(wcsnlen(target.c_str(), target.size()));
    return Narrow(target);
}

}  // namespace lumora::platform
