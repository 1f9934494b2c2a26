#pragma once
// Work handed from any thread to the thread of a window (the web view's or
// the native window's), through that window's messages.

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace lumora::shell {

// The message that tells the window to run the work queued for its thread.
constexpr UINT kRunQueued = WM_APP + 1;

// Work handed to the window's thread, run there one item after the other in
// the order given. Closed when the window goes: later work is refused and
// work still waiting is dropped.
class UiQueue {
public:
    // Accepts work for `hwnd`, which runs RunPending on kRunQueued.
    void Open(HWND hwnd) {
        std::lock_guard lock(mutex_);
        hwnd_ = hwnd;
    }

    bool Post(std::function<void()> work) {
        std::lock_guard lock(mutex_);
        if (!hwnd_) return false;
        items_.push_back(std::move(work));
        PostMessageW(hwnd_, kRunQueued, 0, 0);
        return true;
    }

    // On the window's thread.
    void RunPending() {
        while (true) {
            std::function<void()> work;
            {
                std::lock_guard lock(mutex_);
                if (items_.empty()) return;
                work = std::move(items_.front());
                items_.pop_front();
            }
            work();
        }
    }

    void Close() {
        std::deque<std::function<void()>> dropped;
        {
            std::lock_guard lock(mutex_);
            hwnd_ = nullptr;
            dropped.swap(items_);
        }
        // Destroyed outside the lock: a dropped item may signal a waiting
        // thread from its destructor.
    }

private:
    std::mutex mutex_;
    HWND hwnd_ = nullptr;
    std::deque<std::function<void()>> items_;
};

}  // namespace lumora::shell
