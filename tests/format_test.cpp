// Message formatting: the verbs the engine's messages use, and %w's cause.
#include <gtest/gtest.h>

#include "base/format.h"

namespace lumora {
namespace {

// Compares Sprintf's whole output for matched, missing and surplus arguments, then checks that
// Errorf keeps a cause only for %w.
TEST(Format, Verbs) {
    EXPECT_EQ(Sprintf("failed to kill process %s (PID: %d): %v", std::string("Lumora.exe"), 4242u,
                      Error("Access is denied.")),
              "failed to kill process Lumora.exe (PID: 4242): Access is denied.");
    EXPECT_EQ(Sprintf("100%% of %d", -3), "100% of -3");
    // A verb with no argument left prints a marker naming the verb; the call still returns text.
    EXPECT_EQ(Sprintf("%s and %s", "one"), "one and %!s(MISSING)");
    // Surplus arguments leave no trace in the output.
    EXPECT_EQ(Sprintf("no verbs", 1, 2), "no verbs");
    EXPECT_EQ(Sprintf("trailing %"), "trailing %");
}

TEST(Format, WrapKeepsTheCause) {
    const Error cause("The system cannot find the path specified.");
    const Error e = Errorf("failed to get absolute path for target dir: %w", cause);
    EXPECT_EQ(e.Message(), "failed to get absolute path for target dir: The system cannot find the path specified.");
    ASSERT_NE(e.Cause(), nullptr);
    EXPECT_EQ(e.Cause()->Message(), cause.Message());

    // %v prints the message too, but leaves Cause() null.
    EXPECT_EQ(Errorf("failed: %v", cause).Cause(), nullptr);
    // Here %w takes the second argument, so the cause isn't tied to the first.
    const Error second = Errorf("%s: %w", std::string("step"), Error("inner"));
    ASSERT_NE(second.Cause(), nullptr);
    EXPECT_EQ(second.Cause()->Message(), "inner");
}

}  // namespace
}  // namespace lumora
