/*
 * Judges an entry by the owner and mode that lstat reports, passing both to OthersMayByMode with
 * the effective user as this program's own.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/env.h"
#include "platform/rights.h"

namespace lumora::platform {

std::optional<OthersMay> ReadOthersMay(std::string_view name) {
    struct stat st {};
    if (::lstat(NativePath(name).c_str(), &st) != 0) return std::nullopt;
    OthersMay may = OthersMayByMode(st.st_uid, st.st_mode, ::geteuid());
    // A link's own mode says nothing: it cannot be written through.
    if (S_ISLNK(st.st_mode)) may.AddEntries = may.RemoveEntries = false;
    return may;
}

bool IsOwnFolder(std::string_view name) {
    struct stat st {};
    if (::lstat(NativePath(name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // Owned by root, a folder of mode 0755 passes, while 0775 fails on its group write bit.
    return !OthersMayChangeFolder(OthersMayByMode(st.st_uid, st.st_mode, ::geteuid()));
}

std::string RightsText(std::string_view name) {
    struct stat st {};
    if (::lstat(NativePath(name).c_str(), &st) != 0) return "";
    char text[8];
    // The mask drops the file type bits: 040755 gives "0755".
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return text;
}

}  // namespace lumora::platform
