// Windows path rules, the same in both builds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/winpath.h"
#include "installer/install_path.h"

namespace lumora::winpath {
namespace {

// Used by the Clean test only: the InstallPath test further down, in another namespace, declares
// its own Case with different fields.
struct Case {
    const char* in;
    const char* want;
};

// "." elements vanish and ".." removes the element before it, so C:\Apps\.\Lumora\..\Other becomes
// C:\Apps\Other. With nothing left to remove, ".." is dropped under a root but kept in a relative
// path: in a\..\..\x the first cancels "a" and the second stays. "C:" without a separator is
// relative to the drive, hence "C:." and not "C:\".
TEST(WinPath, Clean) {
    const Case cases[] = {
        {"", "."},
        {"C:\\Apps\\Lumora", "C:\\Apps\\Lumora"},
        {"C:/Apps//Lumora/", "C:\\Apps\\Lumora"},
        {"C:\\Apps\\.\\Lumora\\..\\Other", "C:\\Apps\\Other"},
        {"C:\\..\\..\\x", "C:\\x"},
        {"C:\\", "C:\\"},
        {"C:", "C:."},
        {"C:x\\..\\..\\y", "C:..\\y"},
        {"a/../x", "x"},
        {"../x", "..\\x"},
        {"a\\..\\..\\x", "..\\x"},
        {"\\\\server\\share\\a\\..\\b", "\\\\server\\share\\b"},
        {"\\\\server\\share", "\\\\server\\share\\"},
        {"\\x\\\\y\\", "\\x\\y"},
        {"用户\\张三\\Lumora", "用户\\张三\\Lumora"},
    };
    for (const Case& c : cases) EXPECT_EQ(Clean(c.in), c.want) << c.in;
}

// An empty part adds no separator, and the result comes out cleaned: slashes turned, a trailing
// one dropped. Two empty parts give "", unlike Clean, which turns "" into ".".
TEST(WinPath, Join) {
    struct JoinCase {
        const char* a;
        const char* b;
        const char* want;
    };
    const JoinCase cases[] = {
        {"C:\\Program Files", "Lumora", "C:\\Program Files\\Lumora"},
        {"D:\\Apps\\Lumora\\", "core/lumoraCore.exe", "D:\\Apps\\Lumora\\core\\lumoraCore.exe"},
        {"D:\\Apps\\Lumora", "core/", "D:\\Apps\\Lumora\\core"},
        {"", "Lumora", "Lumora"},
        {"Lumora", "", "Lumora"},
        {"", "", ""},
        {"Lumora", "config.json", "Lumora\\config.json"},
    };
    for (const JoinCase& c : cases) EXPECT_EQ(Join(c.a, c.b), c.want) << c.a << " + " << c.b;
}

TEST(WinPath, DirAndBase) {
    struct DirCase {
        const char* in;
        const char* dir;
        const char* base;
    };
    const DirCase cases[] = {
        {"D:\\Apps\\Lumora", "D:\\Apps", "Lumora"},
        {"D:\\Lumora", "D:\\", "Lumora"},
        {"D:\\Apps\\Lumora\\\\Lumora.exe", "D:\\Apps\\Lumora", "Lumora.exe"},
        {"Lumora", ".", "Lumora"},
        {"\\\\server\\share\\Lumora", "\\\\server\\share\\", "Lumora"},
        {"C:\\", "C:\\", "\\"},
    };
    for (const DirCase& c : cases) {
        EXPECT_EQ(Dir(c.in), c.dir) << c.in;
        EXPECT_EQ(Base(c.in), c.base) << c.in;
    }
}

// A drive alone or a leading separator alone is not enough: C:x depends on that drive's current
// folder, and \x on the current drive.
TEST(WinPath, IsAbsolute) {
    EXPECT_TRUE(IsAbsolute("C:\\x"));
    EXPECT_TRUE(IsAbsolute("c:/x"));
    EXPECT_TRUE(IsAbsolute("\\\\server\\share\\x"));
    EXPECT_FALSE(IsAbsolute("C:x"));
    EXPECT_FALSE(IsAbsolute("\\x"));
    EXPECT_FALSE(IsAbsolute("x\\y"));
}


// Case, an extension and spaces before it do not hide a device name. Superscript one, two and
// three count as its digit, superscript four does not, and exactly one digit must follow COM or
// LPT.
TEST(WinPath, ElementProblemDeviceNames) {
    struct DeviceCase {
        const char* element;
        bool device;
    };
    const DeviceCase cases[] = {
        {"CON", true},           {"aux.txt", true},        {"Com1", true},         {"lpt9.log", true},
        {"COM\u00b9", true},      {"com\u00b2.txt", true},   {"LPT\u00b3", true},     {"lpt\u00b9 .dll", true},
        {"COM\u2074", false},     {"COM\u00b9\u00b9", false}, {"COM10", false},       {"LPT\u00b9\u00b2", false},
        {"COM\u00b9x", false},    {"COM", false},           {"console", false},     {"nul_", false},
    };
    for (const DeviceCase& c : cases) {
        // Null means the element is accepted, so the refused rows compare text and the accepted
        // ones the pointer itself.
        const char* problem = ElementProblem(c.element);
        if (c.device)
            EXPECT_STREQ(problem, "a reserved device name") << c.element;
        else
            EXPECT_EQ(problem, nullptr) << c.element << ": " << (problem ? problem : "");
    }
}

}  // namespace
}  // namespace lumora::winpath

namespace lumora {
namespace {

// The install folder's name alone: network and device forms, whatever the
// system would say of their drive, and the path limit over the longest
// name the install uses (the deepest entry under its staging name in the
// new tree beside the folder: ".lumora-new" + "\\" + ".lumora-new." + entry).
TEST(InstallPath, NameFormsAndTheLongestNameTheInstallUses) {
    // The folder is an owned string because the two length cases are built at run time.
    struct Case {
        std::string folder;
        ErrorCondition want;  // None: accepted
    };
    const std::vector<std::string> entries = {"Lumora.exe", "core/", "core/lumoraCore.exe"};
    // Here the deepest is the install record (".lumora-install.json", one
    // character longer than "core/lumoraCore.exe"), which the install adds.
    const size_t added = 11 + 1 + 12 + std::string(".lumora-install.json").size();
    const std::string base = "C:\\Apps\\";
    // Pads the 8-character base with "x" to exactly `length`, which must be at least 8 or the
    // unsigned subtraction wraps. The sum above is 11 + 1 + 12 + 20 = 44, so a folder of
    // kPathLimit - 44 characters just fits and one more is refused.
    const auto sized = [&](size_t length) { return base + std::string(length - base.size(), 'x'); };
    // Share forms are NotLocal however written: mixed slashes, "unc" in either case behind a
    // device prefix, even localhost. A device prefix before a drive is InvalidName instead.
    const Case cases[] = {
        {"C:\\Apps\\Lumora", ErrorCondition::None},
        {"\\\\server\\share\\Lumora", ErrorCondition::NotLocal},
        {"\\\\localhost\\C$\\Lumora", ErrorCondition::NotLocal},
        {"\\\\host@SSL@443\\DavWWWRoot\\Lumora", ErrorCondition::NotLocal},
        {"\\\\?\\UNC\\server\\share\\Lumora", ErrorCondition::NotLocal},
        {"\\\\.\\unc\\server\\share\\Lumora", ErrorCondition::NotLocal},
        {"/\\server\\share\\Lumora", ErrorCondition::NotLocal},
        {"\\\\?\\C:\\Lumora", ErrorCondition::InvalidName},
        {"\\\\.\\C:\\Lumora", ErrorCondition::InvalidName},
        {sized(kPathLimit - added), ErrorCondition::None},
        {sized(kPathLimit - added + 1), ErrorCondition::InvalidName},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        auto checked = CheckInstallPath(c.folder, entries);
        if (c.want == ErrorCondition::None) {
            // The streamed message is evaluated only when the check fails, so error() is not
            // called on a success.
            EXPECT_TRUE(checked) << checked.error().Message();
        } else {
            // ASSERT, not EXPECT: the next lines read the error, which an accepted path does not
            // have.
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error().Condition(), c.want) << checked.error().Message();
            // The error carries the folder as it was passed in, so the row starting with "/\" must
            // come back with its forward slash.
            EXPECT_EQ(checked.error().Subject(), c.folder);
        }
    }
}

}  // namespace
}  // namespace lumora

