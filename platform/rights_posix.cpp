/*
 * Judges and prints a file's rights from its lstat owner and mode.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/env.h"
#include "platform/rights.h"

namespace lumora::platform {

bool OthersMayChange(std::string_view name) {
    struct stat st {};
    if (::lstat(NativePath(name).c_str(), &st) != 0) return false;
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) return true;
    // Links are exempt because their own mode bits commonly read 0777.
    return !S_ISLNK(st.st_mode) && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

std::string RightsText(std::string_view name) {
    struct stat st {};
    if (::lstat(NativePath(name).c_str(), &st) != 0) return "";
    char text[8];
    // The mask drops the file type: 0100755 prints as "0755".
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return text;
}

}  // namespace lumora::platform
