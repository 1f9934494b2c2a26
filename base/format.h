#pragma once
// printf-style message formatting with the verbs the messages use:
//   %s  a string             %d  a decimal number
//   %v  a value's natural text (an Error's message)
//   %w  like %v; Errorf keeps that Error as the cause of the result
//   %%  a percent sign
// Arguments are taken in order; a verb with no argument left prints
// "%!v(MISSING)", an argument with no verb left is dropped.

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"

namespace lumora {

namespace format_detail {

inline std::string Text(const std::string& s) { return s; }
inline std::string Text(std::string_view s) { return std::string(s); }
inline std::string Text(const char* s) { return s ? std::string(s) : std::string(); }
inline std::string Text(char c) { return std::string(1, c); }
inline std::string Text(bool b) { return b ? "true" : "false"; }
inline std::string Text(const Error& e) { return e.Message(); }
template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
std::string Text(T v) {
    return std::to_string(v);
}

std::string Apply(std::string_view format, const std::vector<std::string>& args);

template <class T>
const Error* AsError(const T& v) {
    if constexpr (std::is_same_v<std::remove_cvref_t<T>, Error>)
        return &v;
    else
        return nullptr;
}

// Index of the argument that "%w" consumes, or -1.
int WrapIndex(std::string_view format);

}  // namespace format_detail

template <class... Args>
std::string Sprintf(std::string_view format, const Args&... args) {
    return format_detail::Apply(format, {format_detail::Text(args)...});
}

// Formats an Error; an argument consumed by "%w" becomes its cause.
template <class... Args>
Error Errorf(std::string_view format, const Args&... args) {
    std::string message = Sprintf(format, args...);
    const int wrap = format_detail::WrapIndex(format);
    const Error* cause = nullptr;
    int i = 0;
    ((cause = (i++ == wrap && !cause) ? format_detail::AsError(args) : cause), ...);
    if (cause) return Error(std::move(message), *cause);
    return Error(std::move(message));
}

// `text` with every control character written out, so that it stays on one
// line of a log whatever it holds: a line break, a tab or a carriage return
// as \n, \t, \r, any other C0 or C1 control, DEL and the Unicode line and
// paragraph separators as \xNN or \uNNNN. Everything else is kept as it is.
std::string EscapeControls(std::string_view text);

}  // namespace lumora
