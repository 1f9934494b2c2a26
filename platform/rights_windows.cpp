#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

#include "platform/handle_windows.h"
#include "platform/rights.h"
#include "platform/rights_windows.h"
#include "platform/wintext.h"

namespace lumora::platform {

namespace {

struct LocalDeleter {
    void operator()(void* p) const { LocalFree(p); }
};
using LocalPtr = std::unique_ptr<void, LocalDeleter>;

LocalPtr FromSddl(std::string_view sddl) {
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(Widen(sddl).c_str(), SDDL_REVISION_1, &raw, nullptr))
        return nullptr;
    return LocalPtr(raw);
}

// The entry itself, never a link put at its name.
UniqueHandle OpenForRights(std::string_view name) {
    return UniqueHandle(CreateFileW(Widen(name).c_str(), READ_CONTROL,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// The account this program runs as: an administrator, since it runs
// elevated, and the owner of what it makes where the system's policy makes
// the creator the owner. Read from the process's token once: the token's
// user never changes.
bool IsOwnAccount(PSID sid) {
    static const std::vector<std::byte> own = [] {
        std::vector<std::byte> copy;
        HANDLE raw = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return copy;
        UniqueHandle token(raw);
        DWORD size = 0;
        GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
        if (size == 0) return copy;
        auto buffer = std::make_unique<std::byte[]>(size);
        if (!GetTokenInformation(token.get(), TokenUser, buffer.get(), size, &size)) return copy;
        const PSID user = reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid;
        if (!IsValidSid(user)) return copy;
        const auto* bytes = static_cast<const std::byte*>(user);
        copy.assign(bytes, bytes + GetLengthSid(user));
        return copy;
    }();
    return !own.empty() && EqualSid(sid, const_cast<std::byte*>(own.data()));
}

// Administrators, SYSTEM, TrustedInstaller and this program's own account:
// those that may change the programs an administrator runs anyway.
bool IsTrusted(PSID sid) {
    if (IsOwnAccount(sid)) return true;
    for (const WELL_KNOWN_SID_TYPE type : {WinBuiltinAdministratorsSid, WinLocalSystemSid})
        if (IsWellKnownSid(sid, type)) return true;
    // NT SERVICE\TrustedInstaller, S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464,
    // put together in place (the string form's parser is far slower).
    constexpr DWORD kParts[] = {80, 956008885, 3418522649, 1831038044, 1853292631, 2271478464};
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    alignas(SID) BYTE installer[SECURITY_MAX_SID_SIZE];
    if (!InitializeSid(installer, &nt, static_cast<BYTE>(std::size(kParts)))) return false;
    for (DWORD i = 0; i < std::size(kParts); ++i) *GetSidSubAuthority(installer, i) = kParts[i];
    return EqualSid(sid, installer);
}

}  // namespace

PSECURITY_DESCRIPTOR ProgramSecurity(bool folder) {
    static const LocalPtr forFolders = FromSddl(kProgramFolderSddl);
    static const LocalPtr forFiles = FromSddl(kProgramFileSddl);
    return (folder ? forFolders : forFiles).get();
}

OthersMay OthersMayBySecurity(PSECURITY_DESCRIPTOR security, const std::function<bool(PSID)>& trusted) {
    OthersMay may;
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    // An owner may always change the rights.
    if (GetSecurityDescriptorOwner(security, &owner, &defaulted) && owner && !trusted(owner))
        may.Own = may.ChangeRights = true;
    BOOL present = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(security, &present, &dacl, &defaulted) || !present || !dacl) {
        // No DACL: everyone may do anything.
        may.AddEntries = may.RemoveEntries = may.RemoveIt = may.ChangeRights = true;
        return may;
    }
    // Denials are not counted: an allowance they may not cover is enough to
    // refuse. The creator-owner placeholder is inherit-only and so never
    // counted; neither is anything else that only what is made in the
    // folder inherits.
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) continue;
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        if ((header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE) ||
            (header->AceFlags & INHERIT_ONLY_ACE))
            continue;
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        const ACCESS_MASK mask = allowed->Mask;
        if (trusted(const_cast<DWORD*>(&allowed->SidStart))) continue;
        // FILE_ADD_FILE and FILE_ADD_SUBDIRECTORY are the write and append
        // rights of a folder.
        if (mask & (FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_WRITE | GENERIC_ALL)) may.AddEntries = true;
        if (mask & (FILE_DELETE_CHILD | GENERIC_ALL)) may.RemoveEntries = true;
        if (mask & (DELETE | GENERIC_ALL)) may.RemoveIt = true;
        if (mask & (WRITE_DAC | WRITE_OWNER | GENERIC_ALL)) may.ChangeRights = true;
    }
    return may;
}

bool IsTrustedAccount(PSID sid) { return IsTrusted(sid); }

namespace {

// `name`'s owner, DACL and control bits, never through a link at it.
LocalPtr ReadSecurity(std::string_view name, DWORD* attributes = nullptr) {
    UniqueHandle h = OpenForRights(name);
    if (!h) return nullptr;
    if (attributes) {
        FILE_ATTRIBUTE_TAG_INFO tag{};
        if (!GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &tag, sizeof tag)) return nullptr;
        *attributes = tag.FileAttributes;
    }
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (GetSecurityInfo(h.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                        nullptr, nullptr, nullptr, &raw) != ERROR_SUCCESS)
        return nullptr;
    return LocalPtr(raw);
}

// Whether a DACL that is not protected takes what the folder above passes
// on: it is in the system's model of inheritance, or holds inherited
// entries. A system that keeps no inheritance (Wine makes its descriptors up
// from Unix modes) has nothing to protect a folder from.
bool TakesPartInInheritance(PSECURITY_DESCRIPTOR security, SECURITY_DESCRIPTOR_CONTROL control) {
    if (control & SE_DACL_AUTO_INHERITED) return true;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(security, &present, &dacl, &defaulted) || !present || !dacl) return true;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (GetAce(dacl, i, &ace) && (static_cast<const ACE_HEADER*>(ace)->AceFlags & INHERITED_ACE)) return true;
    }
    return false;
}

}  // namespace

std::optional<OthersMay> ReadOthersMay(std::string_view name) {
    const LocalPtr security = ReadSecurity(name);
    if (!security) return std::nullopt;
    return OthersMayBySecurity(security.get(), IsTrusted);
}

bool IsOwnFolder(std::string_view name) {
    DWORD attributes = 0;
    const LocalPtr security = ReadSecurity(name, &attributes);
    if (!security || !(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (!GetSecurityDescriptorOwner(security.get(), &owner, &defaulted) || !owner) return false;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!GetSecurityDescriptorControl(security.get(), &control, &revision)) return false;
    if (!(control & SE_DACL_PROTECTED) && TakesPartInInheritance(security.get(), control)) return false;
    return !OthersMayChangeFolder(OthersMayBySecurity(security.get(), IsTrusted));
}

std::string RightsText(std::string_view name) {
    UniqueHandle h = OpenForRights(name);
    if (!h) return "";
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (GetSecurityInfo(h.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr, &raw) !=
        ERROR_SUCCESS)
        return "";
    LocalPtr descriptor(raw);
    wchar_t* text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(raw, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                              nullptr))
        return "";
    LocalPtr held(text);
    return Narrow(text);
}

}  // namespace lumora::platform
