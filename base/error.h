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

// What kind of trouble an error reports, the same on every OS. Each OS
// translates its own codes into these in one place (platform/oserror_*);
// the engine sets the ones no system call gives (a link, a bad name, a
// damaged archive).
enum class ErrorCondition : unsigned char {
    None,          // nothing more specific is known
    InUse,         // another program holds the file (sharing violation, lock, delete pending)
    DiskFull,      // no space left on the volume
    AccessDenied,  // the caller lacks the right
    Link,          // a link, junction or other reparse point where none may be
    InvalidName,   // a name the file system cannot hold, or a path that is not allowed
    Damaged,       // the data is not what it should be (a corrupt archive entry)
    Untrusted,     // accounts other than administrators may change the folder, or one above it
    NotLocal,      // on a network, or on a volume that keeps no rights
};

class Error {
public:
    Error() = default;
    explicit Error(std::string message) : message_(std::move(message)) {}
    Error(std::string message, Error cause)
        : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}
    // An error of a known condition; `subject` names the file or folder it
    // concerns, when there is one.
    Error(std::string message, ErrorCondition condition, std::string subject = {})
        : message_(std::move(message)), subject_(std::move(subject)), condition_(condition) {}

    const std::string& Message() const { return message_; }
    // The wrapped error, or nullptr.
    const Error* Cause() const { return cause_.get(); }

    // The first condition other than None along the chain of causes, this
    // error first.
    ErrorCondition Condition() const {
        for (const Error* e = this; e; e = e->Cause())
            if (e->condition_ != ErrorCondition::None) return e->condition_;
        return ErrorCondition::None;
    }
    // The file or folder of the error that gave Condition(), or "".
    const std::string& Subject() const {
        for (const Error* e = this; e; e = e->Cause())
            if (e->condition_ != ErrorCondition::None) return e->subject_;
        static const std::string none;
        return none;
    }

private:
    std::string message_;
    std::shared_ptr<const Error> cause_;
    std::string subject_;
    ErrorCondition condition_ = ErrorCondition::None;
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
inline std::unexpected<Error> Fail(std::string message, ErrorCondition condition, std::string subject = {}) {
    return std::unexpected(Error(std::move(message), condition, std::move(subject)));
}

}  // namespace lumora

// Returns the error of a failed Result from the enclosing function, else
// yields the value (nothing for Result<void>).
#define TRY(expr)                                                             \
    __extension__({                                                           \
        auto&& try_result_ = (expr);                                          \
        if (!try_result_) return std::unexpected(std::move(try_result_).error()); \
        std::move(try_result_).value();                                       \
    })
