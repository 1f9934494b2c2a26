#pragma once
// Which earlier install folder may be replaced as a whole: only a folder
// that holds nothing but the product's own files is swapped for the new tree
// (and so, after a successful install, deleted). Any other existing folder,
// such as one the user picked that also holds other programs, is installed
// into in place and nothing in it is deleted.

#include <span>
#include <string>
#include <string_view>

namespace lumora {

// True when `folder` is a folder holding nothing but the product's own
// files: every file and folder in it is named by `productEntries` (the
// payload archive's entry names, "core/", "core/lumoraCore.exe", ...; letter
// case ignored) or is a file with a name the installer reserves (its record,
// leftovers of an interrupted install). Links are never followed and count as
// foreign, as does anything that cannot be read. False for a missing folder
// and for a plain file.
bool HoldsOnlyProduct(std::string_view folder, std::span<const std::string> productEntries);

}  // namespace lumora
