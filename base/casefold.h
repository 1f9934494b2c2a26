#pragma once
// Case-insensitive comparison of names under Unicode simple case folding:
// every character is replaced by its one-character case fold, so "LUMORA.EXE"
// equals "Lumora.exe", "ΣΑΣ" equals "σας" and "K" (the Kelvin sign) equals
// "k"; foldings that need several characters ("ß" and "ss") do not apply.

#include <string_view>

namespace lumora {

// The simple case fold of one code point (itself when it has none).
char32_t SimpleFold(char32_t c);

// True when the two UTF-8 texts are equal after simple case folding. Bytes
// that are not well-formed UTF-8 only match the same bytes.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace lumora
