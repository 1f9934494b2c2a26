#pragma once
// A kernel handle, closed when the object goes (Windows build only; for the
// platform's own *_windows.cpp files).

#include <windows.h>

#include <utility>

namespace lumora::platform {

class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    UniqueHandle(UniqueHandle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            reset();
            h_ = std::exchange(other.h_, nullptr);
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }
    HANDLE release() { return std::exchange(h_, nullptr); }
    void reset() {
        if (h_) CloseHandle(h_);
        h_ = nullptr;
    }
    // Closes now and reports CloseHandle's own failure (0 or an error code).
    DWORD Close() {
        const HANDLE h = std::exchange(h_, nullptr);
        return !h || CloseHandle(h) ? 0 : GetLastError();
    }

private:
    HANDLE h_ = nullptr;
};

}  // namespace lumora::platform
