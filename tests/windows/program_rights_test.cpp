// The security descriptor the install makes its files and folders with, as
// handed to the system: Wine does not keep it, so it is checked here
// before any file system sees it.
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/rights.h"
#include "platform/rights_windows.h"
#include "platform/wintext.h"

namespace lumora {
namespace {

std::string Sddl(PSECURITY_DESCRIPTOR descriptor) {
    wchar_t* text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                              &text, nullptr))
        return "";
    std::string out = platform::Narrow(text);
    LocalFree(text);
    return out;
}

TEST(ProgramRights, AreAProtectedDaclForAdministratorsWithUsersReadingAndRunning) {
    struct Case {
        bool folder;
        std::string_view sddl;
    };
    for (const Case c : {Case{true, platform::kProgramFolderSddl}, Case{false, platform::kProgramFileSddl}}) {
        SCOPED_TRACE(c.folder ? "folder" : "file");
        const PSECURITY_DESCRIPTOR descriptor = platform::ProgramSecurity(c.folder);
        ASSERT_NE(descriptor, nullptr);
        ASSERT_TRUE(IsValidSecurityDescriptor(descriptor));
        EXPECT_EQ(Sddl(descriptor), c.sddl);
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
        EXPECT_TRUE(control & SE_DACL_PRESENT);
        EXPECT_TRUE(control & SE_DACL_PROTECTED) << "nothing may be inherited from the folder above";
        // The same object on every call: made once for all threads.
        EXPECT_EQ(platform::ProgramSecurity(c.folder), descriptor);
    }
}

}  // namespace
}  // namespace lumora
