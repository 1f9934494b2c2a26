/*
 * Names and opens the installer's folder and its logs folder, both built from the same base and
 * constants so that the names shown match the folders opened.
 */
#include "installer/user_files.h"

#include "base/winpath.h"
#include "installer/product.h"
#include "platform/env.h"
#include "platform/user_folder.h"

namespace lumora::userfiles {

namespace {

constexpr unsigned kFolderMode = 0755;
constexpr std::string_view kLogs = "logs";

// Looked up on each call, so the names and the opened folders follow the variable's current value.
std::string Base() { return platform::GetEnv("LOCALAPPDATA").value_or(""); }

}  // namespace

std::string FolderName() { return winpath::Join(Base(), product::kUserFolder); }

std::string LogsName() { return winpath::Join(FolderName(), kLogs); }

Result<platform::Folder> OpenFolder(bool create) {
    return platform::OpenUserFolder(Base(), product::kUserFolder, create, kFolderMode);
}

Result<platform::Folder> OpenLogs(bool create) {
    return platform::OpenUserFolder(Base(), winpath::Join(product::kUserFolder, kLogs), create, kFolderMode);
}

}  // namespace lumora::userfiles
