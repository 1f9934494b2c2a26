// Late-bound automation, the same contract on both builds: the host's
// stand-in refuses what COM refuses.
#include <gtest/gtest.h>

#include "base/winpath.h"
#include "platform/automation.h"
#include "platform/env.h"
#include "tests/support/product_process.h"
#include "tests/support/testing.h"

namespace {

namespace fs = std::filesystem;
using lumora::platform::AutomationObject;
using lumora::platform::ComApartment;

// Each test gets its own hidden desktop and sandbox, built before the test body. Members are
// destroyed in reverse order, so the sandbox goes before the desktop does.
class AutomationTest : public ::testing::Test {
protected:
    lumora::testing::ScopedHiddenDesktop hiddenDesktop_;
    lumora::testing::ScopedSandbox sandbox_;
};

TEST_F(AutomationTest, ObjectsNeedAnApartmentAndAKnownProgId) {
    // Has to come before the ComApartment below: the same ProgID is refused here and accepted once
    // the apartment exists.
    EXPECT_FALSE(AutomationObject::Create("WScript.Shell").has_value()) << "created outside an apartment";
    ComApartment com;
    ASSERT_TRUE(com.Initialized());
    EXPECT_TRUE(AutomationObject::Create("WScript.Shell").has_value());
    EXPECT_FALSE(AutomationObject::Create("Lumora.NoSuchObject").has_value());
}

TEST_F(AutomationTest, MembersAreCalledByName) {
    ComApartment com;
    auto shell = AutomationObject::Create("WScript.Shell");
    ASSERT_TRUE(shell.has_value()) << shell.error().Message();
    const std::string file = lumora::winpath::Join(sandbox_.EngineRoot(), "Made.lnk");
    fs::create_directories(lumora::platform::NativePath(sandbox_.EngineRoot()));

    // An unknown member comes back as an error value and the object stays usable, as the next call
    // on the same shell shows.
    EXPECT_FALSE(shell->CallForObject("NoSuchMethod", {file}).has_value());
    auto shortcut = shell->CallForObject("createshortcut", {file});  // names ignore case
    ASSERT_TRUE(shortcut.has_value()) << shortcut.error().Message();
    EXPECT_FALSE(shortcut->Put("NoSuchProperty", "x").has_value());
    // "Save" returns nothing: no object to hand out.
    EXPECT_FALSE(shortcut->CallForObject("Save").has_value());
    // CallForObject reported an error for "Save", yet the method did run: the error means that no
    // object came back, not that nothing happened.
    EXPECT_TRUE(fs::exists(lumora::platform::NativePath(file)));
}

}  // namespace
