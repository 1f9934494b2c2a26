// The stack protector's guard and failure handler that every Windows program
// of this build carries: the guard is seeded before main with a value of
// this process's own, and a function whose stack is overrun ends the process
// at once with the status Windows gives a failed stack check.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

extern "C" uintptr_t __stack_chk_guard;

namespace {

// What the guard holds until it is seeded.
constexpr uintptr_t kUnseeded = static_cast<uintptr_t>(0x2f8e4d27c3b1a695ull);

volatile size_t overrun = 64;

[[gnu::noinline]] int Overrun() {
    char buffer[16];
    std::memset(buffer, 'x', overrun);  // past its end, over the guard
    asm volatile("" : : "r"(buffer) : "memory");  // the writes count
    return buffer[3];
}

TEST(StackGuard, IsSeededBeforeMain) {
    EXPECT_NE(__stack_chk_guard, kUnseeded);
    EXPECT_NE(__stack_chk_guard, 0u);
    // A zero low byte stops string copies at it.
    EXPECT_EQ(__stack_chk_guard & 0xff, 0u);
}

TEST(StackGuardDeathTest, OverrunEndsTheProcessAsAFailedStackCheck) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(Overrun(), ::testing::ExitedWithCode(static_cast<int>(STATUS_STACK_BUFFER_OVERRUN)), "");
}

}  // namespace
