#pragma once
// UTF-8 decoding and encoding, one code point at a time.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lumora::utf8 {

// Decodes the code point that starts at s[i] and advances i past it. A byte
// that does not start a well-formed sequence (overlong forms, surrogates and
// values above U+10FFFF included) gives nothing and advances i by one.
std::optional<char32_t> Next(std::string_view s, size_t& i);

// Appends the UTF-8 form of a code point (at most U+10FFFF, no surrogate).
void Append(std::string& out, char32_t cp);

}  // namespace lumora::utf8
