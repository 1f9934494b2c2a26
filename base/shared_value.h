#pragma once
// A value the whole process shares, read and replaced whole under a lock of
// its own: the bounds of the install's waits, which tests shorten.

#include <mutex>

namespace lumora {

template <typename T>
class SharedValue {
public:
    T Get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void Set(const T& value) {
        std::lock_guard lock(mutex_);
        value_ = value;
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

}  // namespace lumora
