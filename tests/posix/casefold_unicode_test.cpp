// The simple case fold agrees with ICU's for every code point.
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/uversion.h>

#include "base/casefold.h"

namespace {

TEST(SimpleFold, AgreesWithIcuForEveryCodePoint) {
    // The fold table follows Unicode 15.0; an ICU of another Unicode version
    // may differ in characters added since.
    UVersionInfo version;
    u_getUnicodeVersion(version);
    if (version[0] != 15 || version[1] != 0) GTEST_SKIP() << "ICU implements another Unicode version";
    int mismatches = 0;
    for (UChar32 c = 0; c <= 0x10FFFF && mismatches < 20; ++c) {
        const UChar32 expected = u_foldCase(c, U_FOLD_CASE_DEFAULT);
        const char32_t actual = lumora::SimpleFold(static_cast<char32_t>(c));
        if (static_cast<UChar32>(actual) != expected) {
            ADD_FAILURE() << std::hex << "U+" << c << " folds to U+" << static_cast<UChar32>(actual)
                          << ", ICU says U+" << expected;
            ++mismatches;
        }
    }
}

}  // namespace
