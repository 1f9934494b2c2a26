#pragma once
// A folder tree as a value, for asserting that an operation left it exactly
// as it was.

#include <filesystem>
#include <map>
#include <string>

namespace lumora::testing {

// Everything below a folder (not the folder itself), by path relative to it
// with "/" between elements: a file's bytes (by size and hash beyond 64
// bytes), "<folder>" for a folder,
// "<link>" for a link, which is never followed where the system shows it as
// one. Empty when the folder does not exist.
using Tree = std::map<std::string, std::string>;
Tree TreeOf(const std::filesystem::path& folder);

}  // namespace lumora::testing
