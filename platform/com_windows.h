#pragma once
// COM pieces shared by the platform's own *_windows.cpp files.

#include <windows.h>

namespace lumora::platform {

// A COM interface pointer, released when the object goes.
template <class T>
struct ComPtr {
    T* p = nullptr;
    ComPtr() = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr() {
        if (p) p->Release();
    }
    T* operator->() const { return p; }
    // For an out-parameter: releases what is held first.
    T** Out() {
        if (p) p->Release();
        p = nullptr;
        return &p;
    }
    void** OutVoid() { return reinterpret_cast<void**>(Out()); }
};

}  // namespace lumora::platform
