#pragma once
// Setting the modification time of files and folders in tests, and telling
// when the Windows tests run under Wine rather than Windows.

#include <filesystem>

#include "base/clock.h"

namespace lumora::testing {

// Sets the last modification time of a file or a folder (to 100 ns on
// Windows, where the C library cannot do it for folders). Throws on failure.
void SetModified(const std::filesystem::path& path, clock::TimePoint t);

// True when a Windows test program runs under Wine.
bool UnderWine();

}  // namespace lumora::testing
