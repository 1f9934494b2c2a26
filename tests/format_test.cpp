// Message formatting: the verbs the engine's messages use, and %w's cause.
#include <gtest/gtest.h>

#include "base/format.h"

namespace lumora {
namespace {

TEST(Format, Verbs) {
    EXPECT_EQ(Sprintf("failed to kill process %s (PID: %d): %v", std::string("Lumora.exe"), 4242u,
                      Error("Access is denied.")),
              "failed to kill process Lumora.exe (PID: 4242): Access is denied.");
    // %% takes no argument, so -3 is still there for %d.
    EXPECT_EQ(Sprintf("100%% of %d", -3), "100% of -3");
    EXPECT_EQ(Sprintf("%s and %s", "one"), "one and %!s(MISSING)");
    // Surplus arguments are dropped without a marker, unlike missing ones.
    EXPECT_EQ(Sprintf("no verbs", 1, 2), "no verbs");
    EXPECT_EQ(Sprintf("trailing %"), "trailing %");
}

TEST(Format, WrapKeepsTheCause) {
    const Error cause("The system cannot find the path specified.");
    const Error e = Errorf("failed to get absolute path for target dir: %w", cause);
    EXPECT_EQ(e.Message(), "failed to get absolute path for target dir: The system cannot find the path specified.");
    ASSERT_NE(e.Cause(), nullptr);
    EXPECT_EQ(e.Cause()->Message(), cause.Message());

    // %v puts in the same text but records no cause.
    EXPECT_EQ(Errorf("failed: %v", cause).Cause(), nullptr);
    // The inner Error is a temporary, gone before Cause() is read below, so the result must not
    // merely point at it.
    const Error second = Errorf("%s: %w", std::string("step"), Error("inner"));
    ASSERT_NE(second.Cause(), nullptr);
    EXPECT_EQ(second.Cause()->Message(), "inner");
}


TEST(Format, EscapeControlsKeepsTextOnOneLine) {
    struct Case {
        std::string in;
        std::string out;
    };
    // The explicit length 19 carries the text past its embedded NUL, where a plain literal would
    // stop. Rows also pin the edges of the escaped ranges: U+009F is escaped but U+00A0 kept,
    // U+2028 escaped but U+2027 kept. A lone lead byte, \xc2, passes through unchanged.
    const Case cases[] = {
        {"C:\\Program Files\\Lumora \u4e2d\u6587", "C:\\Program Files\\Lumora \u4e2d\u6587"},
        {"a\nb\r\nc\td", "a\\nb\\r\\nc\\td"},
        {std::string("nul\0bell\a esc\x1b del\x7f", 19), "nul\\x00bell\\x07 esc\\x1b del\\x7f"},
        {"next\u0085line\u009f \u00a0kept", "next\\u0085line\\u009f \u00a0kept"},
        {"line\u2028para\u2029 \u2027kept", "line\\u2028para\\u2029 \u2027kept"},
        {"cut \xc2", "cut \xc2"},
    };
    for (const Case& c : cases) EXPECT_EQ(EscapeControls(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace lumora
