#pragma once
// Owning handles for COM: an interface pointer released on every way out,
// a COM-allocated string freed the same way, and callback objects that
// forward a runtime's Invoke to a C++ function; and the text of an HRESULT.

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/oserror.h"

namespace lumora::shell::com {

// The system's text for an HRESULT with its code: "Access is denied. (0x80070005)".
inline std::string HresultText(HRESULT hr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    return platform::SystemMessage(static_cast<unsigned long>(hr)) + " (" + code + ")";
}

template <class T>
class Ptr {
public:
    Ptr() = default;
    Ptr(std::nullptr_t) {}
    ~Ptr() { Reset(); }

    // Takes over a reference the caller owns.
    static Ptr Adopt(T* p) {
        Ptr out;
        out.p_ = p;
        return out;
    }
    // Adds a reference of its own.
    static Ptr Share(T* p) {
        if (p) p->AddRef();
        return Adopt(p);
    }

    Ptr(const Ptr& other) : p_(other.p_) {
        if (p_) p_->AddRef();
    }
    Ptr(Ptr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Ptr& operator=(Ptr other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }

    T* Get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

    // For out-parameters: releases what is held and hands out the slot.
    T** Put() {
        Reset();
        return &p_;
    }
    void** PutVoid() { return reinterpret_cast<void**>(Put()); }

    void Reset() {
        if (p_) std::exchange(p_, nullptr)->Release();
    }

    // The same object through another of its interfaces (one that declares
    // its identifier as kIid), or null when it has none.
    template <class U>
    Ptr<U> As() const {
        Ptr<U> out;
        if (p_) p_->QueryInterface(U::kIid, out.PutVoid());
        return out;
    }

private:
    T* p_ = nullptr;
};

// A string that a COM method allocated with CoTaskMemAlloc.
class TaskString {
public:
    TaskString() = default;
    TaskString(const TaskString&) = delete;
    TaskString& operator=(const TaskString&) = delete;
    ~TaskString() { CoTaskMemFree(p_); }

    wchar_t** Put() {
        CoTaskMemFree(std::exchange(p_, nullptr));
        return &p_;
    }
    std::wstring_view View() const { return p_ ? std::wstring_view(p_) : std::wstring_view(); }

private:
    wchar_t* p_ = nullptr;
};

// COM initialised for the calling thread as a single-threaded apartment,
// uninitialised again at the end of the scope.
class Apartment {
public:
    Apartment() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~Apartment() {
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    Apartment(const Apartment&) = delete;
    Apartment& operator=(const Apartment&) = delete;
    HRESULT Result() const { return result_; }

private:
    HRESULT result_;
};

// A callback object for an interface that is IUnknown plus one Invoke and
// declares its identifier as kIid. The function runs on whatever thread the
// caller invokes it; it must not throw (an exception becomes E_FAIL).
template <class I, class Method>
class Callback;

template <class I, class... Args>
class Callback<I, HRESULT (STDMETHODCALLTYPE I::*)(Args...)> final : public I {
public:
    explicit Callback(std::function<HRESULT(Args...)> fn) : fn_(std::move(fn)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, I::kIid)) {
            *out = static_cast<I*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
        try {
            return fn_(args...);
        } catch (...) {
            return E_FAIL;
        }
    }

private:
    std::atomic<ULONG> refs_{1};
    std::function<HRESULT(Args...)> fn_;
};

template <class I, class F>
Ptr<I> MakeCallback(F&& fn) {
    return Ptr<I>::Adopt(new Callback<I, decltype(&I::Invoke)>(std::forward<F>(fn)));
}

}  // namespace lumora::shell::com
