/*
 * Replaces the access rules of a path with ones that admit everyone, through a DACL built from
 * text on Windows and through mode bits elsewhere. A refusal by the system comes back as false,
 * not as an exception.
 */
#include "tests/support/rights.h"

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#endif

namespace lumora::testing {

#ifdef _WIN32

bool LetEveryoneChange(const std::filesystem::path& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:PAI(A;OICI;FA;;;WD)", SDDL_REVISION_1, &descriptor,
                                                              nullptr))
        return false;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    bool done = GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    // SetNamedSecurityInfoW takes a non-const name, hence the local copy.
    std::wstring name = path.wstring();
    done = done && SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                         DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                         nullptr, dacl, nullptr) == ERROR_SUCCESS;
    // dacl points into descriptor, so the memory is freed only after the rights are set.
    LocalFree(descriptor);
    return done;
}

#else

bool LetEveryoneChange(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::permissions(path, std::filesystem::perms::all, ec);
    return !ec;
}

#endif

}  // namespace lumora::testing
