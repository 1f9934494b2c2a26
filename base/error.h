#pragma once
// Errors are values. An operation that can fail returns Result<T>: the value,
// or an Error whose message is the text the user-facing layers show or log.
// An Error made with Wrap keeps the error it wraps as its cause, the way a
// "%w" in a message format does.

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace lumora {

class Error {
public:
    Error() = default;
    explicit Error(std::string message) : message_(std::move(message)) {}
    Error(std::string message, Error cause)
        : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}

    const std::string& Message() const { return message_; }
    // The wrapped error, or nullptr.
    const Error* Cause() const { return cause_.get(); }

private:
    std::string message_;
    std::shared_ptr<const Error> cause_;
};

// The value of an operation that can fail, or its error. [[nodiscard]], so
// that a dropped error is a compiler warning.
template <class T = void>
class [[nodiscard]] Result : public std::expected<T, Error> {
public:
    using std::expected<T, Error>::expected;
    Result(std::expected<T, Error> other) : std::expected<T, Error>(std::move(other)) {}
};

inline std::unexpected<Error> Fail(std::string message) { return std::unexpected(Error(std::move(message))); }

}  // namespace lumora

// Returns the error of a failed Result from the enclosing function, else
// yields the value (nothing for Result<void>).
#define TRY(expr)                                                             \
    __extension__({                                                           \
        auto&& try_result_ = (expr);                                          \
        if (!try_result_) return std::unexpected(std::move(try_result_).error()); \
        std::move(try_result_).value();                                       \
    })
