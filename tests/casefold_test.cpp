// Name comparison under Unicode simple case folding.
#include <gtest/gtest.h>

#include "base/casefold.h"

namespace {

TEST(EqualFold, Cases) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    const Case cases[] = {
        {"Lumora.exe", "Lumora.exe", true},
        {"LUMORA.EXE", "lumora.exe", true},
        {"Lumora.exe", "Lumora.ex", false},
        {"Lumora.exe", "Lumora.exe ", false},
        {"", "", true},
        {"", "a", false},
        {"@[`{", "@[`{", true},
        {"@", "`", false},  // neighbours of the letters are not letters
        {"[", "{", false},
        // Latin-1 and beyond, in two-, three- and four-byte UTF-8.
        {"ÀÉÎÕÜ", "àéîõü", true},
        {"Ÿ", "ÿ", true},
        {"×", "÷", false},
        {"ΣΑΣ", "σας", true},        // final sigma folds like sigma
        {"ПРОГРАММА", "программа", true},
        {"ԱՐՄ", "արմ", true},
        {"ＬＵＭＯＲＡ", "ｌｕｍｏｒａ", true},
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", true},  // Deseret long I
        {"K", "k", true},       // Kelvin sign
        {"Å", "å", true},       // Angstrom sign
        {"ſ", "S", true},       // long s
        {"ǅ", "ǆ", true},       // titlecase digraph
        {"ẞ", "ß", true},       // capital sharp s folds to ß, simply
        {"ß", "ss", false},     // full folding only
        {"İ", "i", false},      // Turkic mapping only
        {"ı", "i", false},
        {"文件.exe", "文件.EXE", true},
        // Ill-formed bytes match only themselves, never a character.
        {"a\xFF", "a\xFF", true},
        {"a\xFF", "a\xFE", false},
        {"\xC3", "\xC3\xA0", false},
        {"\xC0\x80", "\xC0\x80", true},   // overlong form: bytes, not U+0000
        {"\xC0\x80", "", false},
        {"\xED\xA0\x80", "\xED\xA0\x80", true},  // a surrogate
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lumora::EqualFold(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(lumora::EqualFold(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }
}

}  // namespace
