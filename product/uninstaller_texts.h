#pragma once
// The uninstaller's texts in the installer page's three languages.

#include <string>
#include <string_view>

#include "installer/uninstall.h"

namespace lumora::uninstaller {

struct Texts {
    std::string_view title;
    std::string_view confirm;
    std::string_view done;
    std::string_view restartNeeded;
    std::string_view notInstalled;
    std::string_view notStopped;
    std::string_view filesRemain;   // followed by the names, one a line
    std::string_view runAgain;      // after the names
    std::string_view folderKept;    // %s: the folder
    std::string_view more;          // %d: how many names are not shown
    std::string_view failed;        // the work ended without an outcome
};

// The texts of a language code: "zh", "tw" or "en"; a code with hyphens is
// tried shortened at its last hyphen ("en-US", then "en"); anything else
// gets "zh".
const Texts& TextsFor(std::string_view language);

// The message that ends an uninstall with a window.
std::string FinalMessage(const Texts& texts, const UninstallReport& report);

}  // namespace lumora::uninstaller
