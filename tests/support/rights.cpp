/*
 * Widens the rights on files and folders, so that tests can set up paths which others may change.
 * Each function has a Windows and a host body, chosen by _WIN32, and a change the system refuses
 * comes back as false. On Windows, SetUnixMode works only under Wine: it turns the path into a
 * Unix name and runs chmod through the shell helpers of run_program.h.
 */
#include "tests/support/rights.h"

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <cstdio>

#include "tests/support/run_program.h"
#else
#include <sys/stat.h>
#include <unistd.h>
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
    std::wstring name = path.wstring();
    // The DACL pointer leads into the descriptor's own memory, so the descriptor is freed only
    // after this call has used it.
    done = done && SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                         DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                         nullptr, dacl, nullptr) == ERROR_SUCCESS;
    LocalFree(descriptor);
    return done;
}

bool SetUnixMode(const std::filesystem::path& path, unsigned mode, bool nobody) {
    const std::string name = UnixName(std::filesystem::absolute(path));
    if (name.empty()) return false;
    char octal[8];
    std::snprintf(octal, sizeof octal, "%o", mode);
    std::string command = "chmod " + std::string(octal) + " " + ShellWord(name);
    // The shell prints the final word only when each command before it succeeded. Ownership
    // changes first, because Linux may clear set-user-ID and set-group-ID bits on chown.
    if (nobody) command = "chown 65534 " + ShellWord(name) + " && " + command;
    const std::string said = RunLinuxCommand(command + " && echo done", std::filesystem::temp_directory_path());
    return said.find("done") != std::string::npos;
}

#else

bool LetEveryoneChange(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::permissions(path, std::filesystem::perms::all, ec);
    return !ec;
}

bool SetUnixMode(const std::filesystem::path& path, unsigned mode, bool nobody) {
    if (nobody && ::lchown(path.c_str(), 65534, 65534) != 0) return false;
    return ::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

#endif

}  // namespace lumora::testing
